// The HTTP layer in-process: answer order on one connection with deferred answers,
// WebSocket endpoints, access levels and body handling.

#include "server/http/HttpServer.h"

#include "core/util/Clock.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtConcurrent>
#include <QtTest>

using namespace kx::server;

namespace {

class FixedVerifier : public TokenVerifier {
public:
    std::optional<AuthUser> verify(qint64 userId, const QByteArray& token) override {
        if (token == "user-token" && userId == 5) return AuthUser{5, "kim", "김", "USER"};
        return std::nullopt;
    }
};

} // namespace

class HttpServerTest : public QObject {
    Q_OBJECT
    Router router;
    FixedVerifier verifier;
    std::unique_ptr<HttpServer> server;
    quint16 port = 0;

    // The server runs on this thread, so waiting must keep the event loop turning.
    QByteArray exchange(const QByteArray& request) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        s.write(request);
        QByteArray data;
        QDeadlineTimer deadline(3000);
        while (!deadline.hasExpired()) {
            QTest::qWait(10);
            data += s.readAll();
            const qsizetype head = data.indexOf("\r\n\r\n");
            if (head < 0) continue;
            const auto m =
                QRegularExpression("Content-Length: (\\d+)").match(QString::fromLatin1(data.left(head)));
            if (!m.hasMatch() || data.size() >= head + 4 + m.captured(1).toInt()) break;
        }
        return data;
    }

private slots:
    void initTestCase() {
        router.add(HttpMethod::Get, "/slow", {Access::Public}, [](RequestContext&) -> Reply {
            return QtConcurrent::run([] {
                QThread::msleep(150);
                return HttpResponse::json(QString("slow"));
            });
        });
        router.add(HttpMethod::Get, "/fast", {Access::Public},
                   [](RequestContext&) -> Reply { return HttpResponse::json(QString("fast")); });
        router.add(HttpMethod::Get, "/throws", {Access::Public},
                   [](RequestContext&) -> Reply { throw std::runtime_error("boom"); });
        router.add(HttpMethod::Post, "/echo", {Access::User, 64}, [](RequestContext& c) -> Reply {
            return HttpResponse::json(QJsonObject{{"owner", c.owner().id()}, {"body", c.body}});
        });
        router.add(HttpMethod::Get, "/owner", {Access::Device}, [](RequestContext& c) -> Reply {
            return HttpResponse::json(QString(c.owner().kindCode() + ":" + c.owner().id()));
        });
        server = std::make_unique<HttpServer>(router, &verifier, kx::SystemClock::instance());
        server->addWebSocketEndpoint("/api/ws/trading", [](std::unique_ptr<QWebSocket> ws) {
            QWebSocket* socket = ws.release();
            QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                             [socket](const QString& text) { socket->sendTextMessage("echo:" + text); });
            QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        });
        auto bound = server->listenOn(QHostAddress::LocalHost, 0);
        QVERIFY(bound);
        port = *bound;
    }

    void answersKeepRequestOrderOnAConnection() {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(s.waitForConnected(3000));
        s.write("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
        s.flush();
        QTest::qWait(30); // the second request arrives while the first is still working
        s.write("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
        QByteArray data;
        QTRY_VERIFY_WITH_TIMEOUT((data += s.readAll(), data.count("HTTP/1.1 200") == 2), 3000);
        QVERIFY2(data.indexOf("\"slow\"") < data.indexOf("\"fast\""), data.constData());
    }

    void identityAndAccess_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("expect");
        const QByteArray dev = "x-device-id: 6F1C1A52-8A4E-4C55-9E39-0D3C2B7F6A10\r\n";
        QTest::newRow("device owner, id in lower case")
            << "GET /owner HTTP/1.1\r\n" + dev + "\r\n"
            << QByteArray("\"device:6f1c1a52-8a4e-4c55-9e39-0d3c2b7f6a10\"");
        QTest::newRow("user owner") << "GET /owner HTTP/1.1\r\n" + dev +
                                           "x-user-id: 5\r\nAuthorization: Bearer user-token\r\n\r\n"
                                    << QByteArray("\"user:5\"");
        QTest::newRow("user id the token does not back")
            << "GET /owner HTTP/1.1\r\n" + dev + "x-user-id: 6\r\nAuthorization: Bearer user-token\r\n\r\n"
            << QByteArray("\"device:");
        QTest::newRow("guest on user route")
            << "POST /echo HTTP/1.1\r\n" + dev + "Content-Length: 2\r\n\r\n{}" << QByteArray("HTTP/1.1 403");
        QTest::newRow("json body")
            << "POST /echo HTTP/1.1\r\n" + dev +
                   "x-user-id: 5\r\nAuthorization: bearer user-token\r\nContent-Length: 7\r\n\r\n[1,\"a\"]"
            << QByteArray("{\"body\":[1,\"a\"],\"owner\":\"5\"}");
        QTest::newRow("route body limit")
            << "POST /echo HTTP/1.1\r\n" + dev +
                   "x-user-id: 5\r\nAuthorization: Bearer user-token\r\nContent-Length: 65\r\n\r\n" +
                   QByteArray(65, ' ')
            << QByteArray("HTTP/1.1 413");
        QTest::newRow("handler failure")
            << QByteArray("GET /throws HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 500");
    }
    void identityAndAccess() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, expect);
        const QByteArray answer = exchange(request);
        QVERIFY2(answer.contains(expect), QByteArray(answer + " / expected " + expect).constData());
    }

    void webSocketEndpoints() {
        QWebSocket client;
        QSignalSpy messages(&client, &QWebSocket::textMessageReceived);
        client.open(QUrl(QString("ws://127.0.0.1:%1/api/ws/trading/000/abc/websocket").arg(port)));
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::ConnectedState, 3000);
        client.sendTextMessage("hi");
        QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, 3000);
        QCOMPARE(messages.first().first().toString(), QString("echo:hi"));

        QWebSocket stranger;
        QSignalSpy failed(&stranger, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error));
        stranger.open(QUrl(QString("ws://127.0.0.1:%1/api/ws/other").arg(port)));
        QTRY_VERIFY_WITH_TIMEOUT(failed.size() >= 1, 3000);
        QVERIFY(stranger.state() != QAbstractSocket::ConnectedState);
    }
};

QTEST_GUILESS_MAIN(HttpServerTest)
#include "HttpServerTest.moc"
