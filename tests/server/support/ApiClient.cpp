#include "tests/server/support/ApiClient.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTimer>
#include <QUuid>

namespace kxtest {

QByteArray newDeviceId() {
    return QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
}

ApiReply ApiClient::call(const Caller& who, const QByteArray& method, const QString& path,
                         const QJsonValue& body) {
    QByteArray raw;
    if (body.isObject())
        raw = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    else if (body.isArray())
        raw = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    return callRaw(who, method, path, raw);
}

ApiReply ApiClient::callRaw(const Caller& who, const QByteArray& method, const QString& path,
                            const QByteArray& body) {
    QNetworkRequest request(QUrl(m_base.toString() + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!who.deviceId.isEmpty()) request.setRawHeader("x-device-id", who.deviceId);
    if (!who.userId.isEmpty()) request.setRawHeader("x-user-id", who.userId);
    if (!who.token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + who.token);
    QNetworkReply* reply = m_nam.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    ApiReply out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    out.headers = reply->rawHeaderPairs();
    const QJsonDocument doc = QJsonDocument::fromJson(out.body);
    out.json = doc.isObject()  ? QJsonValue(doc.object())
               : doc.isArray() ? QJsonValue(doc.array())
                               : QJsonValue();
    reply->deleteLater();
    return out;
}

Caller ApiClient::login(const QString& username, const QString& password, const QByteArray& deviceId,
                        ApiReply* reply) {
    const ApiReply r =
        call({deviceId, {}, {}}, "POST", QStringLiteral("/api/auth/login"),
             QJsonObject{{QStringLiteral("username"), username}, {QStringLiteral("password"), password}});
    if (reply) *reply = r;
    if (r.status != 200) return {deviceId, {}, {}};
    return {deviceId, QByteArray::number(r.object().value(QStringLiteral("userId")).toInteger()),
            r.object().value(QStringLiteral("token")).toString().toLatin1()};
}

} // namespace kxtest
