#pragma once
// Reading a stored strategy into the editor: older condition forms are migrated, inherited
// periods and thresholds are brought in line with the user's current indicator settings,
// and the editor sections are rebuilt from the stored trees and the saved layout.
//
// Only what inherits is touched: a condition with an override flag keeps its own number.
// Named threshold constants ("OVERSOLD_30", "ADX_20") are the conditions' own values and
// are left as they are. All operations are pure and walk trees iteratively.

#include "core/strategy/StrategySections.h"
#include "core/strategy/StrategyTypes.h"
#include "core/strategy/conditions/ConditionVocabulary.h"
#include "core/strategy/conditions/StrategyEditorDef.h"

#include <optional>
#include <vector>

namespace kx::strategy {

// One tree side as the editor holds it: the primary section's root and the unconnected nodes.
struct EditorTrees {
    std::optional<LogicNode> root;
    std::vector<LogicNode> orphans;
    friend bool operator==(const EditorTrees&, const EditorTrees&) = default;
};

// Older forms of one condition: composite and new-high/new-low reading, an inherited "K_"
// threshold mapped to the role it stands for (or the key's inherited role), an inherited
// value line without its period suffix. Composite element periods are left to the
// composite rules.
ConditionDSL migrateConditionForEditor(const ConditionDSL& c, const StrategyEditorDef& def,
                                       ConditionSide side);
// Every condition of the root and of the unconnected nodes, then the price-extreme family
// roots among them are repaired.
EditorTrees migrateLogicRootForEditor(const EditorTrees& trees, const StrategyEditorDef& def,
                                      ConditionSide side);

// Inherited values follow the current settings: new-high/new-low periods (except inside a
// price-extreme family root), composite element periods, value periods and "K_" thresholds.
LogicNode syncLogicNodeWithGlobalDef(const LogicNode& node, const StrategyEditorDef& def, ConditionSide side);
EditorTrees syncLogicRootWithGlobalDef(const EditorTrees& trees, const StrategyEditorDef& def,
                                       ConditionSide side);

// Migration and synchronisation of a whole editor state (primary and further sections).
EditorConditionState migrateAndSyncEditorState(const EditorConditionState& state,
                                               const StrategyEditorDef& def, ConditionSide side);

// A strategy opened in the editor.
struct OpenedSide {
    EditorConditionState state;
    std::vector<LogicNode> orphans;
};
struct OpenedStrategy {
    OpenedSide buy;
    OpenedSide sell;
    // The layout used: the record's, else the one an older client kept locally.
    std::optional<StrategyFlowLayoutStore> layout;
    // The layout came from the local store: save it with the record, then drop the local copy.
    bool layoutFromLocalStore = false;
};
// Decodes both trees, takes the record's layout (else `localLayout`), migrates, synchronises
// and merges the START metadata.
OpenedStrategy
openStrategyForEditor(const StrategyDto& record, const StrategyEditorDef& def,
                      const std::optional<StrategyFlowLayoutStore>& localLayout = std::nullopt);

} // namespace kx::strategy
