#pragma once
// The server's one way to read the exchange: a shared cache in front of ExchangeClient.
// Identical requests (same path and query, in any parameter order) are answered from one
// upstream request: a fresh stored answer is served at once, a request under way is joined,
// and only otherwise is the exchange asked. Together with the client's rate limiter this
// keeps the whole server within the exchange's limits however many clients ask.
//
// Only successful JSON answers are stored. When the exchange fails, an earlier success no
// older than the policy's stale limit is served instead (marked stale). The store holds
// at most `maxEntries` answers; expired ones go first, then the oldest.
//
// Server thread only. Callbacks run on that thread while `context` lives; an answer that
// is ready is still delivered from the event loop, never inside fetch().

#include "core/util/Clock.h"
#include "server/exchange/ExchangeClient.h"

#include <QHash>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QUrlQuery>
#include <functional>
#include <memory>
#include <vector>

namespace kx::server {

struct RelayPolicy {
    qint64 freshMs = 1000;   // a stored answer younger than this is served without asking
    qint64 staleMs = 60'000; // when the exchange fails, a success this young is served
};

struct RelayAnswer {
    int status = 0;         // the exchange's status (200 for stored answers); 0: no answer
    QByteArray body;        // as the exchange sent it
    QJsonDocument json;     // parsed body of a success
    bool fromStore = false; // served from the store (fresh or stale)
    bool stale = false;     // served from the store because the exchange failed
    bool ok() const { return status >= 200 && status < 300 && !json.isNull(); }
};

struct ExchangeRelayOptions {
    ExchangeClientOptions client;
    int maxEntries = 4096;
};

class ExchangeRelay : public QObject {
    Q_OBJECT
public:
    ExchangeRelay(ExchangeRelayOptions options, const Clock& clock, QObject* parent = nullptr);
    ~ExchangeRelay() override;

    void fetch(const QString& path, const QUrlQuery& query, RelayPolicy policy, QObject* context,
               std::function<void(const RelayAnswer&)> done);

    struct Stats {
        quint64 requests = 0; // fetch() calls
        quint64 fresh = 0;    // answered from the store without asking
        quint64 joined = 0;   // joined a request under way
        quint64 upstream = 0; // upstream requests started (each may take several attempts)
    };
    Stats stats() const { return m_stats; }
    ExchangeClient& client() { return *m_client; }

    // "path?a=1&b=2" with the parameters sorted, the key identical requests share.
    static QString keyOf(const QString& path, const QUrlQuery& query);

private:
    struct Waiter {
        QPointer<QObject> context;
        std::function<void(const RelayAnswer&)> done;
    };
    struct Pending {
        std::vector<Waiter> waiters;
        qint64 staleMs = 0;
    };
    struct Stored {
        QByteArray body;
        QJsonDocument json;
        qint64 storedAtMs = 0;
        qint64 keepMs = 0; // the longest fresh or stale limit it was asked with
    };

    void complete(const QString& key, const ExchangeAnswer& answer);
    void store(const QString& key, Stored entry);
    static void deliver(const Waiter& w, const RelayAnswer& answer);

    const Clock& m_clock;
    ExchangeClient* m_client;
    int m_maxEntries;
    QHash<QString, std::shared_ptr<Pending>> m_pending;
    QHash<QString, Stored> m_store;
    Stats m_stats;
};

} // namespace kx::server
