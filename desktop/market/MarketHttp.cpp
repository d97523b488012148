/*
 * Sends one GET request and turns its outcome into an HttpAnswer. marketGet queues the call for a
 * later turn, waits until the runtime is ready and, if a pacer is given, for its turn there;
 * dispatch then checks the address and sends. The answer goes back to the pacer first and to the
 * caller second, and the caller is skipped if its context has gone.
 */
#include "desktop/market/MarketHttp.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

namespace kx {

namespace {

// HTTP/2 answers carry no reason phrase; messages still name the status.
QString standardStatusText(int status) {
    switch (status) {
    case 400:
        return QStringLiteral("Bad Request");
    case 401:
        return QStringLiteral("Unauthorized");
    case 403:
        return QStringLiteral("Forbidden");
    case 404:
        return QStringLiteral("Not Found");
    case 418:
        return QStringLiteral("I'm a teapot");
    case 429:
        return QStringLiteral("Too Many Requests");
    case 500:
        return QStringLiteral("Internal Server Error");
    case 502:
        return QStringLiteral("Bad Gateway");
    case 503:
        return QStringLiteral("Service Unavailable");
    case 504:
        return QStringLiteral("Gateway Timeout");
    default:
        return QString();
    }
}

// `done` is always called exactly once (an answer, a failure or an abort), so a pacer gets
// its answer even when the caller has gone.
void dispatch(AppRuntime& runtime, const QUrl& url, int timeoutMs,
              std::function<void(const HttpAnswer&)> done) {
    // A refused address yields a default HttpAnswer, whose networkFailure is true. The timer keeps
    // this path asynchronous like a real reply.
    if (!runtime.allowList().check(url)) {
        QTimer::singleShot(0, &runtime, [done = std::move(done)] { done(HttpAnswer{}); });
        return;
    }
    QNetworkRequest req(url);
    req.setRawHeader("Accept", "application/json");
    req.setTransferTimeout(timeoutMs);
    // With this policy Qt holds each redirect until redirectAllowed is emitted, so the target
    // passes the same allow-list as the first address; otherwise the reply is aborted.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    QNetworkReply* reply = runtime.network().get(req);
    QPointer<AppRuntime> rt(&runtime);
    QObject::connect(reply, &QNetworkReply::redirected, reply, [rt, reply](const QUrl& to) {
        if (rt && rt->allowList().check(to))
            emit reply->redirectAllowed();
        else
            reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done = std::move(done)] {
        reply->deleteLater();
        HttpAnswer a;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // A reply that timed out or was aborted may already have a status such as 200 with only
        // part of its body, so cancellation counts as a network failure. An HTTP error such as 404
        // is still an answer and keeps its status and body.
        if (status.isValid() && reply->error() != QNetworkReply::OperationCanceledError) {
            a.networkFailure = false;
            a.status = status.toInt();
            a.statusText = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
            if (a.statusText.isEmpty()) a.statusText = standardStatusText(a.status);
            a.body = reply->readAll();
            a.remainingReq = reply->rawHeader("Remaining-Req");
            a.retryAfter = reply->rawHeader("Retry-After");
        }
        done(a);
    });
}

} // namespace

void marketGet(AppRuntime& runtime, const QUrl& url, QObject* context,
               std::function<void(const HttpAnswer&)> done, int transferTimeoutMs, Pacing pacing) {
    QPointer<AppRuntime> rt(&runtime);
    QPointer<QObject> ctx(context);
    QPointer<RequestPacer> pacer(pacing.pacer);
    auto answer = [ctx, pacer, group = pacing.group, done = std::move(done)](const HttpAnswer& a) {
        // The pacer hears the outcome before the caller does, because the caller may ask again
        // from inside `done`, as the candle pager does after a 429, and that request must meet the
        // pause already in force.
        if (pacer) pacer->answered(group, a.networkFailure ? 0 : a.status, a.remainingReq, a.retryAfter);
        if (ctx) done(a);
    };
    auto send = [rt, url, transferTimeoutMs, answer]() {
        if (rt) dispatch(*rt, url, transferTimeoutMs, answer);
    };
    // Deferred one turn so that callers never see their callback inside the call.
    QMetaObject::invokeMethod(
        context,
        [rt, ctx, pacer, group = pacing.group, send]() {
            // Either object may have been destroyed during the turn the call was queued.
            if (!rt || !ctx) return;
            rt->whenReady(ctx, [ctx, pacer, group, send]() {
                if (!ctx) return;
                if (pacer)
                    pacer->enqueue(group, send, [ctx] { return !ctx.isNull(); });
                else
                    send();
            });
        },
        Qt::QueuedConnection);
}

QString encodeQueryValue(const QString& value) {
    // "KRW-BTC,KRW-ETH" becomes "KRW-BTC%2CKRW-ETH". The encoded bytes are plain ASCII, so reading
    // them as Latin-1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace kx
