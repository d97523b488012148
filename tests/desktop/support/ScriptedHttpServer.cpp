#include "tests/desktop/support/ScriptedHttpServer.h"

#include <QTcpSocket>

namespace kxtest {

ScriptedHttpServer::ScriptedHttpServer(QObject* parent)
    : QObject(parent) {
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedHttpServer::onConnection);
}

bool ScriptedHttpServer::start() {
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl ScriptedHttpServer::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

void ScriptedHttpServer::onConnection() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) return;
            RecordedRequest req;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            req.method = first.value(0);
            req.target = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    req.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
            }
            const qsizetype length = req.headers.value("content-length").toLongLong();
            if (buffer->size() < end + 4 + length) return;
            req.body = buffer->mid(end + 4, length);
            buffer->clear();
            m_requests.append(req);

            const QByteArray path = req.target.split('?').value(0);
            std::optional<ScriptedAnswer> computed;
            if (m_responder) computed = m_responder(req);
            const ScriptedAnswer answer = computed ? *computed : m_answers.value(path, m_default);
            if (answer.hang) return;
            QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + " Scripted\r\n";
            if (!answer.body.isEmpty()) out += "Content-Type: " + answer.contentType + "\r\n";
            out +=
                "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
            out += answer.body;
            socket->write(out);
            socket->disconnectFromHost();
        });
    }
}

} // namespace kxtest
