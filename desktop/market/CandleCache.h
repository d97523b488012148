/*
 * Keeps two maps under the same text key, one of finished results and one of requests under way.
 * fetch bypasses both; fetchShared looks at them in that order, and complete() moves a key from
 * the second to the first.
 */
#pragma once
// The exchange candle requests of UpbitApi: paging, and the shared process-wide cache with
// requests under way joined by key. Private to desktop/market; see UpbitApi.h for the rules.

#include "desktop/market/MarketTypes.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>
#include <vector>

namespace kx {

class UpbitApi;

class CandleCache : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kCurrentKeepMs = 30 * 1000;
    static constexpr qint64 kHistoryKeepMs = 5 * 60 * 1000;

    explicit CandleCache(UpbitApi& api);
    ~CandleCache() override;

    void fetch(const QString& market, const QString& timeframe, int count,
               const std::optional<QString>& before, QObject* context, CandleCallback done);
    void fetchShared(const QString& market, const QString& timeframe, int count,
                     const std::optional<QString>& before, bool invalidate, QObject* context,
                     CandleCallback done);
    void invalidateMarket(const QString& market);

private:
    struct Pager;
    // The pointer turns null when the caller is destroyed, and its callback is then skipped.
    struct Waiter {
        QPointer<QObject> context;
        CandleCallback done;
    };
    // complete() compares the address of this object to tell whether a request is still the
    // registered one.
    struct Pending {
        std::vector<Waiter> waiters;
    };
    // Each entry carries its own lifetime because current and history results share one map.
    struct Stored {
        BarList bars;
        qint64 storedAtMs = 0;
        qint64 keepMs = 0;
    };

    void nextPage(std::shared_ptr<Pager> pager, bool afterRefusal = false);
    void finishPages(std::shared_ptr<Pager> pager);
    void complete(const QString& key, const std::shared_ptr<Pending>& pending, qint64 keepMs,
                  const CandleResult& result);
    void dropExpired(qint64 now);

    UpbitApi& m_api;
    QHash<QString, Stored> m_stored;
    QHash<QString, std::shared_ptr<Pending>> m_pending;
};

} // namespace kx
