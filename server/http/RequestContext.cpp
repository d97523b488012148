#include "server/http/RequestContext.h"

#include <cctype>

namespace kx::server {

std::optional<qint64> RequestContext::idParam(const QString& name) const {
    const QString text = params.value(name);
    bool ok = false;
    const qint64 id = text.toLongLong(&ok);
    // toLongLong accepts a leading sign and blanks; an id is plain digits.
    if (!ok || id <= 0 || text.isEmpty() || !text.at(0).isDigit()) return std::nullopt;
    return id;
}

QByteArray bearerTokenOf(const HttpRequest& request) {
    const QByteArray auth = request.header("authorization").trimmed();
    if (auth.size() > 7 && auth.left(7).compare("bearer ", Qt::CaseInsensitive) == 0)
        return auth.mid(7).trimmed();
    return {};
}

QString normaliseDeviceId(const QByteArray& raw) {
    const QByteArray v = raw.trimmed();
    if (v.size() != 36) return {};
    for (int i = 0; i < 36; ++i) {
        const char c = v.at(i);
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return {};
    }
    return QString::fromLatin1(v).toLower();
}

} // namespace kx::server
