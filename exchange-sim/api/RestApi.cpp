#include "exchange-sim/api/RestApi.h"

#include "core/market/Timeframe.h"
#include "exchange-sim/api/Messages.h"

#include <QDate>
#include <QRegularExpression>
#include <limits>
#include <map>

namespace kx::sim {

namespace {

constexpr int kMaxCandles = 200;
constexpr int kMaxTrades = 500;
constexpr int kFullBook = 30;

HttpResponse ok(QByteArray body) {
    return HttpResponse::json(200, std::move(body));
}

HttpResponse invalid(const QString& message) {
    return HttpResponse::json(400, errorBody(QStringLiteral("validation_error"), message));
}

HttpResponse codeNotFound() {
    return HttpResponse::json(404, errorBody(404, QStringLiteral("Code not found")));
}

HttpResponse pathNotFound() {
    return HttpResponse::json(404, errorBody(404, QStringLiteral("Not Found")));
}

} // namespace

// A '+' that arrived as a blank still counts as '+'.
std::optional<std::int64_t> RestApi::parseTime(const QString& text) {
    static const QRegularExpression re(
        QStringLiteral(
            R"(^(\d{4}-\d{2}-\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?)?\s*(Z|[+\- ]\d{2}:?\d{2})?$)"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    const QDate d = QDate::fromString(m.captured(1), Qt::ISODate);
    const int h = m.captured(2).isEmpty() ? 0 : m.captured(2).toInt();
    const int mi = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
    const int s = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    if (!d.isValid() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    std::int64_t ms =
        (d.toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * kMsPerDay + ((h * 60 + mi) * 60 + s) * 1000;
    if (!m.captured(5).isEmpty()) ms += QString(m.captured(5) + QStringLiteral("00")).left(3).toInt();
    const QString zone = m.captured(6);
    if (!zone.isEmpty() && zone.toUpper() != u"Z") {
        const QString digits = zone.mid(1).remove(QLatin1Char(':'));
        const int offset = (digits.left(2).toInt() * 60 + digits.mid(2, 2).toInt()) * 60 * 1000;
        ms -= zone.startsWith(QLatin1Char('-')) ? -offset : offset;
    }
    return ms;
}

namespace {

// "HHmmss" or "HH:mm:ss" → seconds of the day.
std::optional<int> parseTimeOfDay(QString text) {
    text.remove(QLatin1Char(':'));
    if (text.size() != 6) return std::nullopt;
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < 0) return std::nullopt;
    const int h = v / 10000;
    const int m = v / 100 % 100;
    const int s = v % 100;
    if (h > 23 || m > 59 || s > 59) return std::nullopt;
    return (h * 60 + m) * 60 + s;
}

QStringList splitCodes(const QString& s) {
    QStringList out;
    for (const QString& part : s.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString code = part.trimmed();
        if (!code.isEmpty() && !out.contains(code)) out.append(code);
    }
    return out;
}

std::optional<int> positiveInt(const HttpRequest& r, const QString& name, int fallback) {
    const QString v = r.param(name);
    if (!r.hasParam(name) || v.isEmpty()) return fallback;
    bool ok = false;
    const int n = v.toInt(&ok);
    if (!ok || n < 1) return std::nullopt;
    return n;
}

} // namespace

QByteArray RestApi::groupOf(const QString& path) {
    if (path == u"/v1/market/all") return "market";
    if (path.startsWith(u"/v1/candles/")) return "candles";
    if (path == u"/v1/trades/ticks") return "trades";
    if (path == u"/v1/ticker" || path == u"/v1/ticker/all") return "ticker";
    if (path == u"/v1/orderbook") return "orderbook";
    return {};
}

HttpResponse RestApi::handle(const HttpRequest& r) {
    if (r.method != "GET" && r.method != "HEAD")
        return HttpResponse::json(405, errorBody(405, QStringLiteral("Method Not Allowed")));
    const QString& p = r.path;
    if (p == u"/v1/market/all") return marketAll(r);
    if (p.startsWith(u"/v1/candles/")) return candles(r, p.mid(12));
    if (p == u"/v1/ticker") return ticker(r, false);
    if (p == u"/v1/ticker/all") return ticker(r, true);
    if (p == u"/v1/orderbook") return orderbook(r);
    if (p == u"/v1/trades/ticks") return trades(r);
    return pathNotFound();
}

HttpResponse RestApi::marketAll(const HttpRequest& r) {
    const QString flag = r.hasParam(QStringLiteral("isDetails")) ? r.param(QStringLiteral("isDetails"))
                                                                 : r.param(QStringLiteral("is_details"));
    const bool details = flag.compare(u"true", Qt::CaseInsensitive) == 0;
    JsonWriter w;
    w.beginArray();
    for (int i = 0; i < m_exchange.marketCount(); ++i)
        if (m_exchange.listed(i)) writeMarket(w, m_exchange.spec(i), details);
    w.endArray();
    return ok(w.take());
}

Units RestApi::previousClose(int market, std::int64_t day) {
    MarketHistory& m = m_exchange.market(market);
    for (std::int64_t d = day - 1; d >= day - 30 && d >= m.spec().listedDay; --d) {
        const Candle c = m.day(d, m_exchange.nowMs());
        if (!c.empty()) return c.close;
    }
    return 0;
}

HttpResponse RestApi::candles(const HttpRequest& r, const QString& unitPath) {
    int minutes = 0;
    std::optional<Timeframe> calendar;
    if (unitPath.startsWith(u"minutes/")) {
        bool okUnit = false;
        minutes = unitPath.mid(8).toInt(&okUnit);
        static const int units[] = {1, 3, 5, 10, 15, 30, 60, 240};
        if (!okUnit || std::find(std::begin(units), std::end(units), minutes) == std::end(units))
            return pathNotFound();
    } else if (unitPath == u"days") {
        calendar = Timeframe::D1;
    } else if (unitPath == u"weeks") {
        calendar = Timeframe::W1;
    } else if (unitPath == u"months") {
        calendar = Timeframe::Mo1;
    } else {
        return pathNotFound();
    }

    const QString code = r.param(QStringLiteral("market"));
    if (code.isEmpty()) return invalid(QStringLiteral("market is required"));
    const auto count = positiveInt(r, QStringLiteral("count"), 1);
    if (!count) return invalid(QStringLiteral("count must be a positive integer"));
    std::optional<std::int64_t> to;
    if (r.hasParam(QStringLiteral("to")) && !r.param(QStringLiteral("to")).isEmpty()) {
        to = parseTime(r.param(QStringLiteral("to")));
        if (!to) return invalid(QStringLiteral("to must be an ISO 8601 date-time"));
    }
    const int i = m_exchange.find(code);
    if (i < 0) return codeNotFound();

    m_exchange.catchUp();
    MarketHistory& m = m_exchange.market(i);
    const MarketSpec& spec = m.spec();
    const std::int64_t now = m_exchange.nowMs();
    // `to` is exclusive: the newest candle starts before it.
    const std::int64_t upper = to ? std::min(*to - 1, now) : now;
    const int wanted = std::min(*count, kMaxCandles);
    int written = 0;
    JsonWriter w;
    w.beginArray();
    if (minutes > 0) {
        const std::int64_t bucket = std::int64_t(minutes) * kMsPerMinute;
        for (std::int64_t start = floorDiv(upper, bucket) * bucket;
             start + bucket > m.listedMs() && written < wanted; start -= bucket) {
            const Candle c = m.range(start, start + bucket, now);
            if (!c.empty()) {
                writeMinuteCandle(w, spec, start, c, minutes);
                ++written;
            }
        }
    } else if (*calendar == Timeframe::D1) {
        const std::int64_t upperDay = floorDiv(upper, kMsPerDay);
        m.prefetchDays(upperDay - wanted - 1, upperDay, now);
        for (std::int64_t d = floorDiv(upper, kMsPerDay); d >= spec.listedDay && written < wanted; --d) {
            const Candle c = m.day(d, now);
            if (!c.empty()) {
                writeDayCandle(w, spec, d * kMsPerDay, c, previousClose(i, d));
                ++written;
            }
        }
    } else {
        std::int64_t startSec = getCandleStart(upper, *calendar);
        const std::int64_t span = *calendar == Timeframe::W1 ? 7 : 31;
        m.prefetchDays(startSec / 86400 - span * wanted, startSec / 86400 + span, now);
        while (written < wanted) {
            const std::int64_t endSec = nextCandleStart(startSec, *calendar);
            if (endSec * 1000 <= m.listedMs()) break;
            Candle c;
            for (std::int64_t d = startSec / 86400; d < endSec / 86400; ++d)
                c.append(m.day(d, now));
            if (!c.empty()) {
                writePeriodCandle(w, spec, startSec * 1000, c);
                ++written;
            }
            startSec = getCandleStart(startSec * 1000 - 1, *calendar);
        }
    }
    w.endArray();
    return ok(w.take());
}

HttpResponse RestApi::ticker(const HttpRequest& r, bool all) {
    std::vector<int> markets;
    if (all) {
        const QStringList quotes = splitCodes(r.param(QStringLiteral("quote_currencies")).toUpper());
        for (int i = 0; i < m_exchange.marketCount(); ++i) {
            const QString quote = m_exchange.spec(i).code.section(QLatin1Char('-'), 0, 0);
            if (m_exchange.listed(i) && (quotes.isEmpty() || quotes.contains(quote))) markets.push_back(i);
        }
    } else {
        const QStringList codes = splitCodes(r.param(QStringLiteral("markets")));
        if (codes.isEmpty()) return invalid(QStringLiteral("markets is required"));
        for (const QString& code : codes) {
            const int i = m_exchange.find(code);
            if (i < 0) return codeNotFound();
            markets.push_back(i);
        }
    }
    m_exchange.catchUp();
    JsonWriter w;
    w.beginArray();
    for (int i : markets)
        if (const auto t = m_exchange.ticker(i)) writeTicker(w, m_exchange.spec(i), *t, m_exchange.nowMs());
    w.endArray();
    return ok(w.take());
}

HttpResponse RestApi::orderbook(const HttpRequest& r) {
    const QStringList codes = splitCodes(r.param(QStringLiteral("markets")));
    if (codes.isEmpty()) return invalid(QStringLiteral("markets is required"));
    std::vector<int> markets;
    for (const QString& code : codes) {
        const int i = m_exchange.find(code);
        if (i < 0) return codeNotFound();
        markets.push_back(i);
    }
    // Out-of-range counts fall back to the full book, as on the exchange.
    int units = r.param(QStringLiteral("count")).toInt();
    if (units < 1 || units > kFullBook) units = kFullBook;
    const bool grouped =
        r.hasParam(QStringLiteral("level")) && r.param(QStringLiteral("level")).toDouble() != 0;
    m_exchange.catchUp();
    JsonWriter w;
    w.beginArray();
    if (!grouped) // grouped books are not offered; the exchange answers an unsupported level with []
        for (int i : markets)
            writeOrderbook(w, m_exchange.spec(i), m_exchange.book(i, units), units);
    w.endArray();
    return ok(w.take());
}

HttpResponse RestApi::trades(const HttpRequest& r) {
    const QString code = r.param(QStringLiteral("market"));
    if (code.isEmpty()) return invalid(QStringLiteral("market is required"));
    const auto count = positiveInt(r, QStringLiteral("count"), 1);
    if (!count) return invalid(QStringLiteral("count must be a positive integer"));
    const QString daysKey =
        r.hasParam(QStringLiteral("daysAgo")) ? QStringLiteral("daysAgo") : QStringLiteral("days_ago");
    std::optional<int> daysAgo;
    if (r.hasParam(daysKey)) {
        bool okDays = false;
        const int d = r.param(daysKey).toInt(&okDays);
        if (!okDays || d < 1 || d > 7) return invalid(QStringLiteral("daysAgo must be between 1 and 7"));
        daysAgo = d;
    }
    std::optional<int> toSec;
    if (r.hasParam(QStringLiteral("to")) && !r.param(QStringLiteral("to")).isEmpty()) {
        toSec = parseTimeOfDay(r.param(QStringLiteral("to")));
        if (!toSec) return invalid(QStringLiteral("to must be HHmmss or HH:mm:ss"));
    }
    std::int64_t beforeSeq = std::numeric_limits<std::int64_t>::max();
    if (r.hasParam(QStringLiteral("cursor")) && !r.param(QStringLiteral("cursor")).isEmpty()) {
        bool okCursor = false;
        beforeSeq = r.param(QStringLiteral("cursor")).toLongLong(&okCursor);
        if (!okCursor) return invalid(QStringLiteral("cursor must be a sequential_id"));
    }
    const int i = m_exchange.find(code);
    if (i < 0) return codeNotFound();

    m_exchange.catchUp();
    const std::int64_t now = m_exchange.nowMs();
    const std::int64_t today = floorDiv(now, kMsPerDay);
    std::int64_t fromMs = now - 7 * kMsPerDay;
    std::int64_t toMs = now;
    if (daysAgo || toSec) {
        const std::int64_t day = today - daysAgo.value_or(0);
        fromMs = day * kMsPerDay;
        toMs = std::min(now, fromMs + kMsPerDay - 1);
        if (toSec) toMs = std::min(toMs, fromMs + std::int64_t(*toSec) * 1000 - 1);
    }
    const auto list =
        m_exchange.market(i).tradesBefore(fromMs, toMs, beforeSeq, std::min(*count, kMaxTrades));
    std::map<std::int64_t, Units> closes;
    JsonWriter w;
    w.beginArray();
    for (const Trade& t : list) {
        const std::int64_t day = floorDiv(t.timeMs, kMsPerDay);
        auto it = closes.find(day);
        if (it == closes.end()) it = closes.emplace(day, previousClose(i, day)).first;
        writeTrade(w, m_exchange.spec(i), t, it->second > 0 ? it->second : t.price);
    }
    w.endArray();
    return ok(w.take());
}

} // namespace kx::sim
