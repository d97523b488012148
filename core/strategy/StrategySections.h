#pragma once
// START sections: how the editor's sections (each under a START node with its own
// evaluation timeframes) become the stored tree the evaluator reads, and back.
//
// Stored tree shape:
//   no section with content      -> nothing (null)
//   one section with content     -> TIMEFRAME{candleType = first, candleTypes = all}(subtree)
//   several sections with content -> AND|OR (startCombineOp) of one TIMEFRAME per section,
//                                    primary first, then the further STARTs in order.
// All operations are pure: they take values and answer new values.

#include "core/strategy/StrategyTypes.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace kx::strategy {

// No root, the primary START on "3m", no further STARTs, "AND".
EditorConditionState emptyEditorConditionState();

// The selected timeframes: canonical entries in canonical order, then the other entries
// normalised, without duplicates; else the single candleType; else "1m".
QStringList getStartCandleTypes(const StartNodeMeta& meta);
// Metadata of a START in the state (an absent START reads as "1m").
StartNodeMeta startMetaOf(const EditorConditionState& state, const QString& startId);

// Sets the START's timeframes (normalised; candleType = the representative one) and writes
// the representative timeframe into leftCandleType/rightCandleType of every condition of
// that START's subtree.
EditorConditionState updateStartCandleTypes(const EditorConditionState& state, const QString& startId,
                                            const QStringList& candleTypes);
EditorConditionState syncEditorStateCandleTypesForSave(const EditorConditionState& state);
struct BuySellStates {
    EditorConditionState buy;
    EditorConditionState sell;
};
BuySellStates alignBuySellStartCandleTypesForSave(const EditorConditionState& buy,
                                                  const EditorConditionState& sell);

// Sets leftCandleType/rightCandleType of every condition (normalised timeframe).
LogicNode setConditionCandleTypes(const LogicNode& root, const QString& candleType);

struct StartSection {
    QString startId;
    QStringList candleTypes; // getStartCandleTypes of its metadata
    std::optional<LogicNode> root;
};
// Primary first, then the further STARTs in creation order.
std::vector<StartSection> collectStartSections(const EditorConditionState& state);
// The sections that have a subtree.
std::vector<StartSection> collectEditorBranches(const EditorConditionState& state);
// Every timeframe selected by a section with content, canonical order (empty when none).
QStringList collectTimeframesFromEditorState(const EditorConditionState& state);

// Editor state -> stored tree (nothing when no section has content). New TIMEFRAME and
// combining nodes get fresh ids on every call.
std::optional<LogicNode> encodeConditionForSave(const EditorConditionState& state);
// Stored tree -> editor state. Extra STARTs get fresh START ids.
EditorConditionState decodeConditionForEditor(const std::optional<LogicNode>& stored);

// The timeframe of an older tree without TIMEFRAME wrapping: the explicit timeframes found
// anywhere in it (TIMEFRAME nodes, then conditions' element timeframes, in tree order), the
// first that is not "1m", else the first, else "1m".
QString inferLegacyCandleType(const LogicNode& root);

// Branches of a stored tree as the evaluator sees them.
struct DslBranch {
    QStringList candleTypes; // normalised
    LogicNode root;          // the TIMEFRAME node's child (or the whole older tree)
    bool legacy = false;     // no TIMEFRAME wrapping; timeframe inferred
};
std::vector<DslBranch> collectDslBranches(const std::optional<LogicNode>& stored);
// The union of the TIMEFRAME nodes' candleTypes anywhere in the tree, canonical order.
QStringList collectTimeframeNodeCandleTypes(const LogicNode& root);
// Whether the tree is already in the stored shape (a TIMEFRAME, or AND/OR of TIMEFRAMEs).
bool isTimeframeWrapped(const LogicNode& root);
// An older tree wrapped in one TIMEFRAME node with its inferred timeframe (and its
// conditions set to it); a wrapped tree is returned unchanged.
LogicNode wrapLegacyTreeInTimeframe(const LogicNode& root);

// START metadata on load: decoded = the trees' STARTs, layout = what the editor saved with
// the record (if anything). See the implementation for the stale-"1m" rule.
StartMetaMap mergeStartMetaForLoad(const StartMetaMap& decoded, const std::optional<StartMetaMap>& layout);
// The whole editor state of one side on load: the decoded trees merged with the saved layout
// (further STARTs, their subtrees and the combine operation come from the layout when it has
// them). Metadata of STARTs that are not in use is dropped.
EditorConditionState mergeEditorStateForLoad(const EditorConditionState& decoded,
                                             const std::optional<SignalFlowLayoutSnapshot>& layout);

// Section edits.
EditorConditionState updateBranchRoot(const EditorConditionState& state, const QString& startId,
                                      std::optional<LogicNode> root);
EditorConditionState updateStartCombineOp(const EditorConditionState& state, const QString& op);
// Adds a further START (fresh id unless given) with the given timeframes (default "1m").
EditorConditionState addExtraStartSection(const EditorConditionState& state,
                                          const QStringList& candleTypes = {}, const QString& startId = {});
struct RemovedSection {
    EditorConditionState state;
    std::vector<LogicNode> orphans; // the removed subtree, flattened
};
// Removes a further START (the primary START cannot be removed: the state is unchanged).
RemovedSection removeStartSection(const EditorConditionState& state, const QString& startId);

// A subtree taken out of a tree, as unconnected nodes: conditions become single nodes, NOT
// contributes its inner subtree flattened, AND/OR/TIMEFRAME their children flattened, empty
// gates vanish. Iterative.
std::vector<LogicNode> subtreeToFlatOrphans(const LogicNode& root);

} // namespace kx::strategy
