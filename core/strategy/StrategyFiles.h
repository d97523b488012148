#pragma once
// Strategy records as they arrive from the server, and the import/export files.
//
// Files: a single strategy or a whole list, version "1.1", written with two-space
// indentation (writeJsonText). Reading a file refuses what cannot be a strategy, with the
// Korean message the user reads, and trees beyond the size limits.

#include "core/strategy/StrategyTypes.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>
#include <variant>

namespace kx::strategy {

inline const QString STRATEGY_EXPORT_VERSION = QStringLiteral("1.1");

// Trees parsed (JSON text accepted); a record whose trees list no condition but that has a
// layout gets its trees rebuilt from the layout's sections where that yields a tree.
StrategyDto hydrateStrategyDto(const StrategyDto& record);
StrategyDto hydrateStrategyDto(const QJsonObject& record);

// Every tree of a raw record (buyCondition, sellCondition, and the layout's unconnected and
// further-START subtrees) within kMaxTreeDepth / kMaxTreeNodes.
Status checkStrategyTreeLimits(const QJsonObject& record);

// ---- export ----------------------------------------------------------------------------

struct StrategyExportInput {
    QString name;
    QString description;
    std::optional<LogicNode> buyCondition;
    std::optional<LogicNode> sellCondition;
    std::optional<StrategyFlowLayoutStore> flowLayout;
    QString editorMode; // "graph" | "list" | empty (omitted)
};
QJsonObject buildStrategyExportPayload(const StrategyExportInput& in, const QDateTime& now);
QJsonObject strategyDtoToListExportItem(const StrategyDto& s);
QJsonObject buildStrategyListExportPayload(const QList<StrategyDto>& list, const QDateTime& now);
// The file's text (two-space indentation).
QByteArray strategyFileText(const QJsonObject& payload);

// "{name}_{YYYY-MM-DD}.json": runs of characters other than ASCII letters, digits, "_",
// "-" and Hangul syllables become "_"; an empty name is "전략".
QString strategyExportFileName(const QString& name, const QDate& date);
QString strategyListExportFileName(const QDate& date); // "전략목록_{YYYY-MM-DD}.json"
// ".json" appended unless the name ends with it (any case).
QString ensureJsonExtension(const QString& fileName);

// ---- import ----------------------------------------------------------------------------

struct SingleStrategyFile {
    QString version = QStringLiteral("1.0");
    QString source = QStringLiteral("strategy-builder");
    std::optional<QString> name;
    std::optional<QString> description;
    std::optional<LogicNode> buyCondition;
    std::optional<LogicNode> sellCondition;
    std::optional<StrategyFlowLayoutStore> flowLayout;
    std::optional<QString> editorMode; // "graph" | "list"
    std::optional<QString> exportedAt;
};

struct StrategyListFileItem {
    QString name;
    std::optional<QString> description;
    std::optional<LogicNode> buyCondition;
    std::optional<LogicNode> sellCondition;
    std::optional<bool> enabled;
    std::optional<StrategyFlowLayoutStore> flowLayout;
};

struct StrategyListFile {
    QString version = QStringLiteral("1.1");
    QString source = QStringLiteral("strategy-builder");
    QString exportedAt;
    int totalCount = 0; // kept entries
    QList<StrategyListFileItem> strategies;
};

using StrategyImportFile = std::variant<SingleStrategyFile, StrategyListFile>;

// Errors (code 400): "JSON 파싱에 실패했습니다", "유효하지 않은 JSON 형식입니다",
// "가져올 전략 조건이 없습니다", "buyCondition 또는 sellCondition이 필요합니다", or the tree
// limit messages. `now` fills a list file's missing exportedAt.
Result<StrategyImportFile> parseStrategyImportFile(const QByteArray& text, const QDateTime& now);

// A list entry as a record: `enabled` default true; with an id (a guest keeps entries
// locally, ids counted up from the current time in milliseconds) both time stamps are now.
StrategyDto listImportItemToStrategyDto(const StrategyListFileItem& item, std::optional<qint64> id,
                                        const QDateTime& now);

// ISO-8601 in UTC with milliseconds ("2024-05-01T03:00:00.000Z").
QString isoTimestamp(const QDateTime& t);

} // namespace kx::strategy
