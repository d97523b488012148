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
    , m_pacer(m_options.requestsPerSecond, m_options.windowMs)
    , m_network(new QNetworkAccessManager(this)) {
    while (m_options.restBase.endsWith(QLatin1Char('/')))
        m_options.restBase.chop(1);
}

ExchangeClient::~ExchangeClient() = default;

void ExchangeClient::get(const QString& path, const QUrlQuery& query, QObject* context,
                         std::function<void(const ExchangeAnswer&)> done) {
    auto call = std::make_shared<Call>();
    call->path = path;
    call->query = query;
    call->group = RequestPacer::groupOf(path);
    call->context = context;
    call->done = std::move(done);
    enqueue(std::move(call));
}

void ExchangeClient::enqueue(std::shared_ptr<Call> call, bool first) {
    const QByteArray group = call->group;
    m_pacer.enqueue(
        group, [this, call] { send(call); }, [call] { return !call->context.isNull(); }, first);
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
        ExchangeAnswer answer;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            answer.status = status.toInt();
            answer.body = reply->readAll();
        }
        m_pacer.answered(call->group, answer.status, reply->rawHeader("Remaining-Req"),
                         reply->rawHeader("Retry-After"));
        finish(call, std::move(answer));
    });
}

void ExchangeClient::finish(std::shared_ptr<Call> call, ExchangeAnswer answer) {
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
