#include "desktop/backend/ApiBase.h"

#include "desktop/app/StorageKeys.h"

namespace kx {

QString normalizeApiBase(const QString& value) {
    QString v = value.trimmed();
    if (v.isEmpty()) return QString();
    if (v.contains(u"localhost", Qt::CaseInsensitive) || v.contains(u"127.0.0.1")) return QString();
    if (v.endsWith(QLatin1Char('/'))) v.chop(1);
    return v;
}

QString resolveApiBase(const ApiBaseInputs& in) {
    if (in.desktop) return in.desktopBase;
    if (const QString s = normalizeApiBase(in.stored); !s.isEmpty()) return s;
    if (const QString b = normalizeApiBase(in.buildConfigured); !b.isEmpty()) return b;
    if (in.mobileOrProduction && !in.productionBase.isEmpty()) return in.productionBase;
    return QStringLiteral("http://127.0.0.1:8080/api");
}

void setApiBase(StorageAdapter& storage, const QString& value) {
    QString v = value;
    if (v.endsWith(QLatin1Char('/'))) v.chop(1);
    storage.storageSet(keys::API_BASE_URL, v);
}

QString refreshApiBaseFromStorage(StorageAdapter& storage, ApiBaseInputs in) {
    in.stored = storage.storageGet(keys::API_BASE_URL).value_or(QString());
    return resolveApiBase(in);
}

} // namespace kx
