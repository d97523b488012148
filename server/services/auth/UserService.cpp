#include "server/services/auth/UserService.h"

#include "core/util/Log.h"
#include "server/http/ApiMessages.h"
#include "server/http/JsonFields.h"
#include "server/http/RequestContext.h"
#include "server/store/SqlQuery.h"

#include <QDir>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx::server {

namespace {

constexpr int kMaxNameChars = 64;
constexpr int kMaxDisplayNameChars = 100;
constexpr int kMaxPasswordBytes = 1024;

QString lastAdminMessage() {
    return QStringLiteral("마지막 관리자 계정은 삭제하거나 비활성화하거나 다른 역할로 바꿀 수 없습니다.");
}

bool hasControlCharacters(const QString& s) {
    for (const QChar c : s) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) return true;
    }
    return false;
}

Result<QString> checkRole(const QString& raw) {
    const QString role = raw.trimmed().toUpper();
    if (role != kRoleAdmin && role != kRoleUser && role != kRoleGuest)
        return Error{400, QStringLiteral("역할은 ADMIN, USER, GUEST 중 하나여야 합니다.")};
    return role;
}

Result<QString> checkDisplayName(const QString& raw) {
    const QString name = raw.trimmed();
    if (name.size() > kMaxDisplayNameChars || hasControlCharacters(name))
        return Error{
            400, QStringLiteral("표시명은 %1자 이하의 일반 문자로 입력하세요.").arg(kMaxDisplayNameChars)};
    return name;
}

Result<QByteArray> checkPassword(const QString& raw) {
    const QByteArray password = raw.toUtf8();
    if (password.isEmpty()) return Error{400, QStringLiteral("비밀번호를 입력하세요.")};
    if (password.size() > kMaxPasswordBytes) return Error{400, QStringLiteral("비밀번호가 너무 깁니다.")};
    return password;
}

QString generatePassword() {
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    QString out;
    for (int i = 0; i < 20; ++i)
        out += QLatin1Char(alphabet[randombytes_uniform(sizeof alphabet - 1)]);
    return out;
}

Status writePrivateFile(const QString& path, const QByteArray& content) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return Status::failure(500, QStringLiteral("cannot write %1").arg(path));
    ::fchmod(fd, 0600);
    const bool ok = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    ::close(fd);
    return ok ? Status() : Status::failure(500, QStringLiteral("cannot write %1").arg(path));
}

} // namespace

QString userNotFoundMessage() {
    return QStringLiteral("사용자를 찾을 수 없습니다.");
}

UserService::UserService(Database& db, UserRepository& users, SessionStore& sessions,
                         const OwnerRegistry& owners, const Clock& clock)
    : m_db(db)
    , m_users(users)
    , m_sessions(sessions)
    , m_owners(owners)
    , m_clock(clock) {}

Result<NewUser> UserService::validateNew(const QJsonObject& body) {
    auto username = optionalString(body, QStringLiteral("username"));
    auto password = optionalString(body, QStringLiteral("password"));
    auto displayName = optionalString(body, QStringLiteral("displayName"));
    auto role = optionalString(body, QStringLiteral("role"));
    auto enabled = optionalBool(body, QStringLiteral("enabled"));
    for (const Error* e : {username ? nullptr : &username.error(), password ? nullptr : &password.error(),
                           displayName ? nullptr : &displayName.error(), role ? nullptr : &role.error(),
                           enabled ? nullptr : &enabled.error()}) {
        if (e) return *e;
    }
    NewUser out;
    out.username = username->value_or(QString()).trimmed();
    if (out.username.isEmpty()) return Error{400, QStringLiteral("아이디를 입력하세요.")};
    if (out.username.size() > kMaxNameChars || hasControlCharacters(out.username))
        return Error{400, QStringLiteral("아이디는 %1자 이하의 일반 문자로 입력하세요.").arg(kMaxNameChars)};
    auto pw = checkPassword(password->value_or(QString()));
    if (!pw) return pw.error();
    out.password = *pw;
    auto dn = checkDisplayName(displayName->value_or(QString()));
    if (!dn) return dn.error();
    out.displayName = dn->isEmpty() ? out.username : *dn;
    auto r = checkRole(role->value_or(kRoleUser));
    if (!r) return r.error();
    out.role = *r;
    out.enabled = enabled->value_or(true);
    return out;
}

Result<UserChanges> UserService::validateChanges(const QJsonObject& body) {
    auto password = optionalString(body, QStringLiteral("password"));
    auto displayName = optionalString(body, QStringLiteral("displayName"));
    auto role = optionalString(body, QStringLiteral("role"));
    auto enabled = optionalBool(body, QStringLiteral("enabled"));
    for (const Error* e :
         {password ? nullptr : &password.error(), displayName ? nullptr : &displayName.error(),
          role ? nullptr : &role.error(), enabled ? nullptr : &enabled.error()}) {
        if (e) return *e;
    }
    UserChanges out;
    // An empty password field means "keep the password", as the edit form sends it.
    if (password->has_value() && !(*password)->isEmpty()) {
        auto pw = checkPassword(**password);
        if (!pw) return pw.error();
        out.password = *pw;
    }
    if (displayName->has_value()) {
        auto dn = checkDisplayName(**displayName);
        if (!dn) return dn.error();
        if (!dn->isEmpty()) out.displayName = *dn;
    }
    if (role->has_value()) {
        auto r = checkRole(**role);
        if (!r) return r.error();
        out.role = *r;
    }
    out.enabled = *enabled;
    return out;
}

Result<UserRecord> UserService::create(const NewUser& user, const QByteArray& passwordHash) {
    UserRecord record;
    record.username = user.username;
    record.displayName = user.displayName;
    record.passwordHash = passwordHash;
    record.role = user.role;
    record.enabled = user.enabled;
    auto inserted = m_users.insert(record, m_clock.nowMs());
    if (!inserted && inserted.error().code == 409)
        return Error{409, QStringLiteral("이미 사용 중인 아이디입니다.")};
    return inserted;
}

Result<UserRecord> UserService::update(qint64 id, const UserChanges& changes, const QByteArray& newHash,
                                       const QByteArray& keepToken) {
    Transaction tx(m_db);
    if (!tx.ok()) return tx.error();
    auto found = m_users.findById(id);
    if (!found) return found.error();
    if (!found->has_value()) return Error{404, userNotFoundMessage()};
    UserRecord user = **found;
    const bool wasActiveAdmin = user.enabled && user.role == kRoleAdmin;

    if (changes.displayName) user.displayName = *changes.displayName;
    if (changes.role) user.role = *changes.role;
    if (changes.enabled) user.enabled = *changes.enabled;
    if (changes.password) user.passwordHash = newHash;

    if (wasActiveAdmin && !(user.enabled && user.role == kRoleAdmin)) {
        auto admins = m_users.enabledAdminIds(true);
        if (!admins) return admins.error();
        if (admins->size() <= 1) return Error{409, lastAdminMessage()};
    }
    if (auto st = m_users.update(user, m_clock.nowMs()); !st) return st.error();
    if (changes.password || !user.enabled) {
        if (auto st = m_sessions.revokeAllOf(id, user.enabled ? keepToken : QByteArray()); !st)
            return st.error();
    }
    if (auto st = tx.commit(); !st) return st.error();
    m_sessions.forgetUser(id); // a new role or name applies to the next request
    return user;
}

Status UserService::remove(qint64 id) {
    Transaction tx(m_db);
    if (!tx.ok()) return tx.error();
    auto found = m_users.findById(id);
    if (!found) return found.error();
    if (!found->has_value()) return Status::failure(404, userNotFoundMessage());
    const UserRecord& user = **found;
    if (user.enabled && user.role == kRoleAdmin) {
        auto admins = m_users.enabledAdminIds(true);
        if (!admins) return admins.error();
        if (admins->size() <= 1) return Status::failure(409, lastAdminMessage());
    }
    if (auto st = m_owners.deleteAllOf(m_db, Owner::user(id)); !st) return st;
    if (auto st = m_users.remove(id); !st) // sessions go with it (ON DELETE CASCADE)
        return st;
    if (auto st = tx.commit(); !st) return st;
    m_sessions.forgetUser(id);
    return {};
}

Status UserService::ensureInitialAdmin(const QString& username, const QString& configuredPassword,
                                       const QString& dataDir, const PasswordHasher& hasher) {
    auto count = m_users.count();
    if (!count) return count.error();
    if (*count > 0) return {};
    const bool generated = configuredPassword.isEmpty();
    const QString password = generated ? generatePassword() : configuredPassword;
    auto hash = hasher.hash(password.toUtf8());
    if (!hash) return hash.error();
    NewUser admin{username, password.toUtf8(), username, kRoleAdmin, true};
    auto created = create(admin, *hash);
    if (!created) return created.error();
    if (!generated) {
        logInfo("server",
                QStringLiteral("created the administrator account \"%1\" with the configured password")
                    .arg(username));
        return {};
    }
    const QString file = QDir(dataDir).filePath(QStringLiteral("initial-admin-password.txt"));
    const QByteArray content = "username: " + username.toUtf8() + "\npassword: " + password.toUtf8() + "\n";
    const Status written = writePrivateFile(file, content);
    // Shown once so that the first log-in is possible; nothing else ever prints it.
    logInfo("server",
            QStringLiteral("created the administrator account \"%1\" with the generated password: %2%3")
                .arg(username, password,
                     written ? QStringLiteral(" (also saved in %1)").arg(QDir::toNativeSeparators(file))
                             : QString()));
    if (!written) logWarn("server", written.error().message);
    return {};
}

} // namespace kx::server
