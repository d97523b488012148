#include "desktop/backend/StrategyMissingCache.h"

#include "desktop/app/StorageKeys.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <cmath>

namespace kx {

StrategyMissingCache::StrategyMissingCache(SessionStore& session)
    : m_session(session) {
    const auto stored = m_session.get(keys::STRATEGY_MISSING_IDS_V1);
    if (!stored) return;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray()) {
        m_session.remove(keys::STRATEGY_MISSING_IDS_V1);
        return;
    }
    for (const QJsonValue& v : doc.array()) {
        const double d = v.toDouble(0);
        const qint64 id = std::isfinite(d) ? qint64(std::trunc(d)) : 0;
        if (id > 0 && !m_ids.contains(id)) m_ids.append(id);
    }
    while (m_ids.size() > kMaxIds)
        m_ids.removeFirst();
}

bool StrategyMissingCache::isStrategyMissingOnServer(qint64 id) const {
    return id > 0 && m_ids.contains(id);
}

void StrategyMissingCache::markStrategyMissingOnServer(qint64 id) {
    if (id <= 0) return;
    m_ids.removeAll(id); // a repeated report counts as the most recent
    m_ids.append(id);
    while (m_ids.size() > kMaxIds)
        m_ids.removeFirst();
    persist();
}

void StrategyMissingCache::unmarkStrategyMissingOnServer(qint64 id) {
    if (id <= 0 || !m_ids.removeAll(id)) return;
    persist();
}

void StrategyMissingCache::reconcileStrategyMissingWithValidIds(const QList<qint64>& validIds) {
    const qsizetype before = m_ids.size();
    m_ids.removeIf([&validIds](qint64 id) { return validIds.contains(id); });
    if (m_ids.size() != before) persist();
}

qint64 StrategyMissingCache::strategyIdFromPath(const QString& path) {
    static const QRegularExpression re(QStringLiteral("^/strategies/(\\d+)(?:/.*)?$"));
    const QString noQuery = path.section(QLatin1Char('?'), 0, 0);
    const auto m = re.match(noQuery);
    if (!m.hasMatch()) return 0;
    bool ok = false;
    const qint64 id = m.captured(1).toLongLong(&ok);
    return ok ? id : 0;
}

void StrategyMissingCache::markStrategyMissingFromPath(const QString& path) {
    markStrategyMissingOnServer(strategyIdFromPath(path));
}

void StrategyMissingCache::markStrategyIdsMissingUnlessValid(const QList<qint64>& validIds,
                                                             const QList<double>& referencedIds) {
    for (double ref : referencedIds) {
        if (!std::isfinite(ref)) continue;
        const qint64 id = qint64(std::trunc(ref));
        if (id > 0 && !validIds.contains(id)) markStrategyMissingOnServer(id);
    }
}

void StrategyMissingCache::persist() {
    if (m_ids.isEmpty()) {
        m_session.remove(keys::STRATEGY_MISSING_IDS_V1);
        return;
    }
    QJsonArray arr;
    for (qint64 id : m_ids)
        arr.append(id);
    m_session.set(keys::STRATEGY_MISSING_IDS_V1,
                  QString::fromUtf8(QJsonDocument(arr).toJson(QJsonDocument::Compact)));
}

} // namespace kx
