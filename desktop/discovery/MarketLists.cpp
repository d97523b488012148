/*
 * Filters and sorts the rows of the search panel and the market panel. The views return row
 * indices instead of copying or moving rows, so an index list is only valid for the rows it was
 * made from. MarketSearchIndex is filled by setMarkets, which prepares lower-case search keys and
 * name ranks, then kept current by applyTickers and read by view. The market panel has no index:
 * panelView works on the rows it is given. Both sort by Korean name through koreanNameRanks, so
 * that names are ordered alike.
 */
#include "desktop/discovery/MarketLists.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>
#include <numeric>

namespace kx::discovery {

namespace {

// A missing number sorts as 0, so a row without a change rate lands between the gainers and the
// losers.
double orZero(const std::optional<double>& v) {
    return v.value_or(0.0);
}

QCollator koreanCollator() {
    QCollator c{QLocale(QLocale::Korean, QLocale::SouthKorea)};
    // Runs of digits compare as numbers, so a name ending in 2 comes before one ending in 10.
    c.setNumericMode(true);
    return c;
}

// Sorts `idx` by one number per row; ties keep their order.
template <typename Key> void sortBy(QList<qsizetype>& idx, bool descending, Key key) {
    std::stable_sort(idx.begin(), idx.end(), [&](qsizetype a, qsizetype b) {
        const auto ka = key(a);
        const auto kb = key(b);
        // Descending swaps the operands instead of reversing the result; reversing would also turn
        // round rows with equal keys.
        return descending ? kb < ka : ka < kb;
    });
}

} // namespace

// The first click on a column sorts it descending, the next one ascending, and so on. Clicking
// another column starts at descending again, and None returns to the default state.
SortState nextSort(SortState current, SortKey clicked) {
    if (clicked == SortKey::None) return {};
    if (current.key == clicked) return {clicked, !current.descending};
    return {clicked, true};
}

// Gives each name its place in Korean order, at the same position as in the input. Equal names
// share a rank and the following one skips ahead: B, A, A, C gives 2, 0, 0, 3. Later sorts then
// compare plain integers.
QList<int> koreanNameRanks(const QStringList& names) {
    const QCollator collator = koreanCollator();
    QList<qsizetype> order(names.size());
    std::iota(order.begin(), order.end(), 0);
    // Each name is converted to a sort key once, instead of being collated anew in each comparison
    // of the sort.
    std::vector<QCollatorSortKey> keys;
    keys.reserve(size_t(names.size()));
    for (const QString& n : names)
        keys.push_back(collator.sortKey(n));
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return keys[size_t(a)].compare(keys[size_t(b)]) < 0; });
    QList<int> ranks(names.size());
    int rank = 0;
    for (qsizetype i = 0; i < order.size(); ++i) {
        if (i > 0 && keys[size_t(order[i - 1])].compare(keys[size_t(order[i])]) != 0) rank = int(i);
        ranks[order[i]] = rank;
    }
    return ranks;
}

// Builds the new rows beside the old ones and swaps them in at the end, because the old rows are
// still needed to look up prices.
void MarketSearchIndex::setMarkets(const QList<MarketInfo>& markets) {
    QList<SearchRow> rows;
    QHash<QString, qsizetype> byMarket;
    rows.reserve(markets.size());
    for (const MarketInfo& m : markets) {
        const QString code = m.market.trimmed().toUpper();
        // Only won markets are kept, and of a repeated code only the first entry.
        if (!code.startsWith(u"KRW-") || byMarket.contains(code)) continue;
        SearchRow r;
        // A market that was already listed keeps its last ticker values, so reloading the list
        // does not blank its prices until the next ticker.
        if (const qsizetype old = indexOf(code); old >= 0) {
            const SearchRow& prev = m_rows.at(old);
            r.tradePrice = prev.tradePrice;
            r.changeRate = prev.changeRate;
            r.accTradePrice24h = prev.accTradePrice24h;
        }
        r.market = code;
        // Without a Korean name the symbol stands in, for example "BTC" for KRW-BTC, and the row
        // is ranked under it.
        r.koreanName = m.koreanName.isEmpty() ? code.mid(4) : m.koreanName;
        r.englishName = m.englishName;
        r.symbol = code.mid(4);
        r.marketKey = code.toLower();
        r.symbolKey = r.symbol.toLower();
        r.englishKey = m.englishName.toLower();
        byMarket.insert(code, rows.size());
        rows.append(std::move(r));
    }
    QStringList names;
    names.reserve(rows.size());
    for (const SearchRow& r : rows)
        names.append(r.koreanName);
    // Ranks depend on the whole set of names, so they are computed only once the rows are
    // complete.
    const QList<int> ranks = koreanNameRanks(names);
    for (qsizetype i = 0; i < rows.size(); ++i)
        rows[i].nameRank = ranks.at(i);
    m_rows = std::move(rows);
    m_byMarket = std::move(byMarket);
}

bool MarketSearchIndex::applyTickers(const QList<UpbitTickerRaw>& tickers) {
    bool changed = false;
    for (const UpbitTickerRaw& t : tickers) {
        const qsizetype i = indexOf(t.market.toUpper());
        if (i < 0) continue;
        SearchRow& r = m_rows[i];
        // A ticker that lacks a field keeps the value shown before.
        const auto take = [&](std::optional<double>& field, const std::optional<double>& v) {
            // Also true when the field was empty before. Repeating the same value leaves `changed`
            // false, so the result tells whether a displayed value moved.
            if (v && field != v) {
                field = v;
                changed = true;
            }
        };
        take(r.tradePrice, t.tradePrice);
        take(r.changeRate, t.signedChangeRate);
        take(r.accTradePrice24h, t.accTradePrice24h);
    }
    return changed;
}

QStringList MarketSearchIndex::markets() const {
    QStringList out;
    out.reserve(m_rows.size());
    for (const SearchRow& r : m_rows)
        out.append(r.market);
    return out;
}

QList<qsizetype> MarketSearchIndex::view(const QString& query, SortState sort,
                                         const QSet<QString>& favorites) const {
    const QString text = query.trimmed();
    const QString lower = text.toLower();
    QList<qsizetype> idx;
    idx.reserve(m_rows.size());
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        const SearchRow& r = m_rows.at(i);
        // The Korean name is matched as typed, the other keys in lower case. marketKey includes
        // the prefix, so "krw-b" finds KRW-BTC.
        if (text.isEmpty() || r.koreanName.contains(text) || r.symbolKey.contains(lower) ||
            r.marketKey.contains(lower) || r.englishKey.contains(lower))
            idx.append(i);
    }
    const auto& rows = m_rows;
    switch (sort.key) {
    case SortKey::None: {
        // Without a chosen column, favourites come first, and within each group the larger 24-hour
        // traded value leads. sort.descending plays no part here.
        std::stable_sort(idx.begin(), idx.end(), [&](qsizetype a, qsizetype b) {
            const bool fa = favorites.contains(rows.at(a).market);
            const bool fb = favorites.contains(rows.at(b).market);
            if (fa != fb) return fa;
            return orZero(rows.at(b).accTradePrice24h) < orZero(rows.at(a).accTradePrice24h);
        });
        break;
    }
    case SortKey::Name:
        sortBy(idx, sort.descending, [&](qsizetype i) { return rows.at(i).nameRank; });
        break;
    case SortKey::Price:
        sortBy(idx, sort.descending, [&](qsizetype i) { return orZero(rows.at(i).tradePrice); });
        break;
    case SortKey::Change:
        sortBy(idx, sort.descending, [&](qsizetype i) { return orZero(rows.at(i).changeRate); });
        break;
    case SortKey::Value:
        sortBy(idx, sort.descending, [&](qsizetype i) { return orZero(rows.at(i).accTradePrice24h); });
        break;
    }
    return idx;
}

bool panelMatches(const PanelRow& row, const QString& query) {
    const QString text = query.trimmed();
    if (text.isEmpty()) return true;
    // The prefix is cut off before matching, so typing "krw" does not match each won market. The
    // query is upper-cased but the code is not, so row.market must already be upper case.
    const QStringView code =
        row.market.startsWith(u"KRW-") ? QStringView(row.market).mid(4) : QStringView(row.market);
    return code.contains(text.toUpper()) || row.koreanName.contains(text);
}

QList<qsizetype> panelView(const QList<PanelRow>& rows, const QString& query, SortState sort) {
    QList<qsizetype> idx;
    idx.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (panelMatches(rows.at(i), query)) idx.append(i);
    switch (sort.key) {
    case SortKey::Name: {
        QStringList names;
        names.reserve(idx.size());
        for (qsizetype i : idx)
            names.append(rows.at(i).koreanName);
        const QList<int> ranks = koreanNameRanks(names);
        // Ranks are numbered by position in idx while sortBy passes row indices. If rows 2, 5 and
        // 7 matched, ranks[1] belongs to row 5, and this map makes that link.
        QHash<qsizetype, int> rankOf;
        for (qsizetype k = 0; k < idx.size(); ++k)
            rankOf.insert(idx.at(k), ranks.at(k));
        sortBy(idx, sort.descending, [&](qsizetype i) { return rankOf.value(i); });
        break;
    }
    case SortKey::Price:
        sortBy(idx, sort.descending, [&](qsizetype i) { return orZero(rows.at(i).tradePrice); });
        break;
    case SortKey::Change:
        sortBy(idx, sort.descending, [&](qsizetype i) { return rows.at(i).changeRate; });
        break;
    // No sorting for these keys: the matching rows stay in the order the caller supplied.
    case SortKey::Value:
    case SortKey::None:
        break;
    }
    return idx;
}

} // namespace kx::discovery
