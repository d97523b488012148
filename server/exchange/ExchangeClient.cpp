#include "server/exchange/ExchangeClient.h"

#include "core/util/Log.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

namespace kx::server {

namespace {

constexpr const char* kModule = "exchange";

// "group=candles; min=600; sec=7" -> 7; -1 when absent or unreadable.
int remainingThisSecond(const QByteArray& header) {
    for (const QByteArray& part : header.split(';')) {
        const QByteArray p = part.trimmed();
        if (p.startsWith("sec=")) {
            bool ok = false;
            const int v = p.mid(4).toInt(&ok);
            return ok ? v : -1;
        }
    }
    return -1;
}

std::optional<qint64> retryAfterMs(const QByteArray& header) {
    bool ok = false;
    const qint64 seconds = header.trimmed().toLongLong(&ok);
    if (!ok || seconds < 0) return std::nullopt;
    return std::min<qint64>(seconds, 600) * 1000;
}

} // namespace

struct ExchangeClient::Call {
    QString path;
    QUrlQuery query;
    QByteArray group;
    QPointer<QObject> context;
    std::function<void(const ExchangeAnswer&)> done;
    int attempts = 0;
};

ExchangeClient::ExchangeClient(ExchangeClientOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_limiter(m_options.requestsPerSecond, m_options.windowMs)
    , m_network(new QNetworkAccessManager(this)) {
    m_steady.start();
    while (m_options.restBase.endsWith(QLatin1Char('/')))
        m_options.restBase.chop(1);
}

ExchangeClient::~ExchangeClient() = default;

QByteArray ExchangeClient::groupOf(const QString& path) {
    if (path.startsWith(u"/candles/")) return "candles";
    if (path.startsWith(u"/ticker")) return "ticker";
    if (path.startsWith(u"/market/")) return "market";
    if (path.startsWith(u"/trades/")) return "trades";
    if (path.startsWith(u"/orderbook")) return "orderbook";
    return "default";
}

void ExchangeClient::get(const QString& path, const QUrlQuery& query, QObject* context,
                         std::function<void(const ExchangeAnswer&)> done) {
    auto call = std::make_shared<Call>();
    call->path = path;
    call->query = query;
    call->group = groupOf(path);
    call->context = context;
    call->done = std::move(done);
    enqueue(std::move(call));
}

void ExchangeClient::enqueue(std::shared_ptr<Call> call, bool first) {
    const QByteArray group = call->group;
    Queue& q = m_queues[group];
    if (first)
        q.waiting.push_front(std::move(call));
    else
        q.waiting.push_back(std::move(call));
    pump(group);
}

void ExchangeClient::pump(const QByteArray& group) {
    Queue& q = m_queues[group];
    while (!q.waiting.empty()) {
        if (!q.waiting.front()->context) { // nobody waits for it any more
            q.waiting.pop_front();
            continue;
        }
        qint64 retryIn = 0;
        if (!m_limiter.tryStart(group, nowMs(), &retryIn)) {
            // An answer pumps again by itself; otherwise come back when a place frees.
            if (retryIn != RequestRateLimiter::kAfterAnAnswer && !q.timerArmed) {
                q.timerArmed = true;
                QTimer::singleShot(int(std::max<qint64>(1, retryIn)), this, [this, group] {
                    m_queues[group].timerArmed = false;
                    pump(group);
                });
            }
            return;
        }
        auto call = std::move(q.waiting.front());
        q.waiting.pop_front();
        send(std::move(call));
    }
}

void ExchangeClient::send(std::shared_ptr<Call> call) {
    ++call->attempts;
    ++m_sent;
    QUrl url(m_options.restBase + call->path);
    url.setQuery(call->query);
    QNetworkRequest req(url);
    req.setRawHeader("Accept", "application/json");
    req.setTransferTimeout(m_options.transferTimeoutMs);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = m_network->get(req);
    connect(reply, &QNetworkReply::finished, this, [this, reply, call] {
        reply->deleteLater();
        m_limiter.finished(call->group, nowMs());
        ExchangeAnswer answer;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            answer.status = status.toInt();
            answer.body = reply->readAll();
        }
        const int remaining = remainingThisSecond(reply->rawHeader("Remaining-Req"));
        if (remaining >= 0) m_limiter.remainingReported(call->group, remaining, nowMs());
        finish(call, std::move(answer), retryAfterMs(reply->rawHeader("Retry-After")));
        pump(call->group);
    });
}

void ExchangeClient::finish(std::shared_ptr<Call> call, ExchangeAnswer answer,
                            std::optional<qint64> retryAfter) {
    const bool refused = answer.status == 429 || answer.status == 418;
    if (refused)
        m_limiter.refused(call->group, nowMs(), retryAfter);
    else if (answer.ok())
        m_limiter.succeeded(call->group);

    const bool failed = answer.status == 0 || answer.status >= 500;
    const bool retry = call->context && call->attempts < m_options.maxAttempts &&
                       (answer.status == 429 || (failed && call->attempts < 2));
    if (!answer.ok())
        logWarn(kModule, QStringLiteral("GET %1 -> %2%3")
                             .arg(call->path)
                             .arg(answer.status)
                             .arg(retry ? QStringLiteral(", trying again") : QString()));
    if (retry) {
        if (!failed) return enqueue(std::move(call), true);
        QTimer::singleShot(300, this, [this, call] { enqueue(call, true); });
        return;
    }
    if (call->context && call->done) call->done(answer);
}

} // namespace kx::server
