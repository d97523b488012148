// The rules behind the market lists, without widgets or network: the three price and value
// texts with their rounding ties, the search panel's filter and orders, the market panel's
// filter and sorts, and the local side of the favourites and holdings caches.

#include "desktop/discovery/DiscoveryFormat.h"
#include "desktop/discovery/FavoritesCache.h"
#include "desktop/discovery/MarketLists.h"

#include <QSignalSpy>
#include <QtTest>

using namespace kx;
using namespace kx::discovery;
using namespace Qt::StringLiterals;

namespace {

// Builds the index that the search tests share. The numbers are picked so that the sort keys give
// different orders: by traded value BTC, XRP, ETH, BCH, ORBIT, but by price BTC, ETH, BCH, XRP,
// ORBIT. A changed number here shifts the expected lists in several tests.
MarketSearchIndex sampleIndex() {
    MarketSearchIndex index;
    index.setMarkets({
        {u"KRW-BTC"_s, u"비트코인"_s, u"Bitcoin"_s},
        {u"KRW-ETH"_s, u"이더리움"_s, u"Ethereum"_s},
        {u"KRW-BCH"_s, u"비트코인캐시"_s, u"Bitcoin Cash"_s},
        {u"KRW-XRP"_s, u"리플"_s, u"XRP"_s},
        {u"KRW-ORBIT"_s, u"오르빗체인"_s, u"Orbit Chain"_s},
        {u"BTC-ETH"_s, u"이더리움"_s, u"Ethereum"_s}, // not a won market: left out
    });
    const auto ticker = [](const char* m, double price, double rate, double value) {
        UpbitTickerRaw t;
        t.market = QString::fromLatin1(m);
        t.tradePrice = price;
        t.signedChangeRate = rate;
        t.accTradePrice24h = value;
        return t;
    };
    // KRW-ORBIT has no ticker: its values count as 0.
    index.applyTickers({ticker("KRW-BTC", 92'000'000, 0.012, 300e9),
                        ticker("KRW-ETH", 4'300'000, -0.02, 200e9), ticker("KRW-BCH", 550'000, 0.05, 1e9),
                        ticker("KRW-XRP", 800, 0.0, 250e9)});
    return index;
}

// A view is a list of row positions in the index, not of rows, so it has to be read against the
// same index that produced it.
QStringList marketsOf(const MarketSearchIndex& index, const QList<qsizetype>& view) {
    QStringList out;
    for (qsizetype i : view)
        out.append(index.row(i).market);
    return out;
}

} // namespace

// Slots ending in _data fill a table, and the slot of the same name without the ending runs once
// per row of it. The remaining slots are single runs that build their own index or caches, so no
// state passes from one test to the next.
class DiscoveryRulesTest : public QObject {
    Q_OBJECT
private slots:
    // The unit follows from the size of the raw value: 조 from 10^12, 억 from 10^8, 만 from 10^4, and
    // a plain grouped number below that. Only 조 carries a decimal.
    void tradedValue_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("조, one decimal") << 1'234'567'890'000.0 << u"1.2조"_s;
        // 1.15 has no exact binary form and is stored slightly below the tie, so rounding the
        // stored value as it is would give 1.1. The tie has to be judged in decimal.
        QTest::newRow("조 tie rounds up") << 1'150'000'000'000.0 << u"1.2조"_s;
        QTest::newRow("조 just below tie") << 1'149'999'999'999.0 << u"1.1조"_s;
        QTest::newRow("exactly 10^12") << 1e12 << u"1.0조"_s;
        // 2.5 goes to 3, which tells rounding half up from rounding half to even, where it would
        // be 2.
        QTest::newRow("억 tie rounds up") << 250'000'000.0 << u"3억"_s;
        QTest::newRow("억 is whole, not 1.13억") << 113'000'000.0 << u"1억"_s;
        QTest::newRow("억 1.5 rounds up") << 150'000'000.0 << u"2억"_s;
        QTest::newRow("억 below the tie") << 149'999'999.0 << u"1억"_s;
        // The unit is chosen before rounding: 9999.96억 is under 10^12, so it rounds to 10000억 and
        // does not turn into 1.0조.
        QTest::newRow("억 under 10^12 rounds to 10000억") << 999'960'000'000.0 << u"10000억"_s;
        QTest::newRow("exactly 10^8") << 1e8 << u"1억"_s;
        QTest::newRow("만 tie") << 15'000.0 << u"2만"_s;
        QTest::newRow("만 is whole") << 12'345.0 << u"1만"_s;
        // Same rule one unit lower: 9999.5만 becomes 10000만, not 1억, and gets no thousands
        // separator.
        QTest::newRow("만 near 10^8") << 99'995'000.0 << u"10000만"_s;
        QTest::newRow("grouped below 10^4") << 9'999.4 << u"9,999"_s;
        QTest::newRow("grouped tie") << 1'234.5 << u"1,235"_s;
        QTest::newRow("zero") << 0.0 << u"0"_s;
        // Here a value that is not finite reads as zero, unlike the won abbreviations below, which
        // show a dash for it.
        QTest::newRow("not finite counts as 0") << qQNaN() << u"0"_s;
    }
    void tradedValue() {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(formatTradedValue(value), text);
    }

    // The dashboards' two won abbreviations, with their decimal ties.
    void krwAmounts_data() {
        // Both forms are checked on the same value. They differ in the 억 range, with two decimals
        // against one, and in the grouping of 만.
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("shortForm");
        // 112,500,000 is 1.125억: a tie at two decimals, so 1.13, but no tie at one decimal, so
        // 1.1.
        QTest::newRow("억 two-decimal tie") << 112'500'000.0 << u"1.13억"_s << u"1.1억"_s;
        QTest::newRow("억 one-decimal tie") << 125'000'000.0 << u"1.25억"_s << u"1.3억"_s;
        QTest::newRow("억 plain") << 123'456'789.0 << u"1.23억"_s << u"1.2억"_s;
        QTest::newRow("exactly 10^8") << 1e8 << u"1.00억"_s << u"1.0억"_s;
        QTest::newRow("만 rounds") << 56'700.0 << u"6만"_s << u"6만"_s;
        // 9999.4999만 stays below the tie and rounds down to 9999; the short form alone adds the
        // separator.
        QTest::newRow("만 grouped in the short form") << 99'994'999.0 << u"9999만"_s << u"9,999만"_s;
        QTest::newRow("below 10^4") << 9'999.0 << u"9,999"_s << u"9,999"_s;
        // The unit goes by the magnitude, and a negative tie moves away from zero: -1.5만 becomes
        // -2만.
        QTest::newRow("negative") << -15'000.0 << u"-2만"_s << u"-2만"_s;
        QTest::newRow("not finite") << qQNaN() << u"-"_s << u"-"_s;
    }
    void krwAmounts() {
        QFETCH(double, value);
        QFETCH(QString, amount);
        QFETCH(QString, shortForm);
        QCOMPARE(formatKrwAmount(value), amount);
        QCOMPARE(formatKrwShort(value), shortForm);
    }

    // The number of decimals follows the size of the price: none from 10,000, two from 1, four
    // from 0.001 and six below that. The lower bounds belong to the coarser form, so exactly 1 has
    // two decimals and exactly 0.001 has four.
    void usdPrice_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("no decimals from 10,000") << 65'432.4 << u"$65432"_s;
        // Half to even would give 12344 here, so this row pins rounding half up. No thousands
        // separator is used for dollars.
        QTest::newRow("whole tie rounds up") << 12'344.5 << u"$12345"_s;
        QTest::newRow("exactly 10,000") << 10'000.0 << u"$10000"_s;
        QTest::newRow("two decimals") << 9'999.994 << u"$9999.99"_s;
        QTest::newRow("two-decimal tie") << 1.125 << u"$1.13"_s;
        // The double nearest to 1.005 is a little less than 1.005, so rounding its exact binary
        // value to cents would give 1.00. The expected text treats it as the decimal tie it was
        // written as.
        QTest::newRow("decimal tie in binary") << 1.005 << u"$1.01"_s;
        QTest::newRow("exactly 1") << 1.0 << u"$1.00"_s;
        QTest::newRow("four decimals") << 0.99985 << u"$0.9999"_s;
        QTest::newRow("exactly 0.001") << 0.001 << u"$0.0010"_s;
        QTest::newRow("six decimals") << 0.0009 << u"$0.000900"_s;
        QTest::newRow("six-decimal tie") << 0.0000125 << u"$0.000013"_s;
    }
    void usdPrice() {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(formatUsdPrice(value), text);
    }

    // The market panel's price in each tab, and the change text shared by the lists.
    void panelTexts() {
        // The arguments are the won price, whether to show dollars, and the won per dollar. In won
        // the price is first rounded to a step that grows with its size, here 1,000 for a price of
        // 92 million.
        QCOMPARE(formatMarketPanelPrice(92'133'456.0, false, 1300), u"92,133,000"_s);
        QCOMPARE(formatMarketPanelPrice(45.25, false, 1300), u"45.3"_s); // step tie rounds up
        QCOMPARE(formatMarketPanelPrice(0.04567, false, 1300), u"0.0457"_s);
        QCOMPARE(formatMarketPanelPrice(std::nullopt, false, 1300), u"-"_s);
        // 92,000,000 / 1380 = 66,666.67, which is above 10,000 and so is shown without decimals.
        QCOMPARE(formatMarketPanelPrice(92'000'000.0, true, 1380), u"$66667"_s);
        QCOMPARE(formatMarketPanelPrice(1300.0, true, 1300), u"$1.00"_s);
        // A rate of 0 cannot be divided by, so the price shows as a dash, as a missing price does.
        QCOMPARE(formatMarketPanelPrice(1300.0, true, 0), u"-"_s);
        // The input is a fraction, not a percentage: 0.0123 is +1.23%. Gains carry an explicit
        // plus sign.
        QCOMPARE(formatChangePercent(0.0123), u"+1.23%"_s);
        QCOMPARE(formatChangePercent(-0.005), u"-0.50%"_s);
        QCOMPARE(formatChangePercent(0.00125), u"+0.13%"_s);
        // -0.004% rounds to zero, and the sign is dropped with it, so "-0.00%" must not appear.
        QCOMPARE(formatChangePercent(-0.00004), u"0.00%"_s);
        QCOMPARE(formatChangePercent(std::nullopt), u"-"_s);
    }

    void searchFilter_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("found");
        // Default order: traded value, highest first.
        // "bit" is also inside the symbol ORBIT, which has no ticker (traded value 0).
        QTest::newRow("English name ignoring case")
            << u"bit"_s << QStringList{u"KRW-BTC"_s, u"KRW-BCH"_s, u"KRW-ORBIT"_s};
        QTest::newRow("Korean name") << u"비트"_s << QStringList{u"KRW-BTC"_s, u"KRW-BCH"_s};
        QTest::newRow("symbol ignoring case, trimmed") << u" eth "_s << QStringList{u"KRW-ETH"_s};
        // The search panel matches the full code with its "KRW-" prefix; the market panel's filter
        // further down leaves the prefix out.
        QTest::newRow("code") << u"krw-x"_s << QStringList{u"KRW-XRP"_s};
        QTest::newRow("English name inside") << u"CHAIN"_s << QStringList{u"KRW-ORBIT"_s};
        QTest::newRow("no match") << u"없는코인"_s << QStringList{};
    }
    void searchFilter() {
        QFETCH(QString, query);
        QFETCH(QStringList, found);
        const MarketSearchIndex index = sampleIndex();
        // An empty sort and no favourites leave the order by traded value.
        QCOMPARE(marketsOf(index, index.view(query, {}, {})), found);
    }

    // Without a chosen sort favourites lead whatever their traded value; a chosen sort
    // ignores them. Header clicks: a new column descending, the same column flips.
    void searchOrders() {
        const MarketSearchIndex index = sampleIndex();
        // Six markets went in and five are kept, because BTC-ETH is not traded in won.
        QCOMPARE(index.size(), 5);
        const QSet<QString> favs{u"KRW-ORBIT"_s, u"KRW-BCH"_s};
        // The two favourites come first and are ordered by traded value between themselves, BCH
        // with 1e9 ahead of ORBIT with 0. The rest follow in the same order: 300e9, 250e9, 200e9.
        QCOMPARE(marketsOf(index, index.view({}, {}, favs)),
                 (QStringList{u"KRW-BCH"_s, u"KRW-ORBIT"_s, u"KRW-BTC"_s, u"KRW-XRP"_s, u"KRW-ETH"_s}));

        SortState s = nextSort({}, SortKey::Price);
        QCOMPARE(s, (SortState{SortKey::Price, true}));
        QCOMPARE(marketsOf(index, index.view({}, s, favs)),
                 (QStringList{u"KRW-BTC"_s, u"KRW-ETH"_s, u"KRW-BCH"_s, u"KRW-XRP"_s, u"KRW-ORBIT"_s}));
        s = nextSort(s, SortKey::Price);
        QCOMPARE(s, (SortState{SortKey::Price, false}));
        // A missing price sorts as 0, so ORBIT comes first when the order is ascending.
        QCOMPARE(marketsOf(index, index.view({}, s, favs)).first(), u"KRW-ORBIT"_s);
        s = nextSort(s, SortKey::Change);
        QCOMPARE(s, (SortState{SortKey::Change, true}));
        // XRP and ORBIT tie at a change of 0, the latter for want of a ticker. XRP is expected
        // first, and ETH with its loss ends up below both.
        QCOMPARE(marketsOf(index, index.view({}, s, favs)),
                 (QStringList{u"KRW-BCH"_s, u"KRW-BTC"_s, u"KRW-XRP"_s, u"KRW-ORBIT"_s, u"KRW-ETH"_s}));
        // Korean collation: 리플 < 비트코인 < 비트코인캐시 < 오르빗체인 < 이더리움.
        s = nextSort(s, SortKey::Name);
        // Names follow the header rule too: the first click gives the descending order, so the
        // collation order is read backwards here.
        QCOMPARE(marketsOf(index, index.view({}, s, {})),
                 (QStringList{u"KRW-ETH"_s, u"KRW-ORBIT"_s, u"KRW-BCH"_s, u"KRW-BTC"_s, u"KRW-XRP"_s}));
        s = nextSort(s, SortKey::Name);
        QCOMPARE(marketsOf(index, index.view({}, s, {})),
                 (QStringList{u"KRW-XRP"_s, u"KRW-BTC"_s, u"KRW-BCH"_s, u"KRW-ORBIT"_s, u"KRW-ETH"_s}));
        s = nextSort(s, SortKey::Value);
        // Filter and chosen sort work together. BCH is a favourite, yet BTC stays ahead of it on
        // traded value.
        QCOMPARE(marketsOf(index, index.view(u"비트"_s, s, favs)), (QStringList{u"KRW-BTC"_s, u"KRW-BCH"_s}));
    }

    // A new market list keeps the ticker values of markets still listed; a ticker missing a
    // field keeps the old value; tickers of unknown markets are ignored.
    void searchTickersSurviveReload() {
        MarketSearchIndex index = sampleIndex();
        index.setMarkets(
            {{u"KRW-ETH"_s, u"이더리움"_s, u"Ethereum"_s}, {u"KRW-NEW"_s, QString(), QString()}});
        // ETH moved from the second row to the first and kept its price, so ticker values follow
        // the market code and not the row position.
        QCOMPARE(index.row(0).tradePrice, std::optional<double>(4'300'000));
        // With no Korean name given, the code without its "KRW-" prefix stands in for it.
        QCOMPARE(index.row(1).koreanName, u"NEW"_s);
        UpbitTickerRaw partial;
        partial.market = u"KRW-ETH"_s;
        partial.tradePrice = 4'400'000;
        UpbitTickerRaw stranger;
        stranger.market = u"KRW-ZZZ"_s;
        stranger.tradePrice = 1;
        // The result tells whether a row changed. The new ETH price makes it true.
        QVERIFY(index.applyTickers({partial, stranger}));
        // The partial ticker had no change rate, so the one from the sample index is still there.
        QCOMPARE(index.row(0).changeRate, std::optional<double>(-0.02));
        QVERIFY(!index.applyTickers({partial})); // nothing new
    }

    void panelRules() {
        // KRW-NEW has no price at all, which the sorts below must cope with.
        const QList<PanelRow> rows{
            {u"KRW-BTC"_s, u"비트코인"_s, 92e6, 0.01, 3e11, u"RISE"_s},
            {u"KRW-ETH"_s, u"이더리움"_s, 4.3e6, -0.02, 2e11, u"FALL"_s},
            {u"KRW-XRP"_s, u"리플"_s, 800.0, 0.03, 1e11, u"RISE"_s},
            {u"KRW-NEW"_s, u"뉴코인"_s, std::nullopt, 0, 0, QString()},
        };
        // panelView answers with positions in rows, so they are turned into market codes for
        // comparing.
        const auto shown = [&](const QString& q, SortState s) {
            QStringList out;
            for (qsizetype i : panelView(rows, q, s))
                out.append(rows.at(i).market);
            return out;
        };
        QCOMPARE(shown(u"btc"_s, {}), QStringList{u"KRW-BTC"_s}); // the code is matched upper-cased
        QCOMPARE(shown(u"이더"_s, {}), QStringList{u"KRW-ETH"_s});
        QCOMPARE(shown(u"krw"_s, {}), QStringList{});     // "KRW-" is not part of the searched code
        QCOMPARE(shown(u"bitcoin"_s, {}), QStringList{}); // no English names here
        // The row without a price comes last when the highest price leads.
        QCOMPARE(shown({}, {SortKey::Price, true}),
                 (QStringList{u"KRW-BTC"_s, u"KRW-ETH"_s, u"KRW-XRP"_s, u"KRW-NEW"_s}));
        // KRW-NEW takes part with its change of 0 and lands between the loss and the gains.
        QCOMPARE(shown({}, {SortKey::Change, false}),
                 (QStringList{u"KRW-ETH"_s, u"KRW-NEW"_s, u"KRW-BTC"_s, u"KRW-XRP"_s}));
        QCOMPARE(shown({}, {SortKey::Name, false}),
                 (QStringList{u"KRW-NEW"_s, u"KRW-XRP"_s, u"KRW-BTC"_s, u"KRW-ETH"_s}));
    }

    // Local changes of the caches: codes normalised, no repeats, every change announced.
    void cachesLocally() {
        // Built without a runtime or server, so what follows exercises the local lists and signals
        // alone.
        FavoritesCache favs;
        QSignalSpy changed(&favs, &FavoritesCache::favoritesChanged);
        QVERIFY(!favs.isLoaded());
        QVERIFY(favs.getFavorites().isEmpty());
        // Lower case and the leading blank are normalised before repeats are dropped. Three
        // entries become two, in the order in which they first occur.
        favs.initFavoritesFromDb({u"krw-btc"_s, u" KRW-ETH"_s, u"KRW-BTC"_s});
        QVERIFY(favs.isLoaded());
        QCOMPARE(favs.getFavorites(), (QStringList{u"KRW-BTC"_s, u"KRW-ETH"_s}));
        // Loading the whole list is announced once, and the signal carries the normalised list.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toStringList(), favs.getFavorites());
        QVERIFY(favs.isFavorite(u"krw-eth"_s));
        // With false as the second argument the list is replaced just the same, but no signal goes
        // out: the count stays at 1 while KRW-BTC is gone.
        favs.saveFavorites({u"KRW-XRP"_s}, false);
        QCOMPARE(changed.count(), 1);
        QVERIFY(!favs.isFavorite(u"KRW-BTC"_s));

        HoldingsCache holdings;
        QSignalSpy held(&holdings, &HoldingsCache::holdingsChanged);
        QCOMPARE(holdings.addHolding(u"krw-btc"_s), QStringList{u"KRW-BTC"_s});
        QCOMPARE(holdings.addHolding(u"KRW-BTC"_s), QStringList{u"KRW-BTC"_s});
        QCOMPARE(holdings.addHolding(u"KRW-ETH"_s), (QStringList{u"KRW-BTC"_s, u"KRW-ETH"_s}));
        QCOMPARE(holdings.removeHolding(u"KRW-XRP"_s), (QStringList{u"KRW-BTC"_s, u"KRW-ETH"_s}));
        QCOMPARE(holdings.removeHolding(u"KRW-BTC"_s), QStringList{u"KRW-ETH"_s});
        QVERIFY(holdings.isHolding(u"krw-eth"_s));
        // Five calls, three signals: adding BTC, adding ETH and removing BTC. The repeated add and
        // the removal of a market not held changed nothing and stay silent.
        QCOMPARE(held.count(), 3);
    }
};

// The signal spies and rule functions need no GUI application.
QTEST_GUILESS_MAIN(DiscoveryRulesTest)
#include "DiscoveryRulesTest.moc"
