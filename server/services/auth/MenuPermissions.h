#pragma once
// Which pages and settings categories each role may open. The menu ids and the built-in
// maps are fixed here; the administrator's changes are stored per (role, menu id) and lie
// over the built-in map, so every answer is a complete map over all menu ids, including
// ids added by later versions.

#include "core/util/Clock.h"
#include "core/util/Result.h"
#include "server/store/Database.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

namespace kx::server {

// Every menu id, in menu order.
const QStringList& allMenuIds();
// The roles that have permission maps.
const QStringList& permissionRoles();
// The built-in map of `role` (an unknown role gets the GUEST map).
QMap<QString, bool> defaultPermissions(const QString& role);

class MenuPermissionStore {
public:
    MenuPermissionStore(Database& db, const Clock& clock);

    // The complete map of `role`. Read through a cache of a few seconds, so that several
    // servers on one database agree soon after a change.
    Result<QMap<QString, bool>> permissionsOf(const QString& role);
    // Sets the given ids of `role` (ids absent from `changes` keep their value; unknown
    // ids are ignored). The ADMIN map must keep "settings" and "settings_admin": 400.
    Status save(const QString& role, const QMap<QString, bool>& changes);

private:
    struct Cached {
        QMap<QString, bool> map;
        qint64 loadedAtMs = 0;
    };
    Database& m_db;
    const Clock& m_clock;
    QHash<QString, Cached> m_cache;
};

} // namespace kx::server
