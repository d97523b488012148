#include "exchange-sim/SimOptions.h"

#include "exchange-sim/api/RestApi.h"

#include <QCommandLineParser>
#include <cmath>

namespace kx::sim {

namespace {
Result<SimOptions> fail(const QString& message) {
    return Result<SimOptions>::failure(2, message);
}

bool onOff(const QString& v, bool& out) {
    if (v == u"on" || v == u"true" || v == u"1") {
        out = true;
        return true;
    }
    if (v == u"off" || v == u"false" || v == u"0") {
        out = false;
        return true;
    }
    return false;
}
} // namespace

Result<SimOptions> parseSimOptions(const QStringList& args) {
    QCommandLineParser p;
    p.setApplicationDescription(
        QStringLiteral("Simulated exchange: public REST under /v1 and WebSocket at /websocket/v1."));
    p.addHelpOption();
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Address to listen on (HOST:PORT; port 0 picks one)."),
                                    QStringLiteral("host:port"), QStringLiteral("127.0.0.1:0"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed of the generated markets."),
                                  QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption clock(
        QStringLiteral("clock"),
        QStringLiteral("real: time passes; virtual: time moves only through the control API."),
        QStringLiteral("real|virtual"), QStringLiteral("real"));
    const QCommandLineOption start(
        QStringLiteral("start"),
        QStringLiteral("Start time of the virtual clock (ISO 8601 or epoch seconds); default now."),
        QStringLiteral("time"));
    const QCommandLineOption rate(
        QStringLiteral("trade-rate"),
        QStringLiteral("Trades per second per market, optionally per market: 2,KRW-BTC=5 (repeatable)."),
        QStringLiteral("spec"));
    const QCommandLineOption synthetic(
        QStringLiteral("synthetic-markets"),
        QStringLiteral("Extra generated KRW markets (KRW-SIM001 …) for load tests."), QStringLiteral("n"),
        QStringLiteral("0"));
    const QCommandLineOption rateLimit(
        QStringLiteral("rate-limit"),
        QStringLiteral("Answer requests over the exchange's rate limits with 429."), QStringLiteral("on|off"),
        QStringLiteral("on"));
    const QCommandLineOption control(QStringLiteral("control"),
                                     QStringLiteral("Serve the control API under /_sim/."),
                                     QStringLiteral("on|off"), QStringLiteral("on"));
    const QCommandLineOption ping(QStringLiteral("ws-ping-interval"),
                                  QStringLiteral("Seconds between server pings."), QStringLiteral("s"),
                                  QStringLiteral("30"));
    const QCommandLineOption idle(QStringLiteral("ws-idle-timeout"),
                                  QStringLiteral("Seconds of client silence before a WebSocket is closed."),
                                  QStringLiteral("s"), QStringLiteral("120"));
    p.addOptions({listen, seed, clock, start, rate, synthetic, rateLimit, control, ping, idle});
    if (!p.parse(args)) return fail(p.errorText());
    if (p.isSet(QStringLiteral("help"))) return Result<SimOptions>::failure(0, p.helpText());
    if (!p.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument: %1").arg(p.positionalArguments().first()));

    SimOptions o;
    const QString hp = p.value(listen);
    const qsizetype colon = hp.lastIndexOf(QLatin1Char(':'));
    bool okPort = false;
    const int port = colon > 0 ? hp.mid(colon + 1).toInt(&okPort) : -1;
    if (colon <= 0 || !okPort || port < 0 || port > 65535 || !o.host.setAddress(hp.left(colon)))
        return fail(QStringLiteral("--listen wants HOST:PORT, got %1").arg(hp));
    o.port = quint16(port);

    bool okSeed = false;
    o.seed = p.value(seed).toULongLong(&okSeed);
    if (!okSeed) return fail(QStringLiteral("--seed wants a non-negative integer"));

    const QString c = p.value(clock);
    if (c != u"real" && c != u"virtual") return fail(QStringLiteral("--clock is real or virtual"));
    o.virtualClock = c == u"virtual";

    if (p.isSet(start)) {
        const QString s = p.value(start);
        bool digits = false;
        const qint64 secs = s.toLongLong(&digits);
        const auto iso = digits ? std::optional<std::int64_t>(secs * 1000) : RestApi::parseTime(s);
        if (!iso) return fail(QStringLiteral("--start wants an ISO 8601 time or epoch seconds"));
        if (!o.virtualClock) return fail(QStringLiteral("--start needs --clock virtual"));
        o.startMs = *iso;
    }

    for (const QString& spec : p.values(rate)) {
        for (const QString& item : spec.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const qsizetype eq = item.indexOf(QLatin1Char('='));
            bool okRate = false;
            const double r = (eq < 0 ? item : item.mid(eq + 1)).trimmed().toDouble(&okRate);
            if (!okRate || !std::isfinite(r) || r <= 0 || r > 1000)
                return fail(QStringLiteral("--trade-rate wants rates between 0 and 1000 per second, got %1")
                                .arg(item));
            if (eq < 0)
                o.tradeRate = r;
            else
                o.marketRates.emplace_back(item.left(eq).trimmed(), r);
        }
    }

    bool okSynthetic = false;
    o.syntheticMarkets = p.value(synthetic).toInt(&okSynthetic);
    if (!okSynthetic || o.syntheticMarkets < 0 || o.syntheticMarkets > 999)
        return fail(QStringLiteral("--synthetic-markets wants 0 to 999"));
    if (!onOff(p.value(rateLimit), o.rateLimit)) return fail(QStringLiteral("--rate-limit is on or off"));
    if (!onOff(p.value(control), o.control)) return fail(QStringLiteral("--control is on or off"));
    bool okPing = false;
    bool okIdle = false;
    o.wsPingIntervalMs = p.value(ping).toInt(&okPing) * 1000;
    o.wsIdleTimeoutMs = p.value(idle).toInt(&okIdle) * 1000;
    if (!okPing || !okIdle || o.wsPingIntervalMs <= 0 || o.wsIdleTimeoutMs <= 0)
        return fail(QStringLiteral("--ws-ping-interval and --ws-idle-timeout want positive seconds"));
    return o;
}

} // namespace kx::sim
