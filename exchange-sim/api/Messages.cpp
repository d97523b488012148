#include "exchange-sim/api/Messages.h"

#include <algorithm>
#include <cmath>

namespace kx::sim {

namespace {

constexpr std::int64_t kKstOffsetMs = 9 * 3600 * 1000;

struct Civil {
    int year, month, day, hour, minute, second;
};

// Days since the epoch to a proleptic Gregorian date (the usual era/day-of-era method).
Civil civil(std::int64_t ms) {
    const std::int64_t days = floorDiv(ms, kMsPerDay);
    const std::int64_t secOfDay = floorDiv(ms - days * kMsPerDay, 1000);
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = int(doy - (153 * mp + 2) / 5 + 1);
    const int m = int(mp < 10 ? mp + 3 : mp - 9);
    const int y = int(yoe + era * 400 + (m <= 2 ? 1 : 0));
    return {y, m, d, int(secOfDay / 3600), int(secOfDay / 60 % 60), int(secOfDay % 60)};
}

void put2(char*& p, int v) {
    *p++ = char('0' + v / 10 % 10);
    *p++ = char('0' + v % 10);
}

void put4(char*& p, int v) {
    put2(p, v / 100);
    put2(p, v % 100);
}

QByteArray fmt(std::int64_t ms, bool date, bool time, bool separators, char between = 'T') {
    const Civil c = civil(ms);
    char buf[32];
    char* p = buf;
    if (date) {
        put4(p, c.year);
        if (separators) *p++ = '-';
        put2(p, c.month);
        if (separators) *p++ = '-';
        put2(p, c.day);
    }
    if (date && time && between) *p++ = between;
    if (time) {
        put2(p, c.hour);
        if (separators) *p++ = ':';
        put2(p, c.minute);
        if (separators) *p++ = ':';
        put2(p, c.second);
    }
    return QByteArray(buf, qsizetype(p - buf));
}

double price(Units u) {
    return toDouble(u);
}
double volume(Int128 v) {
    return double(v) / kUnitScaleD;
}
double rate10(double r) {
    return std::round(r * 1e10) / 1e10;
}

const char* changeOf(Units price, Units prevClose) {
    return price > prevClose ? "RISE" : price < prevClose ? "FALL" : "EVEN";
}

// Picks the full or the abbreviated field name.
struct Names {
    bool simple;
    const char* operator()(const char* full, const char* abbreviated) const {
        return simple ? abbreviated : full;
    }
};

QByteArray dateField(std::int64_t day) {
    return fmt(day * kMsPerDay, true, false, true);
}

} // namespace

QByteArray isoDateTime(std::int64_t ms, bool kst) {
    return fmt(ms + (kst ? kKstOffsetMs : 0), true, true, true);
}
QByteArray isoDate(std::int64_t ms) {
    return fmt(ms, true, false, true);
}

static void candleCommon(JsonWriter& w, const MarketSpec& m, std::int64_t startMs, const Candle& c) {
    w.field("market", m.code);
    w.key("candle_date_time_utc").value(isoDateTime(startMs).constData());
    w.key("candle_date_time_kst").value(isoDateTime(startMs, true).constData());
    w.field("opening_price", price(c.open));
    w.field("high_price", price(c.high));
    w.field("low_price", price(c.low));
    w.field("trade_price", price(c.close));
    w.field("timestamp", c.lastMs);
    w.field("candle_acc_trade_price", c.turnover);
    w.field("candle_acc_trade_volume", volume(c.volume));
}

void writeMinuteCandle(JsonWriter& w, const MarketSpec& m, std::int64_t startMs, const Candle& c, int unit) {
    w.beginObject();
    candleCommon(w, m, startMs, c);
    w.field("unit", unit);
    w.endObject();
}

void writeDayCandle(JsonWriter& w, const MarketSpec& m, std::int64_t startMs, const Candle& c,
                    Units prevClose) {
    w.beginObject();
    candleCommon(w, m, startMs, c);
    const Units prev = prevClose > 0 ? prevClose : c.open;
    w.field("prev_closing_price", price(prev));
    w.field("change_price", price(c.close - prev));
    w.field("change_rate", rate10(double(c.close - prev) / double(prev)));
    w.endObject();
}

void writePeriodCandle(JsonWriter& w, const MarketSpec& m, std::int64_t startMs, const Candle& c) {
    w.beginObject();
    candleCommon(w, m, startMs, c);
    w.key("first_day_of_period").value(isoDate(startMs).constData());
    w.endObject();
}

void writeTicker(JsonWriter& w, const MarketSpec& m, const TickerData& t, std::int64_t nowMs) {
    const Units change = t.last.price - t.prevClose;
    const double changeRate = rate10(double(change) / double(t.prevClose));
    w.beginObject();
    w.field("market", m.code);
    w.key("trade_date").value(fmt(t.last.timeMs, true, false, false).constData());
    w.key("trade_time").value(fmt(t.last.timeMs, false, true, false).constData());
    w.key("trade_date_kst").value(fmt(t.last.timeMs + kKstOffsetMs, true, false, false).constData());
    w.key("trade_time_kst").value(fmt(t.last.timeMs + kKstOffsetMs, false, true, false).constData());
    w.field("trade_timestamp", t.last.timeMs);
    w.field("opening_price", price(t.open));
    w.field("high_price", price(t.high));
    w.field("low_price", price(t.low));
    w.field("trade_price", price(t.last.price));
    w.field("prev_closing_price", price(t.prevClose));
    w.field("change", changeOf(t.last.price, t.prevClose));
    w.field("change_price", price(change < 0 ? -change : change));
    w.field("change_rate", std::fabs(changeRate));
    w.field("signed_change_price", price(change));
    w.field("signed_change_rate", changeRate);
    w.field("trade_volume", price(t.last.volume));
    w.field("acc_trade_price", t.accTurnover);
    w.field("acc_trade_price_24h", t.turnover24h);
    w.field("acc_trade_volume", volume(t.accVolume));
    w.field("acc_trade_volume_24h", volume(t.volume24h));
    w.field("highest_52_week_price", price(t.high52));
    w.key("highest_52_week_date").value(dateField(t.high52Day).constData());
    w.field("lowest_52_week_price", price(t.low52));
    w.key("lowest_52_week_date").value(dateField(t.low52Day).constData());
    w.field("timestamp", nowMs);
    w.endObject();
}

void writeTrade(JsonWriter& w, const MarketSpec& m, const Trade& t, Units prevClose) {
    w.beginObject();
    w.field("market", m.code);
    w.key("trade_date_utc").value(fmt(t.timeMs, true, false, true).constData());
    w.key("trade_time_utc").value(fmt(t.timeMs, false, true, true).constData());
    w.field("timestamp", t.timeMs);
    w.field("trade_price", price(t.price));
    w.field("trade_volume", price(t.volume));
    w.field("prev_closing_price", price(prevClose));
    w.field("change_price", price(t.price - prevClose));
    w.field("ask_bid", t.bid ? "BID" : "ASK");
    w.field("sequential_id", t.seq);
    w.endObject();
}

static void bookUnits(JsonWriter& w, const OrderBook& b, int units, Names n) {
    Units totalAsk = 0;
    Units totalBid = 0;
    const int count = std::min(units, int(b.levels.size()));
    for (int i = 0; i < count; ++i) {
        totalAsk += b.levels[std::size_t(i)].askSize;
        totalBid += b.levels[std::size_t(i)].bidSize;
    }
    w.field(n("total_ask_size", "tas"), price(totalAsk));
    w.field(n("total_bid_size", "tbs"), price(totalBid));
    w.key(n("orderbook_units", "obu")).beginArray();
    for (int i = 0; i < count; ++i) {
        const BookLevel& l = b.levels[std::size_t(i)];
        w.beginObject();
        w.field(n("ask_price", "ap"), price(l.askPrice));
        w.field(n("bid_price", "bp"), price(l.bidPrice));
        w.field(n("ask_size", "as"), price(l.askSize));
        w.field(n("bid_size", "bs"), price(l.bidSize));
        w.endObject();
    }
    w.endArray();
}

void writeOrderbook(JsonWriter& w, const MarketSpec& m, const OrderBook& b, int units) {
    w.beginObject();
    w.field("market", m.code);
    w.field("timestamp", b.timestamp);
    bookUnits(w, b, units, Names{false});
    w.field("level", 0);
    w.endObject();
}

void writeMarket(JsonWriter& w, const MarketSpec& m, bool details) {
    w.beginObject();
    w.field("market", m.code);
    w.field("korean_name", m.koreanName);
    w.field("english_name", m.englishName);
    if (details) {
        w.field("market_warning", m.warning ? "CAUTION" : "NONE");
        w.key("market_event").beginObject();
        w.field("warning", m.warning);
        w.key("caution").beginObject();
        w.field("PRICE_FLUCTUATIONS", m.cautionPriceFluctuations);
        w.field("TRADING_VOLUME_SOARING", m.cautionVolumeSoaring);
        w.field("DEPOSIT_AMOUNT_SOARING", false);
        w.field("GLOBAL_PRICE_DIFFERENCES", false);
        w.field("CONCENTRATION_OF_SMALL_ACCOUNTS", false);
        w.endObject();
        w.endObject();
    }
    w.endObject();
}

QByteArray errorBody(const QString& name, const QString& message) {
    JsonWriter w;
    w.beginObject().key("error").beginObject();
    w.field("name", name).field("message", message);
    w.endObject().endObject();
    return w.take();
}

QByteArray errorBody(int name, const QString& message) {
    JsonWriter w;
    w.beginObject().key("error").beginObject();
    w.field("name", name).field("message", message);
    w.endObject().endObject();
    return w.take();
}

QByteArray wsTicker(const MarketSpec& m, const TickerData& t, bool simple, bool snapshot,
                    std::int64_t timestamp) {
    const Names n{simple};
    const Units change = t.last.price - t.prevClose;
    const double changeRate = rate10(double(change) / double(t.prevClose));
    JsonWriter w;
    w.beginObject();
    w.field(n("type", "ty"), "ticker");
    w.field(n("code", "cd"), m.code);
    w.field(n("opening_price", "op"), price(t.open));
    w.field(n("high_price", "hp"), price(t.high));
    w.field(n("low_price", "lp"), price(t.low));
    w.field(n("trade_price", "tp"), price(t.last.price));
    w.field(n("prev_closing_price", "pcp"), price(t.prevClose));
    w.field(n("change", "c"), changeOf(t.last.price, t.prevClose));
    w.field(n("change_price", "cp"), price(change < 0 ? -change : change));
    w.field(n("signed_change_price", "scp"), price(change));
    w.field(n("change_rate", "cr"), std::fabs(changeRate));
    w.field(n("signed_change_rate", "scr"), changeRate);
    w.field(n("trade_volume", "tv"), price(t.last.volume));
    w.field(n("acc_trade_volume", "atv"), volume(t.accVolume));
    w.field(n("acc_trade_volume_24h", "atv24h"), volume(t.volume24h));
    w.field(n("acc_trade_price", "atp"), t.accTurnover);
    w.field(n("acc_trade_price_24h", "atp24h"), t.turnover24h);
    w.key(n("trade_date", "tdt")).value(fmt(t.last.timeMs, true, false, false).constData());
    w.key(n("trade_time", "ttm")).value(fmt(t.last.timeMs, false, true, false).constData());
    w.field(n("trade_timestamp", "ttms"), t.last.timeMs);
    w.field(n("ask_bid", "ab"), t.last.bid ? "BID" : "ASK");
    w.field(n("acc_ask_volume", "aav"), volume(t.accVolume - t.accVolumeBid));
    w.field(n("acc_bid_volume", "abv"), volume(t.accVolumeBid));
    w.field(n("highest_52_week_price", "h52wp"), price(t.high52));
    w.key(n("highest_52_week_date", "h52wdt")).value(dateField(t.high52Day).constData());
    w.field(n("lowest_52_week_price", "l52wp"), price(t.low52));
    w.key(n("lowest_52_week_date", "l52wdt")).value(dateField(t.low52Day).constData());
    w.field(n("market_state", "ms"), "ACTIVE");
    w.field(n("is_trading_suspended", "its"), false);
    w.key(n("delisting_date", "dd")).null();
    w.field(n("market_warning", "mw"), m.warning ? "CAUTION" : "NONE");
    w.field(n("timestamp", "tms"), timestamp);
    w.field(n("stream_type", "st"), snapshot ? "SNAPSHOT" : "REALTIME");
    w.endObject();
    return w.take();
}

QByteArray wsTrade(const MarketSpec& m, const Trade& t, Units prevClose, const OrderBook& book, bool simple,
                   bool snapshot) {
    const Names n{simple};
    const Units change = t.price - prevClose;
    JsonWriter w;
    w.beginObject();
    w.field(n("type", "ty"), "trade");
    w.field(n("code", "cd"), m.code);
    w.field(n("trade_price", "tp"), price(t.price));
    w.field(n("trade_volume", "tv"), price(t.volume));
    w.field(n("ask_bid", "ab"), t.bid ? "BID" : "ASK");
    w.field(n("prev_closing_price", "pcp"), price(prevClose));
    w.field(n("change", "c"), changeOf(t.price, prevClose));
    w.field(n("change_price", "cp"), price(change < 0 ? -change : change));
    w.key(n("trade_date", "td")).value(fmt(t.timeMs, true, false, true).constData());
    w.key(n("trade_time", "ttm")).value(fmt(t.timeMs, false, true, true).constData());
    w.field(n("trade_timestamp", "ttms"), t.timeMs);
    w.field(n("timestamp", "tms"), t.timeMs);
    w.field(n("sequential_id", "sid"), t.seq);
    const BookLevel top = book.levels.empty() ? BookLevel{} : book.levels.front();
    w.field(n("best_ask_price", "bap"), price(top.askPrice));
    w.field(n("best_ask_size", "bas"), price(top.askSize));
    w.field(n("best_bid_price", "bbp"), price(top.bidPrice));
    w.field(n("best_bid_size", "bbs"), price(top.bidSize));
    w.field(n("stream_type", "st"), snapshot ? "SNAPSHOT" : "REALTIME");
    w.endObject();
    return w.take();
}

QByteArray wsOrderbook(const MarketSpec& m, const OrderBook& b, int units, bool simple, bool snapshot) {
    const Names n{simple};
    JsonWriter w;
    w.beginObject();
    w.field(n("type", "ty"), "orderbook");
    w.field(n("code", "cd"), m.code);
    bookUnits(w, b, units, n);
    w.field(n("timestamp", "tms"), b.timestamp);
    w.field(n("level", "lv"), 0);
    w.field(n("stream_type", "st"), snapshot ? "SNAPSHOT" : "REALTIME");
    w.endObject();
    return w.take();
}

} // namespace kx::sim
