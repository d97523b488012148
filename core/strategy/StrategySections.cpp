#include "core/strategy/StrategySections.h"

#include "core/strategy/StrategyNormalize.h"
#include "core/strategy/StrategyTimeframes.h"

namespace kx::strategy {

using namespace Qt::StringLiterals;

namespace {

StartNodeMeta metaFor(const QStringList& list, const QString& candleType) {
    StartNodeMeta m;
    m.candleTypes = list;
    m.candleType = candleType;
    return m;
}

// Timeframes a TIMEFRAME node names: its list when it has entries, else its single value.
QStringList timeframeNodeTypes(const LogicNode& tf) {
    if (tf.candleTypes && !tf.candleTypes->isEmpty()) return normalizeCandleTypesList(*tf.candleTypes);
    return normalizeCandleTypesList({tf.candleType.value_or(QString())});
}

bool allChildrenAreTimeframes(const LogicNode& n) {
    if (n.children.empty()) return false;
    for (const auto& c : n.children)
        if (c.kind() != LogicNodeType::Timeframe) return false;
    return true;
}

bool isMultiStartRoot(const LogicNode& n) {
    const auto k = n.kind();
    return (k == LogicNodeType::And || k == LogicNodeType::Or) && allChildrenAreTimeframes(n);
}

std::optional<LogicNode> sectionSubtree(const LogicNode& tf, const QString& candleType) {
    if (tf.children.empty()) return std::nullopt;
    return setConditionCandleTypes(tf.children.front(), candleType);
}

QStringList normalizedMetaList(const StartNodeMeta& m) {
    return normalizeCandleTypesList(getStartCandleTypes(m));
}

} // namespace

EditorConditionState emptyEditorConditionState() {
    EditorConditionState s;
    s.startMeta.insert(START_NODE_ID,
                       metaFor({DEFAULT_NEW_STRATEGY_START_CANDLE}, DEFAULT_NEW_STRATEGY_START_CANDLE));
    s.startCombineOp = DEFAULT_START_COMBINE_OP;
    return s;
}

QStringList getStartCandleTypes(const StartNodeMeta& meta) {
    QStringList out;
    for (const auto& code : strategyCandleTypes())
        if (meta.candleTypes.contains(code)) out.push_back(code);
    for (const auto& v : meta.candleTypes) {
        if (strategyCandleTypes().contains(v)) continue;
        const QString n = normalizeStartCandleType(v);
        if (!out.contains(n)) out.push_back(n);
    }
    if (!out.isEmpty()) return out;
    if (!meta.candleType.trimmed().isEmpty()) return {normalizeStartCandleType(meta.candleType)};
    return {DEFAULT_START_CANDLE};
}

StartNodeMeta startMetaOf(const EditorConditionState& state, const QString& startId) {
    return state.startMeta.value(startId, metaFor({DEFAULT_START_CANDLE}, DEFAULT_START_CANDLE));
}

LogicNode setConditionCandleTypes(const LogicNode& root, const QString& candleType) {
    const QString tf = normalizeStartCandleType(candleType);
    LogicNode out = root;
    forEachConditionMutable(out, [&](ConditionDSL& c) {
        c.leftCandleType = tf;
        c.rightCandleType = tf;
    });
    return out;
}

EditorConditionState updateStartCandleTypes(const EditorConditionState& state, const QString& startId,
                                            const QStringList& candleTypes) {
    EditorConditionState s = state;
    const QStringList list = normalizeCandleTypesList(candleTypes);
    const QString rep = representativeCandleType(list);
    StartNodeMeta meta = s.startMeta.value(startId);
    meta.candleTypes = list;
    meta.candleType = rep;
    s.startMeta.insert(startId, meta);
    if (startId == START_NODE_ID) {
        if (s.root) s.root = setConditionCandleTypes(*s.root, rep);
    } else if (auto it = s.extraRoots.find(startId); it != s.extraRoots.end() && it.value()) {
        it.value() = setConditionCandleTypes(*it.value(), rep);
    }
    return s;
}

EditorConditionState syncEditorStateCandleTypesForSave(const EditorConditionState& state) {
    EditorConditionState s = state;
    for (const auto& section : collectStartSections(state))
        s = updateStartCandleTypes(s, section.startId, section.candleTypes);
    return s;
}

BuySellStates alignBuySellStartCandleTypesForSave(const EditorConditionState& buy,
                                                  const EditorConditionState& sell) {
    return {syncEditorStateCandleTypesForSave(buy), syncEditorStateCandleTypesForSave(sell)};
}

std::vector<StartSection> collectStartSections(const EditorConditionState& state) {
    std::vector<StartSection> out;
    out.push_back({START_NODE_ID, getStartCandleTypes(startMetaOf(state, START_NODE_ID)), state.root});
    for (const auto& id : state.extraStartIds)
        out.push_back({id, getStartCandleTypes(startMetaOf(state, id)), state.extraRoots.value(id)});
    return out;
}

std::vector<StartSection> collectEditorBranches(const EditorConditionState& state) {
    std::vector<StartSection> out;
    for (auto& s : collectStartSections(state))
        if (s.root) out.push_back(std::move(s));
    return out;
}

QStringList collectTimeframesFromEditorState(const EditorConditionState& state) {
    QStringList all;
    for (const auto& s : collectEditorBranches(state))
        all += s.candleTypes;
    if (all.isEmpty()) return {};
    return normalizeCandleTypesList(all);
}

std::optional<LogicNode> encodeConditionForSave(const EditorConditionState& state) {
    const EditorConditionState synced = syncEditorStateCandleTypesForSave(state);
    std::vector<LogicNode> sections;
    for (const auto& b : collectEditorBranches(synced)) {
        const QStringList list = normalizeCandleTypesList(b.candleTypes);
        sections.push_back(
            LogicNode::makeTimeframe(generateNodeId(), list, normalizeLogicRootForPersistence(*b.root)));
    }
    if (sections.empty()) return std::nullopt;
    if (sections.size() == 1) return std::move(sections.front());
    const auto op =
        normalizeStartCombineOp(synced.startCombineOp) == "OR"_L1 ? LogicNodeType::Or : LogicNodeType::And;
    return LogicNode::makeOperator(op, generateNodeId(), std::move(sections));
}

EditorConditionState decodeConditionForEditor(const std::optional<LogicNode>& stored) {
    if (!stored) return emptyEditorConditionState();
    EditorConditionState s;
    s.startCombineOp = DEFAULT_START_COMBINE_OP;
    const LogicNode& root = *stored;
    if (isMultiStartRoot(root)) {
        s.startCombineOp = normalizeStartCombineOp(*root.type);
        bool primary = true;
        for (const auto& tf : root.children) {
            const QStringList list = timeframeNodeTypes(tf);
            const QString id = primary ? START_NODE_ID : createStartNodeId();
            s.startMeta.insert(id, metaFor(list, list.front()));
            auto subtree = sectionSubtree(tf, list.front());
            if (primary) {
                s.root = std::move(subtree);
            } else {
                s.extraStartIds.push_back(id);
                s.extraRoots.insert(id, std::move(subtree));
            }
            primary = false;
        }
        return s;
    }
    if (root.kind() == LogicNodeType::Timeframe) {
        const QStringList list = timeframeNodeTypes(root);
        s.startMeta.insert(START_NODE_ID, metaFor(list, list.front()));
        s.root = sectionSubtree(root, list.front());
        return s;
    }
    const QString tf = inferLegacyCandleType(root);
    s.startMeta.insert(START_NODE_ID, metaFor({tf}, tf));
    s.root = setConditionCandleTypes(root, tf);
    return s;
}

QString inferLegacyCandleType(const LogicNode& root) {
    QStringList found;
    auto note = [&](const std::optional<QString>& v) {
        if (!v) return;
        if (auto c = canonicalStrategyCandleType(*v)) found.push_back(*c);
    };
    forEachNode(root, [&](const LogicNode& n, int) {
        if (n.kind() == LogicNodeType::Timeframe) {
            if (n.candleTypes)
                for (const auto& t : *n.candleTypes)
                    note(t);
            note(n.candleType);
        }
        if (n.condition) {
            note(n.condition->leftCandleType);
            note(n.condition->rightCandleType);
        }
    });
    for (const auto& f : found)
        if (f != DEFAULT_START_CANDLE) return f;
    return found.isEmpty() ? DEFAULT_START_CANDLE : found.front();
}

std::vector<DslBranch> collectDslBranches(const std::optional<LogicNode>& stored) {
    std::vector<DslBranch> out;
    if (!stored) return out;
    auto addTimeframe = [&](const LogicNode& tf) {
        if (tf.children.empty()) return;
        out.push_back({timeframeNodeTypes(tf), tf.children.front(), false});
    };
    if (isMultiStartRoot(*stored)) {
        for (const auto& tf : stored->children)
            addTimeframe(tf);
    } else if (stored->kind() == LogicNodeType::Timeframe) {
        addTimeframe(*stored);
    } else {
        out.push_back({{inferLegacyCandleType(*stored)}, *stored, true});
    }
    return out;
}

QStringList collectTimeframeNodeCandleTypes(const LogicNode& root) {
    QStringList all;
    forEachNode(root, [&](const LogicNode& n, int) {
        if (n.kind() == LogicNodeType::Timeframe) all += timeframeNodeTypes(n);
    });
    if (all.isEmpty()) return {};
    return normalizeCandleTypesList(all);
}

bool isTimeframeWrapped(const LogicNode& root) {
    return root.kind() == LogicNodeType::Timeframe || isMultiStartRoot(root);
}

LogicNode wrapLegacyTreeInTimeframe(const LogicNode& root) {
    if (isTimeframeWrapped(root)) return root;
    const QString tf = inferLegacyCandleType(root);
    return LogicNode::makeTimeframe(generateNodeId(), {tf}, setConditionCandleTypes(root, tf));
}

StartMetaMap mergeStartMetaForLoad(const StartMetaMap& decoded, const std::optional<StartMetaMap>& layout) {
    StartMetaMap chosen; // START id -> timeframes
    chosen.insert(START_NODE_ID,
                  metaFor({DEFAULT_NEW_STRATEGY_START_CANDLE}, DEFAULT_NEW_STRATEGY_START_CANDLE));
    if (!layout) {
        for (auto it = decoded.begin(); it != decoded.end(); ++it) {
            StartNodeMeta m = it.value();
            m.candleTypes = normalizedMetaList(m);
            chosen.insert(it.key(), m);
        }
    } else {
        for (auto it = layout->begin(); it != layout->end(); ++it) {
            StartNodeMeta m = it.value();
            m.candleTypes = normalizedMetaList(m);
            chosen.insert(it.key(), m);
        }
        for (auto it = decoded.begin(); it != decoded.end(); ++it) {
            const QStringList fromTree = normalizedMetaList(it.value());
            if (!layout->contains(it.key())) {
                StartNodeMeta m = it.value();
                m.candleTypes = fromTree;
                chosen.insert(it.key(), m);
                continue;
            }
            // A "1m" the layout kept beside other timeframes, while the stored tree (what the
            // evaluator runs) dropped it, is a leftover of an older editor: the tree wins.
            const QStringList fromLayout = chosen.value(it.key()).candleTypes;
            const bool staleMinute = fromLayout.contains(DEFAULT_START_CANDLE) && fromLayout.size() > 1 &&
                                     !fromTree.contains(DEFAULT_START_CANDLE) && !fromTree.isEmpty();
            if (staleMinute) chosen[it.key()].candleTypes = fromTree;
        }
    }
    for (auto it = chosen.begin(); it != chosen.end(); ++it)
        it.value().candleType = it.value().candleTypes.front();
    return chosen;
}

EditorConditionState mergeEditorStateForLoad(const EditorConditionState& decoded,
                                             const std::optional<SignalFlowLayoutSnapshot>& layout) {
    EditorConditionState s;
    s.root = decoded.root;
    s.startMeta = mergeStartMetaForLoad(decoded.startMeta, layout ? layout->startMeta : std::nullopt);
    if (layout && !layout->extraStartIds.isEmpty() && !layout->extraRoots.isEmpty()) {
        s.extraStartIds = layout->extraStartIds;
        for (const auto& id : s.extraStartIds)
            s.extraRoots.insert(id, layout->extraRoots.value(id));
    } else {
        s.extraStartIds = decoded.extraStartIds;
        s.extraRoots = decoded.extraRoots;
    }
    s.startCombineOp = normalizeStartCombineOp(layout && layout->startCombineOp ? *layout->startCombineOp
                                                                                : decoded.startCombineOp);
    for (auto it = s.startMeta.begin(); it != s.startMeta.end();) {
        if (it.key() != START_NODE_ID && !s.extraStartIds.contains(it.key()))
            it = s.startMeta.erase(it);
        else
            ++it;
    }
    for (const auto& id : s.extraStartIds)
        if (!s.startMeta.contains(id))
            s.startMeta.insert(id, metaFor({DEFAULT_START_CANDLE}, DEFAULT_START_CANDLE));
    return s;
}

EditorConditionState updateBranchRoot(const EditorConditionState& state, const QString& startId,
                                      std::optional<LogicNode> root) {
    EditorConditionState s = state;
    if (startId == START_NODE_ID)
        s.root = std::move(root);
    else if (s.extraStartIds.contains(startId))
        s.extraRoots.insert(startId, std::move(root));
    return s;
}

EditorConditionState updateStartCombineOp(const EditorConditionState& state, const QString& op) {
    EditorConditionState s = state;
    s.startCombineOp = normalizeStartCombineOp(op);
    return s;
}

EditorConditionState addExtraStartSection(const EditorConditionState& state, const QStringList& candleTypes,
                                          const QString& startId) {
    EditorConditionState s = state;
    const QString id = startId.isEmpty() ? createStartNodeId() : startId;
    if (id == START_NODE_ID || s.extraStartIds.contains(id)) return s;
    const QStringList list = normalizeCandleTypesList(candleTypes);
    s.extraStartIds.push_back(id);
    s.extraRoots.insert(id, std::nullopt);
    s.startMeta.insert(id, metaFor(list, representativeCandleType(list)));
    return s;
}

RemovedSection removeStartSection(const EditorConditionState& state, const QString& startId) {
    RemovedSection out{state, {}};
    if (startId == START_NODE_ID || !state.extraStartIds.contains(startId)) return out;
    out.state.extraStartIds.removeAll(startId);
    out.state.startMeta.remove(startId);
    if (auto root = out.state.extraRoots.take(startId)) out.orphans = subtreeToFlatOrphans(*root);
    return out;
}

std::vector<LogicNode> subtreeToFlatOrphans(const LogicNode& root) {
    std::vector<LogicNode> out;
    std::vector<const LogicNode*> stack{&root};
    while (!stack.empty()) {
        const LogicNode* n = stack.back();
        stack.pop_back();
        switch (n->kind()) {
        case LogicNodeType::And:
        case LogicNodeType::Or:
        case LogicNodeType::Not:
        case LogicNodeType::Timeframe:
            for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
                stack.push_back(&*it);
            break;
        case LogicNodeType::Condition:
        case LogicNodeType::Unknown:
            out.push_back(*n);
            break;
        }
    }
    return out;
}

} // namespace kx::strategy
