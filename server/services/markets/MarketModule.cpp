#include "server/services/markets/MarketModule.h"

#include "core/market/CandleTypes.h"
#include "core/market/MarketCodes.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPromise>

namespace kx::server {

namespace {

// An answer that arrives later, from the relay's callbacks on the server thread.
class Deferred {
public:
    Deferred()
        : m_promise(std::make_shared<QPromise<HttpResponse>>()) {
        m_promise->start();
    }
    QFuture<HttpResponse> future() const { return m_promise->future(); }
    void resolve(const HttpResponse& response) const {
        m_promise->addResult(response);
        m_promise->finish();
    }

private:
    std::shared_ptr<QPromise<HttpResponse>> m_promise;
};

HttpResponse rawJson(const QByteArray& body) {
    return HttpResponse::raw(body, "application/json; charset=utf-8");
}

QString invalidMarket(const QString& code) {
    return QStringLiteral("마켓 코드가 올바르지 않습니다: %1").arg(code.left(40));
}

std::optional<QString> validMarket(const QString& raw) {
    const QString code = normalizeMarketCode(raw);
    if (code.size() > 32 || !isUpbitMarket(code)) return std::nullopt;
    return code;
}

} // namespace

MarketModule::MarketModule(std::shared_ptr<ExchangeRelay> relay, const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_relay(std::move(relay))
    , m_history(*m_relay, clock) {}

void MarketModule::registerRoutes(RouteScope& api) {
    api.get(QStringLiteral("/markets/all"), Access::Public,
            [this](RequestContext& c) { return marketsAll(c); });
    api.get(QStringLiteral("/markets/tickers"), Access::Public,
            [this](RequestContext& c) { return tickers(c); });
    api.get(QStringLiteral("/candles/history"), Access::Public,
            [this](RequestContext& c) { return candleHistory(c); });
}

HttpResponse MarketModule::exchangeFailure(int status) {
    if (status == 404) return HttpResponse::error(404, QStringLiteral("거래소에 없는 마켓입니다."));
    if (status == 429 || status == 418)
        return HttpResponse::error(429,
                                   QStringLiteral("거래소 요청 한도에 걸렸습니다. 잠시 후 다시 시도하세요."))
            .withHeader("Retry-After", "2");
    if (status == 400)
        return HttpResponse::error(400, QStringLiteral("거래소가 요청을 받아들이지 않았습니다."));
    if (status == 0) return HttpResponse::error(502, QStringLiteral("거래소에 연결할 수 없습니다."));
    if (status >= 200 && status < 300)
        return HttpResponse::error(502, QStringLiteral("거래소 응답을 해석할 수 없습니다."));
    return HttpResponse::error(502, QStringLiteral("거래소 오류 (%1)").arg(status));
}

Reply MarketModule::marketsAll(RequestContext& ctx) {
    const QString flag = ctx.request.query.queryItemValue(QStringLiteral("isDetails"), QUrl::FullyDecoded);
    if (!flag.isEmpty() && flag.compare(u"true", Qt::CaseInsensitive) != 0 &&
        flag.compare(u"false", Qt::CaseInsensitive) != 0)
        return HttpResponse::error(400, QStringLiteral("isDetails는 true 또는 false여야 합니다."));
    const bool details = flag.compare(u"true", Qt::CaseInsensitive) == 0;
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("isDetails"), details ? QStringLiteral("true") : QStringLiteral("false"));

    Deferred answer;
    m_relay->fetch(QStringLiteral("/market/all"), q, {kMarketListFreshMs, 24 * 3600 * 1000}, this,
                   [answer](const RelayAnswer& a) {
                       answer.resolve(a.ok() && a.json.isArray() ? rawJson(a.body)
                                                                 : exchangeFailure(a.status));
                   });
    return answer.future();
}

Reply MarketModule::tickers(RequestContext& ctx) {
    QStringList wanted;
    const QString list = ctx.request.query.queryItemValue(QStringLiteral("markets"), QUrl::FullyDecoded);
    for (const QString& part : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (part.trimmed().isEmpty()) continue;
        const auto code = validMarket(part);
        if (!code) return HttpResponse::error(400, invalidMarket(part.trimmed()));
        if (!wanted.contains(*code)) wanted << *code;
    }
    if (wanted.size() > kMaxTickerMarkets)
        return HttpResponse::error(
            400, QStringLiteral("마켓은 한 번에 %1개까지 요청할 수 있습니다.").arg(kMaxTickerMarkets));

    QStringList quotes;
    for (const QString& code : std::as_const(wanted)) {
        const QString quote = code.section(QLatin1Char('-'), 0, 0);
        if (!quotes.contains(quote)) quotes << quote;
    }
    if (quotes.isEmpty()) quotes << QStringLiteral("KRW");

    // One all-tickers read per quote currency, joined when the last one is in.
    struct Join {
        Deferred answer;
        QStringList wanted;
        int remaining = 0;
        int failedStatus = -1;
        QHash<QString, QJsonObject> byCode;
        QByteArray singleBody; // the body as the exchange sent it, when it is the whole answer
    };
    auto join = std::make_shared<Join>();
    join->wanted = wanted;
    join->remaining = int(quotes.size());
    const QFuture<HttpResponse> future = join->answer.future();
    for (const QString& quote : std::as_const(quotes)) {
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("quote_currencies"), quote);
        m_relay->fetch(QStringLiteral("/ticker/all"), q, {kTickerFreshMs, 60 * 1000}, this,
                       [join](const RelayAnswer& a) {
                           if (!a.ok() || !a.json.isArray()) {
                               if (join->failedStatus < 0) join->failedStatus = a.status;
                           } else if (join->wanted.isEmpty()) {
                               join->singleBody = a.body;
                           } else {
                               for (const QJsonValue& v : a.json.array()) {
                                   const QJsonObject t = v.toObject();
                                   join->byCode.insert(t.value(QStringLiteral("market")).toString(), t);
                               }
                           }
                           if (--join->remaining > 0) return;
                           if (join->failedStatus >= 0)
                               return join->answer.resolve(exchangeFailure(join->failedStatus));
                           if (join->wanted.isEmpty()) return join->answer.resolve(rawJson(join->singleBody));
                           QJsonArray out;
                           for (const QString& code : std::as_const(join->wanted))
                               if (const auto it = join->byCode.constFind(code); it != join->byCode.cend())
                                   out.append(*it);
                           join->answer.resolve(HttpResponse::json(out));
                       });
    }
    return future;
}

Reply MarketModule::candleHistory(RequestContext& ctx) {
    const QUrlQuery& query = ctx.request.query;
    auto value = [&query](const char* key) {
        return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded).trimmed();
    };
    CandleHistoryRequest req;
    const QString market = value("market");
    const auto code = validMarket(market);
    if (!code) return HttpResponse::error(400, invalidMarket(market));
    req.market = *code;

    const QString type = value("type");
    const auto tf = candleTypeToTimeframe(type);
    if (!tf)
        return HttpResponse::error(400, QStringLiteral("지원하지 않는 캔들 종류입니다: %1 (%2)")
                                            .arg(type.left(16), candleTypes().join(QStringLiteral(", "))));
    req.timeframe = *tf;

    if (const QString count = value("count"); !count.isEmpty()) {
        bool ok = false;
        const int n = count.toInt(&ok);
        if (!ok || n < 1 || n > CandleHistory::kMaxCount)
            return HttpResponse::error(
                400,
                QStringLiteral("count는 1에서 %1 사이의 정수여야 합니다.").arg(CandleHistory::kMaxCount));
        req.count = n;
    }
    if (const QString to = value("to"); !to.isEmpty()) {
        req.toSec = parseUtcDateTime(to);
        if (!req.toSec)
            return HttpResponse::error(
                400, QStringLiteral("to는 UTC 시각 YYYY-MM-DDTHH:MM:SS 형식이어야 합니다."));
    }

    Deferred answer;
    m_history.load(req, this, [answer](Result<BarList> bars) {
        if (!bars) return answer.resolve(exchangeFailure(bars.error().code));
        answer.resolve(HttpResponse::json(barsToJson(*bars)));
    });
    return answer.future();
}

} // namespace kx::server
