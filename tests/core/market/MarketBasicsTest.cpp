// Price display, number reading, market codes, candle types and the exchange candle mapping.

#include "core/market/CandleTypes.h"
#include "core/market/MarketCodes.h"
#include "core/market/PriceFormat.h"

#include <QJsonDocument>
#include <QtTest>
#include <cmath>
#include <limits>

using namespace kx;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
} // namespace

class MarketBasicsTest : public QObject {
    Q_OBJECT
private slots:
    void krwPrice_data() {
        QTest::addColumn<double>("price");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("step");
        QTest::newRow("large rounds to 1000") << 92133456.0 << "92,133,000" << 1000.0;
        QTest::newRow("band edge 2,000,000") << 2000000.0 << "2,000,000" << 1000.0;
        QTest::newRow("just under 2,000,000 rounds up") << 1999999.7 << "2,000,000" << 100.0;
        QTest::newRow("hundreds of thousands") << 245678.0 << "245,700" << 100.0;
        QTest::newRow("tens of thousands") << 45678.0 << "45,680" << 10.0;
        QTest::newRow("hundreds") << 123.6 << "124" << 1.0;
        QTest::newRow("tens: one decimal") << 45.27 << "45.3" << 0.1;
        QTest::newRow("tens keep trailing zero") << 45.0 << "45.0" << 0.1;
        QTest::newRow("ones: two decimals") << 1.005 << "1.01" << 0.01;
        QTest::newRow("tenths: three decimals") << 0.5 << "0.500" << 0.001;
        QTest::newRow("below 0.1: four decimals") << 0.04567 << "0.0457" << 0.0001;
        QTest::newRow("zero") << 0.0 << "0" << 0.0001;
        QTest::newRow("negative by absolute value") << -12345.0 << "-12,350" << 10.0;
        QTest::newRow("tiny negative rounds to unsigned zero") << -0.00001 << "0.0000" << 0.0001;
        QTest::newRow("NaN") << kNaN << "—" << 0.0001;
        QTest::newRow("infinity") << kInf << "—" << 0.0001;
    }
    void krwPrice() {
        QFETCH(double, price);
        QFETCH(QString, text);
        QFETCH(double, step);
        QCOMPARE(formatUpbitKrwPrice(price), text);
        QCOMPARE(upbitKrwTickSize(price), step);
    }

    void krwPriceFallback() {
        QCOMPARE(formatUpbitKrwPrice(std::nullopt), QStringLiteral("—"));
        QCOMPARE(formatUpbitKrwPrice(std::optional<double>(kNaN), u"-"), QStringLiteral("-"));
        QCOMPARE(formatUpbitKrwPrice(std::optional<double>(1234567.0)), QStringLiteral("1,234,600"));
    }

    void coerce_data() {
        QTest::addColumn<QVariant>("input");
        QTest::addColumn<bool>("present");
        QTest::addColumn<double>("value");
        QTest::newRow("number") << QVariant(12.5) << true << 12.5;
        QTest::newRow("integer") << QVariant(7) << true << 7.0;
        QTest::newRow("numeric text") << QVariant(QStringLiteral("  1,234.5 ")) << true << 1234.5;
        QTest::newRow("exponent text") << QVariant(QStringLiteral("1e3")) << true << 1000.0;
        QTest::newRow("json string") << QVariant::fromValue(QJsonValue(QStringLiteral("-3"))) << true << -3.0;
        QTest::newRow("empty text") << QVariant(QString()) << false << 0.0;
        QTest::newRow("blank text") << QVariant(QStringLiteral("   ")) << false << 0.0;
        QTest::newRow("words") << QVariant(QStringLiteral("12abc")) << false << 0.0;
        QTest::newRow("NaN") << QVariant(kNaN) << false << 0.0;
        QTest::newRow("infinity text") << QVariant(QStringLiteral("inf")) << false << 0.0;
        QTest::newRow("missing") << QVariant() << false << 0.0;
        QTest::newRow("boolean") << QVariant(true) << false << 0.0;
        QTest::newRow("json null") << QVariant::fromValue(QJsonValue(QJsonValue::Null)) << false << 0.0;
    }
    void coerce() {
        QFETCH(QVariant, input);
        QFETCH(bool, present);
        QFETCH(double, value);
        const auto got = coerceFiniteNumber(input);
        QCOMPARE(got.has_value(), present);
        if (present) QCOMPARE(*got, value);
    }

    void marketCodes_data() {
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<bool>("exchange");
        QTest::newRow("KRW") << "KRW-BTC" << true;
        QTest::newRow("lower case") << "krw-eth" << true;
        QTest::newRow("BTC quote") << "BTC-ETH" << true;
        QTest::newRow("USDT quote") << "USDT-XRP" << true;
        QTest::newRow("underscore and digits") << "KRW-1INCH_2" << true;
        QTest::newRow("ETH quote") << "ETH-BTC" << false;
        QTest::newRow("no base") << "KRW-" << false;
        QTest::newRow("demonstration symbol") << "BTCUSD" << false;
        QTest::newRow("query characters") << "KRW-BTC&count=1" << false;
        QTest::newRow("non-ASCII letter") << "KRW-비트" << false;
        QTest::newRow("second hyphen") << "KRW-BTC-X" << false;
    }
    void marketCodes() {
        QFETCH(QString, symbol);
        QFETCH(bool, exchange);
        QCOMPARE(isUpbitMarket(symbol), exchange);
    }

    void koreanNames() {
        QHash<QString, QString> saved{{QStringLiteral("KRW-BTC"), QStringLiteral("비트")},
                                      {QStringLiteral("KRW-NEW"), QStringLiteral("새코인")}};
        QCOMPARE(getKoreanName(u"KRW-BTC", saved), QStringLiteral("비트"));
        QCOMPARE(getKoreanName(u"KRW-NEW", saved), QStringLiteral("새코인"));
        QCOMPARE(getKoreanName(u"KRW-ETH", saved), QStringLiteral("이더리움"));
        QCOMPARE(getKoreanName(u"KRW-XYZ", saved), QStringLiteral("XYZ"));
        QCOMPARE(getKoreanName(u"BTC-XYZ", saved), QStringLiteral("BTC-XYZ"));
        QCOMPARE(UPBIT_MARKETS.size(), 15);
        for (const QString& m : UPBIT_MARKETS)
            QVERIFY2(builtinKoreanNames().contains(m), qPrintable(m));
    }

    void candleTypes_data() {
        QTest::addColumn<QString>("timeframe");
        QTest::addColumn<QString>("type");
        for (const char* tf : {"1m", "3m", "5m", "10m", "15m", "30m", "1h", "4h"})
            QTest::newRow(tf) << tf << tf;
        QTest::newRow("1D") << "1D"
                            << "1d";
        QTest::newRow("1W") << "1W"
                            << "1w";
        QTest::newRow("1M is a month") << "1M"
                                       << "1M";
        QTest::newRow("unknown") << "2h"
                                 << "1m";
        QTest::newRow("lower-case day is not a chart timeframe") << "1d"
                                                                 << "1m";
    }
    void candleTypes() {
        QFETCH(QString, timeframe);
        QFETCH(QString, type);
        QCOMPARE(timeframeToCandleType(timeframe), type);
        // Every type maps back to the timeframe it came from.
        if (timeframeFromCode(timeframe)) QCOMPARE(candleTypeToTimeframe(type), timeframeFromCode(timeframe));
    }

    void candleTypeNames() {
        QCOMPARE(candleTypeToTimeframe(u"1M"), Timeframe::Mo1);
        QCOMPARE(candleTypeToTimeframe(u"1m"), Timeframe::M1);
        QCOMPARE(candleTypeToTimeframe(u"1D"), std::nullopt);
        QCOMPARE(candleTypeToTimeframe(u"60m"), std::nullopt);
        QCOMPARE(kx::candleTypes().size(), 11);
    }

    void utcDateTimes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("seconds"); // -1: rejected
        QTest::newRow("plain") << "2024-01-01T00:00:00" << qint64(1704067200);
        QTest::newRow("with Z") << "2024-01-01T00:00:00Z" << qint64(1704067200);
        QTest::newRow("fraction dropped") << "2024-05-20T09:00:00.750" << qint64(1716195600);
        QTest::newRow("blank separator") << "2024-05-20 09:00:00" << qint64(1716195600);
        QTest::newRow("leap day") << "2024-02-29T23:59:59" << qint64(1709251199);
        QTest::newRow("before the epoch") << "1969-12-31T23:59:59" << qint64(-1);
        QTest::newRow("no leap day") << "2023-02-29T00:00:00" << qint64(-2);
        QTest::newRow("hour 24") << "2024-01-01T24:00:00" << qint64(-2);
        QTest::newRow("offset is not UTC") << "2024-01-01T00:00:00+09:00" << qint64(-2);
        QTest::newRow("date only") << "2024-01-01" << qint64(-2);
        QTest::newRow("letters") << "2024-0a-01T00:00:00" << qint64(-2);
    }
    void utcDateTimes() {
        QFETCH(QString, text);
        QFETCH(qint64, seconds);
        const auto got = parseUtcDateTime(text);
        if (seconds == -2) {
            QVERIFY(!got);
            return;
        }
        QCOMPARE(got, std::optional<std::int64_t>(seconds));
        QCOMPARE(formatUtcDateTime(*got), text.left(19).replace(QLatin1Char(' '), QLatin1Char('T')));
    }

    void candleMapping() {
        const auto obj = QJsonDocument::fromJson(R"({"market":"KRW-BTC",
            "candle_date_time_utc":"2024-01-01T00:00:00","candle_date_time_kst":"2024-01-01T09:00:00",
            "opening_price":100,"high_price":"110","low_price":90.5,"trade_price":105,
            "timestamp":1704067199000,"candle_acc_trade_price":12345.6,"candle_acc_trade_volume":2.5,
            "unit":1})")
                             .object();
        QCOMPARE(candleToBar(obj), (OHLCVBar{1704067200, 100, 110, 90.5, 105, 2.5}));

        QJsonObject noTime = obj;
        noTime.remove(QStringLiteral("candle_date_time_utc"));
        QVERIFY(!candleToBar(noTime));
        QJsonObject badPrice = obj;
        badPrice.insert(QStringLiteral("trade_price"), QJsonValue::Null);
        QVERIFY(!candleToBar(badPrice));
        QJsonObject noVolume = obj;
        noVolume.remove(QStringLiteral("candle_acc_trade_volume"));
        QCOMPARE(candleToBar(noVolume)->volume, 0.0);
    }
};

QTEST_GUILESS_MAIN(MarketBasicsTest)
#include "MarketBasicsTest.moc"
