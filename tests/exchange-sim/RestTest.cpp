// The simulator's REST interface against the exchange's contract: paths, parameters,
// field names, ordering and paging, error shapes, rate limits, determinism and the
// control levers.

#include "tests/exchange-sim/SimHarness.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimeZone>
#include <QtTest>
#include <cmath>

using simtest::Reply;
using simtest::Sim;

namespace {

qint64 utcMs(const QJsonObject& candle) {
    return QDateTime::fromString(candle.value(QStringLiteral("candle_date_time_utc")).toString(), Qt::ISODate)
        .toTimeZone(QTimeZone::utc())
        .toMSecsSinceEpoch();
}

QDateTime utc(const QJsonObject& candle) {
    QDateTime d =
        QDateTime::fromString(candle.value(QStringLiteral("candle_date_time_utc")).toString(), Qt::ISODate);
    d.setTimeZone(QTimeZone::utc());
    return d;
}

double num(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).toDouble();
}

bool near(double a, double b, double rel = 1e-9) {
    return std::fabs(a - b) <= rel * std::max(1.0, std::fabs(b));
}

// Folds candles given oldest first.
struct Agg {
    double open = 0, high = 0, low = 0, close = 0, volume = 0, turnover = 0;
    int n = 0;
    void add(const QJsonObject& c) {
        if (n++ == 0) {
            open = num(c, "opening_price");
            high = num(c, "high_price");
            low = num(c, "low_price");
        }
        high = std::max(high, num(c, "high_price"));
        low = std::min(low, num(c, "low_price"));
        close = num(c, "trade_price");
        volume += num(c, "candle_acc_trade_volume");
        turnover += num(c, "candle_acc_trade_price");
    }
    void check(const QJsonObject& c) const {
        QCOMPARE(num(c, "opening_price"), open);
        QCOMPARE(num(c, "high_price"), high);
        QCOMPARE(num(c, "low_price"), low);
        QCOMPARE(num(c, "trade_price"), close);
        QVERIFY(near(num(c, "candle_acc_trade_volume"), volume));
        QVERIFY(near(num(c, "candle_acc_trade_price"), turnover));
    }
};

} // namespace

class RestTest : public QObject {
    Q_OBJECT
    Sim sim;

private slots:
    void initTestCase() { QVERIFY2(sim.start(), qPrintable(sim.error())); }

    void marketList() {
        const Reply plain = sim.get(QStringLiteral("/v1/market/all"));
        QCOMPARE(plain.status, 200);
        const QJsonArray list = plain.array();
        QStringList codes;
        for (const QJsonValue& v : list) {
            const QJsonObject m = v.toObject();
            codes << m.value(QStringLiteral("market")).toString();
            QVERIFY(!m.value(QStringLiteral("korean_name")).toString().isEmpty());
            QVERIFY(!m.value(QStringLiteral("english_name")).toString().isEmpty());
            QVERIFY(!m.contains(QStringLiteral("market_event")));
        }
        for (const char* c :
             {"KRW-BTC", "KRW-ETH", "KRW-XRP", "KRW-SOL", "KRW-DOGE", "KRW-ADA", "KRW-DOT", "KRW-AVAX",
              "KRW-LINK", "KRW-MATIC", "KRW-SHIB", "KRW-UNI", "KRW-ATOM", "KRW-LTC", "KRW-ETC", "KRW-USDT"})
            QVERIFY2(codes.contains(QLatin1String(c)), c);
        QVERIFY(codes.filter(QStringLiteral("KRW-")).size() >= 55);
        QVERIFY(!codes.filter(QRegularExpression(QStringLiteral("^BTC-"))).isEmpty());
        QVERIFY(!codes.filter(QRegularExpression(QStringLiteral("^USDT-"))).isEmpty());
        QCOMPARE(list.first().toObject().value(QStringLiteral("korean_name")).toString(),
                 QStringLiteral("비트코인"));

        const QJsonObject detailed =
            sim.get(QStringLiteral("/v1/market/all?isDetails=true")).array().first().toObject();
        QVERIFY(
            detailed.value(QStringLiteral("market_event")).toObject().contains(QStringLiteral("caution")));
        QCOMPARE(detailed.value(QStringLiteral("market_warning")).toString(), QStringLiteral("NONE"));
    }

    void candlePaths_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("unitMinutes"); // 0: calendar unit
        QTest::addColumn<QString>("extraField");
        for (int u : {1, 3, 5, 10, 15, 30, 60, 240})
            QTest::newRow(qPrintable(QStringLiteral("minutes/%1").arg(u)))
                << QStringLiteral("/v1/candles/minutes/%1").arg(u) << u << QStringLiteral("unit");
        QTest::newRow("days") << QStringLiteral("/v1/candles/days") << 0
                              << QStringLiteral("prev_closing_price");
        QTest::newRow("weeks") << QStringLiteral("/v1/candles/weeks") << 0
                               << QStringLiteral("first_day_of_period");
        QTest::newRow("months") << QStringLiteral("/v1/candles/months") << 0
                                << QStringLiteral("first_day_of_period");
    }
    void candlePaths() {
        QFETCH(QString, path);
        QFETCH(int, unitMinutes);
        QFETCH(QString, extraField);
        const Reply r = sim.get(path + QStringLiteral("?market=KRW-ETH&count=250"));
        QCOMPARE(r.status, 200);
        QVERIFY(r.header("Content-Type").startsWith("application/json"));
        QCOMPARE(r.header("Remaining-Req").left(20), QByteArray("group=candles; min=6"));
        const QJsonArray list = r.array();
        QVERIFY(list.size() <= 200);
        QVERIFY(list.size() >= (path.endsWith(u"months") ? 24 : 200));
        qint64 prev = std::numeric_limits<qint64>::max();
        for (const QJsonValue& v : list) {
            const QJsonObject c = v.toObject();
            QCOMPARE(c.value(QStringLiteral("market")).toString(), QStringLiteral("KRW-ETH"));
            QVERIFY(c.contains(extraField));
            const QDateTime t = utc(c);
            QVERIFY(t.toMSecsSinceEpoch() < prev); // newest first, no repeats
            prev = t.toMSecsSinceEpoch();
            QDateTime kst = QDateTime::fromString(c.value(QStringLiteral("candle_date_time_kst")).toString(),
                                                  Qt::ISODate);
            kst.setTimeZone(QTimeZone::utc());
            QCOMPARE(kst, t.addSecs(9 * 3600));
            if (unitMinutes > 0) {
                QCOMPARE(c.value(QStringLiteral("unit")).toInt(), unitMinutes);
                QCOMPARE(t.toSecsSinceEpoch() % (unitMinutes * 60), 0);
            } else {
                QCOMPARE(t.time(), QTime(0, 0));
                if (path.endsWith(u"weeks")) QCOMPARE(t.date().dayOfWeek(), 1);
                if (path.endsWith(u"months")) QCOMPARE(t.date().day(), 1);
            }
            QVERIFY(num(c, "low_price") <= std::min(num(c, "opening_price"), num(c, "trade_price")));
            QVERIFY(num(c, "high_price") >= std::max(num(c, "opening_price"), num(c, "trade_price")));
            QVERIFY(num(c, "candle_acc_trade_volume") > 0);
            QVERIFY(c.value(QStringLiteral("timestamp")).toDouble() >= double(t.toMSecsSinceEpoch()));
        }
    }

    void pagingWithToHasNoGapOrRepeat() {
        QList<qint64> times;
        QString to;
        for (int page = 0; page < 5; ++page) {
            const QString q = QStringLiteral("/v1/candles/minutes/1?market=KRW-BTC&count=200") +
                              (to.isEmpty() ? QString() : QStringLiteral("&to=") + to + u'Z');
            const QJsonArray list = sim.get(q).array();
            QCOMPARE(list.size(), 200);
            for (const QJsonValue& v : list)
                times << utcMs(v.toObject());
            to = list.last().toObject().value(QStringLiteral("candle_date_time_utc")).toString();
        }
        QCOMPARE(times.size(), 1000);
        for (int i = 1; i < times.size(); ++i)
            QCOMPARE(times[i - 1] - times[i], qint64(60'000)); // a liquid market trades every minute
    }

    void toIsExclusiveInAnyNotation_data() {
        QTest::addColumn<QString>("to");
        QTest::newRow("Z") << QStringLiteral("2025-06-01T10:00:00Z");
        QTest::newRow("no zone") << QStringLiteral("2025-06-01T10:00:00");
        QTest::newRow("blank") << QStringLiteral("2025-06-01 10:00:00");
        QTest::newRow("KST offset") << QStringLiteral("2025-06-01T19:00:00%2B09:00");
    }
    void toIsExclusiveInAnyNotation() {
        QFETCH(QString, to);
        const QJsonArray list =
            sim.get(QStringLiteral("/v1/candles/minutes/5?market=KRW-BTC&count=2&to=") + to).array();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0].toObject().value(QStringLiteral("candle_date_time_utc")).toString(),
                 QStringLiteral("2025-06-01T09:55:00"));
    }

    void unitsAgreeWithOneMinuteCandles() {
        // 5-minute candles against their minutes.
        const QJsonArray fives =
            sim.get(QStringLiteral("/v1/candles/minutes/5?market=KRW-XRP&count=20&to=2025-06-01T12:00:00Z"))
                .array();
        const QJsonArray ones =
            sim.get(QStringLiteral("/v1/candles/minutes/1?market=KRW-XRP&count=100&to=2025-06-01T12:00:00Z"))
                .array();
        QCOMPARE(ones.size(), 100);
        for (int k = 0; k < 20; ++k) {
            Agg a;
            for (int j = 4; j >= 0; --j)
                a.add(ones[k * 5 + j].toObject());
            a.check(fives[k].toObject());
        }

        // A day against its 1440 minutes, a week against its days.
        Agg day;
        QList<QJsonObject> minutes;
        QString to = QStringLiteral("2025-06-01T00:00:00Z");
        while (minutes.size() < 1440) {
            const QJsonArray page =
                sim.get(QStringLiteral("/v1/candles/minutes/1?market=KRW-XRP&count=200&to=") + to).array();
            for (const QJsonValue& v : page)
                if (minutes.size() < 1440) minutes.prepend(v.toObject());
            to = page.last().toObject().value(QStringLiteral("candle_date_time_utc")).toString() + u'Z';
        }
        for (const QJsonObject& m : minutes)
            day.add(m);
        QCOMPARE(minutes.first().value(QStringLiteral("candle_date_time_utc")).toString(),
                 QStringLiteral("2025-05-31T00:00:00"));
        const QJsonArray days =
            sim.get(QStringLiteral("/v1/candles/days?market=KRW-XRP&count=8&to=2025-06-01T00:00:00Z"))
                .array();
        day.check(days[0].toObject());
        // Hour candles of a finished day are folded separately from the minutes: same result.
        const QJsonArray hours =
            sim.get(QStringLiteral("/v1/candles/minutes/60?market=KRW-XRP&count=24&to=2025-06-01T00:00:00Z"))
                .array();
        QCOMPARE(hours.size(), 24);
        for (int h = 0; h < 24; ++h) {
            Agg a;
            for (int k = 0; k < 60; ++k)
                a.add(minutes[(23 - h) * 60 + k]);
            a.check(hours[h].toObject());
        }
        QCOMPARE(num(days[0].toObject(), "prev_closing_price"), num(days[1].toObject(), "trade_price"));

        // 2025-06-01 is a Sunday: the newest week starting before it began on Monday 05-26.
        const QJsonObject week =
            sim.get(QStringLiteral("/v1/candles/weeks?market=KRW-XRP&count=1&to=2025-06-01T00:00:00Z"))
                .array()[0]
                .toObject();
        QCOMPARE(week.value(QStringLiteral("first_day_of_period")).toString(), QStringLiteral("2025-05-26"));
        const QJsonArray weekDays =
            sim.get(QStringLiteral("/v1/candles/days?market=KRW-XRP&count=7&to=2025-06-02T00:00:00Z"))
                .array();
        Agg w;
        for (int k = 6; k >= 0; --k)
            w.add(weekDays[k].toObject());
        w.check(week);
    }

    void errors_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reason");
        QTest::addColumn<QJsonValue>("name");
        const QJsonValue validation(QStringLiteral("validation_error"));
        QTest::newRow("no market") << QStringLiteral("/v1/candles/minutes/1") << 400
                                   << QByteArray("Bad Request") << validation;
        QTest::newRow("unknown market") << QStringLiteral("/v1/candles/days?market=KRW-NOPE") << 404
                                        << QByteArray("Not Found") << QJsonValue(404);
        QTest::newRow("lower-case code") << QStringLiteral("/v1/candles/days?market=krw-btc") << 404
                                         << QByteArray("Not Found") << QJsonValue(404);
        QTest::newRow("bad to") << QStringLiteral("/v1/candles/days?market=KRW-BTC&to=yesterday") << 400
                                << QByteArray("Bad Request") << validation;
        QTest::newRow("count 0") << QStringLiteral("/v1/candles/days?market=KRW-BTC&count=0") << 400
                                 << QByteArray("Bad Request") << validation;
        QTest::newRow("ticker unknown") << QStringLiteral("/v1/ticker?markets=KRW-BTC,KRW-NOPE") << 404
                                        << QByteArray("Not Found") << QJsonValue(404);
        QTest::newRow("ticker no markets")
            << QStringLiteral("/v1/ticker") << 400 << QByteArray("Bad Request") << validation;
        QTest::newRow("trades daysAgo 8") << QStringLiteral("/v1/trades/ticks?market=KRW-BTC&daysAgo=8")
                                          << 400 << QByteArray("Bad Request") << validation;
        QTest::newRow("orderbook unknown") << QStringLiteral("/v1/orderbook?markets=KRW-NOPE") << 404
                                           << QByteArray("Not Found") << QJsonValue(404);
    }
    void errors() {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, reason);
        QFETCH(QJsonValue, name);
        const Reply r = sim.get(path);
        QCOMPARE(r.status, status);
        QCOMPARE(r.reason, reason);
        const QJsonObject error = r.object().value(QStringLiteral("error")).toObject();
        QCOMPARE(error.value(QStringLiteral("name")), name);
        QVERIFY(!error.value(QStringLiteral("message")).toString().isEmpty());
    }

    void tickerTradesBookAndCandlesAgree() {
        sim.advance(7000);
        const QJsonObject ticker =
            sim.get(QStringLiteral("/v1/ticker?markets=KRW-SOL")).array()[0].toObject();
        const QJsonObject trade =
            sim.get(QStringLiteral("/v1/trades/ticks?market=KRW-SOL")).array()[0].toObject();
        const QJsonObject minute =
            sim.get(QStringLiteral("/v1/candles/minutes/1?market=KRW-SOL")).array()[0].toObject();
        const QJsonObject day =
            sim.get(QStringLiteral("/v1/candles/days?market=KRW-SOL")).array()[0].toObject();
        QCOMPARE(num(ticker, "trade_price"), num(trade, "trade_price"));
        QCOMPARE(num(ticker, "trade_price"), num(minute, "trade_price"));
        QCOMPARE(num(ticker, "trade_timestamp"), num(trade, "timestamp"));
        QCOMPARE(num(ticker, "trade_timestamp"), num(minute, "timestamp"));
        QCOMPARE(num(ticker, "trade_volume"), num(trade, "trade_volume"));
        QCOMPARE(num(ticker, "opening_price"), num(day, "opening_price"));
        QCOMPARE(num(ticker, "high_price"), num(day, "high_price"));
        QCOMPARE(num(ticker, "low_price"), num(day, "low_price"));
        QVERIFY(near(num(ticker, "acc_trade_volume"), num(day, "candle_acc_trade_volume")));
        QCOMPARE(num(ticker, "prev_closing_price"), num(day, "prev_closing_price"));
        QCOMPARE(num(ticker, "prev_closing_price"), num(trade, "prev_closing_price"));
        QVERIFY(near(num(ticker, "signed_change_price"),
                     num(ticker, "trade_price") - num(ticker, "prev_closing_price")));
        QVERIFY(num(ticker, "acc_trade_volume_24h") >= num(ticker, "acc_trade_volume"));
        QVERIFY(num(ticker, "highest_52_week_price") >= num(ticker, "high_price"));
        QCOMPARE(ticker.value(QStringLiteral("change")).toString(),
                 num(ticker, "signed_change_price") > 0   ? QStringLiteral("RISE")
                 : num(ticker, "signed_change_price") < 0 ? QStringLiteral("FALL")
                                                          : QStringLiteral("EVEN"));

        const QJsonObject book =
            sim.get(QStringLiteral("/v1/orderbook?markets=KRW-SOL")).array()[0].toObject();
        const QJsonArray units = book.value(QStringLiteral("orderbook_units")).toArray();
        QCOMPARE(units.size(), 30);
        double asks = 0, bids = 0;
        for (int k = 0; k < units.size(); ++k) {
            const QJsonObject u = units[k].toObject();
            asks += num(u, "ask_size");
            bids += num(u, "bid_size");
            if (k > 0) {
                QVERIFY(num(u, "ask_price") > num(units[k - 1].toObject(), "ask_price"));
                QVERIFY(num(u, "bid_price") < num(units[k - 1].toObject(), "bid_price"));
            }
        }
        const QJsonObject best = units[0].toObject();
        QVERIFY(num(best, "bid_price") < num(best, "ask_price"));
        QVERIFY(num(best, "bid_price") <= num(trade, "trade_price") &&
                num(trade, "trade_price") <= num(best, "ask_price"));
        QVERIFY(near(num(book, "total_ask_size"), asks, 1e-6));
        QVERIFY(near(num(book, "total_bid_size"), bids, 1e-6));
        QCOMPARE(sim.get(QStringLiteral("/v1/orderbook?markets=KRW-SOL&count=5"))
                     .array()[0]
                     .toObject()
                     .value(QStringLiteral("orderbook_units"))
                     .toArray()
                     .size(),
                 5);
    }

    void tradesPageBackwardsWithCursor() {
        const QJsonArray first = sim.get(QStringLiteral("/v1/trades/ticks?market=KRW-ETH&count=300")).array();
        QCOMPARE(first.size(), 300);
        const qint64 cursor = qint64(num(first.last().toObject(), "sequential_id"));
        const QJsonArray second =
            sim.get(QStringLiteral("/v1/trades/ticks?market=KRW-ETH&count=50&cursor=%1").arg(cursor)).array();
        QCOMPARE(second.size(), 50);
        qint64 prev = std::numeric_limits<qint64>::max();
        for (const QJsonArray& page : {first, second})
            for (const QJsonValue& v : page) {
                const qint64 id = qint64(num(v.toObject(), "sequential_id"));
                QVERIFY(id < prev);
                prev = id;
                QVERIFY(QStringList({QStringLiteral("ASK"), QStringLiteral("BID")})
                            .contains(v.toObject().value(QStringLiteral("ask_bid")).toString()));
            }
        const QJsonArray older =
            sim.get(QStringLiteral("/v1/trades/ticks?market=KRW-ETH&count=5&daysAgo=2")).array();
        QCOMPARE(older.size(), 5);
        QCOMPARE(older[0].toObject().value(QStringLiteral("trade_date_utc")).toString(),
                 QStringLiteral("2025-05-31"));
        QCOMPARE(older[0].toObject().value(QStringLiteral("trade_time_utc")).toString().left(2),
                 QStringLiteral("23"));
    }

    void sameSeedSameBytes() {
        Sim twin;
        Sim other;
        QVERIFY2(twin.start(), qPrintable(twin.error()));
        QVERIFY2(other.start({QStringLiteral("--seed"), QStringLiteral("8")}), qPrintable(other.error()));
        // Bring both to the same moment along different paths: history is a function of
        // the seed and the clock, not of what was asked before.
        Sim fresh;
        QVERIFY2(fresh.start(), qPrintable(fresh.error()));
        const qint64 now =
            sim.get(QStringLiteral("/_sim/status")).object().value(QStringLiteral("now")).toInteger();
        twin.post(QStringLiteral("/_sim/clock/set"), {{QStringLiteral("time"), now}});
        fresh.post(QStringLiteral("/_sim/clock/set"),
                   {{QStringLiteral("time"), now}, {QStringLiteral("stream"), false}});
        for (const char* path :
             {"/v1/candles/minutes/1?market=KRW-BTC&count=200", "/v1/candles/days?market=KRW-DOGE&count=50",
              "/v1/ticker?markets=KRW-BTC,KRW-SHIB,BTC-ETH", "/v1/trades/ticks?market=KRW-ADA&count=100",
              "/v1/orderbook?markets=KRW-ETH", "/v1/market/all?isDetails=true"}) {
            const QByteArray a = sim.get(QLatin1String(path)).body;
            QCOMPARE(twin.get(QLatin1String(path)).body, a);
            QCOMPARE(fresh.get(QLatin1String(path)).body, a);
        }
        QVERIFY(other.get(QStringLiteral("/v1/candles/days?market=KRW-DOGE&count=50")).body !=
                sim.get(QStringLiteral("/v1/candles/days?market=KRW-DOGE&count=50")).body);
    }

    void controlMovesTheMarket() {
        Sim s;
        QVERIFY2(s.start(), qPrintable(s.error()));
        const QJsonObject before =
            s.get(QStringLiteral("/v1/candles/minutes/1?market=KRW-BTC")).array()[0].toObject();
        s.advance(5 * 60'000);
        const QJsonObject after =
            s.get(QStringLiteral("/v1/candles/minutes/1?market=KRW-BTC")).array()[0].toObject();
        QCOMPARE(utcMs(after) - utcMs(before), qint64(5 * 60'000));

        QCOMPARE(s.post(QStringLiteral("/_sim/price"), {{QStringLiteral("market"), QStringLiteral("KRW-BTC")},
                                                        {QStringLiteral("price"), 50'000'000}})
                     .status,
                 200);
        QCOMPARE(
            num(s.get(QStringLiteral("/v1/ticker?markets=KRW-BTC")).array()[0].toObject(), "trade_price"),
            50'000'000.0);
        s.advance(60'000);
        const double close =
            num(s.get(QStringLiteral("/v1/candles/minutes/1?market=KRW-BTC")).array()[0].toObject(),
                "trade_price");
        QVERIFY2(std::fabs(close / 5e7 - 1) < 0.02, qPrintable(QString::number(close)));

        s.post(QStringLiteral("/_sim/trades"),
               {{QStringLiteral("market"), QStringLiteral("KRW-BTC")},
                {QStringLiteral("trades"),
                 QJsonArray{QJsonObject{{QStringLiteral("price"), 51'000'000},
                                        {QStringLiteral("volume"), 0.5},
                                        {QStringLiteral("side"), QStringLiteral("ASK")}},
                            QJsonObject{{QStringLiteral("price"), 51'100'000},
                                        {QStringLiteral("volume"), 0.25},
                                        {QStringLiteral("offsetMs"), 1000}}}}});
        QCOMPARE(
            num(s.get(QStringLiteral("/v1/ticker?markets=KRW-BTC")).array()[0].toObject(), "trade_price"),
            51'000'000.0);
        s.advance(1000);
        const QJsonObject last =
            s.get(QStringLiteral("/v1/trades/ticks?market=KRW-BTC&count=1")).array()[0].toObject();
        QCOMPARE(num(last, "trade_price"), 51'100'000.0);
        QCOMPARE(num(last, "trade_volume"), 0.25);
        QCOMPARE(last.value(QStringLiteral("ask_bid")).toString(), QStringLiteral("BID"));

        s.post(QStringLiteral("/_sim/halt"),
               {{QStringLiteral("market"), QStringLiteral("KRW-BTC")}, {QStringLiteral("halted"), true}});
        const double haltedAt = num(
            s.get(QStringLiteral("/v1/trades/ticks?market=KRW-BTC")).array()[0].toObject(), "sequential_id");
        s.advance(120'000);
        QCOMPARE(num(s.get(QStringLiteral("/v1/trades/ticks?market=KRW-BTC")).array()[0].toObject(),
                     "sequential_id"),
                 haltedAt);
        s.post(QStringLiteral("/_sim/halt"),
               {{QStringLiteral("market"), QStringLiteral("KRW-BTC")}, {QStringLiteral("halted"), false}});
        s.advance(60'000);
        QVERIFY(num(s.get(QStringLiteral("/v1/trades/ticks?market=KRW-BTC")).array()[0].toObject(),
                    "sequential_id") > haltedAt);

        QCOMPARE(
            s.post(QStringLiteral("/_sim/price"),
                   {{QStringLiteral("market"), QStringLiteral("KRW-NOPE")}, {QStringLiteral("price"), 1}})
                .status,
            400);
        QCOMPARE(s.post(QStringLiteral("/_sim/price"), {{QStringLiteral("market"), QStringLiteral("KRW-BTC")},
                                                        {QStringLiteral("price"), -5}})
                     .status,
                 400);

        s.post(QStringLiteral("/_sim/reset"));
        QCOMPARE(s.get(QStringLiteral("/v1/candles/minutes/1?market=KRW-BTC")).array()[0].toObject(), before);
    }

    void rateLimitsLikeTheExchange() {
        Sim s;
        QVERIFY2(s.start({QStringLiteral("--rate-limit"), QStringLiteral("on")}), qPrintable(s.error()));
        QList<QByteArray> remaining;
        Reply r;
        for (int k = 0; k < 11; ++k) {
            r = s.get(QStringLiteral("/v1/candles/minutes/1?market=KRW-BTC"));
            remaining << r.header("Remaining-Req");
            if (r.status != 200) break;
        }
        QCOMPARE(remaining.first(), QByteArray("group=candles; min=600; sec=9"));
        QCOMPARE(r.status, 429);
        QCOMPARE(r.reason, QByteArray("Too Many Requests"));
        QVERIFY(r.header("Remaining-Req").endsWith("sec=0"));
        QVERIFY(r.object().value(QStringLiteral("error")).toObject().contains(QStringLiteral("name")));
        // Groups are counted apart.
        QCOMPARE(s.get(QStringLiteral("/v1/ticker?markets=KRW-BTC")).status, 200);
        QTest::qWait(1100);
        QCOMPARE(s.get(QStringLiteral("/v1/candles/minutes/1?market=KRW-BTC")).status, 200);
    }

    void scriptedFailuresStartAndStop() {
        Sim s;
        QVERIFY2(s.start(), qPrintable(s.error()));
        const QString path = QStringLiteral("/v1/candles/minutes/1?market=KRW-BTC");
        QCOMPARE(
            s.post(QStringLiteral("/_sim/faults"), {{QStringLiteral("path"), QStringLiteral("/v1/candles/*")},
                                                    {QStringLiteral("status"), 429},
                                                    {QStringLiteral("count"), 2}})
                .status,
            200);
        QCOMPARE(s.get(path).status, 429);
        QCOMPARE(s.get(QStringLiteral("/v1/ticker?markets=KRW-BTC")).status, 200); // other paths unaffected
        QCOMPARE(s.get(path).status, 429);
        QCOMPARE(s.get(path).status, 200);

        s.post(QStringLiteral("/_sim/faults"), {{QStringLiteral("path"), QStringLiteral("/v1/ticker")},
                                                {QStringLiteral("status"), 503},
                                                {QStringLiteral("durationMs"), 30'000}});
        const Reply down = s.get(QStringLiteral("/v1/ticker?markets=KRW-BTC"));
        QCOMPARE(down.status, 503);
        QCOMPARE(down.reason, QByteArray("Service Unavailable"));
        s.advance(29'000);
        QCOMPARE(s.get(QStringLiteral("/v1/ticker?markets=KRW-BTC")).status, 503);
        s.advance(1'000);
        QCOMPARE(s.get(QStringLiteral("/v1/ticker?markets=KRW-BTC")).status, 200);

        // Dropped connections (the client's own retry is dropped too).
        s.post(QStringLiteral("/_sim/faults"), {{QStringLiteral("path"), QStringLiteral("/v1/orderbook")},
                                                {QStringLiteral("drop"), true},
                                                {QStringLiteral("durationMs"), 10'000}});
        QVERIFY(s.get(QStringLiteral("/v1/orderbook?markets=KRW-BTC")).networkError);
        s.advance(10'000);
        QCOMPARE(s.get(QStringLiteral("/v1/orderbook?markets=KRW-BTC")).status, 200);
    }
};

QTEST_GUILESS_MAIN(RestTest)
#include "RestTest.moc"
