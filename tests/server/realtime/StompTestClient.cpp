#include "tests/server/realtime/StompTestClient.h"

#include "core/protocol/SockJsFraming.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

namespace kxtest {

StompTestClient::StompTestClient(const QUrl& base, bool sockJs, QObject* parent)
    : QObject(parent)
    , m_base(base)
    , m_sockJs(sockJs) {
    QObject::connect(&m_socket, &QWebSocket::textMessageReceived, this, &StompTestClient::onText);
    QObject::connect(&m_socket, &QWebSocket::binaryMessageReceived, this,
                     [this](const QByteArray& b) { onText(QString::fromUtf8(b)); });
    QObject::connect(&m_socket, &QWebSocket::disconnected, this, [this] { closed = true; });
}

bool StompTestClient::open(int timeoutMs) {
    QUrl url = m_base;
    url.setScheme(QStringLiteral("ws"));
    const QString session = QString::number(QRandomGenerator::global()->generate(), 36);
    url.setPath(m_sockJs ? QStringLiteral("/api/ws/trading/%1/%2/websocket").arg(123).arg(session)
                         : QStringLiteral("/api/ws/trading/websocket"));
    QSignalSpy connected(&m_socket, &QWebSocket::connected);
    m_socket.open(url);
    if (!connected.wait(timeoutMs)) return false;
    if (m_sockJs) return QTest::qWaitFor([this] { return sawOpenFrame; }, timeoutMs);
    return true;
}

void StompTestClient::sendRaw(const QByteArray& stompBytes) {
    const QByteArray message = m_sockJs ? kx::sockjs::clientMessage(stompBytes) : stompBytes;
    m_socket.sendTextMessage(QString::fromUtf8(message));
}

std::optional<kx::stomp::Frame> StompTestClient::connect(const QList<kx::stomp::Header>& headers,
                                                         int timeoutMs) {
    kx::stomp::Frame f("CONNECT");
    f.add("accept-version", "1.2").add("host", "localhost").add("heart-beat", "10000,10000");
    for (const auto& h : headers)
        f.add(h.first, h.second);
    const qsizetype from = frames.size();
    send(f);
    const auto reply =
        waitFor([](const kx::stomp::Frame& r) { return r.command == "CONNECTED" || r.command == "ERROR"; },
                timeoutMs, from);
    if (!reply || reply->command != "CONNECTED") return std::nullopt;
    return reply;
}

void StompTestClient::subscribe(const QByteArray& id, const QString& destination, const QByteArray& receipt) {
    kx::stomp::Frame f("SUBSCRIBE");
    f.add("id", id).add("destination", destination.toUtf8());
    if (!receipt.isEmpty()) f.add("receipt", receipt);
    send(f);
}

std::optional<kx::stomp::Frame>
StompTestClient::waitFor(const std::function<bool(const kx::stomp::Frame&)>& match, int timeoutMs,
                         qsizetype from) {
    std::optional<kx::stomp::Frame> found;
    (void)QTest::qWaitFor(
        [&] {
            for (qsizetype i = from; i < frames.size(); ++i) {
                if (match(frames[i])) {
                    found = frames[i];
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

std::optional<kx::stomp::Frame> StompTestClient::waitCommand(const QByteArray& command, int timeoutMs,
                                                             qsizetype from) {
    return waitFor([&command](const kx::stomp::Frame& f) { return f.command == command; }, timeoutMs, from);
}

bool StompTestClient::waitClosed(int timeoutMs) {
    return QTest::qWaitFor([this] { return closed; }, timeoutMs);
}

void StompTestClient::onText(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    if (!m_sockJs) return feed(bytes);
    const auto frame = kx::sockjs::decodeServerFrame(bytes);
    if (!frame) {
        qWarning("malformed SockJS frame from the server: %s", bytes.left(80).constData());
        return;
    }
    switch (frame->type) {
    case kx::sockjs::ServerFrame::Type::Open:
        sawOpenFrame = true;
        break;
    case kx::sockjs::ServerFrame::Type::Heartbeat:
        ++sockJsHeartbeats;
        break;
    case kx::sockjs::ServerFrame::Type::Close:
        sockJsCloseCode = frame->closeCode;
        break;
    case kx::sockjs::ServerFrame::Type::Messages:
        for (const QByteArray& m : frame->messages)
            feed(m);
        break;
    }
}

void StompTestClient::feed(const QByteArray& bytes) {
    m_parser.feed(bytes);
    kx::stomp::Frame f;
    for (;;) {
        const auto s = m_parser.next(f);
        if (s == kx::stomp::Parser::Status::NeedMore) return;
        if (s == kx::stomp::Parser::Status::Error) {
            qWarning("server sent a malformed STOMP stream: %s", qPrintable(m_parser.error()));
            return;
        }
        if (s == kx::stomp::Parser::Status::Heartbeat)
            ++heartbeats;
        else
            frames.append(f);
    }
}

} // namespace kxtest
