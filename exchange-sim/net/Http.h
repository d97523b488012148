#pragma once
// Plain HTTP/1.1 request and response values passed between the server and the handlers.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

namespace kx::sim {

struct HttpRequest {
    QByteArray method;
    QString path; // decoded, without the query
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers; // names lower-cased
    QByteArray body;
    QHostAddress peer;

    QByteArray header(const QByteArray& lowerName) const {
        for (const auto& h : headers)
            if (h.first == lowerName) return h.second;
        return {};
    }
    QString param(const QString& name) const { return query.queryItemValue(name, QUrl::FullyDecoded); }
    bool hasParam(const QString& name) const { return query.hasQueryItem(name); }
};

struct HttpResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray contentType = "application/json; charset=utf-8";
    bool dropConnection = false; // close without answering (a simulated network failure)
    int delayMs = 0;             // answer this much later

    void addHeader(const QByteArray& name, const QByteArray& value) {
        headers.append(qMakePair(name, value));
    }

    static HttpResponse json(int status, QByteArray body) {
        HttpResponse r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
};

const char* reasonPhrase(int status);

} // namespace kx::sim
