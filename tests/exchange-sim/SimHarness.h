#pragma once
// Runs the real simulator on a loopback port and talks to it over HTTP and WebSocket,
// synchronously, for the integration tests.

#include "tests/support/ProgramProcess.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QStringList>
#include <QWebSocket>

namespace simtest {

// Monday noon: weeks, days and minutes all have history before it.
inline const QString kStart = QStringLiteral("2025-06-02T12:00:00Z");

struct Reply {
    int status = 0;
    QByteArray reason;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool networkError = false;

    QByteArray header(const QByteArray& name) const;
    QJsonArray array() const;
    QJsonObject object() const;
};

class Sim {
public:
    // Virtual clock at kStart, seed 7, rate limits off, unless `args` say otherwise.
    bool start(const QStringList& args = {});
    QString error() { return m_process.lastError(); }
    QUrl base() const { return m_process.baseUrl(); }
    QUrl wsUrl() const;

    Reply get(const QString& pathAndQuery);
    Reply post(const QString& path, const QJsonObject& body = {});
    Reply del(const QString& path);
    // Moves the virtual clock; trades of the span are streamed.
    void advance(qint64 ms);

private:
    Reply run(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body);
    kxtest::ProgramProcess m_process;
    QNetworkAccessManager m_nam;
};

// A WebSocket client that records what it receives.
class Probe : public QObject {
public:
    explicit Probe(QObject* parent = nullptr);
    bool open(const QUrl& url, int timeoutMs = 10000);
    void send(const QByteArray& text) { m_socket.sendTextMessage(QString::fromUtf8(text)); }
    // Waits until at least `n` messages (binary and text together) arrived.
    bool waitFor(int n, int timeoutMs = 10000);
    // Lets queued messages arrive.
    void settle(int ms = 300);
    void clear();

    QList<QByteArray> binary;
    QStringList text;
    QList<QJsonObject> objects() const; // binary messages parsed as objects
    QWebSocket& socket() { return m_socket; }

private:
    QWebSocket m_socket;
};

} // namespace simtest
