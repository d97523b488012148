#pragma once
// The ticker requests of UpbitApi: shared by key, short-lived cache, one retry after a
// 429, and the stale merge. Private to desktop/market; see UpbitApi.h for the rules.

#include "desktop/market/MarketTypes.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <vector>

namespace kx {

class UpbitApi;

class TickerThrottle : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kListFreshMs = 12 * 1000;
    static constexpr qint64 kAllFreshMs = 15 * 1000;
    static constexpr qint64 kStaleMs = 3 * kAllFreshMs;
    static inline const QString kAllKey = QStringLiteral("__all__");

    explicit TickerThrottle(UpbitApi& api);
    ~TickerThrottle() override;

    void fetch(const QStringList& markets, QObject* context, TickerCallback done);

private:
    struct Waiter {
        QPointer<QObject> context;
        TickerCallback done;
    };
    struct Request {
        QString key;
        QStringList codes; // sorted; empty for all markets
        std::vector<Waiter> waiters;
        bool retriedAfter429 = false;
        bool askedAgain = false;
    };
    struct Stored {
        QList<UpbitTickerRaw> tickers;
        qint64 storedAtMs = 0;
    };

    void send(std::shared_ptr<Request> r);
    void finish(const std::shared_ptr<Request>& r, const QList<UpbitTickerRaw>& tickers);
    QList<UpbitTickerRaw> staleMerge(const QStringList& codes) const;

    UpbitApi& m_api;
    QHash<QString, Stored> m_stored;
    QStringList m_firstStored; // keys in the order they were first stored
    QHash<QString, std::shared_ptr<Request>> m_pending;
};

} // namespace kx
