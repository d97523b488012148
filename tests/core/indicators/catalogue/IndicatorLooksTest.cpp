// Completing saved instances against the catalogue (parameters, plots, visibility), the
// JSON form, colours and the user-visible labels.

#include "core/indicators/IndicatorLabels.h"
#include "core/indicators/IndicatorNormalize.h"
#include "core/indicators/IndicatorRegistry.h"
#include "core/indicators/PlotColors.h"

#include <QJsonDocument>
#include <QtTest>

using namespace kx::indicators;
using namespace Qt::StringLiterals;

namespace {

// JSON written with single quotes, which keeps the test cases readable.
QJsonObject jsonObject(const char* json) {
    return QJsonDocument::fromJson(QByteArray(json).replace('\'', '"')).object();
}

IndicatorConfig parse(const char* json) {
    return IndicatorConfig::fromJson(jsonObject(json));
}

QString compactJson(const QJsonObject& o) {
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

} // namespace

class IndicatorLooksTest : public QObject {
    Q_OBJECT
private slots:
    void smaOlderSingleLine() {
        const auto c =
            enrichIndicatorConfig(parse("{'id':'a','type':'SMA','params':{'len':7,'source':' HLC3 '}}"));
        QCOMPARE(c.params.value("period1"_L1).toDouble(), 7.0);
        QCOMPARE(c.params.value("period2"_L1).toDouble(), 12.0);
        QVERIFY(!c.params.contains("len"_L1) && !c.params.contains("source"_L1));
        QCOMPARE(c.params.value("src"_L1).toString(), u"hlc3"_s);
        QCOMPARE(c.plots->size(), SMA_MA_COUNT);
        QCOMPARE(c.plots->at(0).title, u"MA7일"_s);
        QCOMPARE(c.plots->at(10).title, u"MA120일"_s);
        for (int i = 0; i < SMA_MA_COUNT; ++i)
            QCOMPARE(c.isPlotVisible(QStringLiteral("plot%1").arg(i)), i < 5);
    }

    void smaPeriodsAndSavedLooks() {
        // period1 already moved from 5: the older len does not override it.
        const auto c = enrichIndicatorConfig(
            parse("{'type':'SMA','params':{'len':7,'period1':9,'period2':0,'period3':'abc','period4':2.7,'"
                  "src':'weird'},"
                  "'plots':[{'id':'x','color':'#111111'},{'id':'plot0','color':'#222222','lineWidth':3}],"
                  "'plotVisibility':{'plot7':true,'plot0':false}}"));
        QCOMPARE(c.params.value("period1"_L1).toDouble(), 9.0);
        QCOMPARE(c.params.value("period2"_L1).toDouble(), 12.0);
        QCOMPARE(c.params.value("period3"_L1).toDouble(), 16.0);
        QCOMPARE(resolveSmaMaPeriod(c.params, 3), 2);
        QCOMPARE(c.plots->at(3).title, u"MA2일"_s);
        QCOMPARE(c.params.value("src"_L1).toString(), u"close"_s);
        // plot0 by id; plot1 takes the saved plot at its position whose id matches nothing.
        QCOMPARE(c.plots->at(0).color, u"#222222"_s);
        QCOMPARE(*c.plots->at(0).lineWidth, 3);
        QCOMPARE(c.plots->at(1).color, u"#222222"_s);
        QCOMPARE(c.plots->at(2).color, u"#4CAF50"_s);
        QVERIFY(!c.isPlotVisible(u"plot0"_s));
        QVERIFY(c.isPlotVisible(u"plot7"_s));
        QVERIFY(!c.isPlotVisible(u"plot8"_s));
    }

    void ichimokuParams_data() {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<int>("base");
        QTest::addColumn<int>("chikou");
        QTest::addColumn<int>("senkou");
        QTest::newRow("base 1 → default") << u"{\"basePeriods\":1}"_s << 26 << 26 << 26;
        QTest::newRow("legacy displacement only") << u"{\"displacement\":30}"_s << 26 << 30 << 30;
        QTest::newRow("own keys win")
            << u"{\"displacement\":30,\"chikouDisplacement\":20}"_s << 26 << 20 << 30;
        QTest::newRow("text numbers")
            << u"{\"basePeriods\":\"40\",\"senkouDisplacement\":\"9\"}"_s << 40 << 26 << 9;
        QTest::newRow("displacement below 2")
            << u"{\"displacement\":1,\"senkouDisplacement\":0}"_s << 26 << 26 << 26;
    }
    void ichimokuParams() {
        QFETCH(QString, saved);
        QFETCH(int, base);
        QFETCH(int, chikou);
        QFETCH(int, senkou);
        IndicatorConfig cfg;
        cfg.type = u"IchimokuCloud"_s;
        cfg.params = QJsonDocument::fromJson(saved.toUtf8()).object();
        const auto c = enrichIndicatorConfig(cfg);
        QCOMPARE(c.params.value("basePeriods"_L1).toDouble(), double(base));
        QCOMPARE(c.params.value("chikouDisplacement"_L1).toDouble(), double(chikou));
        QCOMPARE(c.params.value("senkouDisplacement"_L1).toDouble(), double(senkou));
        QCOMPARE(c.params.value("displacement"_L1).toDouble(), double(senkou));
        QCOMPARE(c.plots->size(), 5);
        QCOMPARE(c.plots->at(3).title, u"선행스팬1"_s);
        QCOMPARE(c.cloudColors->bullishColor, u"#EF535033"_s);
    }

    void ichimokuCloudSides() {
        IndicatorConfig c;
        c.type = u"IchimokuCloud"_s;
        c.cloudColors = IchimokuCloudColors{};
        c.cloudColors->bullishVisible = false;
        c.cloudColors->bearishVisible = false;
        QVERIFY(kx::indicators::ichimokuCloudSides(c).bullish &&
                kx::indicators::ichimokuCloudSides(c).bearish);
        c.cloudColors->bearishVisible = true;
        QVERIFY(!kx::indicators::ichimokuCloudSides(c).bullish &&
                kx::indicators::ichimokuCloudSides(c).bearish);
        c.hidden = true;
        QVERIFY(!isIchimokuCloudVisible(c));
        QVERIFY(!kx::indicators::ichimokuCloudSides(c).bearish);
    }

    void parameterNormalisers_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("expected"); // key=value pairs that must hold after completion
        QTest::newRow("CCI older close default reads hlc3")
            << u"CCI"_s << u"{\"length\":13,\"src\":\"close\",\"maLength\":10,\"maType\":\"SMA\"}"_s
            << u"src=hlc3"_s;
        QTest::newRow("CCI close with other length stays")
            << u"CCI"_s << u"{\"length\":20,\"src\":\"close\"}"_s << u"src=close,length=20"_s;
        QTest::newRow("CCI zero and unknown signal")
            << u"CCI"_s << u"{\"length\":0,\"maLength\":\"x\",\"maType\":\"HMA\"}"_s
            << u"length=13,maLength=10,maType=SMA"_s;
        QTest::newRow("OBV signal type")
            << u"OBV"_s << u"{\"maType\":\"None\",\"maLength\":0}"_s << u"maType=SMA,maLength=1"_s;
        QTest::newRow("BB repairs")
            << u"BollingerBands"_s
            << u"{\"length\":0,\"mult\":0,\"offset\":2.4,\"src\":\"open\",\"maType\":\"EMA\","
               "\"symbolMode\":\"x\",\"refSymbol\":\" krw-eth \"}"_s
            << u"length=20,mult=2,offset=2,src=close,maType=SMA,symbolMode=main,refSymbol=KRW-ETH"_s;
        QTest::newRow("BB tiny multiplier")
            << u"BollingerBands"_s << u"{\"length\":7.6,\"mult\":-1}"_s << u"length=8,mult=0.001"_s;
        QTest::newRow("DMI older length")
            << u"DMI"_s << u"{\"length\":9}"_s << u"diLength=9,adxSmoothing=14"_s;
        QTest::newRow("Psychological zero") << u"Psychological"_s << u"{\"length\":0}"_s << u"length=12"_s;
        QTest::newRow("NewPsychological zero")
            << u"NewPsychological"_s << u"{\"length\":0}"_s << u"length=10"_s;
        QTest::newRow("defaults fill the rest") << u"MACD"_s << u"{\"fastLength\":5}"_s
                                                << u"fastLength=5,slowLength=26,signalLength=9,src=close"_s;
    }
    void parameterNormalisers() {
        QFETCH(QString, type);
        QFETCH(QString, saved);
        QFETCH(QString, expected);
        IndicatorConfig cfg;
        cfg.type = type;
        cfg.params = QJsonDocument::fromJson(saved.toUtf8()).object();
        const QJsonObject p = enrichIndicatorConfig(cfg).params;
        for (const QString& pair : expected.split(u',')) {
            const QString key = pair.section(u'=', 0, 0);
            const QString want = pair.section(u'=', 1);
            const QJsonValue v = p.value(key);
            const QString got = v.isDouble() ? formatParamNumber(v.toDouble()) : v.toString();
            QVERIFY2(got == want, qPrintable(key + u": "_s + got));
        }
    }

    void signalLines() {
        // RSI: the signal keeps a translucent colour in its stored hex form, a 2 % one is
        // repaired to the catalogue colour, and "None" hides it.
        auto rsi = parse("{'type':'RSI','params':{'maType':'None'},"
                         "'plots':[{'id':'plot0','color':'#FF000005'},{'id':'plot1','color':'#FF000005','"
                         "type':'histogram','lineWidth':0}]}");
        auto c = enrichIndicatorConfig(rsi);
        QCOMPARE(c.plots->at(1).color, u"#F23645"_s);
        QCOMPARE(c.plots->at(1).type, u"line"_s);
        QCOMPARE(*c.plots->at(1).lineWidth, 1);
        QCOMPARE(*c.plots->at(1).lineStyle, u"solid"_s);
        QVERIFY(!c.isPlotVisible(u"plot1"_s));
        QCOMPARE(resolvePlotLineColor(c.plots->at(0).color, getIndicatorDef(u"RSI"_s)->plots[0].color),
                 u"#7E57C2"_s);

        rsi.params = QJsonObject{{"maType"_L1, "EMA"_L1}};
        rsi.plots = QList<PlotDef>{
            PlotDef::fromJson(QJsonObject{{"id"_L1, "plot1"_L1}, {"color"_L1, "#FF000080"_L1}})};
        c = enrichIndicatorConfig(rsi);
        QCOMPARE(c.plots->at(1).color, u"#FF000080"_s);
        QVERIFY(c.isPlotVisible(u"plot1"_s));
        // Enriching twice changes nothing: the colour does not drift into another form.
        QCOMPARE(enrichIndicatorConfig(c), c);

        // OBV: both plots are lines and always shown; the signal stays dashed by default.
        auto obv =
            enrichIndicatorConfig(parse("{'type':'OBV','plotVisibility':{'plot0':false,'plot1':false}}"));
        QCOMPARE(*obv.plots->at(1).lineStyle, u"dashed"_s);
        QCOMPARE(*obv.plots->at(0).lineStyle, u"solid"_s);
        QVERIFY(obv.isPlotVisible(u"plot0"_s) && obv.isPlotVisible(u"plot1"_s));
        QCOMPARE(obv.hlines->size(), 0);
    }

    void mergePlotDefsRules() {
        const QList<PlotDef> catalogue = getIndicatorDef(u"MACD"_s)->plots;
        QList<PlotDef> saved;
        saved << PlotDef::fromJson(
            QJsonObject{{"id"_L1, "plot2"_L1}, {"title"_L1, "Mine"_L1}, {"color"_L1, "#123456"_L1}});
        saved << PlotDef::fromJson(QJsonObject{{"id"_L1, "plot9"_L1}, {"color"_L1, "#654321"_L1}});
        const auto merged = mergePlotDefs(saved, catalogue);
        QCOMPARE(merged.size(), 3);
        QCOMPARE(merged[2].title, u"Signal"_s);
        QCOMPARE(merged[2].color, u"#123456"_s);
        QCOMPARE(merged[0].histogramDownColor, u"#EF5350"_s);
        QCOMPARE(mergePlotDefs(saved, {}), saved);

        // A line-style key present but empty is the user's choice in the global looks.
        QList<PlotDef> visual;
        visual << PlotDef::fromJson(QJsonObject{{"id"_L1, "plot1"_L1}, {"lineStyle"_L1, ""_L1}});
        const auto obvCatalogue = getIndicatorDef(u"OBV"_s)->plots;
        QCOMPARE(*mergePlotDefsFromSavedVisual(visual, obvCatalogue, u"OBV"_s)[1].lineStyle, QString());
        QCOMPARE(*mergePlotDefsFromSavedVisual(std::nullopt, obvCatalogue, u"OBV"_s)[1].lineStyle,
                 u"dashed"_s);
    }

    void bollingerLooks() {
        auto c = enrichIndicatorConfig(
            parse("{'type':'BollingerBands','plots':[{'id':'plot1','title':'x','color':'#000000'}]}"));
        QCOMPARE(c.plots->at(1).title, u"어퍼"_s);
        QCOMPARE(c.plots->at(1).color, u"#000000"_s);
        QCOMPARE(c.bandBackground->color, u"#42A5F528"_s);
        QVERIFY(c.bandBackground->visible);
        c = enrichIndicatorConfig(
            parse("{'type':'BollingerBands','bandBackground':{'visible':false,'color':'#11223344'}}"));
        QVERIFY(!c.bandBackground->visible);
        QCOMPARE(c.bandBackground->color, u"#11223344"_s);
    }

    void unknownTypePassesThrough() {
        const auto cfg = parse("{'id':'z','type':'Future','params':{'a':1},'whatever':[1,2]}");
        QCOMPARE(enrichIndicatorConfig(cfg), cfg);
    }

    void jsonRoundTripKeepsUnknownFields() {
        const char* json =
            "{'id':'ind_1','type':'RSI','params':{'length':9,'custom':'x'},'hidden':false,"
            "'plots':[{'id':'plot0','title':'RSI','color':'#FFFFFF','lineStyle':'','future':{'k':1}}],"
            "'hlines':[{'price':70,'color':'#EF5350','label':'과열선','glow':true}],"
            "'plotVisibility':{'plot1':false},'cloudColors':{'bullishColor':'#00000011','tone':2},"
            "'hlinesBackground':{'visible':false,'color':'#787B8640'},'lastValueVisible':false,"
            "'timeframeVisibility':{'1m':false},'mergedWith':'ind_0','addedBy':'v9'}";
        const QJsonObject original = jsonObject(json);
        const IndicatorConfig c = IndicatorConfig::fromJson(original);
        QCOMPARE(c.extra.value("addedBy"_L1).toString(), u"v9"_s);
        QCOMPARE(c.plots->at(0).lineStyle, std::optional<QString>(QString()));
        QCOMPARE(compactJson(c.toJson()), compactJson(original));
    }

    void colourParsing_data() {
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("hex6");
        QTest::addColumn<int>("alpha");
        QTest::newRow("hex6") << u"#26a69a"_s << u"#26a69a"_s << 100;
        QTest::newRow("hex8") << u"#EF535080"_s << u"#EF5350"_s << 50;
        QTest::newRow("hex8 tiny") << u"#FF000005"_s << u"#FF0000"_s << 2;
        QTest::newRow("rgba") << u"rgba(239, 83, 80, 0.25)"_s << u"#EF5350"_s << 25;
        QTest::newRow("rgb") << u"rgb(1,2,3)"_s << u"#010203"_s << 100;
        QTest::newRow("garbage") << u"red"_s << u"#2962FF"_s << 100;
        QTest::newRow("short hex") << u"#FFF"_s << u"#2962FF"_s << 100;
    }
    void colourParsing() {
        QFETCH(QString, color);
        QFETCH(QString, hex6);
        QFETCH(int, alpha);
        QCOMPARE(parsePlotColor(color), (ParsedPlotColor{hex6, alpha}));
    }

    void colourFormatting() {
        QCOMPARE(formatPlotColor(u"#EF5350"_s, 50), u"#EF535080"_s);
        QCOMPARE(formatPlotColor(u"#EF5350AA"_s, 150), u"#EF5350ff"_s);
        QCOMPARE(formatPlotColor(u"nope"_s, 0), u"#2962FF00"_s);
        QCOMPARE(resolvePlotLineColor(u"#EF535080"_s, u"#000000"_s), u"rgba(239,83,80,0.50)"_s);
        QCOMPARE(resolvePlotLineColor(u"#FF000005"_s, u"#4CAF50CC"_s), u"#4CAF50"_s);
        QCOMPARE(resolvePlotLineColor(QString(), u"#4CAF50"_s), u"#4CAF50"_s);
        QCOMPARE(resolvePlotLineColor(u"rgba(239,83,80,0.50)"_s, u"#000000"_s), u"rgba(239,83,80,0.50)"_s);
        QCOMPARE(plotColorCss(u"#00000080"_s), u"rgba(0,0,0,0.50)"_s);
        QCOMPARE(colorToRgbaString(u"#EF535033"_s), u"rgba(239, 83, 80, 0.2)"_s);
        QCOMPARE(colorToRgbaString(u"#26A69A"_s), u"rgba(38, 166, 154, 1)"_s);
        QCOMPARE(colorToRgbaString(u"rgba(1,2,3,0.5)"_s), u"rgba(1,2,3,0.5)"_s);
        QCOMPARE(colorToRgbaString(u"#26A69A"_s, 0.4), u"rgba(38, 166, 154, 0.4)"_s);
        QCOMPARE(cloudColorOpacityPercent(u"#EF535033"_s), 20);
        QCOMPARE(COLOR_PALETTE().size(), 7);
        for (const auto& row : COLOR_PALETTE())
            QCOMPARE(row.size(), 10);
    }

    void histogramColours_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("previous");
        QTest::addColumn<QString>("expected");
        const double none = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("MACD rising negative is down") << u"MACD"_s << -0.1 << -0.3 << u"#EF535088"_s;
        QTest::newRow("MACD falling positive is up") << u"MACD"_s << 1.0 << 3.0 << u"#26A69A88"_s;
        QTest::newRow("AO falling positive is down")
            << u"AwesomeOscillator"_s << 2.0 << 3.0 << u"#EF535088"_s;
        QTest::newRow("AO rising is up") << u"AwesomeOscillator"_s << 3.0 << 2.0 << u"#26A69A88"_s;
        QTest::newRow("AO first bar") << u"AwesomeOscillator"_s << 1.0 << none << u"#26A69A88"_s;
        QTest::newRow("CMF first negative") << u"ChaikinMF"_s << -1.0 << none << u"#EF535088"_s;
    }
    void histogramColours() {
        QFETCH(QString, type);
        QFETCH(double, value);
        QFETCH(double, previous);
        QFETCH(QString, expected);
        const PlotDef plot = getIndicatorDef(type)->plots[0];
        std::optional<double> prev;
        if (!std::isnan(previous)) prev = previous;
        QCOMPARE(histogramBarColor(value, prev, plot), expected);
    }

    void histogramSeriesReplacesComputedColours() {
        PlotDef plot = getIndicatorDef(u"VolumeOscillator"_s)->plots[0];
        plot.histogramUpColor = u"rgba(1,2,3,0.5)"_s;
        const PlotData points = {{1, 5, u"#000000"_s}, {2, 4, {}}, {3, 6, {}}};
        const PlotData mapped = mapHistogramSeriesData(points, plot);
        QCOMPARE(mapped[0].color, u"rgba(1,2,3,0.5)"_s);
        QCOMPARE(mapped[1].color, u"#EF535088"_s);
        QCOMPARE(mapped[2].color, u"rgba(1,2,3,0.5)"_s);
    }

    void labels() {
        QCOMPARE(formatIndicatorDisplayLabel(u"CCI"_s), u"상품채널지수 (CCI)"_s);
        QCOMPARE(formatIndicatorDisplayLabel(u"NEW_HIGH"_s), u"신고가 (NH)"_s);
        QCOMPARE(formatIndicatorDisplayLabel(u"DONCHIAN"_s), u"돈치안채널 (DC)"_s);
        QCOMPARE(formatIndicatorDisplayLabel(u"Nope"_s), u"Nope"_s);
        QCOMPARE(getIndicatorChartTitle(u"Disparity"_s), u"이격도"_s);
        QCOMPARE(getIndicatorChartTitle(u"RSI"_s), u"RSI"_s);
        QCOMPARE(getIndicatorChartTitle(u"Nope"_s), u"Nope"_s);
        QCOMPARE(formatSmaPeriodDisplayLabel(20.9), u"MA20일"_s);
        QCOMPARE(formatSmaPeriodDisplayLabel(-3), u"MA5일"_s);
        QCOMPARE(formatSmaMaDisplayLabel(QJsonObject{{"period2"_L1, 33}}, 1), u"MA33일"_s);
        QCOMPARE(formatBbLegendLabel(QJsonObject{}), u"BB 20 2 0 SMA"_s);
        QCOMPARE(formatBbLegendLabel(QJsonObject{{"length"_L1, 10}, {"mult"_L1, 2.5}, {"offset"_L1, -1}}),
                 u"BB 10 2.5 -1 SMA"_s);
        QCOMPARE(getIchimokuPlotTitle(u"plot2"_s), u"후행스팬"_s);
    }

    void paramPlotAndSourceLabels_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("expected");
        QTest::newRow("BB length") << u"param"_s << u"length"_s << u"BollingerBands"_s << u"길이 (Length)"_s;
        QTest::newRow("RSI length") << u"param"_s << u"length"_s << u"RSI"_s << u"기간 (Length)"_s;
        QTest::newRow("OBV signal type")
            << u"param"_s << u"maType"_s << u"OBV"_s << u"잔량균형(OBV) (OBV Smoothing)"_s;
        QTest::newRow("CCI signal type")
            << u"param"_s << u"maType"_s << u"CCI"_s << u"신호선 (Signal Type)"_s;
        QTest::newRow("SMA period") << u"param"_s << u"period11"_s << u"SMA"_s
                                    << u"MA11 기간 (MA11 Period)"_s;
        QTest::newRow("unknown key") << u"param"_s << u"myOwnKey"_s << u"RSI"_s << u"My Own Key (myOwnKey)"_s;
        QTest::newRow("plot day title") << u"plot"_s << u"MA20일"_s << QString() << u"MA20일"_s;
        QTest::newRow("plot EMA day title") << u"plot"_s << u"EMA5일"_s << QString() << u"EMA5일"_s;
        QTest::newRow("plot +DI") << u"plot"_s << u"+DI"_s << QString() << u"+방향지표 (+DI)"_s;
        QTest::newRow("plot Korean") << u"plot"_s << u"심리도"_s << QString() << u"심리도 (Psychological)"_s;
        QTest::newRow("plot unknown") << u"plot"_s << u"Zed"_s << QString() << u"Zed (Zed)"_s;
        QTest::newRow("src hl2") << u"src"_s << u"hl2"_s << QString() << u"고저평균 (hl2)"_s;
        QTest::newRow("src other") << u"src"_s << u"vwap"_s << QString() << u"vwap (vwap)"_s;
    }
    void paramPlotAndSourceLabels() {
        QFETCH(QString, kind);
        QFETCH(QString, key);
        QFETCH(QString, type);
        QFETCH(QString, expected);
        const QString got = kind == "param"_L1  ? getParamLabel(key, type)
                            : kind == "plot"_L1 ? getPlotLabel(key)
                                                : getSrcOptionLabel(key);
        QCOMPARE(got, expected);
    }
};

QTEST_GUILESS_MAIN(IndicatorLooksTest)
#include "IndicatorLooksTest.moc"
