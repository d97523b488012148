#include "core/strategy/presets/PriceExtremePairPreset.h"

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
    std::optional<int> buyAdx;
    std::optional<int> sellAdx;
    bool volume;
    bool shortCross;
    bool extremeConfirm;
};

Settings settingsOf(FilterLevel level) {
    switch (level) {
    case FilterLevel::Strict:
        return {25, 20, true, true, true};
    case FilterLevel::Relaxed:
        return {std::nullopt, std::nullopt, false, false, false};
    case FilterLevel::Balanced:
        break;
    }
    return {20, 15, true, false, true};
}

PresetMode modeOf(const LogicNode& root) {
    const auto mode = root.priceExtremePair
                          ? presetModeFromText(root.priceExtremePair->value("mode"_L1).toString())
                          : std::nullopt;
    return mode.value_or(PresetMode::Buy);
}

LogicNode repairRoot(const LogicNode& node) {
    LogicNode out = node;
    const bool buy = modeOf(node) == PresetMode::Buy;
    for (LogicNode& child : out.children) {
        if (child.kind() != LogicNodeType::Condition || !child.condition) continue;
        ConditionDSL& c = *child.condition;
        if ((c.indicatorType != "NEW_HIGH"_L1 && c.indicatorType != "NEW_LOW"_L1) ||
            c.left() != "CLOSE_PRICE"_L1)
            continue;
        if (buy && c.conditionType == "GTE"_L1) c.conditionType = u"CROSS_UP"_s;
        if (!buy && c.conditionType == "LTE"_L1) c.conditionType = u"CROSS_DOWN"_s;
    }
    return out;
}

LogicNode repairTree(const LogicNode& node, int depth) {
    LogicNode out = isPriceExtremePairRoot(node) ? repairRoot(node) : node;
    if (depth >= kMaxTreeDepth) return out;
    for (LogicNode& child : out.children)
        child = repairTree(child, depth + 1);
    return out;
}

} // namespace

const QList<PresetPaletteItem>& PRICE_EXTREME_PALETTE_ITEMS() {
    static const QList<PresetPaletteItem> items = {
        {u"NEW_HIGH_9_20_BUY"_s,
         u8("9·20일 신고가 매수"),
         u8("9·20일 신고가 돌파 + 조절 가능 ADX·거래량 필터 (기본: 보통)"),
         {}},
        {u"NEW_LOW_9_20_SELL"_s,
         u8("9·20일 신저가 매도"),
         u8("9·20일 신저가 이탈 + 조절 가능 ADX·거래량 필터 (기본: 보통)"),
         {}},
    };
    return items;
}

QString priceExtremeFilterDescription(FilterLevel level) {
    return textForFilterLevel(level, "ADX·거래량 필터 최대 — 횡보 구간 강력 제외",
                              "ADX·거래량 완화 — 돌파 신호와 균형", "가격 돌파만 — ADX·거래량 필터 없음");
}

PriceExtremePeriods normalizePriceExtremePeriods(double shortPeriod, double longPeriod) {
    PriceExtremePeriods p;
    p.shortPeriod = std::isfinite(shortPeriod) ? int(std::clamp(std::round(shortPeriod), 1.0, 100000.0))
                                               : kDefaultPriceExtremeShort;
    p.longPeriod = std::isfinite(longPeriod) ? int(std::min(std::round(longPeriod), 100001.0))
                                             : kDefaultPriceExtremeLong;
    p.longPeriod = std::max(p.longPeriod, p.shortPeriod + 1);
    return p;
}

LogicNode buildPriceExtremePairTree(PresetMode mode, FilterLevel level, PriceExtremePeriods periods,
                                    const NodeIdSource& ids) {
    const Settings s = settingsOf(level);
    const bool buy = mode == PresetMode::Buy;
    const char* key = buy ? "NEW_HIGH" : "NEW_LOW";
    const QString prior = buy ? u"NH_PRIOR_"_s : u"NL_PRIOR_"_s;
    const char* cross = buy ? "CROSS_UP" : "CROSS_DOWN";
    const int sp = periods.shortPeriod, lp = periods.longPeriod;
    const QString rootId = ids();
    std::vector<LogicNode> children;
    auto extreme = [&](const char* left, const char* type, int n) {
        return condition(
            ids,
            {key, QString::fromLatin1(left), type, prior + QString::number(n), {}, false, {}, {}, {}, n});
    };
    if (s.shortCross) children.push_back(extreme("CLOSE_PRICE", cross, sp));
    children.push_back(extreme("CLOSE_PRICE", cross, lp));
    if (s.extremeConfirm)
        children.push_back(buy ? extreme("HIGH_PRICE", "GTE", lp) : extreme("LOW_PRICE", "LTE", lp));
    if (const auto adx = buy ? s.buyAdx : s.sellAdx) children.push_back(adxFilter(ids, "GTE", *adx, true));
    if (s.volume) children.push_back(volumeFilter(ids));
    LogicNode root = LogicNode::makeOperator(LogicNodeType::And, rootId, std::move(children));
    root.priceExtremePair = QJsonObject{{u"mode"_s, presetModeText(mode)},
                                        {u"shortPeriod"_s, sp},
                                        {u"longPeriod"_s, lp},
                                        {u"filterLevel"_s, filterLevelText(level)}};
    return root;
}

QString priceExtremePairDisplayName(PresetMode mode, PriceExtremePeriods periods) {
    return QString::number(periods.shortPeriod) + u8("·") + QString::number(periods.longPeriod) +
           (mode == PresetMode::Buy ? u8("일 신고가 매수") : u8("일 신저가 매도"));
}

QString priceExtremePairSummary(PresetMode mode, FilterLevel level, PriceExtremePeriods periods) {
    const Settings s = settingsOf(level);
    const bool buy = mode == PresetMode::Buy;
    auto line = [&](int n) -> QString {
        return u8("종가 ") + QString::number(n) + (buy ? u8("일 신고가 상향돌파") : u8("일 신저가 하향이탈"));
    };
    QStringList parts;
    if (s.shortCross) parts.push_back(line(periods.shortPeriod));
    parts.push_back(line(periods.longPeriod));
    if (s.extremeConfirm)
        parts.push_back((buy ? u8("고가≥") : u8("저가≤")) + QString::number(periods.longPeriod) + u8("일선"));
    if (const auto adx = buy ? s.buyAdx : s.sellAdx) parts.push_back(u8("ADX≥") + QString::number(*adx));
    if (s.volume) parts.push_back(u8("거래량>MA"));
    return parts.join(u" AND "_s);
}

QString priceExtremePairFilterSummary(PresetMode mode, FilterLevel level) {
    const Settings s = settingsOf(level);
    const auto adx = mode == PresetMode::Buy ? s.buyAdx : s.sellAdx;
    QStringList parts{adx ? u8("ADX≥") + QString::number(*adx) : u8("ADX 필터 없음"),
                      s.volume ? u8("거래량>MA") : u8("거래량 필터 없음")};
    if (!s.extremeConfirm) parts.push_back(u8("고/저가 확인 생략"));
    return parts.join(u", "_s);
}

FilterLevel inferPriceExtremePairFilterLevel(const LogicNode& root) {
    bool adx = false, volume = false;
    double level = 0;
    for (const LogicNode& child : root.children) {
        if (child.kind() != LogicNodeType::Condition || !child.condition) continue;
        const ConditionDSL& c = *child.condition;
        if (c.indicatorType == "VOLUME"_L1) volume = true;
        if (c.indicatorType == "ADX"_L1) {
            adx = true;
            level = std::max(level, adxConditionLevel(c).value_or(0));
        }
    }
    if (!adx && !volume) return FilterLevel::Relaxed;
    // The sell side's strict level is 20 (its balanced level 15), so the bound follows the mode.
    const int strictLevel = modeOf(root) == PresetMode::Buy ? 25 : 20;
    if (level >= strictLevel) return FilterLevel::Strict;
    return FilterLevel::Balanced;
}

LogicNode setPriceExtremePairFilterLevel(const LogicNode& root, FilterLevel level, const NodeIdSource& ids) {
    if (!isPriceExtremePairRoot(root)) return root;
    const QJsonObject& m = *root.priceExtremePair;
    const PriceExtremePeriods periods =
        normalizePriceExtremePeriods(m.value("shortPeriod"_L1).toDouble(kDefaultPriceExtremeShort),
                                     m.value("longPeriod"_L1).toDouble(kDefaultPriceExtremeLong));
    LogicNode rebuilt = buildPriceExtremePairTree(modeOf(root), level, periods, ids);
    rebuilt.id = root.id;
    return rebuilt;
}

LogicNode patchPriceExtremePairInTree(const LogicNode& tree, const QString& rootId, FilterLevel level,
                                      const NodeIdSource& ids) {
    return replaceNodeById(tree, rootId,
                           [&](const LogicNode& n) { return setPriceExtremePairFilterLevel(n, level, ids); });
}

std::vector<LogicNode> repairPriceExtremePairForest(const std::vector<LogicNode>& trees) {
    std::vector<LogicNode> out;
    out.reserve(trees.size());
    for (const LogicNode& t : trees)
        out.push_back(repairTree(t, 1));
    return out;
}

} // namespace kx::strategy
