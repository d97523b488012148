#include "core/strategy/conditions/ConditionVocabulary.h"

#include "core/indicators/IndicatorNormalize.h"
#include "core/indicators/IndicatorRegistry.h"
#include "core/strategy/StrategyTypes.h"
#include "core/strategy/conditions/ConditionFields.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace kx::strategy {

namespace {

using namespace Qt::StringLiterals;

QString u8(const char* text) {
    return QString::fromUtf8(text);
}

struct KeyRow {
    const char* key;
    const char* label; // UTF-8; nullptr when none
    const char* catalogueType;
    ConditionTypeSet set;
};

const KeyRow kKeys[] = {
    {"RSI", "RSI", "RSI", ConditionTypeSet::LookBack},
    {"MACD", "MACD", "MACD", ConditionTypeSet::Common},
    {"STOCHASTIC", "Stochastic", "Stochastic", ConditionTypeSet::LookBack},
    {"CCI", "CCI", "CCI", ConditionTypeSet::LookBack},
    {"ADX", "ADX", "ADX", ConditionTypeSet::Common},
    {"DMI", "DMI", "DMI", ConditionTypeSet::Common},
    {"OBV", "OBV", "OBV", ConditionTypeSet::Common},
    {"WILLIAMS_R", "Williams %R", "WilliamsPercentRange", ConditionTypeSet::LookBack},
    {"TRIX", "TRIX", "TRIX", ConditionTypeSet::Common},
    {"VOLUME_OSC", "Volume OSC", "VolumeOscillator", ConditionTypeSet::Common},
    {"VR", "VR", "VR", ConditionTypeSet::Common},
    {"DISPARITY", "이격도", "Disparity", ConditionTypeSet::Common},
    {"PSYCHOLOGICAL", "심리도", "Psychological", ConditionTypeSet::Common},
    {"NEW_PSYCHOLOGICAL", "신심리도", "NewPsychological", ConditionTypeSet::Common},
    {"INVEST_PSYCHOLOGICAL", "투자심리도", "InvestPsychological", ConditionTypeSet::Common},
    {"VOLUME", "거래량", "", ConditionTypeSet::Common},
    {"NEW_HIGH", "신고가", "", ConditionTypeSet::Common},
    {"NEW_LOW", "신저가", "", ConditionTypeSet::Common},
    {"MA", nullptr, "SMA", ConditionTypeSet::Common},
    {"EMA", nullptr, "SMA", ConditionTypeSet::Common},
    {"BOLLINGER", nullptr, "BollingerBands", ConditionTypeSet::Common},
    {"DONCHIAN", nullptr, "", ConditionTypeSet::Common},
    {"ICHIMOKU", nullptr, "IchimokuCloud", ConditionTypeSet::Cloud},
    {"BWI", nullptr, "", ConditionTypeSet::LookBack},
};

struct TypeLabel {
    const char* type;
    const char* label;
};
const TypeLabel kTypeLabels[] = {
    {"GT", "초과 (>)"},
    {"LT", "미만 (<)"},
    {"GTE", "이상 (>=)"},
    {"LTE", "이하 (<=)"},
    {"EQ", "같음 (==)"},
    {"NEQ", "다름 (!=)"},
    {"CROSS_UP", "상향 돌파"},
    {"CROSS_DOWN", "하향 돌파"},
    {"SLOPE_UP", "상승 기울기"},
    {"SLOPE_DOWN", "하락 기울기"},
    {"DIFF_GT", "차이 > 값"},
    {"DIFF_LT", "차이 < 값"},
    {"HOLD_N_DAYS", "N일 연속 유지"},
    {"LOWEST_LTE", "N봉 최저 ≤ 값"},
    {"LOWEST_GTE", "N봉 최저 ≥ 값"},
    {"ABOVE_CLOUD", "구름 위"},
    {"BELOW_CLOUD", "구름 아래"},
    {"IN_CLOUD", "구름 안"},
    {"CLOUD_BREAK_UP", "구름 상향 돌파"},
    {"CLOUD_BREAK_DOWN", "구름 하향 돌파"},
    {"SPAN1_GT_SPAN2", "선행스팬1 > 선행스팬2"},
    {"SPAN1_LT_SPAN2", "선행스팬1 < 선행스팬2"},
    {"SPAN1_CROSS_UP_SPAN2", "선행스팬1 상향돌파 선행스팬2"},
    {"SPAN1_CROSS_DOWN_SPAN2", "선행스팬1 하향돌파 선행스팬2"},
    {"LAGGING_GT_PRICE", "후행스팬 > 가격"},
    {"LAGGING_LT_PRICE", "후행스팬 < 가격"},
};

// The key's own label fallbacks for roles its lines do not give.
HlThresh labelFallback(const QString& key) {
    static const QMap<QString, HlThresh> table = {
        {u"RSI"_s, {70, 50, 30}},
        {u"STOCHASTIC"_s, {80, 50, 20}},
        {u"CCI"_s, {100, 0, -100}},
        {u"ADX"_s, {40, 25, 20}},
        {u"DMI"_s, {30, 20, 10}},
        {u"WILLIAMS_R"_s, {-20, -50, -80}},
        {u"VR"_s, {200, 100, 50}},
        {u"PSYCHOLOGICAL"_s, {75, 50, 25}},
        {u"INVEST_PSYCHOLOGICAL"_s, {75, 50, 25}},
        {u"NEW_PSYCHOLOGICAL"_s, {50, 0, -50}},
        {u"BWI"_s, {80, 50, 20}},
        {u"TRIX"_s, {std::nullopt, 0, std::nullopt}},
        {u"VOLUME_OSC"_s, {std::nullopt, 0, std::nullopt}},
        {u"MACD"_s, {std::nullopt, 0, std::nullopt}},
        {u"DISPARITY"_s, {std::nullopt, 100, std::nullopt}},
    };
    return table.value(key);
}

std::optional<double> roleOf(const HlThresh& t, const QString& role) {
    if (role == "HL_OVER"_L1) return t.over;
    if (role == "HL_MID"_L1) return t.mid;
    if (role == "HL_UNDER"_L1) return t.under;
    return std::nullopt;
}

QString num(double v) {
    return formatConditionNumber(v);
}

// Value line labels of the keys that have one, with the period of `def`.
struct ValueLineLabel {
    const char* key;
    const char* field;
    const char* label; // "{p}" replaced by the period
    int StrategyEditorDef::*period;
};
const ValueLineLabel kValueLineLabels[] = {
    {"RSI", "RSI_VALUE", "RSI 라인({p}일)", &StrategyEditorDef::rsiPeriod},
    {"CCI", "CCI_VALUE", "CCI 라인({p}일)", &StrategyEditorDef::cciPeriod},
    {"ADX", "ADX_VALUE", "ADX 라인({p}일)", &StrategyEditorDef::adxPeriod},
    {"WILLIAMS_R", "WILLIAMS_R_VALUE", "Williams %R 라인({p}일)", &StrategyEditorDef::williamsR},
    {"VR", "VR_VALUE", "VR 라인({p}일)", &StrategyEditorDef::vrPeriod},
    {"PSYCHOLOGICAL", "PSY_VALUE", "심리도 라인({p}일)", &StrategyEditorDef::psyPeriod},
    {"NEW_PSYCHOLOGICAL", "NEW_PSY_VALUE", "신심리도 라인({p}일)", &StrategyEditorDef::newPsy},
    {"INVEST_PSYCHOLOGICAL", "INVEST_PSY_VALUE", "투자심리도 라인({p}일)", &StrategyEditorDef::investPsy},
    {"BWI", "BWI_VALUE", "BWI 라인({p}일)", &StrategyEditorDef::bwiPeriod},
};

const ValueLineLabel* valueLineLabelRow(const QString& key) {
    for (const auto& row : kValueLineLabels)
        if (key == QLatin1StringView(row.key)) return &row;
    return nullptr;
}

void addRoles(QList<FieldOption>& out, const QString& key, const StrategyEditorDef& def, ConditionSide side) {
    out.push_back({u"HL_OVER"_s, thresholdOverWord(side) + u'(' +
                                     num(resolveRoleThreshold(key, u"HL_OVER"_s, def)) + u')'});
    out.push_back({u"HL_MID"_s, u8("중앙선(") + num(resolveRoleThreshold(key, u"HL_MID"_s, def)) + u')'});
    out.push_back({u"HL_UNDER"_s, thresholdUnderWord(side) + u'(' +
                                      num(resolveRoleThreshold(key, u"HL_UNDER"_s, def)) + u')'});
}

QList<int> priceExtremePeriods(const ConditionDSL* condition) {
    std::set<int> periods = {5, 9, 10, 20, 55};
    if (condition) {
        if (condition->period && *condition->period > 0)
            periods.insert(*condition->period);
        else if (const auto n = fieldPeriod(condition->right()))
            periods.insert(*n);
    }
    return QList<int>(periods.begin(), periods.end());
}

} // namespace

std::optional<ConditionSide> conditionSideFromText(const QString& text) {
    const QString t = text.trimmed().toLower();
    if (t == "buy"_L1) return ConditionSide::Buy;
    if (t == "sell"_L1) return ConditionSide::Sell;
    return std::nullopt;
}

QString conditionSideText(ConditionSide side) {
    return side == ConditionSide::Buy ? u"buy"_s : u"sell"_s;
}

const QList<StrategyIndicatorKey>& STRATEGY_INDICATOR_KEYS() {
    static const QList<StrategyIndicatorKey> keys = [] {
        QList<StrategyIndicatorKey> out;
        for (const auto& row : kKeys)
            out.push_back({QString::fromLatin1(row.key), row.label ? u8(row.label) : QString(),
                           QString::fromLatin1(row.catalogueType), row.set});
        return out;
    }();
    return keys;
}

const StrategyIndicatorKey* findStrategyIndicatorKey(const QString& key) {
    for (const auto& k : STRATEGY_INDICATOR_KEYS())
        if (k.key == key) return &k;
    return nullptr;
}

const QStringList& COMMON_CONDITION_TYPES() {
    static const QStringList types = {u"GT"_s,         u"LT"_s,         u"GTE"_s,      u"LTE"_s,
                                      u"EQ"_s,         u"NEQ"_s,        u"CROSS_UP"_s, u"CROSS_DOWN"_s,
                                      u"SLOPE_UP"_s,   u"SLOPE_DOWN"_s, u"DIFF_GT"_s,  u"DIFF_LT"_s,
                                      u"HOLD_N_DAYS"_s};
    return types;
}

const QStringList& LOOKBACK_CONDITION_TYPES() {
    static const QStringList types = COMMON_CONDITION_TYPES() + QStringList{u"LOWEST_LTE"_s, u"LOWEST_GTE"_s};
    return types;
}

const QStringList& CLOUD_CONDITION_TYPES() {
    static const QStringList types =
        LOOKBACK_CONDITION_TYPES() +
        QStringList{u"ABOVE_CLOUD"_s,      u"BELOW_CLOUD"_s,          u"IN_CLOUD"_s,
                    u"CLOUD_BREAK_UP"_s,   u"CLOUD_BREAK_DOWN"_s,     u"SPAN1_GT_SPAN2"_s,
                    u"SPAN1_LT_SPAN2"_s,   u"SPAN1_CROSS_UP_SPAN2"_s, u"SPAN1_CROSS_DOWN_SPAN2"_s,
                    u"LAGGING_GT_PRICE"_s, u"LAGGING_LT_PRICE"_s};
    return types;
}

QStringList conditionTypesForKey(const QString& key) {
    const auto* k = findStrategyIndicatorKey(key);
    if (!k) return COMMON_CONDITION_TYPES();
    switch (k->typeSet) {
    case ConditionTypeSet::LookBack:
        return LOOKBACK_CONDITION_TYPES();
    case ConditionTypeSet::Cloud:
        return CLOUD_CONDITION_TYPES();
    case ConditionTypeSet::Common:
        break;
    }
    return COMMON_CONDITION_TYPES();
}

QString conditionTypeEditorLabel(const QString& type) {
    for (const auto& row : kTypeLabels)
        if (type == QLatin1StringView(row.type)) return u8(row.label);
    return type;
}

bool isKnownConditionType(const QString& type) {
    return CLOUD_CONDITION_TYPES().contains(type);
}

bool isCloudConditionType(const QString& type) {
    return type == "ABOVE_CLOUD"_L1 || type == "BELOW_CLOUD"_L1 || type == "IN_CLOUD"_L1 ||
           type == "CLOUD_BREAK_UP"_L1 || type == "CLOUD_BREAK_DOWN"_L1;
}

bool isSpanConditionType(const QString& type) {
    return type == "SPAN1_GT_SPAN2"_L1 || type == "SPAN1_LT_SPAN2"_L1 || type == "SPAN1_CROSS_UP_SPAN2"_L1 ||
           type == "SPAN1_CROSS_DOWN_SPAN2"_L1;
}

bool isLaggingConditionType(const QString& type) {
    return type == "LAGGING_GT_PRICE"_L1 || type == "LAGGING_LT_PRICE"_L1;
}

bool isLookbackConditionType(const QString& type) {
    return type == "LOWEST_LTE"_L1 || type == "LOWEST_GTE"_L1;
}

QString thresholdOverWord(ConditionSide side) {
    return side == ConditionSide::Buy ? u8("과열진입") : u8("과열이탈");
}

QString thresholdUnderWord(ConditionSide side) {
    return side == ConditionSide::Buy ? u8("침체이탈") : u8("침체진입");
}

QList<FieldOption> getConditionFieldOptions(const QString& key, const StrategyEditorDef& def,
                                            ConditionSide side, const ConditionDSL* condition) {
    QList<FieldOption> out{{u"NONE"_s, u8("선택안함")}};
    auto days = [](int p) -> QString { return QString::number(p) + u8("일"); };
    auto add = [&](const QString& value, const QString& label) {
        for (const auto& o : out)
            if (o.value == value) return;
        out.push_back({value, label});
    };
    auto prices = [&](std::initializer_list<const char*> fields) {
        for (const char* f : fields) {
            const QString v = QString::fromLatin1(f);
            const QString label = v == "CLOSE_PRICE"_L1  ? u8("종가")
                                  : v == "OPEN_PRICE"_L1 ? u8("시가")
                                  : v == "HIGH_PRICE"_L1 ? u8("고가")
                                                         : u8("저가");
            add(v, label);
        }
    };

    if (const auto* row = valueLineLabelRow(key)) {
        add(QString::fromLatin1(row->field),
            u8(row->label).replace(u"{p}"_s, QString::number(def.*(row->period))));
        addRoles(out, key, def, side);
    } else if (key == "STOCHASTIC"_L1) {
        add(u"STOCH_K"_s, u8("Stochastic %K(") + days(def.stochK) + u')');
        add(u"STOCH_D"_s, u8("Stochastic %D(") + days(def.stochD) + u')');
        addRoles(out, key, def, side);
    } else if (key == "TRIX"_L1) {
        add(u"TRIX_VALUE"_s, u8("TRIX 라인(") + days(def.trixPeriod) + u')');
        add(u"TRIX_SIGNAL"_s, u8("TRIX 시그널(") + days(def.trixSignal) + u')');
        add(u"HL_MID"_s, u8("중앙선(") + num(resolveRoleThreshold(key, u"HL_MID"_s, def)) + u')');
    } else if (key == "DMI"_L1) {
        add(u"PDI"_s, u8("DI+(") + days(def.dmiPeriod) + u')');
        add(u"MDI"_s, u8("DI-(") + days(def.dmiPeriod) + u')');
        add(u"HL_OVER"_s, u8("과열(") + num(resolveRoleThreshold(key, u"HL_OVER"_s, def)) + u')');
        add(u"HL_MID"_s, u8("중간값(") + num(resolveRoleThreshold(key, u"HL_MID"_s, def)) + u')');
        add(u"HL_UNDER"_s, u8("침체(") + num(resolveRoleThreshold(key, u"HL_UNDER"_s, def)) + u')');
    } else if (key == "OBV"_L1) {
        add(u"OBV_LINE"_s, u8("OBV선(") + days(def.obvSignal) + u')');
        add(u"OBV_SIGNAL"_s, u8("신호선(") + days(def.obvSignal) + u')');
    } else if (key == "VOLUME"_L1) {
        add(u"VOLUME_VALUE"_s, u8("거래량"));
        add(u"VOLUME_MA"_s, u8("거래량 이동평균"));
    } else if (key == "VOLUME_OSC"_L1) {
        add(u"VOLUME_OSC_VALUE"_s,
            u8("거래량 오실레이터 값(") + days(def.volOscShort) + u'/' + days(def.volOscLong) + u')');
        add(u"HL_MID"_s, u8("중앙선(") + num(resolveRoleThreshold(key, u"HL_MID"_s, def)) + u')');
    } else if (key == "MACD"_L1) {
        add(u"MACD_LINE"_s, u8("MACD 라인(") + days(def.macdFast) + u'/' + days(def.macdSlow) + u')');
        add(u"SIGNAL_LINE"_s, u8("시그널 라인(") + days(def.macdSignal) + u')');
        add(u"HISTOGRAM"_s, u8("히스토그램"));
        add(u"HL_MID"_s, u8("중앙선(") + num(resolveRoleThreshold(key, u"HL_MID"_s, def)) + u')');
    } else if (key == "DISPARITY"_L1) {
        add(u"DISPARITY"_s + QString::number(def.dispUltra),
            u8("초단기 이격도(") + days(def.dispUltra) + u')');
        add(u"DISPARITY"_s + QString::number(def.dispShort), u8("단기 이격도(") + days(def.dispShort) + u')');
        add(u"DISPARITY"_s + QString::number(def.dispMid), u8("중기 이격도(") + days(def.dispMid) + u')');
        add(u"DISPARITY"_s + QString::number(def.dispLong), u8("장기 이격도(") + days(def.dispLong) + u')');
        add(u"HL_MID"_s, u8("중앙선(") + num(resolveRoleThreshold(key, u"HL_MID"_s, def)) + u')');
    } else if (key == "MA"_L1 || key == "EMA"_L1) {
        const int slotCount = key == "MA"_L1 ? kx::indicators::SMA_MA_COUNT : 4;
        for (int n = 1; n <= slotCount; ++n) {
            const QString f = key + QString::number(n);
            add(f, formatMaDslFieldLabel(f, def));
        }
        add(u"CLOSE_PRICE"_s, u8("종가"));
        if (condition) {
            for (const QString& f : {condition->left(), condition->right()}) {
                const ParsedField p = parseConditionField(f);
                const bool sameKind = key == "MA"_L1 ? p.kind == FieldKind::Ma : p.kind == FieldKind::Ema;
                if (sameKind && p.period && *p.period > kx::indicators::SMA_MA_COUNT)
                    add(f, formatMaDslFieldLabel(f, def));
            }
        }
    } else if (key == "BOLLINGER"_L1) {
        const QString sigma = u8("σ") + num(def.bbStdDev);
        add(u"UPPER_BAND"_s, u8("상단밴드(") + days(def.bbPeriod) + u", "_s + sigma + u')');
        add(u"MIDDLE_BAND"_s, u8("중심선(") + days(def.bbPeriod) + u')');
        add(u"LOWER_BAND"_s, u8("하단밴드(") + days(def.bbPeriod) + u", "_s + sigma + u')');
        prices({"CLOSE_PRICE", "OPEN_PRICE", "HIGH_PRICE", "LOW_PRICE"});
    } else if (key == "NEW_HIGH"_L1 || key == "NEW_LOW"_L1) {
        const bool high = key == "NEW_HIGH"_L1;
        prices({"CLOSE_PRICE", high ? "HIGH_PRICE" : "LOW_PRICE", "OPEN_PRICE"});
        for (int n : priceExtremePeriods(condition))
            add((high ? u"NH_PRIOR_"_s : u"NL_PRIOR_"_s) + QString::number(n),
                QString::number(n) + (high ? u8("일 신고가선(직전 N봉)") : u8("일 신저가선(직전 N봉)")));
    } else if (key == "DONCHIAN"_L1) {
        add(u"DC_UPPER_9"_s, u8("상단(9일 최고가·신고가)"));
        add(u"DC_UPPER_10"_s, u8("상단(10일 최고가)"));
        add(u"DC_UPPER_20"_s, u8("상단(20일 최고가·신고가)"));
        add(u"DC_UPPER_55"_s, u8("상단(55일 최고가)"));
        add(u"DC_MIDDLE_20"_s, u8("중심(20일)"));
        add(u"DC_LOWER_9"_s, u8("하단(9일 최저가·신저가)"));
        add(u"DC_LOWER_10"_s, u8("하단(10일 최저가)"));
        add(u"DC_LOWER_20"_s, u8("하단(20일 최저가·신저가)"));
        add(u"DC_LOWER_55"_s, u8("하단(55일 최저가)"));
        prices({"CLOSE_PRICE", "LOW_PRICE", "HIGH_PRICE"});
    } else if (key == "ICHIMOKU"_L1) {
        add(u"CONVERSION_LINE"_s, u8("전환선(") + days(def.ichTenkan) + u')');
        add(u"BASE_LINE"_s, u8("기준선(") + days(def.ichKijun) + u')');
        add(u"LEADING_SPAN1"_s, u8("선행스팬1"));
        add(u"LEADING_SPAN2"_s, u8("선행스팬2(") + days(def.ichSenkouB) + u')');
        add(u"LAGGING_SPAN"_s, u8("후행스팬"));
        prices({"CLOSE_PRICE", "OPEN_PRICE", "HIGH_PRICE", "LOW_PRICE"});
    }
    return out;
}

QString conditionFieldLabel(const QString& key, const QString& field, const StrategyEditorDef& def,
                            ConditionSide side, const ConditionDSL* condition) {
    for (const auto& o : getConditionFieldOptions(key, def, side, condition))
        if (o.value == field) return o.label;
    return {};
}

DefaultFields defaultConditionFields(const QString& key, ConditionSide side, const StrategyEditorDef& def) {
    static const QMap<QString, std::pair<QString, QString>> table = {
        {u"RSI"_s, {u"RSI_VALUE"_s, u"HL_OVER"_s}},
        {u"MACD"_s, {u"MACD_LINE"_s, u"SIGNAL_LINE"_s}},
        {u"STOCHASTIC"_s, {u"STOCH_K"_s, u"STOCH_D"_s}},
        {u"CCI"_s, {u"CCI_VALUE"_s, u"HL_OVER"_s}},
        {u"ADX"_s, {u"ADX_VALUE"_s, u"HL_MID"_s}},
        {u"DMI"_s, {u"PDI"_s, u"MDI"_s}},
        {u"OBV"_s, {u"OBV_LINE"_s, u"OBV_SIGNAL"_s}},
        {u"WILLIAMS_R"_s, {u"WILLIAMS_R_VALUE"_s, u"HL_OVER"_s}},
        {u"TRIX"_s, {u"TRIX_VALUE"_s, u"TRIX_SIGNAL"_s}},
        {u"VOLUME_OSC"_s, {u"VOLUME_OSC_VALUE"_s, u"HL_MID"_s}},
        {u"VR"_s, {u"VR_VALUE"_s, u"HL_OVER"_s}},
        {u"PSYCHOLOGICAL"_s, {u"PSY_VALUE"_s, u"HL_OVER"_s}},
        {u"NEW_PSYCHOLOGICAL"_s, {u"NEW_PSY_VALUE"_s, u"HL_OVER"_s}},
        {u"INVEST_PSYCHOLOGICAL"_s, {u"INVEST_PSY_VALUE"_s, u"HL_OVER"_s}},
        {u"VOLUME"_s, {u"VOLUME_VALUE"_s, u"VOLUME_MA"_s}},
        {u"NEW_HIGH"_s, {u"CLOSE_PRICE"_s, u"NH_PRIOR_9"_s}},
        {u"NEW_LOW"_s, {u"CLOSE_PRICE"_s, u"NL_PRIOR_9"_s}},
        {u"MA"_s, {u"MA1"_s, u"MA2"_s}},
        {u"EMA"_s, {u"EMA1"_s, u"EMA2"_s}},
        {u"BOLLINGER"_s, {u"CLOSE_PRICE"_s, u"UPPER_BAND"_s}},
        {u"ICHIMOKU"_s, {u"CONVERSION_LINE"_s, u"BASE_LINE"_s}},
        {u"BWI"_s, {u"BWI_VALUE"_s, u"HL_OVER"_s}},
    };
    if (key == "DISPARITY"_L1) return {u"DISPARITY"_s + QString::number(def.dispUltra), u"HL_MID"_s};
    if (key == "DONCHIAN"_L1)
        return {u"CLOSE_PRICE"_s, side == ConditionSide::Buy ? u"DC_UPPER_20"_s : u"DC_LOWER_20"_s};
    const auto it = table.find(key);
    if (it == table.end()) return {u"NONE"_s, u"NONE"_s};
    return {it->first, it->second};
}

QString inheritedThresholdRole(const QString& key) {
    return key == "DISPARITY"_L1 || key == "VOLUME_OSC"_L1 || key == "TRIX"_L1 ? u"HL_MID"_s : u"HL_OVER"_s;
}

double resolveRoleThreshold(const QString& key, const QString& role, const StrategyEditorDef& def) {
    if (const auto it = def.hlThresh.find(key); it != def.hlThresh.end())
        if (const auto v = roleOf(*it, role)) return *v;
    if (const auto v = roleOf(labelFallback(key), role)) return *v;
    if (role == "HL_OVER"_L1) return 100;
    if (role == "HL_UNDER"_L1) return -100;
    return 0;
}

QString inferThresholdSymbolFromLegacy(const QString& key, double value, const StrategyEditorDef& def) {
    const auto it = def.hlThresh.find(key);
    if (it == def.hlThresh.end() || !std::isfinite(value)) return inheritedThresholdRole(key);
    QString best;
    double bestDistance = 0;
    for (const QString& role : {u"HL_OVER"_s, u"HL_MID"_s, u"HL_UNDER"_s}) {
        const auto v = roleOf(*it, role);
        if (!v) continue;
        const double d = std::fabs(*v - value);
        if (d <= 1e-4) return role;
        if (best.isEmpty() || d < bestDistance) {
            best = role;
            bestDistance = d;
        }
    }
    return best.isEmpty() ? inheritedThresholdRole(key) : best;
}

std::optional<int> resolveMaDslFieldPeriod(const QString& field, const StrategyEditorDef& def) {
    const ParsedField f = parseConditionField(field);
    if ((f.kind != FieldKind::Ma && f.kind != FieldKind::Ema) || !f.period) return std::nullopt;
    if (*f.period <= kx::indicators::SMA_MA_COUNT)
        return kx::indicators::resolveSmaMaPeriod(def.smaParams, *f.period - 1);
    return *f.period;
}

QString formatMaDslFieldLabel(const QString& field, const StrategyEditorDef& def) {
    const ParsedField f = parseConditionField(field);
    if (f.kind != FieldKind::Ma && f.kind != FieldKind::Ema) return {};
    const int period = std::max(1, resolveMaDslFieldPeriod(field, def).value_or(1));
    return (f.kind == FieldKind::Ma ? u"MA"_s : u"EMA"_s) + QString::number(period) + u8("일");
}

ThresholdInputSpec thresholdInputSpec(const QString& key) {
    if (key == "RSI"_L1 || key == "PSYCHOLOGICAL"_L1 || key == "INVEST_PSYCHOLOGICAL"_L1)
        return {0, 100, false, {20, 25, 30, 50, 70, 75, 80}};
    if (key == "STOCHASTIC"_L1) return {0, 100, false, {20, 50, 80}};
    if (key == "NEW_PSYCHOLOGICAL"_L1) return {-100, 100, false, {-50, -25, 0, 25, 50}};
    if (key == "WILLIAMS_R"_L1) return {-100, 0, false, {-80, -50, -20}};
    if (key == "CCI"_L1) return {-500, 500, true, {-200, -100, -50, 0, 50, 100, 150, 200}};
    if (key == "ADX"_L1 || key == "DMI"_L1) return {-1000, 1000, false, {20, 25, 30, 40, 50}};
    if (key == "VR"_L1) return {-1000, 1000, false, {70, 100, 150, 200, 250}};
    return {-1000, 1000, false, {-100, -50, 0, 50, 100}};
}

int clampValuePeriod(double typed) {
    if (!std::isfinite(typed)) return kMinValuePeriod;
    return int(std::clamp(std::round(typed), double(kMinValuePeriod), double(kMaxValuePeriod)));
}

namespace {
int boundedOr(std::optional<double> typed, int lo, int hi, int fallback) {
    if (!typed || !std::isfinite(*typed)) return fallback;
    const double r = std::round(*typed);
    if (r < lo) return fallback;
    return int(std::min(r, double(hi)));
}
} // namespace

int normalizeSlopePeriod(std::optional<double> typed) {
    return boundedOr(typed, 1, kMaxSlopePeriod, kDefaultSlopePeriod);
}

int normalizeHoldDays(std::optional<double> typed) {
    return boundedOr(typed, 1, kMaxHoldDays, kDefaultHoldDays);
}

int normalizeLookbackPeriod(std::optional<double> typed) {
    return boundedOr(typed, kMinLookback, kMaxLookback, kDefaultLookback);
}

} // namespace kx::strategy
