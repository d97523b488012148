#include "core/strategy/presets/StochPairPreset.h"

#include "core/strategy/StrategyTimeframes.h"
#include "core/strategy/conditions/ConditionFields.h"
#include "core/strategy/presets/PresetBuild.h"

namespace kx::strategy {

using namespace Qt::StringLiterals;
using namespace kx::strategy::presets_detail;

namespace {

QString u8(const char* text) {
    return QString::fromUtf8(text);
}

QString secondaryLabel(const QString& key) {
    for (const auto& o : STOCH_PAIR_SECONDARY_OPTIONS())
        if (o.value == key) return o.label;
    return key;
}

} // namespace

const PresetPaletteItem& STOCH_PAIR_PALETTE_ITEM() {
    static const PresetPaletteItem item{u"STOCH_OVERBOUGHT_PAIR"_s,
                                        u8("Stoch 과열×보조"),
                                        stochPairDescription(QString::fromLatin1(kDefaultStochSecondary)),
                                        {}};
    return item;
}

const QList<FieldOption>& STOCH_PAIR_SECONDARY_OPTIONS() {
    static const QList<FieldOption> options = {
        {u"CCI"_s, u"CCI"_s},
        {u"RSI"_s, u"RSI"_s},
        {u"ADX"_s, u"ADX"_s},
        {u"WILLIAMS_R"_s, u"Williams %R"_s},
        {u"TRIX"_s, u"TRIX"_s},
        {u"VR"_s, u"VR"_s},
        {u"PSYCHOLOGICAL"_s, u8("심리도")},
        {u"NEW_PSYCHOLOGICAL"_s, u8("신심리도")},
        {u"INVEST_PSYCHOLOGICAL"_s, u8("투자심리도")},
        {u"BWI"_s, u"BWI"_s},
        {u"VOLUME_OSC"_s, u"Volume OSC"_s},
    };
    return options;
}

QString normalizeStochSecondary(const QString& key) {
    for (const auto& o : STOCH_PAIR_SECONDARY_OPTIONS())
        if (o.value == key) return key;
    return QString::fromLatin1(kDefaultStochSecondary);
}

QString stochSecondaryValueField(const QString& key) {
    const QString line = valueLineField(key);
    if (!line.isEmpty()) return line;
    return key + u"_VALUE"_s; // "BWI_VALUE", "VOLUME_OSC_VALUE"
}

LogicNode buildStochPairTree(const QString& secondaryKey, const NodeIdSource& ids) {
    const QString secondary = normalizeStochSecondary(secondaryKey);
    const QByteArray key = secondary.toLatin1();
    const QString line = stochSecondaryValueField(secondary);
    // Ids are drawn in tree order (OR, AND, its two conditions, AND, its two conditions) so
    // that a rebuild can hand the old ids back position by position.
    const QString rootId = ids();
    LogicNode first = LogicNode::makeOperator(LogicNodeType::And, ids());
    first.children.push_back(condition(ids, {"STOCHASTIC", u"STOCH_K"_s, "GTE", u"HL_OVER"_s}));
    first.children.push_back(condition(ids, {key.constData(), line, "CROSS_UP", u"HL_MID"_s}));
    LogicNode second = LogicNode::makeOperator(LogicNodeType::And, ids());
    second.children.push_back(condition(ids, {key.constData(), line, "GTE", u"HL_MID"_s}));
    second.children.push_back(condition(ids, {"STOCHASTIC", u"STOCH_K"_s, "CROSS_UP", u"HL_OVER"_s}));
    LogicNode root =
        LogicNode::makeOperator(LogicNodeType::Or, rootId, {std::move(first), std::move(second)});
    root.stochPair = QJsonObject{{u"secondaryIndicatorType"_s, secondary}};
    return root;
}

LogicNode setStochPairSecondary(const LogicNode& root, const QString& secondary) {
    if (!isStochPairRoot(root)) return root;
    // Ids of the old tree in building order, reused position by position; a shorter old
    // tree (edited by hand) leaves the remaining positions fresh.
    QStringList old{root.id};
    for (const LogicNode& group : root.children) {
        old.push_back(group.id);
        for (const LogicNode& c : group.children)
            old.push_back(c.id);
    }
    qsizetype next = 0;
    const NodeIdSource reuse = [&]() -> QString {
        if (next < old.size()) return old[next++];
        return generateNodeId();
    };
    LogicNode rebuilt = buildStochPairTree(secondary, reuse);
    for (auto it = root.stochPair->begin(); it != root.stochPair->end(); ++it)
        if (it.key() != "secondaryIndicatorType"_L1) rebuilt.stochPair->insert(it.key(), it.value());
    return rebuilt;
}

QString stochPairDescription(const QString& secondary) {
    const QString label = secondaryLabel(normalizeStochSecondary(secondary));
    return u8("Stoch≥80 + ") + label + u8(" 0선(중앙) 돌파 또는 ") + label + u8("≥중앙 + Stoch 과열 돌파");
}

QString stochPairDisplayName(const QString& secondary) {
    return u8("Stoch 과열×") + secondaryLabel(normalizeStochSecondary(secondary));
}

QString stochPairSummary(const QString& secondary) {
    const QString label = secondaryLabel(normalizeStochSecondary(secondary));
    return u8("(Stoch≥과열 AND ") + label + u8(" 중앙 상향) OR (") + label + u8("≥중앙 AND Stoch 과열 상향)");
}

} // namespace kx::strategy
