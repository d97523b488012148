/*
 * Distributes an indicator's parameters between the rows of its plots and one global row.
 * getPlotParamKeys answers for a single row, trying the SMA rule, the fixed table, the single-plot
 * rule and the positional lists in that order. getGlobalParamKeys asks it for the rows and takes
 * what they left over, so a change to row placement also changes the global row. Only keys present
 * in `params` are returned.
 */
#include "desktop/indicators/SettingsLayout.h"

#include "core/indicators/IndicatorRegistry.h"

#include <QHash>

namespace kx::indicators {

namespace {

using Rows = QList<QStringList>;

// One entry per plot row, in plot order. An empty entry is a plot without inputs: MACD shows its
// three lengths on the first row and nothing on the next two. Keys of a listed type that are named
// in no row fall to the global row, which is how DMI, with five empty rows, gets all its inputs
// there.
const QHash<QString, Rows>& fixedRows() {
    static const QHash<QString, Rows> rows = [] {
        QHash<QString, Rows> r;
        auto L = [](std::initializer_list<const char*> keys) {
            QStringList out;
            for (const char* k : keys)
                out.append(QString::fromLatin1(k));
            return out;
        };
        r.insert(QStringLiteral("MACross"), {L({"fastLength"}), L({"slowLength"})});
        r.insert(QStringLiteral("Stochastic"), {L({"kLength", "smooth"}), L({"dSmoothing"})});
        r.insert(QStringLiteral("StochRSI"), {L({"lengthRSI", "lengthStoch", "smoothK"}), L({"smoothD"})});
        r.insert(QStringLiteral("CCI"), {L({"length"}), L({"maLength"})});
        r.insert(QStringLiteral("RSI"), {L({"length"}), L({"maLength"})});
        r.insert(QStringLiteral("OBV"), {L({"maType"}), L({"maLength"})});
        r.insert(QStringLiteral("BollingerBands"), {{}, {}, {}});
        r.insert(QStringLiteral("DMI"), {{}, {}, {}, {}, {}});
        r.insert(QStringLiteral("KeltnerChannels"), {L({"length", "multiplier"}), {}, {}});
        r.insert(QStringLiteral("DonchianChannels"), {L({"length"}), {}, {}});
        r.insert(QStringLiteral("Envelope"), {L({"length", "percent"}), {}, {}});
        r.insert(QStringLiteral("RVI"), {L({"length"}), {}});
        r.insert(QStringLiteral("FisherTransform"), {L({"length"}), {}});
        r.insert(QStringLiteral("MACD"), {L({"fastLength", "slowLength", "signalLength"}), {}, {}});
        r.insert(QStringLiteral("TSI"), {L({"longLength", "shortLength"}), L({"signalLength"})});
        r.insert(QStringLiteral("TRIX"), {L({"length"}), L({"signalLength"})});
        r.insert(QStringLiteral("SMIErgodic"), {L({"shortLength", "longLength"}), L({"signalLength"})});
        r.insert(QStringLiteral("SMIErgodicOscillator"),
                 {L({"shortLength", "longLength"}), L({"signalLength"})});
        r.insert(QStringLiteral("UltimateOscillator"), {L({"length1", "length2", "length3"})});
        r.insert(QStringLiteral("ConnorsRSI"), {L({"rsiLength", "upDownLength", "rocLength"})});
        r.insert(QStringLiteral("Psychological"), {L({"length"})});
        r.insert(QStringLiteral("NewPsychological"), {L({"length"})});
        r.insert(QStringLiteral("InvestPsychological"), {L({"length"})});
        r.insert(QStringLiteral("Disparity"),
                 {L({"ultraLength"}), L({"shortLength"}), L({"midLength"}), L({"longLength"})});
        r.insert(QStringLiteral("IchimokuCloud"),
                 {L({"conversionPeriods"}), L({"basePeriods"}), L({"chikouDisplacement"}),
                  L({"senkouDisplacement"}), L({"laggingSpan2Periods"})});
        return r;
    }();
    return rows;
}

// The order here is the display order at the start of the global row. These keys are also kept off
// the row of a single-plot indicator.
const QStringList kGlobalFirst{QStringLiteral("src"),     QStringLiteral("maType"),
                               QStringLiteral("mult"),    QStringLiteral("multiplier"),
                               QStringLiteral("percent"), QStringLiteral("bbMult"),
                               QStringLiteral("offset"),  QStringLiteral("sigma")};
// Left out of both the single-plot row and the leftovers of the global row.
const QStringList kNever{QStringLiteral("symbolMode"), QStringLiteral("refSymbol")};

// Candidates by row for types with several plots and no fixed entry. "longLength" and
// "displacement" each stand in two lists on purpose of fallback; the earlier row wins.
const QList<QStringList>& positionalKeys() {
    static const QList<QStringList> keys{
        {QStringLiteral("length"), QStringLiteral("len"), QStringLiteral("kLength"),
         QStringLiteral("fastLength"), QStringLiteral("length1"), QStringLiteral("lengthRSI"),
         QStringLiteral("rsiLength"), QStringLiteral("shortLength"), QStringLiteral("ultraLength"),
         QStringLiteral("conversionPeriods"), QStringLiteral("turbolen")},
        {QStringLiteral("dSmoothing"), QStringLiteral("slowLength"), QStringLiteral("length2"),
         QStringLiteral("smoothD"), QStringLiteral("maLength"), QStringLiteral("signalLength"),
         QStringLiteral("midLength"), QStringLiteral("basePeriods")},
        {QStringLiteral("smooth"), QStringLiteral("length3"), QStringLiteral("longLength"),
         QStringLiteral("laggingSpan2Periods")},
        {QStringLiteral("longLength"), QStringLiteral("displacement")},
        {QStringLiteral("displacement")},
    };
    return keys;
}

// A missing key reads as undefined and so counts as not numeric.
bool isNumeric(const QJsonObject& params, const QString& key) {
    const QJsonValue v = params.value(key);
    return v.isDouble();
}

} // namespace

// `plotIndex` counts from 0 and must not be negative, as it indexes the tables directly.
QStringList getPlotParamKeys(const QString& type, int plotIndex, const QJsonObject& params, int plotCount) {
    QStringList out;
    if (type == u"SMA") {
        // One period per line: plot 0 reads "period1", plot 2 reads "period3".
        const QString key = QStringLiteral("period%1").arg(plotIndex + 1);
        if (params.contains(key)) out.append(key);
        return out;
    }
    // A type in the table ends here even when its row is empty or past the last entry, so the
    // guesses below do not apply to it.
    if (auto it = fixedRows().find(type); it != fixedRows().end()) {
        if (plotIndex < it->size())
            for (const auto& k : it->at(plotIndex))
                if (params.contains(k)) out.append(k);
        return out;
    }
    // With one plot, its row takes each numeric parameter that is not reserved above. Text and
    // boolean values are left for the global row.
    if (plotCount <= 1) {
        if (plotIndex != 0) return out;
        for (auto it = params.begin(); it != params.end(); ++it)
            if (!kGlobalFirst.contains(it.key()) && !kNever.contains(it.key()) && isNumeric(params, it.key()))
                out.append(it.key());
        return out;
    }
    // Plots after the fifth have no list and therefore no inputs.
    if (plotIndex >= positionalKeys().size()) return out;
    if (plotIndex == 0) {
        // The first present key of the list.
        for (const auto& k : positionalKeys()[0])
            if (params.contains(k)) return {k};
        return out;
    }
    for (const auto& k : positionalKeys()[plotIndex]) {
        if (!params.contains(k)) continue;
        // A key placed on an earlier row stays there.
        bool earlier = false;
        // Asks the earlier rows through this same function; the index shrinks with each call, so
        // it ends at row 0. With "shortLength", "longLength" and "displacement", row 0 takes the
        // first, row 2 the second and row 3 only the third, leaving row 4 empty.
        for (int i = 0; i < plotIndex && !earlier; ++i)
            earlier = getPlotParamKeys(type, i, params, plotCount).contains(k);
        if (!earlier) out.append(k);
    }
    return out;
}

QStringList getGlobalParamKeys(const QString& type, const QJsonObject& params, int plotCount) {
    // All rows of this type are empty in the table, so its inputs are named here in a fixed order.
    if (type == u"BollingerBands") {
        QStringList out;
        for (const char* k : {"length", "mult", "offset"})
            if (params.contains(QLatin1StringView(k))) out.append(QString::fromLatin1(k));
        return out;
    }
    QStringList placed;
    // At least five rows are walked, the number of positional lists, even when there are fewer
    // plots. `plotCount` is passed on unchanged so that each call takes the same branch as when
    // the row itself is built.
    for (int i = 0; i < std::max(plotCount, 5); ++i)
        placed += getPlotParamKeys(type, i, params, plotCount);
    QStringList out;
    for (const auto& k : kGlobalFirst)
        if (params.contains(k) && !placed.contains(k)) out.append(k);
    // The catalogue's order for the rest.
    QStringList rest;
    if (const IndicatorDef* def = getIndicatorDef(type))
        for (const auto& p : def->defaultParams)
            rest.append(p.key);
    // Keys the registry does not list, or all keys of an unknown type, follow in the order of the
    // JSON object.
    for (auto it = params.begin(); it != params.end(); ++it)
        if (!rest.contains(it.key())) rest.append(it.key());
    // A default absent from `params` is dropped here, and the test against `out` stops keys from
    // the leading group appearing twice.
    for (const auto& k : rest)
        if (params.contains(k) && !placed.contains(k) && !out.contains(k) && !kNever.contains(k))
            out.append(k);
    return out;
}

bool plotRowHasNoInputs(const QString& type, int plotIndex, const QJsonObject& params, int plotCount) {
    return getPlotParamKeys(type, plotIndex, params, plotCount).isEmpty();
}

// Has to agree with fixedRows, where these two types have nothing but empty rows.
bool plotParamsOnGlobalRowOnly(const QString& type) {
    return type == u"BollingerBands" || type == u"DMI";
}

} // namespace kx::indicators
