#include "core/strategy/StrategyTypes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <cmath>
#include <limits>

namespace kx::strategy {

namespace {

using namespace Qt::StringLiterals;

// Reads typed members out of an object; whatever is unknown, or known but of an
// unexpected JSON type, stays in `rest` so that writing puts it back verbatim.
class Reader {
public:
    explicit Reader(const QJsonObject& o)
        : m_o(o) {}

    // The members nobody consumed (most records have none, so this is usually cheap).
    QJsonObject rest() const {
        QJsonObject out;
        if (m_consumed.size() == m_o.size()) return out;
        for (auto it = m_o.begin(); it != m_o.end(); ++it)
            if (!m_consumed.contains(it.key())) out.insert(it.key(), it.value());
        return out;
    }
    void consume(QLatin1StringView key) { m_consumed.insert(key); }

    std::optional<QString> text(QLatin1StringView key) {
        const auto v = m_o.value(key);
        if (!v.isString()) return std::nullopt;
        consume(key);
        return v.toString();
    }
    QString textOrEmpty(QLatin1StringView key) { return text(key).value_or(QString()); }

    std::optional<bool> flag(QLatin1StringView key) {
        const auto v = m_o.value(key);
        if (!v.isBool()) return std::nullopt;
        consume(key);
        return v.toBool();
    }

    std::optional<double> number(QLatin1StringView key) {
        const auto v = m_o.value(key);
        if (!v.isDouble()) return std::nullopt;
        consume(key);
        return v.toDouble();
    }

    // Whole numbers only; a fractional or huge value stays raw.
    std::optional<int> integer(QLatin1StringView key) {
        const auto v = m_o.value(key);
        if (!v.isDouble()) return std::nullopt;
        const double d = v.toDouble();
        if (d != std::floor(d) || std::fabs(d) > std::numeric_limits<int>::max()) return std::nullopt;
        consume(key);
        return int(d);
    }

    std::optional<qint64> integer64(QLatin1StringView key) {
        const auto v = m_o.value(key);
        if (!v.isDouble()) return std::nullopt;
        const double d = v.toDouble();
        if (d != std::floor(d) || std::fabs(d) > 9007199254740992.0) return std::nullopt;
        consume(key);
        return qint64(d);
    }

    std::optional<QStringList> textList(QLatin1StringView key) {
        const auto v = m_o.value(key);
        if (!v.isArray()) return std::nullopt;
        QStringList out;
        for (const auto& e : v.toArray()) {
            if (!e.isString()) return std::nullopt;
            out.push_back(e.toString());
        }
        consume(key);
        return out;
    }

    std::optional<QJsonObject> object(QLatin1StringView key) {
        const auto v = m_o.value(key);
        if (!v.isObject()) return std::nullopt;
        consume(key);
        return v.toObject();
    }

    // An object member parsed by `parse`, which answers nothing when the shape is off.
    template <typename T, typename F> std::optional<T> parsed(QLatin1StringView key, F parse) {
        const auto v = m_o.value(key);
        if (v.isUndefined()) return std::nullopt;
        auto out = parse(v);
        if (out) consume(key);
        return out;
    }

private:
    const QJsonObject& m_o;
    QSet<QString> m_consumed;
};

// Writes typed members over the kept remainder.
class Writer {
public:
    explicit Writer(const QJsonObject& extra)
        : m_o(extra) {}
    QJsonObject take() { return std::move(m_o); }

    void textIfAny(QLatin1StringView key, const QString& v) {
        if (!v.isEmpty()) m_o.insert(key, v);
    }
    template <typename T> void opt(QLatin1StringView key, const std::optional<T>& v) {
        if (v) put(key, *v);
    }
    void put(QLatin1StringView key, const QString& v) { m_o.insert(key, v); }
    void put(QLatin1StringView key, bool v) { m_o.insert(key, v); }
    void put(QLatin1StringView key, double v) { m_o.insert(key, v); }
    void put(QLatin1StringView key, int v) { m_o.insert(key, v); }
    void put(QLatin1StringView key, qint64 v) { m_o.insert(key, v); }
    void put(QLatin1StringView key, const QStringList& v) { m_o.insert(key, QJsonArray::fromStringList(v)); }
    void put(QLatin1StringView key, const QJsonObject& v) { m_o.insert(key, v); }
    void put(QLatin1StringView key, const QJsonValue& v) { m_o.insert(key, v); }

private:
    QJsonObject m_o;
};

std::optional<QJsonObject> objectFromValueOrText(const QJsonValue& v) {
    if (v.isObject()) return v.toObject();
    if (!v.isString()) return std::nullopt;
    const auto bytes = v.toString().toUtf8().trimmed();
    if (bytes.isEmpty()) return std::nullopt;
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

std::optional<StartMetaMap> startMetaFromJson(const QJsonValue& v) {
    if (!v.isObject()) return std::nullopt;
    StartMetaMap out;
    const auto o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!it.value().isObject()) return std::nullopt;
        out.insert(it.key(), StartNodeMeta::fromJson(it.value().toObject()));
    }
    return out;
}

QJsonObject startMetaToJson(const StartMetaMap& m) {
    QJsonObject o;
    for (auto it = m.begin(); it != m.end(); ++it)
        o.insert(it.key(), it.value().toJson());
    return o;
}

std::optional<ExtraRootMap> extraRootsFromJson(const QJsonValue& v) {
    if (!v.isObject()) return std::nullopt;
    ExtraRootMap out;
    const auto o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (it.value().isNull()) {
            out.insert(it.key(), std::nullopt);
        } else if (it.value().isObject()) {
            out.insert(it.key(), LogicNode::fromJson(it.value().toObject()));
        } else {
            return std::nullopt;
        }
    }
    return out;
}

QJsonObject extraRootsToJson(const ExtraRootMap& m) {
    QJsonObject o;
    for (auto it = m.begin(); it != m.end(); ++it)
        o.insert(it.key(), it.value() ? QJsonValue(it.value()->toJson()) : QJsonValue(QJsonValue::Null));
    return o;
}

std::optional<std::vector<LogicNode>> nodeListFromJson(const QJsonValue& v) {
    if (!v.isArray()) return std::nullopt;
    const auto arr = v.toArray();
    std::vector<LogicNode> out;
    out.reserve(size_t(arr.size()));
    for (const auto& e : arr) {
        if (!e.isObject()) return std::nullopt;
        out.push_back(LogicNode::fromJson(e.toObject()));
    }
    return out;
}

QJsonArray nodeListToJson(const std::vector<LogicNode>& nodes) {
    QJsonArray arr;
    for (const auto& n : nodes)
        arr.push_back(n.toJson());
    return arr;
}

std::optional<QMap<QString, FlowPosition>> positionsFromJson(const QJsonValue& v) {
    if (!v.isObject()) return std::nullopt;
    QMap<QString, FlowPosition> out;
    const auto o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!it.value().isObject()) return std::nullopt;
        const auto p = it.value().toObject();
        if (!p.value("x"_L1).isDouble() || !p.value("y"_L1).isDouble()) return std::nullopt;
        FlowPosition pos;
        pos.x = p.value("x"_L1).toDouble();
        pos.y = p.value("y"_L1).toDouble();
        pos.extra = p;
        pos.extra.remove("x"_L1);
        pos.extra.remove("y"_L1);
        out.insert(it.key(), pos);
    }
    return out;
}

QJsonObject positionsToJson(const QMap<QString, FlowPosition>& m) {
    QJsonObject o;
    for (auto it = m.begin(); it != m.end(); ++it) {
        QJsonObject p = it.value().extra;
        p.insert("x"_L1, it.value().x);
        p.insert("y"_L1, it.value().y);
        o.insert(it.key(), p);
    }
    return o;
}

std::optional<LogicNode> treeFromValueOrText(const QJsonValue& v) {
    if (auto o = objectFromValueOrText(v)) return LogicNode::fromJson(*o);
    return std::nullopt;
}

} // namespace

// ---- node kinds -------------------------------------------------------------------------

LogicNodeType logicNodeTypeFromText(const QString& text) {
    if (text == "AND"_L1) return LogicNodeType::And;
    if (text == "OR"_L1) return LogicNodeType::Or;
    if (text == "NOT"_L1) return LogicNodeType::Not;
    if (text == "CONDITION"_L1) return LogicNodeType::Condition;
    if (text == "TIMEFRAME"_L1) return LogicNodeType::Timeframe;
    return LogicNodeType::Unknown;
}

QString logicNodeTypeText(LogicNodeType type) {
    switch (type) {
    case LogicNodeType::And:
        return u"AND"_s;
    case LogicNodeType::Or:
        return u"OR"_s;
    case LogicNodeType::Not:
        return u"NOT"_s;
    case LogicNodeType::Condition:
        return u"CONDITION"_s;
    case LogicNodeType::Timeframe:
        return u"TIMEFRAME"_s;
    case LogicNodeType::Unknown:
        break;
    }
    return {};
}

// ---- condition --------------------------------------------------------------------------

ConditionDSL ConditionDSL::fromJson(const QJsonObject& o) {
    Reader r(o);
    ConditionDSL c;
    c.indicatorType = r.textOrEmpty("indicatorType"_L1);
    c.conditionType = r.textOrEmpty("conditionType"_L1);
    c.leftField = r.text("leftField"_L1);
    c.rightField = r.text("rightField"_L1);
    c.targetValue = r.number("targetValue"_L1);
    c.period = r.integer("period"_L1);
    c.composite = r.flag("composite"_L1);
    c.leftPeriod = r.integer("leftPeriod"_L1);
    c.rightPeriod = r.integer("rightPeriod"_L1);
    c.leftCandleType = r.text("leftCandleType"_L1);
    c.rightCandleType = r.text("rightCandleType"_L1);
    c.compareValue = r.number("compareValue"_L1);
    c.slopePeriod = r.integer("slopePeriod"_L1);
    c.holdDays = r.integer("holdDays"_L1);
    c.lookbackPeriod = r.integer("lookbackPeriod"_L1);
    c.candleRangeMode = r.text("candleRangeMode"_L1);
    c.candleRange = r.integer("candleRange"_L1);
    c.valuePeriodOverride = r.flag("valuePeriodOverride"_L1);
    c.rightPeriodOverride = r.flag("rightPeriodOverride"_L1);
    c.thresholdOverride = r.flag("thresholdOverride"_L1);
    c.extra = r.rest();
    return c;
}

QJsonObject ConditionDSL::toJson() const {
    Writer w(extra);
    w.textIfAny("indicatorType"_L1, indicatorType);
    w.textIfAny("conditionType"_L1, conditionType);
    w.opt("leftField"_L1, leftField);
    w.opt("rightField"_L1, rightField);
    w.opt("targetValue"_L1, targetValue);
    w.opt("period"_L1, period);
    w.opt("composite"_L1, composite);
    w.opt("leftPeriod"_L1, leftPeriod);
    w.opt("rightPeriod"_L1, rightPeriod);
    w.opt("leftCandleType"_L1, leftCandleType);
    w.opt("rightCandleType"_L1, rightCandleType);
    w.opt("compareValue"_L1, compareValue);
    w.opt("slopePeriod"_L1, slopePeriod);
    w.opt("holdDays"_L1, holdDays);
    w.opt("lookbackPeriod"_L1, lookbackPeriod);
    w.opt("candleRangeMode"_L1, candleRangeMode);
    w.opt("candleRange"_L1, candleRange);
    w.opt("valuePeriodOverride"_L1, valuePeriodOverride);
    w.opt("rightPeriodOverride"_L1, rightPeriodOverride);
    w.opt("thresholdOverride"_L1, thresholdOverride);
    return w.take();
}

// ---- tree node --------------------------------------------------------------------------

LogicNodeType LogicNode::kind() const {
    if (type) return logicNodeTypeFromText(*type);
    return condition ? LogicNodeType::Condition : LogicNodeType::Unknown;
}

bool LogicNode::isOperator() const {
    const auto k = kind();
    return k == LogicNodeType::And || k == LogicNodeType::Or || k == LogicNodeType::Not;
}

LogicNode LogicNode::fromJson(const QJsonObject& o) {
    Reader r(o);
    LogicNode n;
    n.id = r.textOrEmpty("id"_L1);
    n.type = r.text("type"_L1);
    if (auto kids = r.parsed<std::vector<LogicNode>>("children"_L1, nodeListFromJson))
        n.children = std::move(*kids);
    if (auto c = r.object("condition"_L1)) n.condition = ConditionDSL::fromJson(*c);
    n.description = r.text("description"_L1);
    n.candleType = r.text("candleType"_L1);
    n.candleTypes = r.textList("candleTypes"_L1);
    n.stochPair = r.object("stochPair"_L1);
    n.priceExtremePair = r.object("priceExtremePair"_L1);
    n.inflection33Pair = r.object("inflection33Pair"_L1);
    n.stableStrategyPair = r.object("stableStrategyPair"_L1);
    n.extra = r.rest();
    return n;
}

QJsonObject LogicNode::toJson() const {
    Writer w(extra);
    w.textIfAny("id"_L1, id);
    w.opt("type"_L1, type);
    // Operators always carry their list, even when empty, as the editors write them.
    const auto k = kind();
    if (!extra.contains("children"_L1) &&
        (!children.empty() || (k != LogicNodeType::Condition && k != LogicNodeType::Unknown)))
        w.put("children"_L1, nodeListToJson(children));
    if (condition) w.put("condition"_L1, condition->toJson());
    w.opt("description"_L1, description);
    w.opt("candleType"_L1, candleType);
    w.opt("candleTypes"_L1, candleTypes);
    w.opt("stochPair"_L1, stochPair);
    w.opt("priceExtremePair"_L1, priceExtremePair);
    w.opt("inflection33Pair"_L1, inflection33Pair);
    w.opt("stableStrategyPair"_L1, stableStrategyPair);
    return w.take();
}

LogicNode LogicNode::makeOperator(LogicNodeType type, QString id, std::vector<LogicNode> children) {
    LogicNode n;
    n.id = std::move(id);
    n.type = logicNodeTypeText(type);
    n.children = std::move(children);
    return n;
}

LogicNode LogicNode::makeCondition(QString id, ConditionDSL condition) {
    LogicNode n;
    n.id = std::move(id);
    n.type = u"CONDITION"_s;
    n.condition = std::move(condition);
    return n;
}

LogicNode LogicNode::makeTimeframe(QString id, QStringList candleTypes, LogicNode child) {
    LogicNode n;
    n.id = std::move(id);
    n.type = u"TIMEFRAME"_s;
    n.candleType = candleTypes.isEmpty() ? QString() : candleTypes.front();
    n.candleTypes = std::move(candleTypes);
    n.children.push_back(std::move(child));
    return n;
}

std::optional<LogicNode> asLogicNode(const QJsonValue& value) {
    const auto o = objectFromValueOrText(value);
    if (!o) return std::nullopt;
    if (!o->value("type"_L1).isString() && !o->value("condition"_L1).isObject()) return std::nullopt;
    return LogicNode::fromJson(*o);
}

// ---- editor sections and layout ---------------------------------------------------------

StartNodeMeta StartNodeMeta::fromJson(const QJsonObject& o) {
    Reader r(o);
    StartNodeMeta m;
    m.candleTypes = r.textList("candleTypes"_L1).value_or(QStringList());
    m.candleType = r.textOrEmpty("candleType"_L1);
    m.extra = r.rest();
    return m;
}

QJsonObject StartNodeMeta::toJson() const {
    Writer w(extra);
    if (!extra.contains("candleTypes"_L1)) w.put("candleTypes"_L1, candleTypes);
    w.textIfAny("candleType"_L1, candleType);
    return w.take();
}

SignalFlowLayoutSnapshot SignalFlowLayoutSnapshot::fromJson(const QJsonObject& o) {
    Reader r(o);
    SignalFlowLayoutSnapshot s;
    if (auto p = r.parsed<QMap<QString, FlowPosition>>("positions"_L1, positionsFromJson)) s.positions = *p;
    if (auto h = r.object("edgeHandles"_L1)) s.edgeHandles = *h;
    if (auto orphans = r.parsed<std::vector<LogicNode>>("orphans"_L1, nodeListFromJson))
        s.orphans = std::move(*orphans);
    s.startMeta = r.parsed<StartMetaMap>("startMeta"_L1, startMetaFromJson);
    s.extraStartIds = r.textList("extraStartIds"_L1).value_or(QStringList());
    if (auto roots = r.parsed<ExtraRootMap>("extraRoots"_L1, extraRootsFromJson))
        s.extraRoots = std::move(*roots);
    s.startCombineOp = r.text("startCombineOp"_L1);
    s.extra = r.rest();
    return s;
}

QJsonObject SignalFlowLayoutSnapshot::toJson() const {
    Writer w(extra);
    // A member kept raw (unexpected shape) is not overwritten by its empty typed twin.
    if (!extra.contains("positions"_L1)) w.put("positions"_L1, positionsToJson(positions));
    if (!extra.contains("edgeHandles"_L1)) w.put("edgeHandles"_L1, edgeHandles);
    if (!extra.contains("orphans"_L1)) w.put("orphans"_L1, QJsonValue(nodeListToJson(orphans)));
    if (startMeta) w.put("startMeta"_L1, startMetaToJson(*startMeta));
    if (!extra.contains("extraStartIds"_L1)) w.put("extraStartIds"_L1, extraStartIds);
    if (!extra.contains("extraRoots"_L1)) w.put("extraRoots"_L1, extraRootsToJson(extraRoots));
    w.opt("startCombineOp"_L1, startCombineOp);
    return w.take();
}

StrategyFlowLayoutStore StrategyFlowLayoutStore::fromJson(const QJsonObject& o) {
    Reader r(o);
    StrategyFlowLayoutStore s;
    if (auto b = r.object("buy"_L1)) s.buy = SignalFlowLayoutSnapshot::fromJson(*b);
    if (auto b = r.object("sell"_L1)) s.sell = SignalFlowLayoutSnapshot::fromJson(*b);
    s.extra = r.rest();
    return s;
}

QJsonObject StrategyFlowLayoutStore::toJson() const {
    Writer w(extra);
    if (buy) w.put("buy"_L1, buy->toJson());
    if (sell) w.put("sell"_L1, sell->toJson());
    return w.take();
}

// ---- strategy record --------------------------------------------------------------------

StrategyDto StrategyDto::fromJson(const QJsonObject& o) {
    Reader r(o);
    StrategyDto s;
    s.id = r.integer64("id"_L1);
    s.name = r.textOrEmpty("name"_L1);
    s.description = r.text("description"_L1);
    // Trees come as objects or as JSON text; anything else (null, unparsable text) is none.
    for (auto [key, slot] :
         {std::pair{"buyCondition"_L1, &s.buyCondition}, {"sellCondition"_L1, &s.sellCondition}}) {
        *slot = treeFromValueOrText(o.value(key));
        r.consume(key);
    }
    s.flowLayout = r.parsed<StrategyFlowLayoutStore>("flowLayout"_L1, [](const QJsonValue& v) {
        if (v.isObject() || v.isString()) {
            if (auto obj = objectFromValueOrText(v))
                return std::optional(StrategyFlowLayoutStore::fromJson(*obj));
        }
        return std::optional<StrategyFlowLayoutStore>();
    });
    s.enabled = r.flag("enabled"_L1);
    s.createdAt = r.text("createdAt"_L1);
    s.updatedAt = r.text("updatedAt"_L1);
    s.extra = r.rest();
    return s;
}

QJsonObject StrategyDto::toJson() const {
    Writer w(extra);
    w.opt("id"_L1, id);
    w.put("name"_L1, name);
    w.opt("description"_L1, description);
    w.put("buyCondition"_L1,
          buyCondition ? QJsonValue(buyCondition->toJson()) : QJsonValue(QJsonValue::Null));
    w.put("sellCondition"_L1,
          sellCondition ? QJsonValue(sellCondition->toJson()) : QJsonValue(QJsonValue::Null));
    if (flowLayout) w.put("flowLayout"_L1, flowLayout->toJson());
    w.opt("enabled"_L1, enabled);
    w.opt("createdAt"_L1, createdAt);
    w.opt("updatedAt"_L1, updatedAt);
    return w.take();
}

// ---- tree limits ------------------------------------------------------------------------

TreeStats treeStats(const LogicNode& root) {
    TreeStats st;
    std::vector<std::pair<const LogicNode*, int>> stack{{&root, 1}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        ++st.nodes;
        st.depth = std::max(st.depth, depth);
        for (const auto& c : node->children)
            stack.emplace_back(&c, depth + 1);
    }
    return st;
}

TreeStats jsonTreeStats(const QJsonValue& root) {
    TreeStats st;
    const auto top = objectFromValueOrText(root);
    if (!top) return st;
    std::vector<std::pair<QJsonObject, int>> stack{{*top, 1}};
    while (!stack.empty()) {
        auto [node, depth] = std::move(stack.back());
        stack.pop_back();
        ++st.nodes;
        st.depth = std::max(st.depth, depth);
        for (const auto& c : node.value("children"_L1).toArray())
            if (c.isObject()) stack.emplace_back(c.toObject(), depth + 1);
    }
    return st;
}

Status checkTreeLimits(const TreeStats& stats) {
    static_assert(kMaxTreeNodes == 5000, "the message below names the limit");
    if (stats.depth > kMaxTreeDepth)
        return Status::failure(400, u"조건 트리가 너무 깊습니다. (최대 %1단계)"_s.arg(kMaxTreeDepth));
    if (stats.nodes > kMaxTreeNodes)
        return Status::failure(400, u"조건 트리의 노드가 너무 많습니다. (최대 5,000개)"_s);
    return Status::success();
}

Status checkTreeLimits(const LogicNode& root) {
    return checkTreeLimits(treeStats(root));
}

} // namespace kx::strategy
