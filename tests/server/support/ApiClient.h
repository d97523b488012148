#pragma once
// Blocking HTTP calls to a running kestrix-server, for integration tests.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QUrl>

namespace kxtest {

// The identity headers a call carries; empty fields are not sent.
struct Caller {
    QByteArray deviceId;
    QByteArray userId;
    QByteArray token;
};

struct ApiReply {
    int status = 0; // 0 when no HTTP answer came
    QByteArray body;
    QJsonValue json;
    QList<QPair<QByteArray, QByteArray>> headers;
    QString message() const { return json.toObject().value(QStringLiteral("message")).toString(); }
    QJsonObject object() const { return json.toObject(); }
};

class ApiClient {
public:
    explicit ApiClient(QUrl base = {})
        : m_base(std::move(base)) {}
    void setBase(const QUrl& base) { m_base = base; }

    // `path` is appended to the base ("/api/auth/login"). A body that is a QByteArray is
    // sent as it is; a QJsonValue as JSON.
    ApiReply call(const Caller& who, const QByteArray& method, const QString& path,
                  const QJsonValue& body = QJsonValue(QJsonValue::Undefined));
    ApiReply callRaw(const Caller& who, const QByteArray& method, const QString& path,
                     const QByteArray& body);

    // Logs in and answers the caller that acts as that user on `deviceId`.
    Caller login(const QString& username, const QString& password, const QByteArray& deviceId,
                 ApiReply* reply = nullptr);

private:
    QUrl m_base;
    QNetworkAccessManager m_nam;
};

// A fresh random device id.
QByteArray newDeviceId();

} // namespace kxtest
