#pragma once
// Texts of the market lists: the abbreviated 24-hour traded value of the search panel, the
// market panel's price (KRW by the exchange's display rule, or US dollars), and the signed
// change. Every rounding here is half away from zero on the decimal value the user reads
// (250,000,000 is 2.5억 and shows as "3억"; 1.15조 shows as "1.2조").

#include <QString>
#include <optional>

namespace kx::discovery {

// Search panel traded value: from 10^12 the value in 조 with one decimal ("1.2조"), from
// 10^8 in 억 rounded to a whole number ("3억"), from 10^4 in 만 rounded ("2만"), else the
// rounded value with "," grouping. Missing or non-finite values count as 0.
QString formatTradedValue(std::optional<double> krw);

// Won amounts of the dashboards: from 10^8 in 억 with two decimals ("1.13억" for 112,500,000),
// from 10^4 in 만 without decimals ("6만"), else grouped digits ("9,999"). Non-finite → "-".
QString formatKrwAmount(double krw);
// Short won amounts of the widgets: from 10^8 in 억 with one decimal ("1.2억"), from 10^4 in
// whole 만 with "," grouping ("12,346만"), else grouped digits; missing → "-".
QString formatKrwShort(std::optional<double> krw);

// "$" and the value: no decimals from 10,000, two from 1, four from 0.001, six below.
QString formatUsdPrice(double usd);

// The market panel's price: KRW by formatUpbitKrwPrice, or in dollars (krw ÷ usdRate) when
// `usd` is set; "-" when the price is missing or the rate is not positive.
QString formatMarketPanelPrice(std::optional<double> krw, bool usd, double usdRate);

// A change rate (fraction, 0.0123) as "+1.23%", "-0.50%" or "0.00%"; "-" when missing.
QString formatChangePercent(std::optional<double> fraction);

} // namespace kx::discovery
