#pragma once
// GET requests to the exchange's public REST interface, paced by one RequestPacer for the
// whole process: requests of a rate-limit group wait in line, first come first served,
// until the limiter lets them go. A refusal (429) pauses the group and the request is tried
// again at the front of the line; a failure without an answer or a 5xx is tried once more.
// Other answers, successful or not, are handed back as they came.
//
// Server thread only. Callbacks run on that thread while `context` lives.

#include "core/market/RequestPacer.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrlQuery>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace kx::server {

struct ExchangeAnswer {
    int status = 0; // HTTP status; 0 when no answer came (refused connection, time-out)
    QByteArray body;
    bool ok() const { return status >= 200 && status < 300; }
};

struct ExchangeClientOptions {
    QString restBase;          // "https://api.upbit.com/v1", no trailing "/"
    int requestsPerSecond = 8; // per group; the exchange allows about 10
    int windowMs = 1000;
    int transferTimeoutMs = 10000;
    int maxAttempts = 4; // per request, refusals and failures together
};

class ExchangeClient : public QObject {
    Q_OBJECT
public:
    explicit ExchangeClient(ExchangeClientOptions options, QObject* parent = nullptr);
    ~ExchangeClient() override;

    // GET restBase + path ("/candles/days") with the query. `done` gets the last answer.
    void get(const QString& path, const QUrlQuery& query, QObject* context,
             std::function<void(const ExchangeAnswer&)> done);

    // Requests sent to the exchange so far (every attempt counts).
    quint64 requestsSent() const { return m_sent; }
    const ExchangeClientOptions& options() const { return m_options; }

private:
    struct Call;
    void enqueue(std::shared_ptr<Call> call, bool first = false);
    void send(std::shared_ptr<Call> call);
    void finish(std::shared_ptr<Call> call, ExchangeAnswer answer);

    ExchangeClientOptions m_options;
    RequestPacer m_pacer;
    QNetworkAccessManager* m_network;
    quint64 m_sent = 0;
};

} // namespace kx::server
