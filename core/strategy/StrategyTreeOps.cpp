#include "core/strategy/StrategyTreeOps.h"

#include "core/strategy/StrategyNormalize.h"
#include "core/strategy/StrategyTimeframes.h"

namespace kx::strategy {

using namespace Qt::StringLiterals;

namespace {

// The first node with the id, found in a tree we may change.
LogicNode* findMutable(LogicNode& root, const QString& id) {
    std::vector<LogicNode*> stack{&root};
    while (!stack.empty()) {
        LogicNode* n = stack.back();
        stack.pop_back();
        if (n->id == id) return n;
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
            stack.push_back(&*it);
    }
    return nullptr;
}

} // namespace

const LogicNode* findNode(const LogicNode& root, const QString& id) {
    return findMutable(const_cast<LogicNode&>(root), id);
}

LogicNode updateNode(const LogicNode& root, const QString& id,
                     const std::function<LogicNode(const LogicNode&)>& change) {
    LogicNode out = root;
    if (LogicNode* n = findMutable(out, id)) *n = change(*n);
    return out;
}

std::optional<LogicNode> deleteNode(const LogicNode& root, const QString& id) {
    if (root.id == id) return std::nullopt;
    LogicNode out = root;
    std::vector<LogicNode*> stack{&out};
    while (!stack.empty()) {
        LogicNode* n = stack.back();
        stack.pop_back();
        for (auto it = n->children.begin(); it != n->children.end(); ++it) {
            if (it->id == id) {
                n->children.erase(it);
                return out;
            }
        }
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
            stack.push_back(&*it);
    }
    return out;
}

Result<LogicNode> addChild(const LogicNode& root, const QString& parentId, LogicNode child) {
    LogicNode out = root;
    LogicNode* parent = findMutable(out, parentId);
    if (!parent) return out;
    if (parent->kind() == LogicNodeType::Not && !parent->children.empty())
        return Result<LogicNode>::failure(400, u"NOT는 자식 1개만 가능합니다."_s);
    parent->children.push_back(std::move(child));
    return out;
}

LogicNode mergeAtRoot(const std::optional<LogicNode>& root, LogicNode node, bool isOperator) {
    if (!root) return node;
    if (isOperator) {
        node.children.push_back(*root);
        return node;
    }
    const auto k = root->kind();
    if (k == LogicNodeType::And || k == LogicNodeType::Or) {
        LogicNode out = *root;
        out.children.push_back(std::move(node));
        return out;
    }
    return LogicNode::makeOperator(LogicNodeType::And, generateNodeId(), {*root, std::move(node)});
}

TreeValidation validateTree(const LogicNode& root) {
    TreeValidation v;
    forEachNode(root, [&](const LogicNode& n, int) {
        switch (n.kind()) {
        case LogicNodeType::And:
        case LogicNodeType::Or: {
            const QString type = logicNodeTypeText(n.kind());
            if (n.children.empty())
                v.errors.push_back(type + u" 노드에 자식 조건이 없습니다."_s);
            else if (n.children.size() == 1)
                v.warnings.push_back(type + u" 노드에 자식이 1개뿐입니다."_s);
            break;
        }
        case LogicNodeType::Not:
            if (n.children.empty())
                v.errors.push_back(u"NOT 노드에 자식 조건이 없습니다."_s);
            else if (n.children.size() > 1)
                v.errors.push_back(u"NOT 노드는 자식이 1개여야 합니다."_s);
            break;
        case LogicNodeType::Condition:
            if (!n.condition) v.errors.push_back(u"조건 내용이 비어있습니다."_s);
            break;
        case LogicNodeType::Timeframe:
        case LogicNodeType::Unknown:
            break;
        }
    });
    return v;
}

bool hasListableCondition(const std::optional<LogicNode>& buy, const std::optional<LogicNode>& sell) {
    bool found = false;
    for (const auto* tree : {&buy, &sell}) {
        if (!*tree || found) continue;
        forEachNode(**tree, [&](const LogicNode& n, int) {
            if (n.kind() == LogicNodeType::Condition && n.condition && !n.condition->indicatorType.isEmpty())
                found = true;
        });
    }
    return found;
}

} // namespace kx::strategy
