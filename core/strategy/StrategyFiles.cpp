#include "core/strategy/StrategyFiles.h"

#include "core/strategy/StrategyJsonText.h"
#include "core/strategy/StrategySections.h"
#include "core/strategy/StrategyTreeOps.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

namespace kx::strategy {

using namespace Qt::StringLiterals;

namespace {

QJsonValue treeJson(const std::optional<LogicNode>& t) {
    return t ? QJsonValue(t->toJson()) : QJsonValue(QJsonValue::Null);
}

// A tree in a file: an object with a text `type`.
std::optional<LogicNode> fileTree(const QJsonValue& v) {
    if (!v.isObject() || !v.toObject().value("type"_L1).isString()) return std::nullopt;
    return LogicNode::fromJson(v.toObject());
}

std::optional<QString> optText(const QJsonObject& o, QLatin1StringView key) {
    const auto v = o.value(key);
    return v.isString() ? std::optional(v.toString()) : std::nullopt;
}

std::optional<StrategyFlowLayoutStore> optLayout(const QJsonObject& o) {
    const auto v = o.value("flowLayout"_L1);
    return v.isObject() ? std::optional(StrategyFlowLayoutStore::fromJson(v.toObject())) : std::nullopt;
}

bool isHangulSyllable(char16_t c) {
    return c >= 0xAC00 && c <= 0xD7A3;
}
bool isFileNameChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
           c == u'-' || isHangulSyllable(c);
}

std::optional<LogicNode> rebuiltTree(const std::optional<LogicNode>& tree,
                                     const std::optional<SignalFlowLayoutSnapshot>& layout) {
    const auto state = mergeEditorStateForLoad(decodeConditionForEditor(tree), layout);
    return encodeConditionForSave(state);
}

} // namespace

StrategyDto hydrateStrategyDto(const QJsonObject& record) {
    return hydrateStrategyDto(StrategyDto::fromJson(record));
}

StrategyDto hydrateStrategyDto(const StrategyDto& record) {
    if (hasListableCondition(record.buyCondition, record.sellCondition) || !record.flowLayout) return record;
    StrategyDto out = record;
    if (auto buy = rebuiltTree(record.buyCondition, record.flowLayout->buy))
        out.buyCondition = std::move(buy);
    if (auto sell = rebuiltTree(record.sellCondition, record.flowLayout->sell))
        out.sellCondition = std::move(sell);
    return out;
}

Status checkStrategyTreeLimits(const QJsonObject& record) {
    std::vector<QJsonValue> trees{record.value("buyCondition"_L1), record.value("sellCondition"_L1)};
    const auto layoutValue = record.value("flowLayout"_L1);
    QJsonObject layout = layoutValue.toObject();
    if (layoutValue.isString()) layout = QJsonDocument::fromJson(layoutValue.toString().toUtf8()).object();
    for (const auto side : {"buy"_L1, "sell"_L1}) {
        const auto snap = layout.value(side).toObject();
        for (const auto& o : snap.value("orphans"_L1).toArray())
            trees.push_back(o);
        const auto roots = snap.value("extraRoots"_L1).toObject();
        for (auto it = roots.begin(); it != roots.end(); ++it)
            trees.push_back(it.value());
    }
    for (const auto& t : trees)
        if (auto st = checkTreeLimits(jsonTreeStats(t)); !st.ok()) return st;
    return Status::success();
}

// ---- export ----------------------------------------------------------------------------

QString isoTimestamp(const QDateTime& t) {
    return t.toUTC().toString(Qt::ISODateWithMs);
}

QJsonObject buildStrategyExportPayload(const StrategyExportInput& in, const QDateTime& now) {
    QJsonObject o;
    o.insert("version"_L1, STRATEGY_EXPORT_VERSION);
    o.insert("source"_L1, u"strategy-builder"_s);
    o.insert("name"_L1, in.name);
    o.insert("description"_L1, in.description);
    o.insert("buyCondition"_L1, treeJson(in.buyCondition));
    o.insert("sellCondition"_L1, treeJson(in.sellCondition));
    o.insert("flowLayout"_L1, in.flowLayout ? in.flowLayout->toJson() : StrategyFlowLayoutStore{}.toJson());
    if (in.editorMode == "graph"_L1 || in.editorMode == "list"_L1) o.insert("editorMode"_L1, in.editorMode);
    o.insert("exportedAt"_L1, isoTimestamp(now));
    return o;
}

QJsonObject strategyDtoToListExportItem(const StrategyDto& s) {
    QJsonObject o;
    o.insert("name"_L1, s.name);
    o.insert("description"_L1, s.description.value_or(QString()));
    o.insert("buyCondition"_L1, treeJson(s.buyCondition));
    o.insert("sellCondition"_L1, treeJson(s.sellCondition));
    o.insert("enabled"_L1, s.isEnabled());
    o.insert("flowLayout"_L1,
             s.flowLayout ? QJsonValue(s.flowLayout->toJson()) : QJsonValue(QJsonValue::Null));
    return o;
}

QJsonObject buildStrategyListExportPayload(const QList<StrategyDto>& list, const QDateTime& now) {
    QJsonArray items;
    for (const auto& s : list)
        items.push_back(strategyDtoToListExportItem(s));
    QJsonObject o;
    o.insert("version"_L1, STRATEGY_EXPORT_VERSION);
    o.insert("source"_L1, u"strategy-builder"_s);
    o.insert("exportedAt"_L1, isoTimestamp(now));
    o.insert("totalCount"_L1, int(items.size()));
    o.insert("strategies"_L1, items);
    return o;
}

QByteArray strategyFileText(const QJsonObject& payload) {
    return writeJsonText(payload, 2);
}

QString ensureJsonExtension(const QString& fileName) {
    return fileName.endsWith(".json"_L1, Qt::CaseInsensitive) ? fileName : fileName + ".json"_L1;
}

QString strategyExportFileName(const QString& name, const QDate& date) {
    QString base = name.trimmed();
    if (base.isEmpty()) base = u"전략"_s;
    QString safe;
    bool inRun = false;
    for (QChar ch : base) {
        if (isFileNameChar(ch.unicode())) {
            safe += ch;
            inRun = false;
        } else if (!inRun) {
            safe += u'_';
            inRun = true;
        }
    }
    return ensureJsonExtension(safe + u'_' + date.toString(u"yyyy-MM-dd"_s));
}

QString strategyListExportFileName(const QDate& date) {
    return ensureJsonExtension(u"전략목록_"_s + date.toString(u"yyyy-MM-dd"_s));
}

// ---- import ----------------------------------------------------------------------------

Result<StrategyImportFile> parseStrategyImportFile(const QByteArray& text, const QDateTime& now) {
    using R = Result<StrategyImportFile>;
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(text, &err);
    if (err.error != QJsonParseError::NoError) return R::failure(400, u"JSON 파싱에 실패했습니다"_s);
    if (!doc.isObject()) return R::failure(400, u"유효하지 않은 JSON 형식입니다"_s);
    const QJsonObject root = doc.object();
    const bool fromPage = root.value("source"_L1).toString() == "strategy-page"_L1;

    if (root.value("strategies"_L1).isArray()) {
        StrategyListFile file;
        for (const auto& v : root.value("strategies"_L1).toArray()) {
            if (!v.isObject()) continue;
            const auto o = v.toObject();
            const QString name = o.value("name"_L1).toString();
            StrategyListFileItem item;
            item.buyCondition = fileTree(o.value("buyCondition"_L1));
            item.sellCondition = fileTree(o.value("sellCondition"_L1));
            if (name.trimmed().isEmpty() || (!item.buyCondition && !item.sellCondition)) continue;
            if (auto st = checkStrategyTreeLimits(o); !st.ok()) return st.error();
            item.name = name;
            item.description = optText(o, "description"_L1);
            if (o.value("enabled"_L1).isBool()) item.enabled = o.value("enabled"_L1).toBool();
            item.flowLayout = optLayout(o);
            file.strategies.push_back(std::move(item));
        }
        if (file.strategies.isEmpty()) return R::failure(400, u"가져올 전략 조건이 없습니다"_s);
        file.version = optText(root, "version"_L1).value_or(STRATEGY_EXPORT_VERSION);
        file.exportedAt = optText(root, "exportedAt"_L1).value_or(isoTimestamp(now));
        file.totalCount = int(file.strategies.size());
        file.source = fromPage ? u"strategy-page"_s : u"strategy-builder"_s;
        return StrategyImportFile(std::move(file));
    }

    SingleStrategyFile file;
    file.buyCondition = fileTree(root.value("buyCondition"_L1));
    file.sellCondition = fileTree(root.value("sellCondition"_L1));
    if (!file.buyCondition && !file.sellCondition)
        return R::failure(400, u"buyCondition 또는 sellCondition이 필요합니다"_s);
    if (auto st = checkStrategyTreeLimits(root); !st.ok()) return st.error();
    file.version = optText(root, "version"_L1).value_or(u"1.0"_s);
    file.source = fromPage ? u"strategy-page"_s : u"strategy-builder"_s;
    file.name = optText(root, "name"_L1);
    file.description = optText(root, "description"_L1);
    file.flowLayout = optLayout(root);
    const auto mode = optText(root, "editorMode"_L1);
    if (mode == u"list"_s || mode == u"graph"_s) file.editorMode = mode;
    file.exportedAt = optText(root, "exportedAt"_L1);
    return StrategyImportFile(std::move(file));
}

StrategyDto listImportItemToStrategyDto(const StrategyListFileItem& item, std::optional<qint64> id,
                                        const QDateTime& now) {
    StrategyDto s;
    s.id = id;
    s.name = item.name;
    s.description = item.description;
    s.buyCondition = item.buyCondition;
    s.sellCondition = item.sellCondition;
    s.flowLayout = item.flowLayout;
    s.enabled = item.enabled.value_or(true);
    if (id) {
        s.createdAt = isoTimestamp(now);
        s.updatedAt = isoTimestamp(now);
    }
    return s;
}

} // namespace kx::strategy
