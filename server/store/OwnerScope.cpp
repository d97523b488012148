#include "server/store/OwnerScope.h"

#include "server/store/SqlQuery.h"

#include <QRegularExpression>

namespace kx::server {

QString ownerMatch(const QString& alias) {
    const QString p = alias.isEmpty() ? QString() : alias + QLatin1Char('.');
    return p + QStringLiteral("owner_kind = :owner_kind AND ") + p + QStringLiteral("owner_id = :owner_id");
}

void OwnerRegistry::registerTable(const QString& table) {
    static const QRegularExpression identifier(QStringLiteral("^[a-z_][a-z0-9_]{0,62}$"));
    if (!identifier.match(table).hasMatch())
        qFatal("OwnerRegistry: not a plain table name: %s", qPrintable(table));
    if (!m_tables.contains(table)) m_tables.append(table);
}

Status OwnerRegistry::deleteAllOf(Database& db, const Owner& owner) const {
    for (const QString& table : m_tables) {
        // The table name comes from code (checked above), never from a request.
        SqlQuery q(db, QStringLiteral("DELETE FROM ") + table + QStringLiteral(" WHERE ") + ownerMatch());
        q.bindOwner(owner);
        if (auto st = q.exec(); !st) return st;
    }
    return {};
}

} // namespace kx::server
