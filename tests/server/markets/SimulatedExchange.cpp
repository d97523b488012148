/*
 * Runs the simulator as a child process and talks to it over blocking HTTP. start() has to succeed
 * first, because every address is built from the port the process reports. All traffic goes
 * through request(): getRaw() hands back its bytes untouched for exact comparison, while control()
 * parses them as JSON. Counters and faults are the same kind of rule in the simulator, so the
 * counting calls are thin layers over the fault calls.
 */
#include "tests/server/markets/SimulatedExchange.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTimer>

namespace kxtest {

namespace {
// The starting budget of a counter. It must fit an int and exceed any traffic a test produces,
// since a used-up rule can no longer be read.
constexpr int kCounterSize = 100'000'000;
} // namespace

bool SimulatedExchange::start(const QStringList& extraArgs) {
    // Port 0 lets the system pick a free port, so parallel runs do not collide. The fixed clock
    // start and seed keep the data repeatable.
    const QStringList args = QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                         QStringLiteral("--clock"),  QStringLiteral("virtual"),
                                         QStringLiteral("--start"),  kSimStart,
                                         QStringLiteral("--seed"),   QStringLiteral("7")} +
                             extraArgs;
    if (!m_process.start(simulatorBinary(), args)) {
        m_error = m_process.lastError();
        return false;
    }
    return true;
}

QString SimulatedExchange::restBase() const {
    return m_process.baseUrl().toString() + QStringLiteral("/v1");
}

QString SimulatedExchange::wsBase() const {
    return QStringLiteral("ws://127.0.0.1:%1/websocket/v1").arg(m_process.port());
}

QStringList SimulatedExchange::serverArgs() const {
    return {QStringLiteral("--exchange-rest"), restBase(), QStringLiteral("--exchange-ws"), wsBase()};
}

QByteArray SimulatedExchange::request(const QByteArray& method, const QString& path, const QByteArray& body,
                                      int* status) {
    QNetworkRequest req(QUrl(m_process.baseUrl().toString() + path));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply* reply = m_nam.sendCustomRequest(req, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Ends the wait after 30 s without an answer; the status then reads as 0. The loop is the
    // timer's context, so a timer still pending dies with it on return.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    if (status) *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray out = reply->readAll();
    reply->deleteLater();
    return out;
}

// An empty object is sent as no body at all. An answer that is not JSON becomes a null value,
// which callers can chain through to defaults.
QJsonValue SimulatedExchange::control(const QByteArray& method, const QString& path, const QJsonObject& body,
                                      int* status) {
    const QByteArray raw =
        request(method, path,
                body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact), status);
    const QJsonDocument doc = QJsonDocument::fromJson(raw);
    return doc.isObject() ? QJsonValue(doc.object()) : doc.isArray() ? QJsonValue(doc.array()) : QJsonValue();
}

QByteArray SimulatedExchange::getRaw(const QString& pathAndQuery, int* status) {
    return request("GET", pathAndQuery, {}, status);
}

int SimulatedExchange::startCounting(const QString& pathPattern) {
    return addFault(QJsonObject{{QStringLiteral("path"), pathPattern},
                                {QStringLiteral("delayMs"), 1},
                                {QStringLiteral("count"), kCounterSize}});
}

int SimulatedExchange::remaining(int id) {
    const QJsonArray faults =
        control("GET", QStringLiteral("/_sim/faults")).toObject().value("faults").toArray();
    for (const QJsonValue& f : faults)
        if (f.toObject().value(QStringLiteral("id")).toInt() == id)
            return f.toObject().value(QStringLiteral("remaining")).toInt();
    return -1;
}

int SimulatedExchange::counted(int id) {
    const int left = remaining(id);
    // With 99,999,996 left, 4 requests have come. A missing rule stays -1 instead of turning into
    // a huge count.
    return left < 0 ? -1 : kCounterSize - left;
}

void SimulatedExchange::stopCounting(int id) {
    control("DELETE", QStringLiteral("/_sim/faults/%1").arg(id));
}

// Answers 0 when the reply carries no id.
int SimulatedExchange::addFault(const QJsonObject& rule) {
    return control("POST", QStringLiteral("/_sim/faults"), rule)
        .toObject()
        .value(QStringLiteral("id"))
        .toInt();
}

// Addresses the whole rule list, so running counters go too.
void SimulatedExchange::clearFaults() {
    control("DELETE", QStringLiteral("/_sim/faults"));
}

} // namespace kxtest
