// Filter and sort of the market lists per keystroke over 300 Korean-won markets: the search
// panel's index (favourites first, or a chosen column) and the market panel's list. The
// figure to watch is the time of one keystroke (aim: under 5 ms).

#include "desktop/discovery/MarketLists.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

using namespace kx;
using namespace kx::discovery;

namespace {

constexpr int kMarkets = 300;

// Syllables enough to give every market a distinct Korean name of three to five syllables.
const QStringList kSyllables{
    QStringLiteral("비"), QStringLiteral("트"), QStringLiteral("코"), QStringLiteral("인"),
    QStringLiteral("이"), QStringLiteral("더"), QStringLiteral("리"), QStringLiteral("움"),
    QStringLiteral("솔"), QStringLiteral("라"), QStringLiteral("나"), QStringLiteral("체"),
    QStringLiteral("폴"), QStringLiteral("카"), QStringLiteral("도"), QStringLiteral("지")};

QString koreanName(int i) {
    QString s;
    int v = i * 7919 + 13;
    for (int k = 0; k < 3 + i % 3; ++k) {
        s += kSyllables.at(v % kSyllables.size());
        v /= 5;
        v += k * 3;
    }
    return s;
}

QString symbol(int i) {
    QString s;
    int v = i + 17;
    for (int k = 0; k < 3 + i % 2; ++k) {
        s += QChar(u'A' + v % 26);
        v = v / 26 + k * 7 + 3;
    }
    return s + QString::number(i);
}

struct Fixture {
    MarketSearchIndex index;
    QList<PanelRow> panelRows;
    QSet<QString> favorites;

    Fixture() {
        QList<MarketInfo> markets;
        QList<UpbitTickerRaw> tickers;
        markets.append({QStringLiteral("KRW-BTC"), QStringLiteral("비트코인"), QStringLiteral("Bitcoin")});
        for (int i = 1; i < kMarkets; ++i)
            markets.append(
                {QStringLiteral("KRW-") + symbol(i), koreanName(i),
                 QStringLiteral("Coin ") + symbol(i) + (i % 9 == 0 ? QStringLiteral(" Bit") : QString())});
        for (int i = 0; i < kMarkets; ++i) {
            UpbitTickerRaw t;
            t.market = markets.at(i).market;
            t.tradePrice = 100.0 + (i * 7717) % 100000;
            t.signedChangeRate = ((i * 37) % 200 - 100) / 1000.0;
            t.accTradePrice24h = 1e6 * ((i * 104729) % 997);
            tickers.append(t);
            PanelRow r;
            r.market = t.market;
            r.koreanName = markets.at(i).koreanName;
            r.tradePrice = t.tradePrice;
            r.changeRate = *t.signedChangeRate;
            r.accTradePrice24 = *t.accTradePrice24h;
            panelRows.append(r);
            if (i % 30 == 0) favorites.insert(t.market);
        }
        index.setMarkets(markets);
        index.applyTickers(tickers);
    }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

// What the user types, one keystroke at a time, and back out again.
const QStringList kTyping{QString(),
                          QStringLiteral("b"),
                          QStringLiteral("bi"),
                          QStringLiteral("bit"),
                          QStringLiteral("bi"),
                          QStringLiteral("b"),
                          QString(),
                          QStringLiteral("비"),
                          QStringLiteral("비트"),
                          QStringLiteral("비"),
                          QStringLiteral("k"),
                          QStringLiteral("kr")};

void searchKeystroke(benchmark::State& state, SortState sort) {
    const Fixture& f = fixture();
    qsizetype k = 0;
    for (auto _ : state) {
        auto view = f.index.view(kTyping.at(k++ % kTyping.size()), sort, f.favorites);
        benchmark::DoNotOptimize(view.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SearchKeystroke_Default(benchmark::State& s) {
    searchKeystroke(s, {});
}
void BM_SearchKeystroke_ByName(benchmark::State& s) {
    searchKeystroke(s, {SortKey::Name, false});
}
void BM_SearchKeystroke_ByValue(benchmark::State& s) {
    searchKeystroke(s, {SortKey::Value, true});
}

void BM_PanelKeystroke(benchmark::State& state) {
    const Fixture& f = fixture();
    const SortState sort{SortKey(state.range(0)), true};
    qsizetype k = 0;
    for (auto _ : state) {
        auto view = panelView(f.panelRows, kTyping.at(k++ % kTyping.size()), sort);
        benchmark::DoNotOptimize(view.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// A new market list: search keys and Korean collation ranks made once.
void BM_SearchIndexBuild(benchmark::State& state) {
    QList<MarketInfo> markets;
    for (int i = 0; i < kMarkets; ++i)
        markets.append(
            {QStringLiteral("KRW-") + symbol(i), koreanName(i), QStringLiteral("Coin ") + symbol(i)});
    for (auto _ : state) {
        MarketSearchIndex index;
        index.setMarkets(markets);
        benchmark::DoNotOptimize(index.size());
    }
}

} // namespace

BENCHMARK(BM_SearchKeystroke_Default)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchKeystroke_ByName)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchKeystroke_ByValue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PanelKeystroke)
    ->Arg(int(SortKey::None))
    ->Arg(int(SortKey::Price))
    ->Arg(int(SortKey::Name))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchIndexBuild)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
