#pragma once
// Rules applied to every condition before it is stored. The few vocabulary facts they need
// (inherited threshold role, value-line fields) are kept private here so this layer does
// not depend on the condition vocabulary built on top of it.
//
// Inherited values are stored as symbols, never as numbers: an inherited threshold is a
// role ("HL_OVER"...), an inherited value period a bare value line ("RSI_VALUE"), so a
// saved strategy follows later changes of the user's indicator settings.

#include "core/strategy/StrategyTypes.h"

#include <QString>
#include <optional>

namespace kx::strategy {

// Threshold and value period inherited -> stored as role and bare value line; overridden
// values are kept as they are.
ConditionDSL normalizeConditionForPersistence(const ConditionDSL& c);
// The same on every CONDITION node of a tree (iterative; the shape is unchanged).
LogicNode normalizeLogicRootForPersistence(const LogicNode& root);

// Applies `fn` to every condition of the tree, in place (AND/OR/NOT/TIMEFRAME and unknown
// nodes are walked through). Iterative.
template <typename F> void forEachConditionMutable(LogicNode& root, F fn) {
    std::vector<LogicNode*> stack{&root};
    while (!stack.empty()) {
        LogicNode* n = stack.back();
        stack.pop_back();
        if (n->condition && n->kind() == LogicNodeType::Condition) fn(*n->condition);
        for (auto& c : n->children)
            stack.push_back(&c);
    }
}

// Every node of the tree, parents before children, with its depth (root = 1). Iterative.
template <typename F> void forEachNode(const LogicNode& root, F fn) {
    std::vector<std::pair<const LogicNode*, int>> stack{{&root, 1}};
    while (!stack.empty()) {
        auto [n, depth] = stack.back();
        stack.pop_back();
        fn(*n, depth);
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
            stack.emplace_back(&*it, depth + 1);
    }
}

// Trimmed and upper-cased; empty -> "KRW-BTC"; a code without "-" gets the "KRW-" prefix
// (a code with another quote currency, "BTC-ETH", stays as it is).
QString normalizeMarketCode(const QString& code);

} // namespace kx::strategy
