#include "server/http/HttpTypes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kx::server {

QString methodName(HttpMethod method) {
    switch (method) {
    case HttpMethod::Get:
        return QStringLiteral("GET");
    case HttpMethod::Post:
        return QStringLiteral("POST");
    case HttpMethod::Put:
        return QStringLiteral("PUT");
    case HttpMethod::Patch:
        return QStringLiteral("PATCH");
    case HttpMethod::Delete:
        return QStringLiteral("DELETE");
    case HttpMethod::Head:
        return QStringLiteral("HEAD");
    case HttpMethod::Options:
        return QStringLiteral("OPTIONS");
    case HttpMethod::Other:
        break;
    }
    return QStringLiteral("OTHER");
}

HttpResponse HttpResponse::json(const QJsonValue& value, int status) {
    HttpResponse r;
    r.m_status = status;
    r.m_contentType = QByteArrayLiteral("application/json");
    if (value.isObject())
        r.m_body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else if (value.isArray())
        r.m_body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else {
        // QJsonDocument holds only objects and arrays; a scalar is written inside an array
        // and unwrapped.
        const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        r.m_body = wrapped.mid(1, wrapped.size() - 2);
    }
    return r;
}

HttpResponse HttpResponse::noContent() {
    return HttpResponse();
}

HttpResponse HttpResponse::error(int status, const QString& message) {
    return json(QJsonObject{{QStringLiteral("message"), message}}, status);
}

HttpResponse HttpResponse::raw(QByteArray body, QByteArray contentType, int status) {
    HttpResponse r;
    r.m_status = status;
    r.m_body = std::move(body);
    r.m_contentType = std::move(contentType);
    return r;
}

HttpResponse& HttpResponse::withHeader(QByteArray name, QByteArray value) {
    m_headers.append({std::move(name), std::move(value)});
    return *this;
}

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        break;
    }
    return "Status";
}

} // namespace kx::server
