#include "desktop/backend/BackendClient.h"

#include "core/util/Log.h"
#include "desktop/app/StorageKeys.h"

#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>
#include <cmath>

namespace kx {

namespace {

constexpr const char* kModule = "backendApi";

bool isSuccess(int status) {
    return status >= 200 && status < 300;
}

QString pathWithoutQuery(const QString& path) {
    return path.section(QLatin1Char('?'), 0, 0);
}

// Any JSON value (object, array, or a bare scalar) from a body; nothing when it is not JSON.
std::optional<QJsonValue> parseJson(const QByteArray& body) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + body + QByteArray("]"), &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return std::nullopt;
    return doc.array().at(0);
}

// Cuts to at most `n` UTF-16 units without splitting a surrogate pair.
QString cut(const QString& text, qsizetype n) {
    if (text.size() <= n) return text;
    if (n > 0 && text.at(n - 1).isHighSurrogate()) --n;
    return text.left(n);
}

bool headerValueIsSafe(const QByteArray& v) {
    for (char c : v) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

} // namespace

bool hasRegisteredUser(const std::optional<QString>& storedUserId) {
    if (!storedUserId) return false;
    const QString s = storedUserId->trimmed();
    if (s.isEmpty()) return false;
    bool ok = false;
    double v = 0;
    if (s.startsWith(u"0x", Qt::CaseInsensitive))
        v = double(s.mid(2).toLongLong(&ok, 16));
    else
        v = s.toDouble(&ok);
    return ok && std::isfinite(v) && v > 0;
}

BackendClient::BackendClient(WindowContext& ctx)
    : QObject(&ctx)
    , m_ctx(ctx)
    , m_missing(ctx.sessionStore()) {}

QString BackendClient::networkFailureMessage() {
    return QStringLiteral("서버에 연결할 수 없습니다.");
}

QString BackendClient::apiBase() const {
    return trimBaseAddress(m_ctx.runtime().config().apiBase);
}

bool BackendClient::hasRegisteredUser() const {
    return kx::hasRegisteredUser(m_ctx.localStore().get(keys::USER_ID));
}

QString BackendClient::deviceId() {
    StorageAdapter& storage = m_ctx.storage();
    if (const auto stored = storage.storageGetSync(keys::DEVICE_ID); stored && !stored->isEmpty())
        return *stored;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    storage.storageSetSync(keys::DEVICE_ID, id);
    return id;
}

void BackendClient::send(const QString& path, BackendRequest req, QObject* context,
                         std::function<void(const RawReply&)> onReply) {
    QObject* ctx = context ? context : this;
    // Owned by the client until the reply takes it, so a request dropped before it was sent
    // does not leak its upload.
    if (req.multipart) req.multipart->setParent(this);
    QPointer<BackendClient> self(this);
    m_ctx.runtime().whenReady(
        ctx, [self, path, req = std::move(req), ctx, onReply = std::move(onReply)]() mutable {
            if (self) self->dispatch(path, std::move(req), ctx, std::move(onReply));
        });
}

void BackendClient::dispatch(const QString& path, BackendRequest req, QObject* context,
                             std::function<void(const RawReply&)> onReply) {
    AppRuntime& runtime = m_ctx.runtime();
    const QUrl url(apiBase() + path);
    if (!runtime.allowList().check(url)) {
        delete req.multipart;
        QMetaObject::invokeMethod(
            context, [onReply] { onReply(RawReply{}); }, Qt::QueuedConnection);
        return;
    }

    QNetworkRequest nr(url);
    nr.setTransferTimeout(m_timeoutMs);
    nr.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    if (!req.multipart) nr.setRawHeader("Content-Type", "application/json");
    nr.setRawHeader("x-device-id", deviceId().toUtf8());
    if (const auto userId = m_ctx.localStore().get(keys::USER_ID)) {
        const QByteArray raw = userId->toUtf8();
        if (headerValueIsSafe(raw)) {
            nr.setRawHeader("x-user-id", raw);
            const QByteArray token = runtime.tokens().token().toUtf8();
            if (!token.isEmpty() && headerValueIsSafe(token))
                nr.setRawHeader("Authorization", QByteArray("Bearer ") + token);
        }
    }
    for (const auto& [name, value] : std::as_const(req.headers))
        nr.setRawHeader(name, value);

    QNetworkAccessManager& nam = runtime.network();
    QNetworkReply* reply = nullptr;
    if (req.multipart) {
        reply = nam.sendCustomRequest(nr, req.method, req.multipart);
        req.multipart->setParent(reply);
    } else if (!req.json.isUndefined()) {
        const QJsonValue& j = req.json;
        QByteArray body;
        if (j.isObject())
            body = QJsonDocument(j.toObject()).toJson(QJsonDocument::Compact);
        else if (j.isArray())
            body = QJsonDocument(j.toArray()).toJson(QJsonDocument::Compact);
        else {
            body = QJsonDocument(QJsonArray{j}).toJson(QJsonDocument::Compact);
            body = body.mid(1, body.size() - 2);
        }
        reply = nam.sendCustomRequest(nr, req.method, body);
    } else {
        reply = nam.sendCustomRequest(nr, req.method, req.body);
    }

    QPointer<BackendClient> self(this);
    connect(reply, &QNetworkReply::redirected, reply, [self, reply](const QUrl& to) {
        if (self && self->m_ctx.runtime().allowList().check(to))
            emit reply->redirectAllowed();
        else
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, context, [reply, onReply] {
        RawReply raw;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && reply->error() != QNetworkReply::OperationCanceledError) {
            raw.networkFailure = false;
            raw.status = status.toInt();
            raw.body = reply->readAll();
        }
        onReply(raw);
    });
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

void BackendClient::requestRaw(const QString& path, BackendRequest req, QObject* context,
                               std::function<void(const RawReply&)> done) {
    send(path, std::move(req), context, [done = std::move(done)](const RawReply& r) {
        if (done) done(r);
    });
}

void BackendClient::pinCandleWatch(const QString& market, const QString& candleType) {
    const QString path = QStringLiteral("/candles/watch?market=%1&type=%2")
                             .arg(QString::fromLatin1(QUrl::toPercentEncoding(market)),
                                  QString::fromLatin1(QUrl::toPercentEncoding(candleType)));
    BackendRequest req;
    req.method = "POST";
    send(path, std::move(req), this, [](const RawReply&) {});
}

void BackendClient::request(const QString& path, BackendRequest req, QObject* context,
                            std::function<void(BackendValue)> done) {
    const QByteArray method = req.method;
    QPointer<BackendClient> self(this);
    send(path, std::move(req), context, [self, path, method, done](const RawReply& r) {
        auto answer = [&done](BackendValue v) {
            if (done) done(std::move(v));
        };
        if (r.networkFailure) {
            logWarn(kModule, QStringLiteral("network error %1").arg(path));
            return answer(std::nullopt);
        }
        const QString bare = pathWithoutQuery(path);
        const qint64 strategyId = StrategyMissingCache::strategyIdFromPath(bare);
        if (r.status == 404 && strategyId > 0 && self)
            self->m_missing.markStrategyMissingOnServer(strategyId);
        if (isSuccess(r.status)) {
            if (r.status == 204) return answer(std::nullopt);
            const auto value = parseJson(r.body);
            if (!value) logWarn(kModule, QStringLiteral("network error %1").arg(path));
            return answer(value);
        }
        const bool guestDenied = r.status == 403 && self && !self->hasRegisteredUser();
        const bool expectedMissing =
            r.status == 404 && (method == "GET" || bare.contains(u"/repair-timeframes") || strategyId > 0);
        if (!guestDenied && !expectedMissing)
            logWarn(kModule,
                    QStringLiteral("%1 %2 → %3").arg(QString::fromLatin1(method), path).arg(r.status));
        answer(std::nullopt);
    });
}

void BackendClient::requestOrThrow(const QString& path, BackendRequest req, QObject* context,
                                   std::function<void(BackendResult)> done) {
    QPointer<BackendClient> self(this);
    send(path, std::move(req), context, [self, path, done](const RawReply& r) {
        if (!done) return;
        if (r.networkFailure) return done(BackendResult::failure(0, networkFailureMessage()));
        if (r.status == 404 && self) self->m_missing.markStrategyMissingFromPath(pathWithoutQuery(path));
        const QString text = QString::fromUtf8(r.body);
        const bool empty = text.trimmed().isEmpty();
        if (!isSuccess(r.status)) {
            QString message;
            if (!empty && !text.trimmed().startsWith(QLatin1Char('{'))) {
                message = cut(text, 200);
            } else if (const auto v = parseJson(r.body); v && v->isObject()) {
                message = v->toObject().value(u"message").toString();
            }
            if (message.trimmed().isEmpty()) message = QStringLiteral("요청 실패 (%1)").arg(r.status);
            return done(BackendResult::failure(r.status, message));
        }
        if (r.status == 204 || empty) return done(BackendValue{});
        if (const auto v = parseJson(r.body)) return done(BackendValue{*v});
        done(BackendResult::failure(r.status, QStringLiteral("서버 응답을 해석할 수 없습니다.")));
    });
}

void BackendClient::saveStrategy(const QJsonObject& strategy, QObject* context,
                                 std::function<void(BackendResult)> done) {
    send(QStringLiteral("/strategies"), BackendRequest::withJson("POST", strategy), context,
         [done](const RawReply& r) {
             if (!done) return;
             if (r.networkFailure) return done(BackendResult::failure(0, networkFailureMessage()));
             const QString text = QString::fromUtf8(r.body);
             if (!isSuccess(r.status)) {
                 QString message;
                 if (r.status == 404)
                     message = QStringLiteral("서버에 투자전략 API(/api/strategies)가 없습니다. "
                                              "백엔드를 최신으로 배포했는지 확인하세요.");
                 else if (r.status == 502 || r.status == 503)
                     message = QStringLiteral("백엔드에 연결할 수 없습니다. Docker·nginx 상태를 확인하세요.");
                 else
                     message = QStringLiteral("저장 실패 (HTTP %1)").arg(r.status);
                 if (!text.trimmed().isEmpty()) message += QStringLiteral(" — ") + cut(text, 160);
                 return done(BackendResult::failure(r.status, message));
             }
             if (r.status == 204 || text.trimmed().isEmpty()) return done(BackendValue{});
             if (const auto v = parseJson(r.body)) return done(BackendValue{*v});
             done(BackendResult::failure(r.status, QStringLiteral("서버 응답을 해석할 수 없습니다.")));
         });
}

} // namespace kx
