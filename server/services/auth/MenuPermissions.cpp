#include "server/services/auth/MenuPermissions.h"

#include "server/http/RequestContext.h"
#include "server/store/SqlQuery.h"

namespace kx::server {

namespace {

constexpr qint64 kCacheMs = 5000;

const QStringList& guestDefaults() {
    static const QStringList ids{QStringLiteral("dashboard"),
                                 QStringLiteral("widget-dashboard"),
                                 QStringLiteral("chart"),
                                 QStringLiteral("trend-search"),
                                 QStringLiteral("verification-board"),
                                 QStringLiteral("analysis-report"),
                                 QStringLiteral("settings"),
                                 QStringLiteral("settings_general"),
                                 QStringLiteral("settings_chart"),
                                 QStringLiteral("settings_indicators"),
                                 QStringLiteral("settings_trend-search"),
                                 QStringLiteral("settings_alert"),
                                 QStringLiteral("settings_network")};
    return ids;
}

} // namespace

const QStringList& allMenuIds() {
    static const QStringList ids = [] {
        QStringList out{QStringLiteral("dashboard"),
                        QStringLiteral("widget-dashboard"),
                        QStringLiteral("chart"),
                        QStringLiteral("paper"),
                        QStringLiteral("virtual"),
                        QStringLiteral("trend-search"),
                        QStringLiteral("verification-board"),
                        QStringLiteral("strategy"),
                        QStringLiteral("strategy-editor"),
                        QStringLiteral("strategy-evaluation"),
                        QStringLiteral("backtest"),
                        QStringLiteral("analysis-report"),
                        QStringLiteral("notifications"),
                        QStringLiteral("settings")};
        for (const char* category : {"general", "chart", "indicators", "backtest", "strategy", "trading",
                                     "live", "trend-search", "alert", "network", "admin"})
            out << QStringLiteral("settings_") + QLatin1String(category);
        return out;
    }();
    return ids;
}

const QStringList& permissionRoles() {
    static const QStringList roles{kRoleAdmin, kRoleUser, kRoleGuest};
    return roles;
}

QMap<QString, bool> defaultPermissions(const QString& role) {
    QMap<QString, bool> out;
    for (const QString& id : allMenuIds()) {
        if (role == kRoleAdmin)
            out.insert(id, true);
        else if (role == kRoleUser)
            out.insert(id, id != QLatin1String("settings_admin"));
        else
            out.insert(id, guestDefaults().contains(id));
    }
    return out;
}

MenuPermissionStore::MenuPermissionStore(Database& db, const Clock& clock)
    : m_db(db)
    , m_clock(clock) {}

Result<QMap<QString, bool>> MenuPermissionStore::permissionsOf(const QString& role) {
    const QString key = permissionRoles().contains(role) ? role : kRoleGuest;
    const qint64 now = m_clock.nowMs();
    if (const auto it = m_cache.constFind(key);
        it != m_cache.constEnd() && now - it->loadedAtMs < kCacheMs && now >= it->loadedAtMs)
        return it->map;

    QMap<QString, bool> map = defaultPermissions(key);
    SqlQuery q(m_db, QStringLiteral("SELECT menu_id, allowed FROM role_permissions WHERE role = :r"));
    q.bind(QStringLiteral("r"), key);
    if (auto st = q.exec(); !st) return st.error();
    while (q.next()) {
        const QString id = q.value(0).toString();
        if (map.contains(id)) map.insert(id, q.value(1).toBool());
    }
    m_cache.insert(key, Cached{map, now});
    return map;
}

Status MenuPermissionStore::save(const QString& role, const QMap<QString, bool>& changes) {
    if (!permissionRoles().contains(role))
        return Status::failure(400, QStringLiteral("역할은 ADMIN, USER, GUEST 중 하나여야 합니다."));
    if (role == kRoleAdmin) {
        for (const char* kept : {"settings", "settings_admin"}) {
            const auto it = changes.constFind(QLatin1String(kept));
            if (it != changes.constEnd() && !it.value())
                return Status::failure(
                    400, QStringLiteral("관리자 역할의 '설정'과 '설정 · 관리자' 권한은 끌 수 없습니다."));
        }
    }
    Transaction tx(m_db);
    if (!tx.ok()) return tx.error();
    for (auto it = changes.constBegin(); it != changes.constEnd(); ++it) {
        if (!allMenuIds().contains(it.key())) continue;
        SqlQuery q(m_db,
                   QStringLiteral("INSERT INTO role_permissions (role, menu_id, allowed) VALUES (:r, :m, :a) "
                                  "ON CONFLICT (role, menu_id) DO UPDATE SET allowed = excluded.allowed"));
        q.bind(QStringLiteral("r"), role)
            .bind(QStringLiteral("m"), it.key())
            .bind(QStringLiteral("a"), it.value());
        if (auto st = q.exec(); !st) return st;
    }
    if (auto st = tx.commit(); !st) return st;
    m_cache.remove(role);
    return {};
}

} // namespace kx::server
