#pragma once
// Small blocking helpers for benchmarks that talk to the simulator or the server over HTTP
// from the main thread (they spin a local event loop).

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace simbench {

// The JSON array answered at `url` (empty when the answer is not an array).
inline QJsonArray getJson(const QString& url) {
    QNetworkAccessManager nam;
    QNetworkReply* r = nam.get(QNetworkRequest(QUrl(url)));
    QEventLoop loop;
    QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QJsonArray a = QJsonDocument::fromJson(r->readAll()).array();
    r->deleteLater();
    return a;
}

// Lets the event loop run for `ms` milliseconds.
inline void wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace simbench
