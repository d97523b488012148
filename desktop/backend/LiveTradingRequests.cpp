#include "desktop/backend/LiveTradingRequests.h"

#include "desktop/backend/CatalogueSupport.h"

namespace kx {

using namespace catalogue;

QJsonObject LiveOrderRequest::toJson() const {
    QJsonObject out{{QStringLiteral("market"), market}, {QStringLiteral("side"), side}};
    if (orderKind) out.insert(QStringLiteral("orderKind"), *orderKind);
    if (krwAmount) out.insert(QStringLiteral("krwAmount"), *krwAmount);
    if (quantity) out.insert(QStringLiteral("quantity"), *quantity);
    if (strategyId) out.insert(QStringLiteral("strategyId"), *strategyId);
    return out;
}

LiveTradingRequests::LiveTradingRequests(WindowContext& ctx)
    : QObject(&ctx)
    , m_client(ctx.service<BackendClient>()) {}

void LiveTradingRequests::summary(QObject* context, std::function<void(std::optional<LiveSummaryDto>)> done) {
    quietRecord<LiveSummaryDto>(m_client, QStringLiteral("/live/summary"), BackendRequest::get(), context,
                                std::move(done));
}

void LiveTradingRequests::placeOrder(const LiveOrderRequest& order, QObject* context,
                                     std::function<void(std::optional<LiveTradeDto>)> done) {
    quietRecord<LiveTradeDto>(m_client, QStringLiteral("/live/orders"), json("POST", order.toJson()), context,
                              std::move(done));
}

} // namespace kx
