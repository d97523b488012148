/*
 * Declares the summary record and the two request classes that share the window's BackendClient.
 * The summary keeps one raw JSON object and builds its nested paper, live and signal records anew
 * at each call. Callers receive it as an optional, so a failed request can be told from a summary
 * whose members are missing.
 */
#pragma once
// The command-centre summary and the push-message calls (per window;
// ctx.service<kx::DashboardRequests>(), ctx.service<kx::PushRequests>()). Quiet form:
// nothing answered on failure.

#include "desktop/backend/BackendClient.h"
#include "desktop/backend/JsonRecord.h"
#include "desktop/backend/LiveTradingRequests.h"
#include "desktop/backend/PaperRequests.h"
#include "desktop/backend/TradeSignalRequests.h"

#include <QObject>
#include <functional>

namespace kx {

class DashboardSummaryDto : public JsonRecord {
public:
    using JsonRecord::JsonRecord;
    QJsonObject app() const { return object(u"app"); }
    // A missing, fractional or non-numeric count reads as 0; use has() where that must differ from
    // a real zero.
    qint64 watchlistCount() const { return integer(u"watchlistCount"); }
    qint64 liveCheckMarkets() const { return integer(u"liveCheckMarkets"); }
    qint64 monitoredMarkets() const { return integer(u"monitoredMarkets"); }
    // A missing or mistyped `paper` gives a record over an empty object, so its accessors fall
    // back to their defaults.
    PaperSummaryDto paper() const { return PaperSummaryDto(object(u"paper")); }
    LiveSummaryDto live() const { return LiveSummaryDto(object(u"live")); }
    QList<TradeSignalDto> recentSignals() const {
        // Elements that aren't objects are skipped, so the list can be shorter than the answered
        // array.
        return recordsFrom<TradeSignalDto>(value(u"recentSignals"));
    }
    QJsonObject systemMonitor() const { return object(u"systemMonitor"); }
    QJsonObject fcm() const { return object(u"fcm"); }
};

class DashboardRequests : public QObject {
    Q_OBJECT
public:
    explicit DashboardRequests(WindowContext& ctx);
    void summary(QObject* context, std::function<void(std::optional<DashboardSummaryDto>)> done);

private:
    // Borrowed from the window context, not owned.
    BackendClient& m_client;
};

struct PushTestResult {
    bool ok = false;
    bool available = false;
};

class PushRequests : public QObject {
    Q_OBJECT
public:
    explicit PushRequests(WindowContext& ctx);
    // POST /fcm/token {token}.
    void registerToken(const QString& token, QObject* context, std::function<void()> done = {});
    // POST /fcm/test; nothing on failure.
    void sendTest(QObject* context, std::function<void(std::optional<PushTestResult>)> done);

private:
    BackendClient& m_client;
};

} // namespace kx
