// The control API under /_sim/: the levers tests pull. Not part of the exchange's
// interface; bodies are JSON, answers are JSON.

#include "core/util/Log.h"
#include "exchange-sim/SimServer.h"
#include "exchange-sim/api/Messages.h"
#include "exchange-sim/net/WsHub.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace kx::sim {

namespace {

HttpResponse reply(int status, const QJsonObject& o) {
    return HttpResponse::json(status, QJsonDocument(o).toJson(QJsonDocument::Compact));
}

HttpResponse bad(const QString& message) {
    return reply(400, {{QStringLiteral("error"), message}});
}

HttpResponse done(QJsonObject extra = {}) {
    extra.insert(QStringLiteral("ok"), true);
    return reply(200, extra);
}

std::optional<QJsonObject> body(const HttpRequest& r) {
    if (r.body.trimmed().isEmpty()) return QJsonObject{};
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(r.body, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

// A decimal price on the market's grid (nearest grid price).
std::optional<Units> gridPrice(Quote q, double price) {
    if (!std::isfinite(price) || price <= 0 || price > 1e10) return std::nullopt;
    const Units tick = tickAt(q, price);
    const auto k = Units(std::llround(price * kUnitScaleD / double(tick)));
    return std::max<Units>(tick, k * tick);
}

std::optional<bool> side(const QJsonObject& o) {
    const QString s = o.value(QStringLiteral("side")).toString(QStringLiteral("BID")).toUpper();
    if (s == u"BID") return true;
    if (s == u"ASK") return false;
    return std::nullopt;
}

} // namespace

HttpResponse SimServer::control(const HttpRequest& r) {
    const QString path = r.path.mid(5); // after "/_sim"
    const bool post = r.method == "POST";
    const auto in = body(r);
    if (!in) return bad(QStringLiteral("body must be a JSON object"));
    // Whatever was due happens before the change.
    m_exchange->catchUp();
    const std::int64_t now = m_exchange->nowMs();

    if (path == u"/status" && r.method == "GET") {
        return reply(
            200, {{QStringLiteral("now"), qint64(now)},
                  {QStringLiteral("nowIso"), QString(QString::fromLatin1(isoDateTime(now)) + u'Z')},
                  {QStringLiteral("clock"), m_virtual ? QStringLiteral("virtual") : QStringLiteral("real")},
                  {QStringLiteral("start"), qint64(m_exchange->startMs())},
                  {QStringLiteral("seed"), QString::number(m_exchange->seed())},
                  {QStringLiteral("markets"), m_exchange->marketCount()},
                  {QStringLiteral("wsClients"), m_hub->clientCount()},
                  {QStringLiteral("rateLimit"), m_rateLimit}});
    }
    if ((path == u"/clock/advance" || path == u"/clock/set") && post) {
        if (!m_virtual)
            return reply(409, {{QStringLiteral("error"),
                                QStringLiteral("the clock is real; start with --clock virtual")}});
        std::int64_t target = now;
        if (path == u"/clock/advance") {
            const double ms = in->value(QStringLiteral("ms")).toDouble(-1);
            if (!(ms >= 0) || ms > 400.0 * kMsPerDay)
                return bad(QStringLiteral("ms must be between 0 and 400 days"));
            target = now + std::int64_t(ms);
        } else {
            const QJsonValue t = in->value(QStringLiteral("time"));
            const auto parsed = t.isDouble() ? std::optional<std::int64_t>(std::int64_t(t.toDouble()))
                                             : RestApi::parseTime(t.toString());
            if (!parsed || *parsed < now)
                return bad(QStringLiteral("time must be an ISO time or epoch ms, not before now"));
            target = *parsed;
        }
        m_virtual->setMs(target);
        m_exchange->catchUp(in->value(QStringLiteral("stream")).toBool(true));
        return done({{QStringLiteral("now"), qint64(target)}});
    }
    if ((path == u"/price" || path == u"/trades") && post) return controlTrades(r, path == u"/price");
    if ((path == u"/halt" || path == u"/rate") && post) {
        const QString code = in->value(QStringLiteral("market")).toString();
        std::vector<int> markets;
        for (int i = 0; i < m_exchange->marketCount(); ++i)
            if (code == u"*" || m_exchange->spec(i).code == code) markets.push_back(i);
        if (markets.empty()) return bad(QStringLiteral("unknown market: %1").arg(code));
        if (path == u"/halt") {
            const bool halted = in->value(QStringLiteral("halted")).toBool(true);
            for (int i : markets)
                m_exchange->setHalted(i, halted);
        } else {
            const double rate = in->value(QStringLiteral("tradesPerSecond")).toDouble(-1);
            if (!(rate > 0) || rate > 1000)
                return bad(QStringLiteral("tradesPerSecond must be above 0 and at most 1000"));
            for (int i : markets)
                m_exchange->setRate(i, rate);
        }
        return done();
    }
    if (path.startsWith(u"/faults")) return controlFaults(r);
    if (path == u"/rate-limit" && post) {
        m_rateLimit = in->value(QStringLiteral("enabled")).toBool(true);
        m_hub->setLimitRequests(m_rateLimit);
        m_limiter.clear();
        return done({{QStringLiteral("rateLimit"), m_rateLimit}});
    }
    if (path == u"/ws/ping" && post) {
        m_hub->sendTextToAll(QStringLiteral("PING"));
        return done({{QStringLiteral("clients"), m_hub->clientCount()}});
    }
    if (path == u"/ws/close" && post) {
        m_hub->closeAll(in->value(QStringLiteral("code")).toInt(1001),
                        in->value(QStringLiteral("reason")).toString(QStringLiteral("closed by control")));
        return done({{QStringLiteral("clients"), m_hub->clientCount()}});
    }
    if (path == u"/ws/clients" && r.method == "GET")
        return reply(200, {{QStringLiteral("clients"), m_hub->describeClients()}});
    if (path == u"/reset" && post) {
        m_faults.clear();
        m_limiter.clear();
        m_rateLimit = m_options.rateLimit;
        m_hub->setLimitRequests(m_rateLimit);
        m_hub->closeAll(1012, QStringLiteral("reset"));
        m_exchange->reset();
        if (m_virtual) m_virtual->setMs(m_exchange->startMs());
        m_exchange->catchUp(false);
        logInfo("exchange-sim", QStringLiteral("reset"));
        return done({{QStringLiteral("now"), qint64(m_exchange->nowMs())}});
    }
    return reply(404,
                 {{QStringLiteral("error"),
                   QStringLiteral("no such control: %1 %2").arg(QString::fromLatin1(r.method), r.path)}});
}

HttpResponse SimServer::controlTrades(const HttpRequest& r, bool single) {
    const QJsonObject in = QJsonDocument::fromJson(r.body).object();
    const int i = m_exchange->find(in.value(QStringLiteral("market")).toString());
    if (i < 0) return bad(QStringLiteral("unknown or unlisted market"));
    const MarketSpec& spec = m_exchange->spec(i);
    QJsonArray list;
    if (single)
        list.append(in);
    else
        list = in.value(QStringLiteral("trades")).toArray();
    if (list.isEmpty()) return bad(QStringLiteral("no trades given"));

    struct Planned {
        std::int64_t at;
        Units price;
        Units volume;
        bool bid;
    };
    std::vector<Planned> plan;
    const std::int64_t now = m_exchange->nowMs();
    for (const QJsonValue& v : list) {
        const QJsonObject t = v.toObject();
        const auto price = gridPrice(spec.quote, t.value(QStringLiteral("price")).toDouble(-1));
        if (!price) return bad(QStringLiteral("price must be a positive number"));
        const auto bid = side(t);
        if (!bid) return bad(QStringLiteral("side must be BID or ASK"));
        Units volume = m_exchange->typicalVolume(i, *price);
        if (t.contains(QStringLiteral("volume"))) {
            const double vol = t.value(QStringLiteral("volume")).toDouble(-1);
            if (!(vol > 0) || vol > 1e12) return bad(QStringLiteral("volume must be a positive number"));
            volume = std::max<Units>(1, Units(std::llround(vol * kUnitScaleD)));
        }
        const double offset = t.value(QStringLiteral("offsetMs")).toDouble(0);
        if (!(offset >= 0) || offset > 400.0 * kMsPerDay)
            return bad(QStringLiteral("offsetMs must be 0 or more"));
        plan.push_back({now + std::int64_t(offset), *price, volume, *bid});
    }
    for (const Planned& p : plan)
        m_exchange->addTrade(i, p.price, p.volume, p.bid, p.at);
    m_exchange->catchUp();
    return done({{QStringLiteral("trades"), int(plan.size())}});
}

HttpResponse SimServer::controlFaults(const HttpRequest& r) {
    const QString path = r.path.mid(5);
    const std::int64_t now = m_exchange->nowMs();
    if (path == u"/faults" && r.method == "GET") {
        QJsonArray out;
        for (const FaultRule& f : m_faults.rules(now))
            out.append(QJsonObject{{QStringLiteral("id"), f.id},
                                   {QStringLiteral("path"), f.path},
                                   {QStringLiteral("status"), f.status},
                                   {QStringLiteral("drop"), f.drop},
                                   {QStringLiteral("remaining"), f.remaining},
                                   {QStringLiteral("untilMs"), qint64(f.untilMs)},
                                   {QStringLiteral("delayMs"), f.delayMs}});
        return reply(200, {{QStringLiteral("faults"), out}});
    }
    if (path == u"/faults" && r.method == "DELETE") {
        m_faults.clear();
        return done();
    }
    if (path.startsWith(u"/faults/") && r.method == "DELETE") {
        if (!m_faults.remove(path.mid(8).toInt()))
            return reply(404, {{QStringLiteral("error"), QStringLiteral("no such fault")}});
        return done();
    }
    if (path == u"/faults" && r.method == "POST") {
        const QJsonObject in = QJsonDocument::fromJson(r.body).object();
        FaultRule f;
        f.path = in.value(QStringLiteral("path")).toString();
        if (!f.path.startsWith(QLatin1Char('/')))
            return bad(QStringLiteral("path must start with /, e.g. /v1/candles/* or /websocket/v1"));
        f.status = in.value(QStringLiteral("status")).toInt(0);
        f.drop = in.value(QStringLiteral("drop")).toBool(false);
        if (f.status != 0 && (f.status < 400 || f.status > 599))
            return bad(QStringLiteral("status must be a 4xx or 5xx code"));
        const double count = in.value(QStringLiteral("count")).toDouble(-1);
        const double duration = in.value(QStringLiteral("durationMs")).toDouble(0);
        f.remaining = count >= 1 ? int(count) : -1;
        f.untilMs = duration > 0 ? now + std::int64_t(duration) : 0;
        f.delayMs = std::clamp(in.value(QStringLiteral("delayMs")).toInt(0), 0, 120'000);
        if (f.status == 0 && !f.drop && f.delayMs == 0)
            return bad(QStringLiteral("give a status, drop or delayMs"));
        return done({{QStringLiteral("id"), m_faults.add(f)}});
    }
    return reply(404, {{QStringLiteral("error"), QStringLiteral("no such control")}});
}

} // namespace kx::sim
