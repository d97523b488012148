#include "core/strategy/presets/StableStrategyPresets.h"

#include "core/strategy/presets/PresetBuild.h"

namespace kx::strategy {

using namespace Qt::StringLiterals;
using namespace kx::strategy::presets_detail;

namespace {

QString u8(const char* text) {
    return QString::fromUtf8(text);
}

// The ADX level and volume filter a strength appends to the buy trees that take trend filters.
std::optional<int> trendAdxLevel(FilterLevel level) {
    if (level == FilterLevel::Strict) return 25;
    if (level == FilterLevel::Balanced) return 20;
    return std::nullopt;
}

void appendTrendFilters(std::vector<LogicNode>& children, FilterLevel level, const NodeIdSource& ids) {
    if (const auto adx = trendAdxLevel(level)) children.push_back(adxFilter(ids, "GTE", *adx, false));
    if (level == FilterLevel::Strict) children.push_back(volumeFilter(ids));
}

LogicNode cond(const NodeIdSource& ids, const char* key, const char* left, const char* type,
               const char* right) {
    return condition(ids, {key, QString::fromLatin1(left), type, QString::fromLatin1(right)});
}

std::optional<int> bollingerAdxCap(FilterLevel level) {
    if (level == FilterLevel::Strict) return 20;
    if (level == FilterLevel::Balanced) return 25;
    return std::nullopt;
}

std::optional<std::vector<LogicNode>> buyChildren(const QString& id, FilterLevel level,
                                                  const NodeIdSource& ids) {
    std::vector<LogicNode> c;
    const bool relaxed = level == FilterLevel::Relaxed;
    if (id == "TURTLE_S1"_L1 || id == "DONCHIAN_20"_L1) {
        c.push_back(cond(ids, "DONCHIAN", "CLOSE_PRICE", "CROSS_UP", "DC_UPPER_20"));
        appendTrendFilters(c, level, ids);
    } else if (id == "TURTLE_S2"_L1) {
        c.push_back(cond(ids, "DONCHIAN", "CLOSE_PRICE", "CROSS_UP", "DC_UPPER_55"));
        appendTrendFilters(c, level, ids);
    } else if (id == "MA_TREND"_L1) {
        c.push_back(cond(ids, "MA", "MA20", "CROSS_UP", "MA60"));
        if (!relaxed) appendTrendFilters(c, level, ids);
    } else if (id == "ICHIMOKU_TREND"_L1) {
        c.push_back(cond(ids, "ICHIMOKU", "CONVERSION_LINE", "CROSS_UP", "BASE_LINE"));
        if (!relaxed) c.push_back(cond(ids, "ICHIMOKU", "CLOSE_PRICE", "ABOVE_CLOUD", "NONE"));
        if (level == FilterLevel::Strict) c.push_back(adxFilter(ids, "GTE", 20, false));
    } else if (id == "MACD_MOMENTUM"_L1) {
        c.push_back(cond(ids, "MACD", "MACD_LINE", "CROSS_UP", "SIGNAL_LINE"));
        if (!relaxed) {
            c.push_back(cond(ids, "EMA", "CLOSE_PRICE", "GT", "EMA60"));
            appendTrendFilters(c, level, ids);
        }
    } else if (id == "BOLLINGER_RANGE"_L1) {
        c.push_back(cond(ids, "RSI", "RSI_VALUE", "LTE", "OVERSOLD_30"));
        if (const auto cap = bollingerAdxCap(level)) c.push_back(adxFilter(ids, "LTE", *cap, false));
        c.push_back(cond(ids, "BOLLINGER", "CLOSE_PRICE", "CROSS_UP", "LOWER_BAND"));
    } else {
        return std::nullopt;
    }
    return c;
}

std::optional<std::vector<LogicNode>> sellChildren(const QString& id, FilterLevel level,
                                                   const NodeIdSource& ids) {
    std::vector<LogicNode> c;
    const bool relaxed = level == FilterLevel::Relaxed;
    if (id == "TURTLE_S1"_L1) {
        c.push_back(cond(ids, "DONCHIAN", "CLOSE_PRICE", "CROSS_DOWN", "DC_LOWER_10"));
    } else if (id == "TURTLE_S2"_L1 || id == "DONCHIAN_20"_L1) {
        c.push_back(cond(ids, "DONCHIAN", "CLOSE_PRICE", "CROSS_DOWN", "DC_LOWER_20"));
    } else if (id == "MA_TREND"_L1) {
        c.push_back(cond(ids, "MA", "MA20", "CROSS_DOWN", "MA60"));
        if (relaxed) c.push_back(cond(ids, "MA", "CLOSE_PRICE", "LT", "MA20"));
    } else if (id == "ICHIMOKU_TREND"_L1) {
        c.push_back(cond(ids, "ICHIMOKU", "CONVERSION_LINE", "CROSS_DOWN", "BASE_LINE"));
        if (!relaxed) c.push_back(cond(ids, "ICHIMOKU", "CLOSE_PRICE", "BELOW_CLOUD", "NONE"));
    } else if (id == "MACD_MOMENTUM"_L1) {
        c.push_back(cond(ids, "MACD", "MACD_LINE", "CROSS_DOWN", "SIGNAL_LINE"));
        if (!relaxed) c.push_back(cond(ids, "EMA", "CLOSE_PRICE", "LT", "EMA60"));
    } else if (id == "BOLLINGER_RANGE"_L1) {
        c.push_back(cond(ids, "RSI", "RSI_VALUE", "GTE", "OVERBOUGHT_70"));
        c.push_back(cond(ids, "BOLLINGER", "CLOSE_PRICE", "CROSS_UP", "UPPER_BAND"));
    } else {
        return std::nullopt;
    }
    return c;
}

QString typeWord(const QString& type) {
    if (type == "CROSS_UP"_L1) return u8("상향돌파");
    if (type == "CROSS_DOWN"_L1) return u8("하향돌파");
    if (type == "GT"_L1) return u">"_s;
    if (type == "LT"_L1) return u"<"_s;
    if (type == "GTE"_L1) return u8("≥");
    if (type == "LTE"_L1) return u8("≤");
    if (type == "ABOVE_CLOUD"_L1) return u8("구름 위");
    if (type == "BELOW_CLOUD"_L1) return u8("구름 아래");
    return type;
}

} // namespace

const QStringList& STABLE_STRATEGY_IDS() {
    static const QStringList ids = {u"TURTLE_S1"_s,      u"TURTLE_S2"_s,      u"DONCHIAN_20"_s,
                                    u"MA_TREND"_s,       u"ICHIMOKU_TREND"_s, u"MACD_MOMENTUM"_s,
                                    u"BOLLINGER_RANGE"_s};
    return ids;
}

const QList<PresetPaletteItem>& STABLE_STRATEGY_PALETTE_ITEMS() {
    static const QList<PresetPaletteItem> items = {
        {u"TURTLE_S1_BUY"_s, u8("터틀 S1 매수"), u8("20일 최고가 돌파 진입 — 단기 추세추종 (바르토)"),
         u8("20 / 10일")},
        {u"TURTLE_S1_SELL"_s, u8("터틀 S1 청산"), u8("10일 최저가 이탈 청산 — 진입보다 짧은 손절"),
         u8("20 / 10일")},
        {u"TURTLE_S2_BUY"_s, u8("터틀 S2 매수"), u8("55일 최고가 돌파 — 장기 추세 포착"), u8("55 / 20일")},
        {u"TURTLE_S2_SELL"_s, u8("터틀 S2 청산"), u8("20일 최저가 이탈 청산"), u8("55 / 20일")},
        {u"DONCHIAN_20_BUY"_s, u8("돈천 20일 매수"), u8("20일 채널 상단 돌파 — 박스권 상향 이탈"),
         u8("20일")},
        {u"DONCHIAN_20_SELL"_s, u8("돈천 20일 매도"), u8("20일 채널 하단 이탈 — 추세 이탈 청산"), u8("20일")},
        {u"MA_TREND_BUY"_s, u8("MA 추세 매수"), u8("MA 골든크로스 + ADX 추세 확인"), u8("20 / 60")},
        {u"MA_TREND_SELL"_s, u8("MA 추세 매도"), u8("MA 데드크로스 또는 단기선 이탈"), u8("20 / 60")},
        {u"ICHIMOKU_TREND_BUY"_s, u8("일목 추세 매수"), u8("전환/기준선 골든크로스 + 구름 위"), u8("9 / 26")},
        {u"ICHIMOKU_TREND_SELL"_s, u8("일목 추세 매도"), u8("전환/기준선 데드크로스 또는 구름 아래"),
         u8("9 / 26")},
        {u"MACD_MOMENTUM_BUY"_s, u8("MACD 모멘텀 매수"), u8("MACD 상향돌파 + EMA60 위 + ADX"),
         u8("MACD + EMA60")},
        {u"MACD_MOMENTUM_SELL"_s, u8("MACD 모멘텀 매도"), u8("MACD 하향돌파 또는 EMA60 이탈"),
         u8("MACD + EMA60")},
        {u"BOLLINGER_RANGE_BUY"_s, u8("볼린저 박스 매수"), u8("RSI 과매도 + ADX 약세 + 하단밴드 반등"),
         u8("RSI + BB")},
        {u"BOLLINGER_RANGE_SELL"_s, u8("볼린저 박스 매도"), u8("RSI 과매수 또는 상단밴드 이탈"),
         u8("RSI + BB")},
    };
    return items;
}

QString stableStrategyFilterDescription(FilterLevel level) {
    return textForFilterLevel(level, "ADX·거래량 등 필터 최대 — 신호 적음·품질↑", "기본 추천 조합",
                              "핵심 조건만 — 신호 빈도↑");
}

std::optional<LogicNode> buildStableStrategyTree(const QString& strategyId, PresetMode mode,
                                                 FilterLevel level, const NodeIdSource& ids) {
    const QString rootId = ids();
    auto children =
        mode == PresetMode::Buy ? buyChildren(strategyId, level, ids) : sellChildren(strategyId, level, ids);
    if (!children) return std::nullopt;
    LogicNode root = LogicNode::makeOperator(mode == PresetMode::Buy ? LogicNodeType::And : LogicNodeType::Or,
                                             rootId, std::move(*children));
    root.stableStrategyPair = QJsonObject{{u"strategyId"_s, strategyId},
                                          {u"mode"_s, presetModeText(mode)},
                                          {u"filterLevel"_s, filterLevelText(level)}};
    return root;
}

QString stableStrategyDisplayName(const QString& strategyId, PresetMode mode) {
    const QString value = strategyId + (mode == PresetMode::Buy ? u"_BUY"_s : u"_SELL"_s);
    for (const auto& item : STABLE_STRATEGY_PALETTE_ITEMS())
        if (item.value == value) return item.label;
    return strategyId + (mode == PresetMode::Buy ? u8(" 매수") : u8(" 매도"));
}

QString stableStrategyFilterSummary(const QString& strategyId, FilterLevel level) {
    QStringList parts{filterLevelLabel(level)};
    const bool relaxed = level == FilterLevel::Relaxed;
    const bool trendFilters = strategyId == "TURTLE_S1"_L1 || strategyId == "TURTLE_S2"_L1 ||
                              strategyId == "DONCHIAN_20"_L1 || strategyId == "MA_TREND"_L1 ||
                              strategyId == "MACD_MOMENTUM"_L1;
    if (trendFilters) {
        if (const auto adx = trendAdxLevel(level)) parts.push_back(u8("ADX≥") + QString::number(*adx));
        if (level == FilterLevel::Strict) parts.push_back(u8("거래량>MA"));
    } else if (strategyId == "ICHIMOKU_TREND"_L1 && level == FilterLevel::Strict) {
        parts.push_back(u8("ADX≥20"));
    }
    if (strategyId == "BOLLINGER_RANGE"_L1) {
        if (const auto cap = bollingerAdxCap(level))
            parts.push_back(u8("ADX≤") + QString::number(*cap) + u8("(횡보)"));
        else
            parts.push_back(u8("ADX 횡보필터 없음"));
    }
    if (relaxed) {
        if (strategyId == "ICHIMOKU_TREND"_L1) parts.push_back(u8("구름필터 없음"));
        if (strategyId == "MACD_MOMENTUM"_L1) parts.push_back(u8("EMA60·ADX 없음"));
        if (strategyId == "MA_TREND"_L1) parts.push_back(u8("ADX 없음"));
    }
    return parts.join(u", "_s);
}

QString stableStrategySummaryText(const LogicNode& root) {
    QStringList parts;
    for (const ConditionDSL* c : conditionsBelow(root)) {
        QStringList words{c->indicatorType, c->left(), typeWord(c->conditionType)};
        if (!c->right().isEmpty() && c->right() != "NONE"_L1) words.push_back(c->right());
        parts.push_back(words.join(u' '));
    }
    return parts.join(root.kind() == LogicNodeType::Or ? u" OR "_s : u" AND "_s);
}

FilterLevel inferStableStrategyFilterLevel(const LogicNode& root) {
    const auto conditions = conditionsBelow(root);
    std::optional<double> adxGte;
    bool volume = false, adxAny = false, adxLte = false, cloud = false, ema60 = false;
    for (const ConditionDSL* c : conditions) {
        if (c->indicatorType == "VOLUME"_L1) volume = true;
        if (c->indicatorType == "ADX"_L1) {
            adxAny = true;
            if (c->conditionType == "GTE"_L1) {
                const auto lvl = adxConditionLevel(*c);
                if (lvl && (!adxGte || *lvl > *adxGte)) adxGte = lvl;
            }
            if (c->conditionType == "LTE"_L1) adxLte = true;
        }
        if (c->conditionType == "ABOVE_CLOUD"_L1 || c->conditionType == "BELOW_CLOUD"_L1) cloud = true;
        if (c->left() == "EMA60"_L1 || c->right() == "EMA60"_L1) ema60 = true;
    }
    if (volume || (adxGte && *adxGte >= 25)) return FilterLevel::Strict;
    if (adxGte && *adxGte >= 20) return FilterLevel::Balanced;
    const QString id =
        root.stableStrategyPair ? root.stableStrategyPair->value("strategyId"_L1).toString() : QString();
    if (id == "ICHIMOKU_TREND"_L1 && !cloud) return FilterLevel::Relaxed;
    if (id == "MACD_MOMENTUM"_L1 && !ema60) return FilterLevel::Relaxed;
    if (id == "MA_TREND"_L1 && !adxAny) return FilterLevel::Relaxed;
    if (id == "BOLLINGER_RANGE"_L1 && !adxLte) return FilterLevel::Relaxed;
    return FilterLevel::Balanced;
}

LogicNode setStableStrategyPairFilterLevel(const LogicNode& root, FilterLevel level,
                                           const NodeIdSource& ids) {
    if (!isStableStrategyPairRoot(root)) return root;
    const QString strategyId = root.stableStrategyPair->value("strategyId"_L1).toString();
    const auto mode = presetModeFromText(root.stableStrategyPair->value("mode"_L1).toString())
                          .value_or(root.kind() == LogicNodeType::Or ? PresetMode::Sell : PresetMode::Buy);
    auto rebuilt = buildStableStrategyTree(strategyId, mode, level, ids);
    if (!rebuilt) return root;
    rebuilt->id = root.id;
    return *rebuilt;
}

LogicNode patchStableStrategyPairInTree(const LogicNode& tree, const QString& rootId, FilterLevel level,
                                        const NodeIdSource& ids) {
    return replaceNodeById(
        tree, rootId, [&](const LogicNode& n) { return setStableStrategyPairFilterLevel(n, level, ids); });
}

} // namespace kx::strategy
