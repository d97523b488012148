#include "desktop/backend/TrendSearchRequests.h"

#include "desktop/backend/CatalogueSupport.h"

namespace kx {

using namespace catalogue;

TrendSearchRequests::TrendSearchRequests(WindowContext& ctx)
    : QObject(&ctx)
    , m_client(ctx.service<BackendClient>()) {}

void TrendSearchRequests::scan(const QJsonObject& request, QObject* context,
                               std::function<void(QList<TrendSearchResultDto>)> done) {
    quietList<TrendSearchResultDto>(m_client, QStringLiteral("/trend-search/scan"), json("POST", request),
                                    context, std::move(done));
}

void TrendSearchRequests::lastResults(QObject* context,
                                      std::function<void(QList<TrendSearchResultDto>)> done) {
    m_client.request(QStringLiteral("/trend-search/results"), BackendRequest::get(), context,
                     [done = std::move(done)](BackendValue v) {
                         if (!done) return;
                         done(v ? recordsFrom<TrendSearchResultDto>(v->toObject().value(u"results"))
                                : QList<TrendSearchResultDto>());
                     });
}

void TrendSearchRequests::detail(const QString& market, const QString& timeframe, QObject* context,
                                 std::function<void(std::optional<TrendSearchResultDto>)> done) {
    QueryItems items{{QStringLiteral("market"), market}};
    if (!timeframe.isEmpty()) items.append({QStringLiteral("timeframe"), timeframe});
    quietRecord<TrendSearchResultDto>(m_client, withQuery(QStringLiteral("/trend-search/detail"), items),
                                      BackendRequest::get(), context, std::move(done));
}

} // namespace kx
