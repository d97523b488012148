#pragma once
// The paper-trading account (per window; ctx.service<kx::PaperRequests>()). Quiet form
// throughout: lists answer empty, paged lists an empty page (page 0, size 50), and the
// summary answers nothing, without a request, for a guest.

#include "desktop/backend/BackendClient.h"
#include "desktop/backend/JsonRecord.h"

#include <QMap>
#include <QObject>
#include <functional>

namespace kx {

class PaperPositionDto : public JsonRecord {
public:
    using JsonRecord::JsonRecord;
    QString symbol() const { return text(u"symbol"); }
    std::optional<QString> koreanName() const { return optionalText(u"koreanName"); }
    double quantity() const { return number(u"quantity"); }
    double avgPrice() const { return number(u"avgPrice"); }
    std::optional<double> markPrice() const { return optionalNumber(u"markPrice"); }
    std::optional<double> evalAmount() const { return optionalNumber(u"evalAmount"); }
    std::optional<double> profitLoss() const { return optionalNumber(u"profitLoss"); }
    std::optional<double> profitLossPct() const { return optionalNumber(u"profitLossPct"); }
};

class PaperAllocationDto : public JsonRecord {
public:
    using JsonRecord::JsonRecord;
    std::optional<qint64> id() const { return optionalInteger(u"id"); }
    QString symbol() const { return text(u"symbol"); }
    QString koreanName() const { return text(u"koreanName"); }
    double maxInvestKrw() const { return number(u"maxInvestKrw"); }
    double budgetPct() const { return number(u"budgetPct"); }
    std::optional<qint64> strategyId() const { return optionalInteger(u"strategyId"); }
    bool isActive() const { return flag(u"isActive"); }
    bool pinned() const { return flag(u"pinned"); }
    int sortOrder() const { return int(integer(u"sortOrder")); }
    double investedKrw() const { return number(u"investedKrw"); }
    double availableBuyKrw() const { return number(u"availableBuyKrw"); }
};

class PaperSummaryDto : public JsonRecord {
public:
    using JsonRecord::JsonRecord;
    bool enabled() const { return flag(u"enabled"); }
    double initialCapital() const { return number(u"initialCapital"); }
    double cashBalance() const { return number(u"cashBalance"); }
    double stockEvalAmount() const { return number(u"stockEvalAmount"); }
    double totalAsset() const { return number(u"totalAsset"); }
    double unrealizedPnl() const { return number(u"unrealizedPnl"); }
    double realizedPnl() const { return number(u"realizedPnl"); }
    double totalReturnPct() const { return number(u"totalReturnPct"); }
    std::optional<double> reservedCash() const { return optionalNumber(u"reservedCash"); }
    std::optional<double> orderableCash() const { return optionalNumber(u"orderableCash"); }
    QList<PaperPositionDto> positions() const { return recordsFrom<PaperPositionDto>(value(u"positions")); }
    QList<PaperAllocationDto> allocations() const {
        return recordsFrom<PaperAllocationDto>(value(u"allocations"));
    }
};

class PaperTradeDto : public JsonRecord {
public:
    using JsonRecord::JsonRecord;
    qint64 id() const { return integer(u"id"); }
    QString symbol() const { return text(u"symbol"); }
    QString side() const { return text(u"side"); }
    QString orderKind() const { return text(u"orderKind"); }
    QString source() const { return text(u"source"); }
    std::optional<qint64> strategyId() const { return optionalInteger(u"strategyId"); }
    double price() const { return number(u"price"); }
    double quantity() const { return number(u"quantity"); }
    double grossAmount() const { return number(u"grossAmount"); }
    double feeAmount() const { return number(u"feeAmount"); }
    double netAmount() const { return number(u"netAmount"); }
    double cashAfter() const { return number(u"cashAfter"); }
    QString createdAt() const { return text(u"createdAt"); }
};

class PaperOrderDto : public JsonRecord {
public:
    using JsonRecord::JsonRecord;
    qint64 id() const { return integer(u"id"); }
    QString symbol() const { return text(u"symbol"); }
    QString side() const { return text(u"side"); }
    QString orderType() const { return text(u"orderType"); }
    std::optional<double> limitPrice() const { return optionalNumber(u"limitPrice"); }
    double quantity() const { return number(u"quantity"); }
    double filledQuantity() const { return number(u"filledQuantity"); }
    QString status() const { return text(u"status"); }
};

class PaperLedgerEntryDto : public JsonRecord {
public:
    using JsonRecord::JsonRecord;
    qint64 id() const { return integer(u"id"); }
    QString entryType() const { return text(u"entryType"); }
    double amount() const { return number(u"amount"); }
    double cashBefore() const { return number(u"cashBefore"); }
    double cashAfter() const { return number(u"cashAfter"); }
    std::optional<qint64> refTradeId() const { return optionalInteger(u"refTradeId"); }
    QString symbol() const { return text(u"symbol"); }
    QString createdAt() const { return text(u"createdAt"); }
};

class PaperDailySnapshotDto : public JsonRecord {
public:
    using JsonRecord::JsonRecord;
    QString snapshotDate() const { return text(u"snapshotDate"); }
    double cashBalance() const { return number(u"cashBalance"); }
    double stockEvalAmount() const { return number(u"stockEvalAmount"); }
    double totalAsset() const { return number(u"totalAsset"); }
    double dailyPnl() const { return number(u"dailyPnl"); }
    double dailyReturnPct() const { return number(u"dailyReturnPct"); }
    double cumulativeReturnPct() const { return number(u"cumulativeReturnPct"); }
};

// One page of a paged list; `R` is the record type of its `content`.
template <typename R> class PaperPage : public JsonRecord {
public:
    using JsonRecord::JsonRecord;
    // content [], page 0, size 50, totalElements 0, totalPages 0
    static PaperPage empty() {
        return PaperPage(QJsonObject{{QStringLiteral("content"), QJsonArray()},
                                     {QStringLiteral("page"), 0},
                                     {QStringLiteral("size"), 50},
                                     {QStringLiteral("totalElements"), 0},
                                     {QStringLiteral("totalPages"), 0}});
    }
    QList<R> content() const { return recordsFrom<R>(value(u"content")); }
    int page() const { return int(integer(u"page")); }
    int size() const { return int(integer(u"size", 50)); }
    qint64 totalElements() const { return integer(u"totalElements"); }
    int totalPages() const { return int(integer(u"totalPages")); }
};

// Filters of the paged lists; only the given ones are sent.
struct PaperTradeQuery {
    QString symbol;
    QString side;
    QString source;
    QString from;
    QString to;
    std::optional<int> page;
    std::optional<int> size;
};

struct PaperRangeQuery {
    QString from;
    QString to;
    std::optional<int> page;
    std::optional<int> size;
};

class PaperRequests : public QObject {
    Q_OBJECT
public:
    explicit PaperRequests(WindowContext& ctx);

    // GET /paper/summary, or POST /paper/summary with market → mark price when prices are
    // given, so the account is valued at the caller's prices.
    void summary(const QMap<QString, double>& markPrices, QObject* context,
                 std::function<void(std::optional<PaperSummaryDto>)> done);
    void trades(QObject* context, std::function<void(QList<PaperTradeDto>)> done);
    void tradesPage(const PaperTradeQuery& query, QObject* context,
                    std::function<void(PaperPage<PaperTradeDto>)> done);
    // DELETE /paper/trades/batch {ids}; 0 on failure, and 0 without a request for no ids.
    void deleteTrades(const QList<qint64>& ids, QObject* context, std::function<void(qint64)> done);
    void allocations(QObject* context, std::function<void(QList<PaperAllocationDto>)> done);
    void saveAllocations(const QList<PaperAllocationDto>& items, QObject* context,
                         std::function<void(QList<PaperAllocationDto>)> done);
    // PATCH /paper/allocations/{symbol}; only the allocation's editable members are sent.
    void patchAllocation(const QString& symbol, const QJsonObject& changes, QObject* context,
                         std::function<void(std::optional<PaperAllocationDto>)> done = {});
    void ledger(const PaperRangeQuery& query, QObject* context,
                std::function<void(PaperPage<PaperLedgerEntryDto>)> done);
    void dailySnapshots(const QString& from, const QString& to, QObject* context,
                        std::function<void(QList<PaperDailySnapshotDto>)> done);
    void orders(QObject* context, std::function<void(QList<PaperOrderDto>)> done);
    void placeOrder(const QJsonObject& order, QObject* context,
                    std::function<void(std::optional<JsonRecord>)> done);
    void cancelOrder(qint64 orderId, QObject* context,
                     std::function<void(std::optional<PaperOrderDto>)> done);
    void reset(QObject* context, std::function<void(std::optional<PaperSummaryDto>)> done);

private:
    template <typename R>
    void page(const QString& path, QObject* context, std::function<void(PaperPage<R>)> done);

    BackendClient& m_client;
};

} // namespace kx
