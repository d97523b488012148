#include "desktop/backend/PaperRequests.h"

#include "desktop/backend/CatalogueSupport.h"

namespace kx {

using namespace catalogue;

namespace {

void addText(QueryItems& items, const char* key, const QString& value) {
    if (!value.isEmpty()) items.append({QString::fromLatin1(key), value});
}

void addNumber(QueryItems& items, const char* key, std::optional<int> value) {
    if (value) items.append({QString::fromLatin1(key), QString::number(*value)});
}

void addRange(QueryItems& items, const QString& from, const QString& to, std::optional<int> page,
              std::optional<int> size) {
    addText(items, "from", from);
    addText(items, "to", to);
    addNumber(items, "page", page);
    addNumber(items, "size", size);
}

} // namespace

PaperRequests::PaperRequests(WindowContext& ctx)
    : QObject(&ctx)
    , m_client(ctx.service<BackendClient>()) {}

template <typename R>
void PaperRequests::page(const QString& path, QObject* context, std::function<void(PaperPage<R>)> done) {
    m_client.request(path, BackendRequest::get(), context, [done = std::move(done)](BackendValue v) {
        if (!done) return;
        if (v && v->isObject()) return done(PaperPage<R>(v->toObject()));
        done(PaperPage<R>::empty());
    });
}

void PaperRequests::summary(const QMap<QString, double>& markPrices, QObject* context,
                            std::function<void(std::optional<PaperSummaryDto>)> done) {
    QObject* ctx = context ? context : this;
    if (!m_client.hasRegisteredUser())
        return answerLater(ctx, std::move(done), std::optional<PaperSummaryDto>());
    BackendRequest req = BackendRequest::get();
    if (!markPrices.isEmpty()) {
        QJsonObject prices;
        for (auto it = markPrices.begin(); it != markPrices.end(); ++it)
            prices.insert(it.key(), it.value());
        req = json("POST", prices);
    }
    quietRecord<PaperSummaryDto>(m_client, QStringLiteral("/paper/summary"), std::move(req), ctx,
                                 std::move(done));
}

void PaperRequests::trades(QObject* context, std::function<void(QList<PaperTradeDto>)> done) {
    quietList<PaperTradeDto>(m_client, QStringLiteral("/paper/trades"), BackendRequest::get(), context,
                             std::move(done));
}

void PaperRequests::tradesPage(const PaperTradeQuery& query, QObject* context,
                               std::function<void(PaperPage<PaperTradeDto>)> done) {
    QueryItems items;
    addText(items, "symbol", query.symbol);
    addText(items, "side", query.side);
    addText(items, "source", query.source);
    addRange(items, query.from, query.to, query.page, query.size);
    page<PaperTradeDto>(withQuery(QStringLiteral("/paper/trades"), items), context, std::move(done));
}

void PaperRequests::deleteTrades(const QList<qint64>& ids, QObject* context,
                                 std::function<void(qint64)> done) {
    QObject* ctx = context ? context : this;
    if (ids.isEmpty()) return answerLater(ctx, std::move(done), qint64(0));
    QJsonArray list;
    for (qint64 id : ids)
        list.append(id);
    m_client.request(QStringLiteral("/paper/trades/batch"),
                     json("DELETE", QJsonObject{{QStringLiteral("ids"), list}}), ctx,
                     [done = std::move(done)](BackendValue v) {
                         if (done) done(deletedCount(v, 0));
                     });
}

void PaperRequests::allocations(QObject* context, std::function<void(QList<PaperAllocationDto>)> done) {
    quietList<PaperAllocationDto>(m_client, QStringLiteral("/paper/allocations"), BackendRequest::get(),
                                  context, std::move(done));
}

void PaperRequests::saveAllocations(const QList<PaperAllocationDto>& items, QObject* context,
                                    std::function<void(QList<PaperAllocationDto>)> done) {
    quietList<PaperAllocationDto>(m_client, QStringLiteral("/paper/allocations/bulk"),
                                  json("PUT", QJsonObject{{QStringLiteral("items"), recordsToJson(items)}}),
                                  context, std::move(done));
}

void PaperRequests::patchAllocation(const QString& symbol, const QJsonObject& changes, QObject* context,
                                    std::function<void(std::optional<PaperAllocationDto>)> done) {
    static const char* const editable[] = {"maxInvestKrw", "budgetPct",    "strategyId",    "isActive",
                                           "pinned",       "sortOrder",    "koreanName",    "buyStage1Krw",
                                           "buyStage2Krw", "buyStage3Krw", "sellStage1Krw", "sellStage2Krw",
                                           "sellStage3Krw"};
    QJsonObject body;
    for (const char* key : editable) {
        const QString k = QString::fromLatin1(key);
        if (changes.contains(k)) body.insert(k, changes.value(k));
    }
    quietRecord<PaperAllocationDto>(m_client, QStringLiteral("/paper/allocations/") + segment(symbol),
                                    json("PATCH", body), context, std::move(done));
}

void PaperRequests::ledger(const PaperRangeQuery& query, QObject* context,
                           std::function<void(PaperPage<PaperLedgerEntryDto>)> done) {
    QueryItems items;
    addRange(items, query.from, query.to, query.page, query.size);
    page<PaperLedgerEntryDto>(withQuery(QStringLiteral("/paper/ledger"), items), context, std::move(done));
}

void PaperRequests::dailySnapshots(const QString& from, const QString& to, QObject* context,
                                   std::function<void(QList<PaperDailySnapshotDto>)> done) {
    QueryItems items;
    addRange(items, from, to, {}, {});
    quietList<PaperDailySnapshotDto>(m_client, withQuery(QStringLiteral("/paper/snapshots/daily"), items),
                                     BackendRequest::get(), context, std::move(done));
}

void PaperRequests::orders(QObject* context, std::function<void(QList<PaperOrderDto>)> done) {
    quietList<PaperOrderDto>(m_client, QStringLiteral("/paper/orders"), BackendRequest::get(), context,
                             std::move(done));
}

void PaperRequests::placeOrder(const QJsonObject& order, QObject* context,
                               std::function<void(std::optional<JsonRecord>)> done) {
    quietRecord<JsonRecord>(m_client, QStringLiteral("/paper/orders"), json("POST", order), context,
                            std::move(done));
}

void PaperRequests::cancelOrder(qint64 orderId, QObject* context,
                                std::function<void(std::optional<PaperOrderDto>)> done) {
    quietRecord<PaperOrderDto>(m_client, QStringLiteral("/paper/orders/%1/cancel").arg(orderId),
                               method("POST"), context, std::move(done));
}

void PaperRequests::reset(QObject* context, std::function<void(std::optional<PaperSummaryDto>)> done) {
    quietRecord<PaperSummaryDto>(m_client, QStringLiteral("/paper/reset"), method("POST"), context,
                                 std::move(done));
}

} // namespace kx
