#include "tests/exchange-sim/SimHarness.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTimer>

namespace simtest {

QByteArray Reply::header(const QByteArray& name) const {
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    return {};
}

QJsonArray Reply::array() const {
    return QJsonDocument::fromJson(body).array();
}
QJsonObject Reply::object() const {
    return QJsonDocument::fromJson(body).object();
}

bool Sim::start(const QStringList& args) {
    QStringList all = {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")};
    auto has = [&](const char* name) { return args.contains(QString::fromLatin1(name)); };
    if (!has("--clock")) all << QStringLiteral("--clock") << QStringLiteral("virtual");
    if (!has("--start") && !args.contains(QStringLiteral("real"))) all << QStringLiteral("--start") << kStart;
    if (!has("--seed")) all << QStringLiteral("--seed") << QStringLiteral("7");
    if (!has("--rate-limit")) all << QStringLiteral("--rate-limit") << QStringLiteral("off");
    return m_process.start(kxtest::simulatorBinary(), all + args);
}

QUrl Sim::wsUrl() const {
    QUrl u = base();
    u.setScheme(QStringLiteral("ws"));
    u.setPath(QStringLiteral("/websocket/v1"));
    return u;
}

Reply Sim::run(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body) {
    QNetworkRequest req(base().resolved(QUrl(pathAndQuery)));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply* r = m_nam.sendCustomRequest(req, method, body);
    QEventLoop loop;
    QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    Reply out;
    out.status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.reason = r->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    out.body = r->readAll();
    out.headers = r->rawHeaderPairs();
    out.networkError = out.status == 0;
    r->deleteLater();
    return out;
}

Reply Sim::get(const QString& pathAndQuery) {
    return run("GET", pathAndQuery, {});
}
Reply Sim::post(const QString& path, const QJsonObject& body) {
    return run("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact));
}
Reply Sim::del(const QString& path) {
    return run("DELETE", path, {});
}

void Sim::advance(qint64 ms) {
    post(QStringLiteral("/_sim/clock/advance"), {{QStringLiteral("ms"), ms}});
}

Probe::Probe(QObject* parent)
    : QObject(parent) {
    connect(&m_socket, &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray& m) { binary.append(m); });
    connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString& m) { text.append(m); });
}

bool Probe::open(const QUrl& url, int timeoutMs) {
    QEventLoop loop;
    connect(&m_socket, &QWebSocket::connected, &loop, &QEventLoop::quit);
    connect(&m_socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    m_socket.open(url);
    loop.exec();
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

bool Probe::waitFor(int n, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (binary.size() + text.size() < n && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return binary.size() + text.size() >= n;
}

void Probe::settle(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void Probe::clear() {
    binary.clear();
    text.clear();
}

QList<QJsonObject> Probe::objects() const {
    QList<QJsonObject> out;
    for (const QByteArray& b : binary)
        out.append(QJsonDocument::fromJson(b).object());
    return out;
}

} // namespace simtest
