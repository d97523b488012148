#include "desktop/strategy/StrategyList.h"

#include "core/strategy/StrategyFiles.h"
#include "core/util/Log.h"
#include "desktop/app/StorageKeys.h"
#include "desktop/backend/BackendClient.h"
#include "desktop/backend/StrategyRequests.h"
#include "desktop/strategy/StrategyReferenceSanitize.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <memory>

namespace kx {

using namespace Qt::StringLiterals;
namespace st = kx::strategy;

StrategyList::StrategyList(WindowContext& ctx)
    : m_ctx(ctx)
    , m_client(ctx.service<BackendClient>()) {}

void StrategyList::load(QObject* context, std::function<void(QList<st::StrategyDto>)> done) {
    QPointer<QObject> guard(context ? context : this);
    if (!m_client.hasRegisteredUser()) {
        // No request for guests; the answer still arrives asynchronously like every other.
        QMetaObject::invokeMethod(
            this,
            [guard, done] {
                if (guard && done) done({});
            },
            Qt::QueuedConnection);
        return;
    }
    // The ids of one user's list say nothing about another's references: an answer that
    // arrives after a log-in, log-out or guest entry must not clean the new owner's records.
    const std::optional<QString> requester = m_ctx.localStore().get(keys::USER_ID);
    m_client.request(u"/strategies"_s, BackendRequest::get(), this,
                     [this, guard, done, requester](BackendValue v) {
                         QList<st::StrategyDto> list;
                         if (v && v->isArray()) {
                             for (const auto& item : v->toArray())
                                 if (item.isObject()) list.append(st::hydrateStrategyDto(item.toObject()));
                             if (m_ctx.localStore().get(keys::USER_ID) == requester) {
                                 applyStrategyReferenceSanitize(list);
                                 emit listLoaded(list);
                             }
                         }
                         if (guard && done) done(list);
                     });
}

void StrategyList::addReferenceCleaner(QObject* owner, ReferenceCleaner cleaner) {
    m_cleaners.append({QPointer<QObject>(owner), std::move(cleaner)});
}

bool StrategyList::applyStrategyReferenceSanitize(const QList<st::StrategyDto>& list) {
    const QSet<qint64> valid = validStrategyIds(list);
    StrategyMissingCache& missing = m_client.missingStrategies();
    missing.reconcileStrategyMissingWithValidIds(QList<qint64>(valid.begin(), valid.end()));
    bool changed = false;

    LocalStoreView& store = m_ctx.localStore();
    if (const auto raw = store.get(keys::VIRTUAL_TARGETS_V1)) {
        const auto doc = QJsonDocument::fromJson(raw->toUtf8());
        if (doc.isArray()) {
            const VirtualTargetsCleanup cleaned = sanitizeVirtualTargetsV1(doc.array(), valid);
            if (cleaned.changed) {
                missing.markStrategyIdsMissingUnlessValid(QList<qint64>(valid.begin(), valid.end()),
                                                          cleaned.invalidIds);
                if (cleaned.targets.isEmpty())
                    store.remove(keys::VIRTUAL_TARGETS_V1);
                else
                    store.set(
                        keys::VIRTUAL_TARGETS_V1,
                        QString::fromUtf8(QJsonDocument(cleaned.targets).toJson(QJsonDocument::Compact)));
                changed = true;
            }
        }
    }

    const ReferenceCleanup cleanup{valid, missing};
    m_cleaners.removeIf([](const Cleaner& c) { return c.owner.isNull(); });
    const auto cleaners = m_cleaners; // a cleaner may register another
    for (const auto& c : cleaners)
        if (c.owner && c.fn && c.fn(cleanup)) changed = true;

    if (changed) logInfo("strategySanitize", STRATEGY_SANITIZE_DIAGNOSTIC);
    return changed;
}

QHash<qint64, QString> StrategyList::strategyNamesFromList(const QList<st::StrategyDto>& list) {
    QHash<qint64, QString> names;
    for (const auto& s : list)
        if (s.id && *s.id > 0) names.insert(*s.id, s.name.trimmed());
    return names;
}

void StrategyList::enrichStrategyNameMap(QHash<qint64, QString> names, const QList<qint64>& ids,
                                         QObject* context, std::function<void(QHash<qint64, QString>)> done) {
    QPointer<QObject> guard(context ? context : this);
    const StrategyMissingCache& missing = m_client.missingStrategies();
    QList<qint64> wanted;
    for (qint64 id : ids)
        if (id > 0 && !names.contains(id) && !missing.isStrategyMissingOnServer(id) && !wanted.contains(id))
            wanted.append(id);
    if (wanted.isEmpty()) {
        QMetaObject::invokeMethod(
            this,
            [guard, done, names] {
                if (guard && done) done(names);
            },
            Qt::QueuedConnection);
        return;
    }
    struct Pending {
        QHash<qint64, QString> names;
        int left = 0;
    };
    auto pending = std::make_shared<Pending>(Pending{std::move(names), int(wanted.size())});
    auto& requests = m_ctx.service<StrategyRequests>();
    for (qint64 id : wanted) {
        requests.loadStrategy(id, this, [this, id, pending, guard, done](BackendValue v) {
            if (v && v->isObject()) {
                m_client.missingStrategies().unmarkStrategyMissingOnServer(id);
                pending->names.insert(id, v->toObject().value("name"_L1).toString().trimmed());
            }
            if (--pending->left == 0 && guard && done) done(pending->names);
        });
    }
}

} // namespace kx
