#pragma once
// The strategy record and its condition trees, as the back end stores them and every
// evaluator reads them.
//
// Every struct keeps the JSON members it does not know in `extra` and writes them back
// unchanged, so a record saved by a newer client survives a round trip through this one.
// A known member that arrives with an unexpected JSON type (a text where a number belongs,
// a fractional period) is kept verbatim in `extra` as well instead of being coerced or
// dropped; the typed member then stays empty. Optional members that were absent stay
// absent when written.
//
// Trees are plain values (copyable, comparable). Walkers over them are iterative or
// bounded by kMaxTreeDepth; trees beyond kMaxTreeDepth / kMaxTreeNodes are refused by
// checkTreeLimits() wherever a tree enters from outside (import, server save).

#include "core/util/Result.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace kx::strategy {

// ---- node kinds -------------------------------------------------------------------------

enum class LogicNodeType { And, Or, Not, Condition, Timeframe, Unknown };

// "AND", "OR", "NOT", "CONDITION", "TIMEFRAME"; anything else is Unknown.
LogicNodeType logicNodeTypeFromText(const QString& text);
QString logicNodeTypeText(LogicNodeType type); // Unknown -> ""

// ---- condition --------------------------------------------------------------------------

// One comparison of a CONDITION node. Field vocabulary, defaults and meaning belong to the
// condition vocabulary (core/strategy/conditions); this struct only carries the values.
struct ConditionDSL {
    QString indicatorType; // strategy indicator key: "RSI", "MA", "NEW_HIGH", ... (written when non-empty)
    QString conditionType; // "GT", "CROSS_UP", "ABOVE_CLOUD", ... (written when non-empty)
    std::optional<QString> leftField;       // operand; "NONE" = no operand
    std::optional<QString> rightField;      // operand; "NONE" = no operand
    std::optional<double> targetValue;      // explicit threshold when the threshold is overridden
    std::optional<int> period;              // own value period / new-high and new-low look-back
    std::optional<bool> composite;          // two periods of the same indicator
    std::optional<int> leftPeriod;          // composite element 1
    std::optional<int> rightPeriod;         // composite element 2
    std::optional<QString> leftCandleType;  // strategy timeframe of element 1 ("1m" ... "1d")
    std::optional<QString> rightCandleType; // strategy timeframe of element 2
    std::optional<double> compareValue;     // DIFF_GT / DIFF_LT bound (default 0)
    std::optional<int> slopePeriod;         // SLOPE_UP / SLOPE_DOWN bars (default 3)
    std::optional<int> holdDays;            // HOLD_N_DAYS bars (default 3)
    std::optional<int> lookbackPeriod;      // LOWEST_LTE / LOWEST_GTE window (default 20)
    std::optional<QString> candleRangeMode; // "CURRENT" | "EXISTS_IN" | "NOT_EXISTS_IN"; absent = "CURRENT"
    std::optional<int> candleRange;         // window N for the two window modes
    std::optional<bool> valuePeriodOverride;
    std::optional<bool> rightPeriodOverride;
    std::optional<bool> thresholdOverride;
    QJsonObject extra; // unknown members and known members of an unexpected type

    bool isComposite() const { return composite.value_or(false); }
    bool isValuePeriodOverridden() const { return valuePeriodOverride.value_or(false); }
    bool isRightPeriodOverridden() const { return rightPeriodOverride.value_or(false); }
    bool isThresholdOverridden() const { return thresholdOverride.value_or(false); }
    QString left() const { return leftField.value_or(QString()); }
    QString right() const { return rightField.value_or(QString()); }

    static ConditionDSL fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    friend bool operator==(const ConditionDSL&, const ConditionDSL&) = default;
};

// ---- tree node --------------------------------------------------------------------------

struct LogicNode {
    QString id;                      // unique within the strategy (written when non-empty)
    std::optional<QString> type;     // raw text as stored; absent in some older records
    std::vector<LogicNode> children; // AND/OR: any number; NOT and TIMEFRAME: exactly one
    std::optional<ConditionDSL> condition;
    std::optional<QString> description;
    std::optional<QString> candleType;      // TIMEFRAME: representative timeframe
    std::optional<QStringList> candleTypes; // TIMEFRAME: every evaluation timeframe
    // Preset family markers on a family root; their members belong to the presets.
    std::optional<QJsonObject> stochPair;
    std::optional<QJsonObject> priceExtremePair;
    std::optional<QJsonObject> inflection33Pair;
    std::optional<QJsonObject> stableStrategyPair;
    QJsonObject extra;

    // The node's kind; a node without a type that carries a condition is a CONDITION.
    LogicNodeType kind() const;
    bool isOperator() const; // AND, OR or NOT
    bool hasAnyMarker() const {
        return stochPair || priceExtremePair || inflection33Pair || stableStrategyPair;
    }

    // Reading never fails: whatever is not understood ends up in `extra`.
    static LogicNode fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    friend bool operator==(const LogicNode&, const LogicNode&) = default;

    // Convenience constructors for code that builds trees (ids are the caller's).
    static LogicNode makeOperator(LogicNodeType type, QString id, std::vector<LogicNode> children = {});
    static LogicNode makeCondition(QString id, ConditionDSL condition);
    static LogicNode makeTimeframe(QString id, QStringList candleTypes, LogicNode child);
};

// A tree node from a JSON value: an object that has a text `type` or an object `condition`,
// or a JSON text holding such an object. Anything else (null, empty or unparsable text,
// arrays, objects without either member) answers nothing.
std::optional<LogicNode> asLogicNode(const QJsonValue& value);

// ---- editor sections (START nodes) ------------------------------------------------------

struct StartNodeMeta {
    QStringList candleTypes; // selected evaluation timeframes
    QString candleType;      // older single value, kept equal to the representative timeframe
    QJsonObject extra;

    static StartNodeMeta fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    friend bool operator==(const StartNodeMeta&, const StartNodeMeta&) = default;
};

using StartMetaMap = QMap<QString, StartNodeMeta>;
using ExtraRootMap = QMap<QString, std::optional<LogicNode>>;

// The editor's view of one tree: sections hanging under START nodes.
struct EditorConditionState {
    std::optional<LogicNode> root;                  // the primary START's subtree
    StartMetaMap startMeta;                         // START id -> metadata
    QStringList extraStartIds;                      // further STARTs in creation order
    ExtraRootMap extraRoots;                        // further START id -> subtree or nothing
    QString startCombineOp = QStringLiteral("AND"); // "AND" | "OR"

    friend bool operator==(const EditorConditionState&, const EditorConditionState&) = default;
};

// ---- flow layout (editor only, never evaluated) ----------------------------------------

struct FlowPosition {
    double x = 0;
    double y = 0;
    QJsonObject extra;
    friend bool operator==(const FlowPosition&, const FlowPosition&) = default;
};

struct SignalFlowLayoutSnapshot {
    QMap<QString, FlowPosition> positions; // node id -> canvas position
    QJsonObject edgeHandles;               // edge id -> handle choice (opaque here)
    std::vector<LogicNode> orphans;        // unconnected subtrees
    std::optional<StartMetaMap> startMeta; // absent: the primary START on "3m"
    QStringList extraStartIds;
    ExtraRootMap extraRoots;
    std::optional<QString> startCombineOp;
    QJsonObject extra;

    static SignalFlowLayoutSnapshot fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    friend bool operator==(const SignalFlowLayoutSnapshot&, const SignalFlowLayoutSnapshot&) = default;
};

struct StrategyFlowLayoutStore {
    std::optional<SignalFlowLayoutSnapshot> buy;
    std::optional<SignalFlowLayoutSnapshot> sell;
    QJsonObject extra;

    static StrategyFlowLayoutStore fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    friend bool operator==(const StrategyFlowLayoutStore&, const StrategyFlowLayoutStore&) = default;
};

// ---- strategy record --------------------------------------------------------------------

struct StrategyDto {
    std::optional<qint64> id; // positive server id; absent when creating
    QString name;             // written always
    std::optional<QString> description;
    // Stored trees. Read from objects or from JSON text; written as objects, or null.
    std::optional<LogicNode> buyCondition;
    std::optional<LogicNode> sellCondition;
    std::optional<StrategyFlowLayoutStore> flowLayout;
    std::optional<bool> enabled; // default true
    std::optional<QString> createdAt;
    std::optional<QString> updatedAt;
    QJsonObject extra;

    bool isEnabled() const { return enabled.value_or(true); }

    static StrategyDto fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    friend bool operator==(const StrategyDto&, const StrategyDto&) = default;
};

// ---- tree limits ------------------------------------------------------------------------

inline constexpr int kMaxTreeDepth = 64;   // levels, the root being level 1
inline constexpr int kMaxTreeNodes = 5000; // nodes of one tree

struct TreeStats {
    int depth = 0;
    int nodes = 0;
};
// Depth and node count, walked iteratively (safe on any tree).
TreeStats treeStats(const LogicNode& root);
// Same on a raw JSON tree (an object, or JSON text holding one), without building nodes.
TreeStats jsonTreeStats(const QJsonValue& root);

// Refuses a tree deeper than kMaxTreeDepth or larger than kMaxTreeNodes, with the Korean
// message the user reads (code 400).
Status checkTreeLimits(const TreeStats& stats);
Status checkTreeLimits(const LogicNode& root);

} // namespace kx::strategy
