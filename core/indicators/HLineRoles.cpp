#include "core/indicators/HLineRoles.h"

#include "core/indicators/IndicatorRegistry.h"

#include <algorithm>
#include <cmath>

namespace kx::indicators {

namespace {

using namespace Qt::StringLiterals;

QString over() {
    return QString::fromUtf8(HLINE_OVER);
}
QString middle() {
    return QString::fromUtf8(HLINE_MIDDLE);
}
QString under() {
    return QString::fromUtf8(HLINE_UNDER);
}

QList<double> pricesOf(const QList<HLineDef>& lines) {
    QList<double> prices;
    prices.reserve(lines.size());
    for (const auto& l : lines)
        prices.push_back(l.price);
    return prices;
}

QString roleOf(const HLineDef& line, const QList<double>& prices) {
    if (line.label && !line.label->trimmed().isEmpty()) return canonicalHLineLabel(line.label->trimmed());
    return getHLineLabel(line.price, prices);
}

// Overlays the fields the saved line carries onto the default line.
HLineDef overlay(const HLineDef& def, const HLineDef& saved) {
    HLineDef out = def;
    out.price = saved.price;
    if (!saved.color.isEmpty()) out.color = saved.color;
    if (saved.visible) out.visible = saved.visible;
    if (saved.lineStyle) out.lineStyle = saved.lineStyle;
    if (saved.lineWidth) out.lineWidth = saved.lineWidth;
    for (auto it = saved.extra.begin(); it != saved.extra.end(); ++it)
        out.extra.insert(it.key(), it.value());
    return out;
}

void sortHighestFirst(QList<HLineDef>& lines) {
    std::stable_sort(lines.begin(), lines.end(),
                     [](const HLineDef& a, const HLineDef& b) { return a.price > b.price; });
}

// 1.5 × the largest absolute price, rounded to three significant digits; 100 when every
// price is 0.
double synthOverPrice(const QList<HLineDef>& lines) {
    double maxAbs = 0;
    for (const auto& l : lines)
        if (std::isfinite(l.price)) maxAbs = std::max(maxAbs, std::abs(l.price));
    if (maxAbs == 0) return 100;
    const double v = 1.5 * maxAbs;
    const double magnitude = std::pow(10.0, std::floor(std::log10(v)) - 2);
    return std::round(v / magnitude) * magnitude;
}

HLineDef synthLine(double price, const char* color, const QString& role) {
    HLineDef h;
    h.price = price;
    h.color = QString::fromLatin1(color);
    h.label = role;
    h.visible = false;
    h.lineStyle = QStringLiteral("dashed");
    h.lineWidth = 1;
    return h;
}

} // namespace

QString getHLineLabel(double price, const QList<double>& allPrices) {
    if (price == 0) return middle();
    QList<double> distinct;
    for (double p : allPrices)
        if (!distinct.contains(p)) distinct.push_back(p);
    if (distinct.size() <= 1) return middle();
    const double hi = *std::max_element(distinct.begin(), distinct.end());
    const double lo = *std::min_element(distinct.begin(), distinct.end());
    if (price == hi) return over();
    if (price == lo) return under();
    return middle();
}

QString canonicalHLineLabel(const QString& label) {
    static const QStringList toOver = {QString::fromUtf8("과매수"), QString::fromUtf8("상한선")};
    static const QStringList toUnder = {QString::fromUtf8("과매도"), QString::fromUtf8("하한선")};
    static const QStringList toMiddle = {QString::fromUtf8("0선"), QString::fromUtf8("중립선"),
                                         QString::fromUtf8("중간선"), QString::fromUtf8("기준선")};
    if (toOver.contains(label)) return over();
    if (toUnder.contains(label)) return under();
    if (toMiddle.contains(label)) return middle();
    return label;
}

// Matching, per default line in order:
//  1. a saved line of the same role, preferring one at the default's price;
//  2. else a saved line at exactly the default's price that no default took by role —
//     unlabelled older saves give a line at 0 the middle role by price, which would
//     otherwise leave e.g. the %B lower line unmatched and its saved look lost.
// Each saved line is used once. Saved lines no default took are appended with their role:
// a line the user added is never dropped.
QList<HLineDef> mergeHlines(const QList<HLineDef>& saved, const QList<HLineDef>& defaults,
                            const QString& type) {
    if (defaults.isEmpty()) return saved;

    const QList<double> defaultPrices = pricesOf(defaults);
    const QList<double> savedPrices = pricesOf(saved);
    QList<QString> savedRoles;
    for (const auto& s : saved)
        savedRoles.push_back(roleOf(s, savedPrices));
    if ((type == "ADX"_L1 || type == "DMI"_L1) && saved.size() == 1) savedRoles[0] = middle();

    QList<bool> used(saved.size(), false);
    QList<qsizetype> match(defaults.size(), -1);
    QList<QString> defaultRoles;
    for (const auto& d : defaults)
        defaultRoles.push_back(roleOf(d, defaultPrices));

    for (qsizetype i = 0; i < defaults.size(); ++i) {
        qsizetype best = -1;
        for (qsizetype j = 0; j < saved.size(); ++j) {
            if (used[j] || savedRoles[j] != defaultRoles[i]) continue;
            if (best < 0 || (saved[j].price == defaults[i].price && saved[best].price != defaults[i].price))
                best = j;
        }
        if (best >= 0) {
            used[best] = true;
            match[i] = best;
        }
    }
    for (qsizetype i = 0; i < defaults.size(); ++i) {
        if (match[i] >= 0) continue;
        for (qsizetype j = 0; j < saved.size(); ++j) {
            if (!used[j] && saved[j].price == defaults[i].price) {
                used[j] = true;
                match[i] = j;
                break;
            }
        }
    }

    QList<HLineDef> out;
    for (qsizetype i = 0; i < defaults.size(); ++i) {
        if (match[i] < 0) {
            out.push_back(defaults[i]);
            continue;
        }
        const HLineDef& s = saved[match[i]];
        HLineDef merged = overlay(defaults[i], s);
        merged.label = defaultRoles[i];
        // Any unlabelled line at 0 reads as a middle line, so a saved 0 does not show where
        // the user wants the middle of a scale centred elsewhere (RSI 50, %B 0.5).
        if (defaultRoles[i] == middle() && s.price == 0 && defaults[i].price != 0)
            merged.price = defaults[i].price;
        out.push_back(std::move(merged));
    }
    for (qsizetype j = 0; j < saved.size(); ++j) {
        if (used[j]) continue;
        HLineDef extra = saved[j];
        extra.label = savedRoles[j];
        out.push_back(std::move(extra));
    }
    sortHighestFirst(out);
    return out;
}

QList<HLineDef> normalizeHLines(const std::optional<QList<HLineDef>>& lines, const QString& type,
                                const QList<HLineDef>& defaults) {
    if (lines && lines->isEmpty()) return {};
    QList<HLineDef> out = defaults.isEmpty() ? lines.value_or(QList<HLineDef>{})
                                             : mergeHlines(lines.value_or(QList<HLineDef>{}), defaults, type);
    if (out.isEmpty()) return out;

    const QList<double> prices = pricesOf(out);
    bool hasOver = false, hasMiddle = false, hasUnder = false;
    for (auto& l : out) {
        l.label = roleOf(l, prices);
        hasOver = hasOver || *l.label == over();
        hasMiddle = hasMiddle || *l.label == middle();
        hasUnder = hasUnder || *l.label == under();
    }
    if (hasOver && hasMiddle && hasUnder) {
        sortHighestFirst(out);
        return out;
    }

    const auto preset = HL_SYNTH_DEFAULTS(type);
    double overPrice = 0;
    bool overFound = false;
    for (const auto& l : out)
        if (*l.label == over()) {
            overPrice = l.price;
            overFound = true;
            break;
        }
    if (!overFound) overPrice = preset ? preset->over : synthOverPrice(out);

    QList<HLineDef> added;
    if (!hasOver) added.push_back(synthLine(overPrice, "#EF5350", over()));
    if (!hasMiddle) added.push_back(synthLine(preset ? preset->middle : 0.0, "#607D8B", middle()));
    if (!hasUnder) added.push_back(synthLine(preset ? preset->under : -overPrice, "#4CAF50", under()));
    out.append(added);
    sortHighestFirst(out);
    return out;
}

} // namespace kx::indicators
