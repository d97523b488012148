// The catalogue as a whole: its order and shape, a few rows quoted field by field, and its
// agreement with the kernels (plot ids, and every parameter changing what is computed).

#include "core/indicators/IndicatorCompute.h"
#include "core/indicators/IndicatorRegistry.h"
#include "core/indicators/PlotColors.h"
#include "core/indicators/ta/Indicator.h"
#include "tests/core/indicators/ta/TaTestSupport.h"

#include <QSet>
#include <QtTest>
#include <cmath>

using namespace kx::indicators;
using namespace Qt::StringLiterals;

namespace {

QString numberText(double v) {
    return QString::number(v, 'g', 10);
}

QString paramValueText(const QJsonValue& v) {
    if (v.isDouble()) return numberText(v.toDouble());
    if (v.isBool()) return v.toBool() ? u"true"_s : u"false"_s;
    return v.toString();
}

// One line per row feature, in catalogue order, so a mismatch shows which field differs.
QString signature(const IndicatorDef& d) {
    QStringList parts;
    parts << d.koreanName + u'/' + d.shortName + u'/' + categoryKey(d.category) + u'/' +
                 (d.overlay ? u"main"_s : u"pane"_s) + (d.returnsMarkers ? u"/markers"_s : QString());
    QStringList params;
    for (const auto& p : d.defaultParams)
        params << p.key + u'=' + paramValueText(p.value);
    parts << params.join(u',');
    QStringList plots;
    for (const auto& p : d.plots) {
        QString s = p.id + u':' + p.title + u':' + p.color + u':' + p.type;
        if (p.lineWidth) s += u':' + QString::number(*p.lineWidth);
        if (p.lineStyle) s += u':' + *p.lineStyle;
        if (!p.histogramUpColor.isEmpty())
            s += u":up=" + p.histogramUpColor + u":down=" + p.histogramDownColor;
        plots << s;
    }
    parts << plots.join(u';');
    QStringList lines;
    for (const auto& h : d.hlines)
        lines << numberText(h.price) + u' ' + h.color + (h.label ? u' ' + *h.label : QString()) +
                     (h.isVisible() ? QString() : u" hidden"_s);
    parts << lines.join(u" / ");
    parts << d.description;
    return parts.join(u'\n');
}

bool sameValue(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

bool sameComputation(const IndicatorComputation& a, const IndicatorComputation& b) {
    if (a.plots.ids() != b.plots.ids() || a.markers != b.markers) return false;
    for (const auto& e : a.plots.entries) {
        const PlotData& other = *b.plots.value(e.id);
        if (other.size() != e.data.size()) return false;
        for (qsizetype i = 0; i < e.data.size(); ++i)
            if (e.data[i].time != other[i].time || !sameValue(e.data[i].value, other[i].value)) return false;
    }
    return true;
}

// A value different enough from the default to move any indicator that reads it.
QJsonValue alternative(const QString& key, const QJsonValue& def) {
    if (def.isDouble()) {
        const double d = def.toDouble();
        if (d == 0) return 3;
        if (d == std::floor(d)) return d + std::max(1.0, std::round(d / 2));
        return d * 1.5;
    }
    const QString s = def.toString();
    if (key == "src"_L1) return s == "open"_L1 ? u"close"_s : u"open"_s;
    if (key == "maType"_L1) return u"EMA"_s;
    if (key == "smoothing"_L1) return u"SMA"_s;
    return def;
}

} // namespace

class CatalogueTest : public QObject {
    Q_OBJECT
private slots:
    void rowsInCatalogueOrder() {
        const auto& rows = INDICATOR_REGISTRY();
        QCOMPARE(rows.size(), 106);
        QSet<QString> types;
        QMap<IndicatorCategory, int> perCategory;
        for (const auto& r : rows) {
            QVERIFY2(!types.contains(r.type), qPrintable(r.type));
            types.insert(r.type);
            ++perCategory[r.category];
            QCOMPARE(getIndicatorDef(r.type), &r);
        }
        QCOMPARE(perCategory[IndicatorCategory::MovingAverages], 15);
        QCOMPARE(perCategory[IndicatorCategory::ChannelsBands], 6);
        QCOMPARE(perCategory[IndicatorCategory::Oscillators], 22);
        QCOMPARE(perCategory[IndicatorCategory::Momentum], 11);
        QCOMPARE(perCategory[IndicatorCategory::Trend], 15);
        QCOMPARE(perCategory[IndicatorCategory::Volatility], 4);
        QCOMPARE(perCategory[IndicatorCategory::Volume], 12);
        QCOMPARE(perCategory[IndicatorCategory::CandlestickPatterns], 21);
        QVERIFY(!getIndicatorDef(u"Bogus"_s));

        // The rows that sit among other categories' rows keep their place.
        auto indexOf = [&](const char* t) {
            for (qsizetype i = 0; i < rows.size(); ++i)
                if (rows[i].type == QLatin1StringView(t)) return i;
            return qsizetype(-1);
        };
        QCOMPARE(indexOf("SMA"), 0);
        QCOMPARE(indexOf("BollingerBands"), 15);
        QCOMPARE(indexOf("RSI"), 21);
        QCOMPARE(indexOf("MACD"), 38);
        QCOMPARE(indexOf("ADX"), 49);
        QCOMPARE(indexOf("RankCorrelationIndex"), indexOf("WilliamsFractals") + 1);
        QCOMPARE(indexOf("ATR"), indexOf("RankCorrelationIndex") + 1);
        QCOMPARE(indexOf("Disparity"), indexOf("VR") + 1);
        QCOMPARE(indexOf("MFI"), indexOf("InvestPsychological") + 1);
        QCOMPARE(indexOf("Hammer"), 85);
        QCOMPARE(rows.last().type, u"TweezerTop"_s);
    }

    void everyRowIsWellFormed() {
        for (const auto& r : INDICATOR_REGISTRY()) {
            const QByteArray t = r.type.toUtf8();
            QVERIFY2(!r.name.isEmpty() && !r.koreanName.isEmpty() && !r.shortName.isEmpty(), t);
            QVERIFY2(!r.description.isEmpty(), t);
            for (qsizetype i = 0; i < r.plots.size(); ++i) {
                const PlotDef& p = r.plots[i];
                QCOMPARE(p.id, QStringLiteral("plot%1").arg(i));
                QVERIFY2(parseColor(p.color).has_value(), t);
                QVERIFY2(QStringList({u"line"_s, u"histogram"_s, u"scatter"_s}).contains(p.type), t);
            }
            QVERIFY2(r.overlay || r.plots.size() > 0, t);
            QVERIFY2(r.hlines.isEmpty() || !r.overlay, t);
            QCOMPARE(r.returnsMarkers,
                     r.category == IndicatorCategory::CandlestickPatterns || r.type == "WilliamsFractals"_L1);
            if (r.returnsMarkers)
                QVERIFY2(r.plots.isEmpty() && r.defaultParams.isEmpty() && r.hlines.isEmpty(), t);
        }
    }

    void quotedRows_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("expected");
        QTest::newRow("BollingerBands")
            << u"BollingerBands"_s
            << u"볼린저밴드/BB/Channels & Bands/main\n"
               u"symbolMode=main,refSymbol=,length=20,mult=2,offset=0,src=close,maType=SMA\n"
               u"plot0:중앙값:#FF9800:line:1;plot1:어퍼:#42A5F5:line:1;plot2:로우어:#42A5F5:line:1\n\n"
               u"볼린저 밴드 (SMA ± σ×곱)"_s;
        QTest::newRow("MACD") << u"MACD"_s
                              << u"이동평균수렴발산/MACD/Momentum/pane\n"
                                 u"fastLength=12,slowLength=26,signalLength=9,src=close\n"
                                 u"plot0:Histogram:#26A69A:histogram:up=#26A69A:down=#EF5350;"
                                 u"plot1:MACD:#2962FF:line:1;plot2:Signal:#FF6D00:line:1\n"
                                 u"0 #607D8B\n이동평균 수렴·발산"_s;
        QTest::newRow("OBV") << u"OBV"_s
                             << u"잔량균형지수/OBV/Volume/pane\nmaType=SMA,maLength=9\n"
                                u"plot0:OBV:#2196F3:line:2;plot1:Signal:#FF9800:line:1:dashed\n\n"
                                u"잔량 균형 지수 (OBV + 이동평균 신호선)"_s;
        QTest::newRow("Stochastic")
            << u"Stochastic"_s
            << u"스토케스틱 슬로우/Stoch/Oscillators/pane\nkLength=14,dSmoothing=3,smooth=3\n"
               u"plot0:%K:#2196F3:line:1;plot1:%D:#FF6D00:line:1\n"
               u"80 #EF5350 과열선 / 50 #607D8B 중앙선 hidden / 20 #4CAF50 침체선\n"
               u"Stochastic Slow %K/%D (Slowing 적용)"_s;
        QTest::newRow("IchimokuCloud")
            << u"IchimokuCloud"_s
            << u"일목균형표/Ichi/Trend/main\n"
               u"conversionPeriods=9,basePeriods=26,laggingSpan2Periods=52,displacement=26,"
               u"chikouDisplacement=26,senkouDisplacement=26\n"
               u"plot0:전환선:#2196F3:line:1;plot1:기준선:#EF5350:line:1;plot2:후행스팬:#4CAF50:line:1;"
               u"plot3:선행스팬1:#EF5350:line:1;plot4:선행스팬2:#9C27B0:line:1\n\n일목균형표"_s;
        QTest::newRow("ParabolicSAR")
            << u"ParabolicSAR"_s
            << u"파라볼릭SAR/SAR/Trend/main\nstart=0.02,increment=0.02,maximum=0.2\n"
               u"plot0:SAR:#FF6D00:scatter\n\n파라볼릭 SAR"_s;
        QTest::newRow("Disparity sits with the volume rows")
            << u"Disparity"_s
            << u"이격도/Disp/Oscillators/pane\n"
               u"ultraLength=5,shortLength=10,midLength=20,longLength=60,src=close\n"
               u"plot0:초단기:#E91E63:line:1;plot1:단기:#FF9800:line:1;plot2:중기:#4CAF50:line:1;"
               u"plot3:장기:#2196F3:line:1\n100 #607D8B\n이격도 (종가÷이평×100)"_s;
        QTest::newRow("SMIErgodic translucent lines")
            << u"SMIErgodic"_s
            << u"SMI에르고딕/SMI/Oscillators/pane\nlongLength=20,shortLength=5,signalLength=5\n"
               u"plot0:SMI:#26A69A:line:2;plot1:Signal:#EF5350:line:1\n"
               u"0.4 #EF535080 / 0 #607D8B / -0.4 #4CAF5080\nSMI 에르고딕"_s;
        QTest::newRow("TRIX middle line") << u"TRIX"_s
                                          << u"삼중지수변화율/TRIX/Momentum/pane\nlength=12,signalLength=9\n"
                                             u"plot0:TRIX:#26A69A:line:2;plot1:TRMA:#FF6D00:line:1\n"
                                             u"0 #607D8B 중앙선\n삼중 지수 변화율 (종가 3×EMA ROC%)"_s;
        QTest::newRow("Hammer") << u"Hammer"_s
                                << u"망치형/H/Candlestick Patterns/main/markers\n\n\n\n망치형 (상승 반전)"_s;
    }
    void quotedRows() {
        QFETCH(QString, type);
        QFETCH(QString, expected);
        const IndicatorDef* d = getIndicatorDef(type);
        QVERIFY(d);
        QCOMPARE(signature(*d), expected);
    }

    void smaRowHasElevenLines() {
        const IndicatorDef* d = getIndicatorDef(u"SMA"_s);
        QCOMPARE(d->plots.size(), SMA_MA_COUNT);
        QCOMPARE(d->plots[3].title, u"MA20일"_s);
        QCOMPARE(d->plots[10].color, u"#8BC34A"_s);
        QCOMPARE(d->defaultParamsObject().value("period11"_L1).toDouble(), 120.0);
        QCOMPARE(d->description, u"단순 이동평균 (MA{기간}일 × 11)"_s);
    }

    void kernelsMatchCatalogue() {
        QStringList missing;
        for (const auto& r : INDICATOR_REGISTRY()) {
            const auto kernel = kx::ta::createIndicator(r.type.toStdString(),
                                                        toKernelParams(r.type, r.defaultParamsObject()));
            if (!kernel) {
                missing << r.type;
                continue;
            }
            QStringList ids;
            for (const auto& id : kernel->plotIds())
                ids << QString::fromStdString(id);
            QStringList catalogueIds;
            for (const auto& p : r.plots)
                catalogueIds << p.id;
            QVERIFY2(ids == catalogueIds, qPrintable(r.type + u": "_s + ids.join(u',')));
        }
        for (const auto& t : kx::ta::knownIndicatorTypes())
            QVERIFY2(getIndicatorDef(QString::fromStdString(t)), t.c_str());
        QVERIFY2(missing.isEmpty(), qPrintable(u"no kernel: "_s + missing.join(u", ")));
    }

    // Each catalogue parameter must change what is computed; the exceptions are parameters
    // the catalogue keeps for display or that the normalisers pin.
    void everyParameterDrivesTheMaths() {
        const QSet<QString> pinned = {
            u"RankCorrelationIndex.length3"_s,     // kept in the parameters, draws no plot
            u"ZigZag.backstep"_s,                  // shown only; pivots follow depth and deviation
            u"RelativeVolumeAtTime.sessionType"_s, // a single value
            u"BollingerBands.src"_s,               // always close
            u"BollingerBands.maType"_s,            // always SMA
            u"BollingerBands.symbolMode"_s,        // reference candles: IndicatorComputeTest
            u"BollingerBands.refSymbol"_s,
            u"IchimokuCloud.displacement"_s, // mirrors senkouDisplacement
        };
        const kx::BarList bars = tatest::randomBars(1500, 11, 50'000'000.0, 3600);
        QStringList inert;
        for (const auto& r : INDICATOR_REGISTRY()) {
            const QJsonObject defaults = r.defaultParamsObject();
            const auto base = calculateIndicator(r.type, bars, defaults);
            if (!base.ok()) continue; // kernelsMatchCatalogue reports missing kernels
            for (const auto& p : r.defaultParams) {
                if (pinned.contains(r.type + u'.' + p.key)) continue;
                QJsonObject changed = defaults;
                changed.insert(p.key, alternative(p.key, p.value));
                const auto other = calculateIndicator(r.type, bars, changed);
                QVERIFY(other.ok());
                if (sameComputation(*base, *other)) inert << r.type + u'.' + p.key;
            }
        }
        QVERIFY2(inert.isEmpty(), qPrintable(u"parameters without effect: "_s + inert.join(u", ")));
    }
};

QTEST_GUILESS_MAIN(CatalogueTest)
#include "CatalogueTest.moc"
