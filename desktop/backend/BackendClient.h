#pragma once
// The back-end REST client of one window (get it with ctx.service<kx::BackendClient>()).
//
// Every request goes to AppConfig::apiBase + path (path begins with "/"), after the runtime
// is ready (AppRuntime::whenReady) and after the network allow-list admitted the address.
// Headers of every JSON request: "Content-Type: application/json", "x-device-id", and when
// a user id is stored, "x-user-id" (the raw stored text) and "Authorization: Bearer
// <token>" (when the token store holds one). Headers given by the caller override these;
// uploads (multipart) carry only the identity headers. Every request has a transfer
// time-out (30 s by default) that counts as a network failure.
//
// Two forms:
//  - request(): quiet. Answers the parsed JSON body or nothing (std::nullopt) and never
//    fails. 204 answers nothing; a success with an empty or non-JSON body answers nothing
//    and is logged as a network failure; 403 without a registered user and 404 for a GET,
//    for ".../repair-timeframes" or for "/strategies/{digits}..." are silent; other failure
//    statuses log "[backendApi] {method} {path} → {status}"; network failures log
//    "[backendApi] network error {path}". A 404 on "/strategies/{id}[/...]" also marks the
//    id in missingStrategies(). The query string is ignored by these path tests.
//  - requestOrThrow(): throwing. Fails (Result error, code = status or 0 for a network
//    failure) with: a failure body that is not JSON, cut to its first 200 characters; else
//    the JSON body's "message"; else "요청 실패 ({status})". Success answers the parsed body,
//    or nothing for 204 and empty bodies; a body that is not JSON makes it fail.
// saveStrategy() is POST "/strategies" with its own messages (see there).
//
// Callbacks run on the GUI thread, only while `context` lives (a null context means the
// client itself). Nothing is logged of bodies, tokens or passwords.

#include "core/util/Result.h"
#include "desktop/app/WindowContext.h"
#include "desktop/backend/StrategyMissingCache.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <functional>
#include <optional>

class QHttpMultiPart;

namespace kx {

// A JSON answer, or nothing.
using BackendValue = std::optional<QJsonValue>;
// The throwing form's answer: a value (possibly nothing) or an error with the message to show.
using BackendResult = Result<BackendValue>;

struct BackendRequest {
    QByteArray method = "GET";
    QJsonValue json = QJsonValue::Undefined;      // sent as the body when defined
    QByteArray body;                              // sent when `json` is undefined
    QList<QPair<QByteArray, QByteArray>> headers; // extra headers; they override the defaults
    QHttpMultiPart* multipart = nullptr;          // an upload; the client takes ownership

    static BackendRequest get() { return {}; }
    static BackendRequest withJson(QByteArray method, QJsonValue json) {
        BackendRequest r;
        r.method = std::move(method);
        r.json = std::move(json);
        return r;
    }
    static BackendRequest del() {
        BackendRequest r;
        r.method = "DELETE";
        return r;
    }
};

// Whether a stored kx_user_id names a registered user: present and read as a finite number
// above 0 ("12" yes; "0", "-3", "1a", "" no).
bool hasRegisteredUser(const std::optional<QString>& storedUserId);

class BackendClient : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultTransferTimeoutMs = 30000;

    explicit BackendClient(WindowContext& ctx);

    void request(const QString& path, BackendRequest req, QObject* context,
                 std::function<void(BackendValue)> done = {});
    void requestOrThrow(const QString& path, BackendRequest req, QObject* context,
                        std::function<void(BackendResult)> done = {});

    // POST "/strategies" (create without "id", update with one). Failure messages:
    // 404 "서버에 투자전략 API(/api/strategies)가 없습니다. 백엔드를 최신으로 배포했는지 확인하세요.",
    // 502/503 "백엔드에 연결할 수 없습니다. Docker·nginx 상태를 확인하세요.", other "저장 실패 (HTTP
    // {status})"; a non-empty failure body adds " — " and its first 160 characters.
    void saveStrategy(const QJsonObject& strategy, QObject* context, std::function<void(BackendResult)> done);

    bool hasRegisteredUser() const;
    // kx_device_id, made on first use (random version-4 UUID, lower case) and kept for good.
    QString deviceId();
    // The base every request goes to (the configured one, without trailing "/").
    QString apiBase() const;

    StrategyMissingCache& missingStrategies() { return m_missing; }
    WindowContext& context() const { return m_ctx; }

    void setTransferTimeoutMs(int ms) { m_timeoutMs = ms; }

    // Message of the throwing forms when no answer arrived.
    static QString networkFailureMessage();

    // What came back, untouched: for the families with forms of their own (verification).
    struct RawReply {
        bool networkFailure = true; // no HTTP answer (refused, timed out, blocked address)
        int status = 0;
        QByteArray body;
    };
    // Sends with the identity headers and answers the raw reply; no logging, no cache rules.
    void requestRaw(const QString& path, BackendRequest req, QObject* context,
                    std::function<void(const RawReply&)> done);

    // POST "/candles/watch?market=…&type=…" with the identity headers, so the server keeps
    // building that live candle series; every failure is ignored.
    void pinCandleWatch(const QString& market, const QString& candleType);

private:
    void send(const QString& path, BackendRequest req, QObject* context,
              std::function<void(const RawReply&)> onReply);
    void dispatch(const QString& path, BackendRequest req, QObject* context,
                  std::function<void(const RawReply&)> onReply);

    WindowContext& m_ctx;
    StrategyMissingCache m_missing;
    int m_timeoutMs = kDefaultTransferTimeoutMs;
};

} // namespace kx
