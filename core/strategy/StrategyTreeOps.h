#pragma once
// Edits and checks of one condition tree. Pure: every edit answers a new tree. Walks are
// iterative, so a tree of any depth is safe here.

#include "core/strategy/StrategyTypes.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace kx::strategy {

// The first node (pre-order) with that id, or nothing.
const LogicNode* findNode(const LogicNode& root, const QString& id);

// Replaces the node with the id by change(node); the tree is unchanged when no node has it.
LogicNode updateNode(const LogicNode& root, const QString& id,
                     const std::function<LogicNode(const LogicNode&)>& change);
// Removes the node with its subtree; deleting the root answers nothing.
std::optional<LogicNode> deleteNode(const LogicNode& root, const QString& id);
// Appends a child to the node with the id. A NOT that already has a child refuses with
// "NOT는 자식 1개만 가능합니다." (code 400). An unknown parent id leaves the tree unchanged.
Result<LogicNode> addChild(const LogicNode& root, const QString& parentId, LogicNode child);
// Adding from a palette at the root: no root -> the node; an operator -> the operator with
// the old root as its only child; an AND/OR root -> the node appended; otherwise a new AND
// (fresh id) of the old root and the node.
LogicNode mergeAtRoot(const std::optional<LogicNode>& root, LogicNode node, bool isOperator);

struct TreeValidation {
    QStringList errors;
    QStringList warnings;
    bool valid() const { return errors.isEmpty(); }
};
TreeValidation validateTree(const LogicNode& root);

// Whether a condition can be listed from the trees (a CONDITION node with an indicator key).
bool hasListableCondition(const std::optional<LogicNode>& buy, const std::optional<LogicNode>& sell);

} // namespace kx::strategy
