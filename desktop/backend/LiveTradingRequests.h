#pragma once
// Live trading with the exchange account held by the server (per window;
// ctx.service<kx::LiveTradingRequests>()). Quiet form: nothing answered on failure.

#include "desktop/backend/BackendClient.h"
#include "desktop/backend/JsonRecord.h"

#include <QObject>
#include <functional>

namespace kx {

class LivePositionDto : public JsonRecord {
public:
    using JsonRecord::JsonRecord;
    QString symbol() const { return text(u"symbol"); }
    double quantity() const { return number(u"quantity"); }
    double avgPrice() const { return number(u"avgPrice"); }
};

class LiveSummaryDto : public JsonRecord {
public:
    using JsonRecord::JsonRecord;
    bool enabled() const { return flag(u"enabled"); }
    bool configured() const { return flag(u"configured"); } // the server holds exchange keys
    QString tradingMode() const { return text(u"tradingMode"); }
    double krwBalance() const { return number(u"krwBalance"); }
    QList<LivePositionDto> positions() const { return recordsFrom<LivePositionDto>(value(u"positions")); }
};

struct LiveOrderRequest {
    QString market;
    QString side; // "BUY" or "SELL"
    std::optional<QString> orderKind;
    std::optional<double> krwAmount;
    std::optional<double> quantity;
    std::optional<qint64> strategyId;
    QJsonObject toJson() const;
};

class LiveTradeDto : public JsonRecord {
public:
    using JsonRecord::JsonRecord;
    std::optional<qint64> id() const { return optionalInteger(u"id"); }
    QString symbol() const { return text(u"symbol"); }
    QString side() const { return text(u"side"); }
    QString source() const { return text(u"source"); }
    double price() const { return number(u"price"); }
    double quantity() const { return number(u"quantity"); }
    double grossAmount() const { return number(u"grossAmount"); }
    std::optional<QString> upbitOrderUuid() const { return optionalText(u"upbitOrderUuid"); }
    std::optional<QString> createdAt() const { return optionalText(u"createdAt"); }
};

class LiveTradingRequests : public QObject {
    Q_OBJECT
public:
    explicit LiveTradingRequests(WindowContext& ctx);

    void summary(QObject* context, std::function<void(std::optional<LiveSummaryDto>)> done);
    void placeOrder(const LiveOrderRequest& order, QObject* context,
                    std::function<void(std::optional<LiveTradeDto>)> done);

private:
    BackendClient& m_client;
};

} // namespace kx
