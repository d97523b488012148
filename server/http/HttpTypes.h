#pragma once
// Requests and answers of the HTTP layer, independent of the server implementation.

#include "core/util/Result.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QHostAddress>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrlQuery>
#include <variant>

namespace kx::server {

enum class HttpMethod { Get, Post, Put, Patch, Delete, Head, Options, Other };
QString methodName(HttpMethod method);

struct HttpRequest {
    HttpMethod method = HttpMethod::Other;
    QString path;         // as sent, percent-encoded, without the query
    QStringList segments; // path segments, percent-decoded
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    QHostAddress remoteAddress;

    // `lowerName` must be lower case.
    QByteArray header(const QByteArray& lowerName) const { return headers.value(lowerName); }
};

class HttpResponse {
public:
    HttpResponse() = default;

    // A JSON document (object, array or scalar) with status 200 unless given.
    static HttpResponse json(const QJsonValue& value, int status = 200);
    // 204 for calls that answer nothing.
    static HttpResponse noContent();
    // An error the user may read: {"message": text}.
    static HttpResponse error(int status, const QString& message);
    static HttpResponse fromError(const Error& error) {
        return HttpResponse::error(error.code, error.message);
    }
    static HttpResponse raw(QByteArray body, QByteArray contentType, int status = 200);

    HttpResponse& withHeader(QByteArray name, QByteArray value);

    int status() const { return m_status; }
    const QByteArray& body() const { return m_body; }
    const QByteArray& contentType() const { return m_contentType; }
    const QList<QPair<QByteArray, QByteArray>>& headers() const { return m_headers; }

private:
    int m_status = 204;
    QByteArray m_body;
    QByteArray m_contentType;
    QList<QPair<QByteArray, QByteArray>> m_headers;
};

// What a handler returns: an answer now, or one that a future delivers later (for work
// that must not hold up the event loop, such as password hashing). Continuations that
// touch server state must run on the server thread: QFuture::then(contextObject, ...).
class Reply {
public:
    Reply(HttpResponse response)
        : m_v(std::move(response)) {}
    Reply(QFuture<HttpResponse> future)
        : m_v(std::move(future)) {}

    bool isDeferred() const { return std::holds_alternative<QFuture<HttpResponse>>(m_v); }
    const HttpResponse& response() const { return std::get<HttpResponse>(m_v); }
    const QFuture<HttpResponse>& future() const { return std::get<QFuture<HttpResponse>>(m_v); }

private:
    std::variant<HttpResponse, QFuture<HttpResponse>> m_v;
};

// The reason phrase of a status code ("Not Found").
QByteArray reasonPhrase(int status);

} // namespace kx::server
