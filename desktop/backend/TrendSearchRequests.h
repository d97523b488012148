#pragma once
// Trend search (per window; ctx.service<kx::TrendSearchRequests>()). Quiet form: the lists
// answer empty on failure.

#include "desktop/backend/BackendClient.h"
#include "desktop/backend/JsonRecord.h"

#include <QObject>
#include <functional>

namespace kx {

class TrendSearchResultDto : public JsonRecord {
public:
    using JsonRecord::JsonRecord;
    QString market() const { return text(u"market"); }
    QString timeframe() const { return text(u"timeframe"); }
};

class TrendSearchRequests : public QObject {
    Q_OBJECT
public:
    explicit TrendSearchRequests(WindowContext& ctx);

    // POST /trend-search/scan with the search request.
    void scan(const QJsonObject& request, QObject* context,
              std::function<void(QList<TrendSearchResultDto>)> done);
    // GET /trend-search/results: the `results` of the last scan.
    void lastResults(QObject* context, std::function<void(QList<TrendSearchResultDto>)> done);
    // GET /trend-search/detail?market=…[&timeframe=…]
    void detail(const QString& market, const QString& timeframe, QObject* context,
                std::function<void(std::optional<TrendSearchResultDto>)> done);

private:
    BackendClient& m_client;
};

} // namespace kx
