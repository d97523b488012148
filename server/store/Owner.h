#pragma once
// Who a row belongs to: the logged-in user when a valid token backs the request, else the
// device that sent it. Every owner-scoped table keys its rows by (owner_kind, owner_id),
// so a user's rows follow the user to every device and a guest's rows stay on one device.

#include <QString>

namespace kx::server {

class Owner {
public:
    enum class Kind { User, Device };

    static Owner user(qint64 userId) { return Owner(Kind::User, QString::number(userId)); }
    // `deviceId` is the normalised (lower-case) device UUID.
    static Owner device(const QString& deviceId) { return Owner(Kind::Device, deviceId); }

    Kind kind() const { return m_kind; }
    bool isUser() const { return m_kind == Kind::User; }
    // The user id for user owners, 0 for devices.
    qint64 userId() const { return isUser() ? m_id.toLongLong() : 0; }
    // Stored in owner_id: the decimal user id or the device UUID.
    const QString& id() const { return m_id; }
    // Stored in owner_kind: "user" or "device".
    QString kindCode() const { return isUser() ? QStringLiteral("user") : QStringLiteral("device"); }

    bool operator==(const Owner& other) const = default;

private:
    Owner(Kind kind, QString id)
        : m_kind(kind)
        , m_id(std::move(id)) {}
    Kind m_kind;
    QString m_id;
};

} // namespace kx::server
