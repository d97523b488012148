#pragma once
// Plain GET requests for market data (exchange REST and the back end's market relay), which
// carry no identity headers. Each request waits until the runtime is ready, is refused
// (as a network failure) when the allow-list does not admit its address, and has a transfer
// time-out that also counts as a network failure. GUI thread only.

#include "core/market/RequestPacer.h"
#include "desktop/app/AppRuntime.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

namespace kx {

struct HttpAnswer {
    bool networkFailure = true; // no HTTP answer came
    int status = 0;
    QString statusText; // the reason phrase ("Too Many Requests"), or the standard one
    QByteArray body;
    QByteArray remainingReq; // the exchange's "Remaining-Req" header, if any
    QByteArray retryAfter;   // "Retry-After", if any
    bool ok() const { return !networkFailure && status >= 200 && status < 300; }
};

// Requests to the exchange itself wait for their turn in a RequestPacer of the process.
struct Pacing {
    RequestPacer* pacer = nullptr; // none: sent at once
    QByteArray group;              // the exchange's rate-limit group ("candles")
};

// `done` runs on the GUI thread while `context` lives, never inside this call.
void marketGet(AppRuntime& runtime, const QUrl& url, QObject* context,
               std::function<void(const HttpAnswer&)> done, int transferTimeoutMs = 30000,
               Pacing pacing = {});

// Percent-encodes everything but unreserved characters, as encodeURIComponent does.
QString encodeQueryValue(const QString& value);

} // namespace kx
