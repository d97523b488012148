#include "core/strategy/presets/Inflection33Preset.h"

#include "core/strategy/conditions/ConditionVocabulary.h"
#include "core/strategy/presets/PresetBuild.h"

#include <algorithm>
#include <cmath>

namespace kx::strategy {

using namespace Qt::StringLiterals;
using namespace kx::strategy::presets_detail;

namespace {

QString u8(const char* text) {
    return QString::fromUtf8(text);
}

struct Settings {
    int slopeBars;
    bool buyCloseAboveEma;
    std::optional<int> buyAdx;
    std::optional<int> sellAdx;
    bool buyVolume;
    bool sellEmaBranch;
    bool sellCloseBelowEma;
};

Settings settingsOf(FilterLevel level) {
    switch (level) {
    case FilterLevel::Strict:
        return {2, true, 25, 20, true, true, true};
    case FilterLevel::Relaxed:
        return {1, false, std::nullopt, std::nullopt, false, false, false};
    case FilterLevel::Balanced:
        break;
    }
    return {2, true, std::nullopt, std::nullopt, false, true, true};
}

LogicNode branch(const NodeIdSource& ids, std::vector<LogicNode> conditions) {
    if (conditions.size() == 1) return std::move(conditions.front());
    return op(ids, LogicNodeType::And, std::move(conditions));
}

} // namespace

const QList<PresetPaletteItem>& INFLECTION33_PALETTE_ITEMS() {
    static const QList<PresetPaletteItem> items = {
        {u"INFLECTION_33_BUY"_s,
         u8("33변곡 매수"),
         u8("33 EMA 상승 변곡 + 종가 채널 돌파 + 조절 가능 필터 (기본: 보통)"),
         {}},
        {u"INFLECTION_33_SELL"_s,
         u8("33변곡 매도"),
         u8("33 EMA 하락 이탈 OR 종가 채널 하향 이탈 + 조절 가능 필터 (기본: 보통)"),
         {}},
    };
    return items;
}

QString inflection33FilterDescription(FilterLevel level) {
    return textForFilterLevel(level, "EMA 2봉 변곡 + ADX·거래량 — 횡보·약한 돌파 제외",
                              "EMA 2봉 변곡 + 종가 EMA 필터 — 기본 33변곡",
                              "EMA 1봉 변곡, 종가 EMA 필터 생략 — 매수 빈도↑, 매도는 채널 이탈만");
}

int normalizeInflectionPeriod(double period) {
    if (!std::isfinite(period)) return kDefaultInflectionPeriod;
    return int(std::clamp(std::round(period), 1.0, 100000.0));
}

LogicNode buildInflection33Tree(PresetMode mode, FilterLevel level, int period, const NodeIdSource& ids) {
    const int p = std::max(1, period);
    const Settings s = settingsOf(level);
    const QString ema = u"EMA"_s + QString::number(p);
    const QString rootId = ids();
    std::vector<LogicNode> children;
    if (mode == PresetMode::Buy) {
        children.push_back(condition(ids, {"EMA", ema, "SLOPE_UP", u"NONE"_s, {}, false, {}, s.slopeBars}));
        if (s.buyCloseAboveEma) children.push_back(condition(ids, {"EMA", u"CLOSE_PRICE"_s, "GT", ema}));
        children.push_back(
            condition(ids, {"EMA", u"CLOSE_PRICE"_s, "CROSS_UP", u"CLOSE_MAX_"_s + QString::number(p)}));
        if (s.buyAdx) children.push_back(adxFilter(ids, "GTE", *s.buyAdx, true));
        if (s.buyVolume) children.push_back(volumeFilter(ids));
    } else {
        if (s.sellEmaBranch) {
            std::vector<LogicNode> emaBranch;
            emaBranch.push_back(
                condition(ids, {"EMA", ema, "SLOPE_DOWN", u"NONE"_s, {}, false, {}, s.slopeBars}));
            if (s.sellCloseBelowEma)
                emaBranch.push_back(condition(ids, {"EMA", u"CLOSE_PRICE"_s, "LT", ema}));
            if (s.sellAdx) emaBranch.push_back(adxFilter(ids, "GTE", *s.sellAdx, true));
            children.push_back(branch(ids, std::move(emaBranch)));
        }
        std::vector<LogicNode> channel;
        channel.push_back(
            condition(ids, {"EMA", u"CLOSE_PRICE"_s, "CROSS_DOWN", u"CLOSE_MIN_"_s + QString::number(p)}));
        if (s.sellAdx) channel.push_back(adxFilter(ids, "GTE", *s.sellAdx, true));
        children.push_back(branch(ids, std::move(channel)));
    }
    LogicNode root = LogicNode::makeOperator(mode == PresetMode::Buy ? LogicNodeType::And : LogicNodeType::Or,
                                             rootId, std::move(children));
    root.inflection33Pair = QJsonObject{
        {u"mode"_s, presetModeText(mode)}, {u"period"_s, p}, {u"filterLevel"_s, filterLevelText(level)}};
    return root;
}

QString inflection33DisplayName(PresetMode mode, int period) {
    return QString::number(period) + (mode == PresetMode::Buy ? u8("변곡 매수") : u8("변곡 매도"));
}

QString inflection33SettingsText(int period) {
    return u"EMA"_s + QString::number(period) + u8(" · ") + QString::number(period) + u8("봉 종가 채널");
}

QString inflection33Summary(PresetMode mode, FilterLevel level, int period) {
    const Settings s = settingsOf(level);
    const QString p = QString::number(period);
    QStringList parts;
    if (mode == PresetMode::Buy) {
        parts.push_back(u"EMA"_s + p + u8(" 상승전환(") + QString::number(s.slopeBars) + u8("봉)"));
        if (s.buyCloseAboveEma) parts.push_back(u8("종가>EMA33"));
        parts.push_back(p + u8("봉 종가최고 돌파"));
        if (s.buyAdx) parts.push_back(u8("ADX≥") + QString::number(*s.buyAdx));
        if (s.buyVolume) parts.push_back(u8("거래량>MA"));
        return parts.join(u" AND "_s);
    }
    if (s.sellEmaBranch) {
        if (s.sellCloseBelowEma)
            parts.push_back(u"(EMA"_s + p + u8(" 하락전환 AND 종가<EMA33)"));
        else
            parts.push_back(u"(EMA"_s + p + u8(" 하락전환(") + QString::number(s.slopeBars) + u8("봉))"));
    }
    parts.push_back(p + u8("봉 종가최저 이탈"));
    if (s.sellAdx) parts.push_back(u8("ADX≥") + QString::number(*s.sellAdx));
    return parts.join(u" OR "_s);
}

QString inflection33FilterSummary(PresetMode mode, FilterLevel level) {
    const Settings s = settingsOf(level);
    QStringList parts{u8("EMA 변곡 ") + QString::number(s.slopeBars) + u8("봉")};
    if (mode == PresetMode::Buy) {
        parts.push_back(s.buyCloseAboveEma ? u8("종가>EMA") : u8("종가 EMA 필터 없음"));
        parts.push_back(s.buyAdx ? u8("ADX≥") + QString::number(*s.buyAdx) : u8("ADX 필터 없음"));
        parts.push_back(s.buyVolume ? u8("거래량>MA") : u8("거래량 필터 없음"));
    } else {
        if (s.sellEmaBranch) parts.push_back(s.sellCloseBelowEma ? u8("EMA하락+종가<EMA") : u8("EMA하락만"));
        parts.push_back(u8("채널 하단 이탈"));
        if (!s.sellEmaBranch) parts.push_back(u8("(EMA 분기 생략)"));
        if (s.sellAdx) parts.push_back(u8("ADX≥") + QString::number(*s.sellAdx));
    }
    return parts.join(u", "_s);
}

FilterLevel inferInflection33FilterLevel(const LogicNode& root) {
    const auto mode = root.inflection33Pair
                          ? presetModeFromText(root.inflection33Pair->value("mode"_L1).toString())
                          : std::nullopt;
    const bool sell = mode ? *mode == PresetMode::Sell : root.kind() == LogicNodeType::Or;
    if (sell) {
        bool slopeDown = false, channelDown = false;
        for (const LogicNode& child : root.children)
            for (const ConditionDSL* c : conditionsBelow(child)) {
                if (c->conditionType == "SLOPE_DOWN"_L1) slopeDown = true;
                if (c->conditionType == "CROSS_DOWN"_L1 && c->right().startsWith("CLOSE_MIN_"_L1))
                    channelDown = true;
            }
        if (!slopeDown && channelDown) return FilterLevel::Relaxed;
        for (const ConditionDSL* c : conditionsBelow(root))
            if (c->indicatorType == "ADX"_L1 && adxConditionLevel(*c).value_or(0) >= 20)
                return FilterLevel::Strict;
        return FilterLevel::Balanced;
    }
    const auto conditions = conditionsBelow(root);
    bool adxOrVolume = false, closeAboveEma = false;
    std::optional<int> slope;
    for (const ConditionDSL* c : conditions) {
        if (c->indicatorType == "ADX"_L1 && adxConditionLevel(*c).value_or(0) >= 25)
            return FilterLevel::Strict;
        if (c->indicatorType == "ADX"_L1 || c->indicatorType == "VOLUME"_L1) adxOrVolume = true;
        if (c->conditionType == "SLOPE_UP"_L1 && !slope) slope = c->slopePeriod.value_or(kDefaultSlopePeriod);
        if (c->left() == "CLOSE_PRICE"_L1 && c->conditionType == "GT"_L1 && c->right().startsWith("EMA"_L1))
            closeAboveEma = true;
    }
    if (slope == 1 || !closeAboveEma) return FilterLevel::Relaxed;
    if (adxOrVolume) return FilterLevel::Strict;
    return FilterLevel::Balanced;
}

LogicNode setInflection33PairFilterLevel(const LogicNode& root, FilterLevel level, const NodeIdSource& ids) {
    if (!isInflection33PairRoot(root)) return root;
    const QJsonObject& m = *root.inflection33Pair;
    const auto mode = presetModeFromText(m.value("mode"_L1).toString())
                          .value_or(root.kind() == LogicNodeType::Or ? PresetMode::Sell : PresetMode::Buy);
    const int period = m.value("period"_L1).isDouble()
                           ? normalizeInflectionPeriod(m.value("period"_L1).toDouble())
                           : kDefaultInflectionPeriod;
    LogicNode rebuilt = buildInflection33Tree(mode, level, period, ids);
    rebuilt.id = root.id;
    return rebuilt;
}

LogicNode patchInflection33PairInTree(const LogicNode& tree, const QString& rootId, FilterLevel level,
                                      const NodeIdSource& ids) {
    return replaceNodeById(tree, rootId,
                           [&](const LogicNode& n) { return setInflection33PairFilterLevel(n, level, ids); });
}

} // namespace kx::strategy
