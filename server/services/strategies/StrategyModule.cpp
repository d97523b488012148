#include "server/services/strategies/StrategyModule.h"

#include "core/strategy/StrategyFiles.h"
#include "core/strategy/StrategySections.h"
#include "core/strategy/StrategyTimeframes.h"
#include "server/http/ApiMessages.h"
#include "server/http/JsonFields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kx::server {

using namespace Qt::StringLiterals;
namespace st = kx::strategy;

namespace {

const QString kNotFound = u"전략을 찾을 수 없습니다."_s;

const QStringList kKnownMembers = {u"id"_s,           u"name"_s,          u"description"_s,
                                   u"buyCondition"_s, u"sellCondition"_s, u"flowLayout"_s,
                                   u"enabled"_s,      u"createdAt"_s,     u"updatedAt"_s};

QByteArray compact(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QJsonValue objectOrNull(const QByteArray& json) {
    if (json.isEmpty()) return QJsonValue::Null;
    const auto doc = QJsonDocument::fromJson(json);
    return doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(QJsonValue::Null);
}

// A tree or layout member: absent, null or blank text is none; an object, or text holding
// one, is kept as sent; anything else is refused.
Result<QByteArray> objectMember(const QJsonObject& body, const QString& key, const QString& malformed) {
    const auto v = body.value(key);
    if (v.isUndefined() || v.isNull()) return QByteArray();
    if (v.isObject()) return compact(v.toObject());
    if (v.isString()) {
        const QByteArray text = v.toString().toUtf8().trimmed();
        if (text.isEmpty()) return QByteArray();
        QJsonParseError err{};
        const auto doc = QJsonDocument::fromJson(text, &err);
        if (err.error == QJsonParseError::NoError && doc.isObject()) return compact(doc.object());
    }
    return Error{400, malformed};
}

QJsonObject strategyDto(const StrategyRow& r) {
    QJsonObject o = objectOrNull(r.extraJson).toObject();
    o.insert(u"id"_s, r.id);
    o.insert(u"name"_s, r.name);
    if (r.description) o.insert(u"description"_s, *r.description);
    o.insert(u"buyCondition"_s, objectOrNull(r.buyCondition));
    o.insert(u"sellCondition"_s, objectOrNull(r.sellCondition));
    if (!r.flowLayout.isEmpty()) o.insert(u"flowLayout"_s, objectOrNull(r.flowLayout));
    o.insert(u"enabled"_s, r.enabled);
    o.insert(u"createdAt"_s, formatBackendDateTime(r.createdAtMs));
    o.insert(u"updatedAt"_s, formatBackendDateTime(r.updatedAtMs));
    return o;
}

struct SaveRequest {
    std::optional<qint64> id;
    StrategyRow row;
};

Result<SaveRequest> readSaveRequest(const QJsonObject& body) {
    SaveRequest req;
    auto id = optionalInteger(body, u"id"_s);
    if (!id) return id.error();
    if (*id && **id <= 0) return Error{400, msg::invalidBody()};
    req.id = *id;

    auto name = optionalString(body, u"name"_s);
    if (!name) return name.error();
    req.row.name = name->value_or(QString());
    if (req.row.name.trimmed().isEmpty()) return Error{400, u"전략 이름을 입력하세요."_s};
    if (req.row.name.size() > StrategyModule::kMaxNameLength)
        return Error{400, u"전략 이름이 너무 깁니다. (최대 %1자)"_s.arg(StrategyModule::kMaxNameLength)};

    auto description = optionalString(body, u"description"_s);
    if (!description) return description.error();
    if (*description && (*description)->size() > StrategyModule::kMaxDescriptionLength)
        return Error{400, u"전략 메모가 너무 깁니다. (최대 20,000자)"_s};
    req.row.description = *description;

    auto enabled = optionalBool(body, u"enabled"_s);
    if (!enabled) return enabled.error();
    req.row.enabled = enabled->value_or(true);

    const QString badTree = u"조건 트리가 올바른 JSON 형식이 아닙니다."_s;
    auto buy = objectMember(body, u"buyCondition"_s, badTree);
    if (!buy) return buy.error();
    auto sell = objectMember(body, u"sellCondition"_s, badTree);
    if (!sell) return sell.error();
    auto layout = objectMember(body, u"flowLayout"_s, u"편집기 배치가 올바른 JSON 형식이 아닙니다."_s);
    if (!layout) return layout.error();
    if (auto limits = st::checkStrategyTreeLimits(body); !limits.ok()) return limits.error();
    req.row.buyCondition = *buy;
    req.row.sellCondition = *sell;
    req.row.flowLayout = *layout;

    QJsonObject extra = body;
    for (const auto& k : kKnownMembers)
        extra.remove(k);
    if (!extra.isEmpty()) req.row.extraJson = compact(extra);
    return req;
}

std::optional<st::LogicNode> storedTree(const QByteArray& json) {
    if (json.isEmpty()) return std::nullopt;
    return st::asLogicNode(QJsonDocument::fromJson(json).object());
}

HttpResponse notFound() {
    return HttpResponse::error(404, kNotFound);
}

} // namespace

StrategyModule::StrategyModule(Database& db, QObject* parent)
    : QObject(parent)
    , m_repo(db) {}

void StrategyModule::registerRoutes(RouteScope& api) {
    api.get(u"/strategies"_s, Access::User, [this](RequestContext& c) { return list(c); });
    api.add(HttpMethod::Post, u"/strategies"_s, {.access = Access::User, .maxBodyBytes = kMaxSaveBodyBytes},
            [this](RequestContext& c) { return save(c); });
    api.get(u"/strategies/{id}"_s, Access::User, [this](RequestContext& c) { return get(c); });
    api.del(u"/strategies/{id}"_s, Access::User, [this](RequestContext& c) { return remove(c); });
    api.get(u"/strategies/{id}/timeframes"_s, Access::User,
            [this](RequestContext& c) { return timeframes(c); });
    api.post(u"/strategies/{id}/repair-timeframes"_s, Access::User,
             [this](RequestContext& c) { return repairTimeframes(c); });
}

Reply StrategyModule::list(RequestContext& ctx) {
    auto rows = m_repo.list(ctx.owner());
    if (!rows) return HttpResponse::fromError(rows.error());
    QJsonArray out;
    for (const auto& r : *rows)
        out.append(strategyDto(r));
    return HttpResponse::json(out);
}

Reply StrategyModule::get(RequestContext& ctx) {
    const auto id = ctx.idParam(u"id"_s);
    if (!id) return notFound();
    auto row = m_repo.find(ctx.owner(), *id);
    if (!row) return HttpResponse::fromError(row.error());
    if (!row->has_value()) return notFound();
    return HttpResponse::json(strategyDto(**row));
}

Reply StrategyModule::save(RequestContext& ctx) {
    if (!ctx.bodyIsObject()) return HttpResponse::error(400, msg::invalidBody());
    auto req = readSaveRequest(ctx.bodyObject());
    if (!req) return HttpResponse::fromError(req.error());
    if (!req->id) {
        auto stored = m_repo.insert(ctx.owner(), req->row, ctx.nowMs);
        if (!stored) return HttpResponse::fromError(stored.error());
        return HttpResponse::json(strategyDto(*stored));
    }
    req->row.id = *req->id;
    auto stored = m_repo.update(ctx.owner(), req->row, ctx.nowMs);
    if (!stored) return HttpResponse::fromError(stored.error());
    if (!stored->has_value()) return notFound();
    return HttpResponse::json(strategyDto(**stored));
}

Reply StrategyModule::remove(RequestContext& ctx) {
    const auto id = ctx.idParam(u"id"_s);
    if (!id) return notFound();
    auto removed = m_repo.remove(ctx.owner(), *id);
    if (!removed) return HttpResponse::fromError(removed.error());
    return *removed ? HttpResponse::noContent() : notFound();
}

Reply StrategyModule::timeframes(RequestContext& ctx) {
    const auto id = ctx.idParam(u"id"_s);
    if (!id) return notFound();
    auto row = m_repo.find(ctx.owner(), *id);
    if (!row) return HttpResponse::fromError(row.error());
    if (!row->has_value()) return notFound();
    QStringList all;
    for (const auto* json : {&(*row)->buyCondition, &(*row)->sellCondition})
        if (auto tree = storedTree(*json)) all += st::collectTimeframeNodeCandleTypes(*tree);
    // Canonical order without duplicates; a tree without TIMEFRAME nodes adds nothing.
    QJsonArray out;
    if (!all.isEmpty())
        for (const auto& tf : st::normalizeCandleTypesList(all))
            out.append(tf);
    return HttpResponse::json(out);
}

Reply StrategyModule::repairTimeframes(RequestContext& ctx) {
    const auto id = ctx.idParam(u"id"_s);
    if (!id) return notFound();
    auto found = m_repo.find(ctx.owner(), *id);
    if (!found) return HttpResponse::fromError(found.error());
    if (!found->has_value()) return notFound();
    StrategyRow row = **found;
    bool changed = false;
    for (QByteArray* json : {&row.buyCondition, &row.sellCondition}) {
        const auto tree = storedTree(*json);
        if (!tree || st::isTimeframeWrapped(*tree)) continue;
        *json = compact(st::wrapLegacyTreeInTimeframe(*tree).toJson());
        changed = true;
    }
    if (!changed) return HttpResponse::json(strategyDto(row));
    auto stored = m_repo.update(ctx.owner(), row, ctx.nowMs);
    if (!stored) return HttpResponse::fromError(stored.error());
    if (!stored->has_value()) return notFound();
    return HttpResponse::json(strategyDto(**stored));
}

} // namespace kx::server
