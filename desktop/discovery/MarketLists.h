#pragma once
// The lists behind the market search panel and the market panel, without widgets: rows with
// their lower-cased search keys made once, and per keystroke a filter and a sort over row
// indices (the rows themselves never move). GUI thread only.

#include "desktop/market/MarketTypes.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace kx::discovery {

// One market of the search panel. Ticker fields are missing until a ticker arrived.
struct SearchRow {
    QString market;      // "KRW-BTC"
    QString koreanName;  // "비트코인"
    QString englishName; // "Bitcoin"
    QString symbol;      // "BTC"
    std::optional<double> tradePrice;
    std::optional<double> changeRate; // fraction
    std::optional<double> accTradePrice24h;
    // Search keys, made once per market list.
    QString marketKey;  // lower case
    QString symbolKey;  // lower case
    QString englishKey; // lower case
    int nameRank = 0;   // position in Korean collation order
};

enum class SortKey { None, Name, Price, Change, Value };

struct SortState {
    SortKey key = SortKey::None;
    bool descending = true;
    friend bool operator==(const SortState&, const SortState&) = default;
};

// A header click: a new column sorts descending, the sorted column flips.
SortState nextSort(SortState current, SortKey clicked);

class MarketSearchIndex {
public:
    // Keeps the "KRW-" markets in the given order; ticker values of markets kept are retained.
    void setMarkets(const QList<MarketInfo>& markets);
    // Updates the rows the tickers name; answers whether any shown value changed.
    bool applyTickers(const QList<UpbitTickerRaw>& tickers);

    qsizetype size() const { return m_rows.size(); }
    const SearchRow& row(qsizetype i) const { return m_rows.at(i); }
    // -1 when the market is not listed.
    qsizetype indexOf(const QString& market) const { return m_byMarket.value(market, -1); }
    QStringList markets() const;

    // Row indices to show for `query` (trimmed here): a market is kept when its Korean name
    // contains the text, or its symbol, code or English name contains it ignoring case.
    // Without a sort: favourites first, then traded value, highest first; equal rows keep
    // the list order. Missing ticker values count as 0.
    QList<qsizetype> view(const QString& query, SortState sort, const QSet<QString>& favorites) const;

private:
    QList<SearchRow> m_rows;
    QHash<QString, qsizetype> m_byMarket;
};

// One market of the market panel.
struct PanelRow {
    QString market;
    QString koreanName;
    std::optional<double> tradePrice;
    double changeRate = 0; // fraction
    double accTradePrice24 = 0;
    QString change; // "RISE", "FALL", "EVEN" or empty without a ticker
};

// The market panel's filter: the code without "KRW-" contains the upper-cased text, or the
// Korean name contains the text as typed. An empty (trimmed) text keeps everything.
bool panelMatches(const PanelRow& row, const QString& query);

// Indices of `rows` that pass the filter, in `rows` order, or sorted by Korean name
// (collation), price or change rate when a sort is chosen (SortKey::Value and None keep
// the order).
QList<qsizetype> panelView(const QList<PanelRow>& rows, const QString& query, SortState sort);

// Positions of `names` in Korean collation order (equal names share a rank).
QList<int> koreanNameRanks(const QStringList& names);

} // namespace kx::discovery
