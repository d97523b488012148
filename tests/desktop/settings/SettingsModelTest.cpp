// The settings record's resolved values, the save-side rules, the preferences document's
// merge and readers, the theme rule and the move of older local keys. No network.

#include "desktop/app/LocalStore.h"
#include "desktop/app/StorageKeys.h"
#include "desktop/app/settings/AppSettingsCache.h"
#include "desktop/app/settings/AppSettingsDto.h"
#include "desktop/app/settings/AppSettingsTheme.h"
#include "desktop/app/settings/DisplayFormats.h"
#include "desktop/app/settings/UiPreferences.h"
#include "desktop/app/settings/UiPreferencesMigration.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace kx;
using namespace Qt::StringLiterals;

namespace {

QJsonObject parse(const QByteArray& json) {
    return QJsonDocument::fromJson(json).object();
}
QByteArray compact(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

class SettingsModelTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<LocalStore> m_store;
    std::unique_ptr<LocalStoreView> m_view;

private slots:
    void init() {
        m_view.reset();
        static int n = 0;
        m_store = std::make_unique<LocalStore>(m_dir.filePath(u"store-%1.sqlite"_s.arg(++n)));
        m_view = std::make_unique<LocalStoreView>(*m_store);
    }

    void resolvedValues_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("expected"); // members of resolveAppDefaults(stored, "dark")

        QTest::newRow("empty record")
            << QByteArray("{}")
            << QByteArray(
                   R"({"defaultSymbol":"KRW-BTC","defaultTimeframe":"1D","chartCandleAreaPriceLabels":true,
                "chartSeriesPriceLabels":true,"virtualTargetMaxCount":20,"paperInitialCapital":10000000,
                "paperFeeRatePct":0.05,"tradeAlertPopupGridCols":2,"liveStrategyId":null,"tradingMode":"PAPER",
                "displayTimezone":"Asia/Seoul","chartTimeFormat":"MM-dd HH:mm","uiPreferences":{"v":1},"theme":"dark"})");
        QTest::newRow("price labels follow the series switch")
            << QByteArray(R"({"chartSeriesPriceLabels":false})")
            << QByteArray(R"({"chartSeriesPriceLabels":false,"chartCandleAreaPriceLabels":false})");
        QTest::newRow("candle-area switch of its own")
            << QByteArray(R"({"chartSeriesPriceLabels":false,"chartCandleAreaPriceLabels":true})")
            << QByteArray(R"({"chartSeriesPriceLabels":false,"chartCandleAreaPriceLabels":true})");
        QTest::newRow("limit 0") << QByteArray(R"({"virtualTargetMaxCount":0})")
                                 << QByteArray(R"({"virtualTargetMaxCount":1})");
        QTest::newRow("limit 1.9") << QByteArray(R"({"virtualTargetMaxCount":1.9})")
                                   << QByteArray(R"({"virtualTargetMaxCount":1})");
        QTest::newRow("limit 250") << QByteArray(R"({"virtualTargetMaxCount":250})")
                                   << QByteArray(R"({"virtualTargetMaxCount":100})");
        QTest::newRow("limit abc") << QByteArray(R"({"virtualTargetMaxCount":"abc"})")
                                   << QByteArray(R"({"virtualTargetMaxCount":20})");
        QTest::newRow("wrong types and unknown choices fall back")
            << QByteArray(R"({"btAutoPopup":"no","defaultTimeframe":"2h","tradeAlertPopupGridCols":5,
                "paperOrderFillMode":"SOMETIMES","liveStrategyId":0,"defaultSymbol":""})")
            << QByteArray(R"({"btAutoPopup":true,"defaultTimeframe":"1D","tradeAlertPopupGridCols":2,
                "paperOrderFillMode":"LIMIT_ONLY","liveStrategyId":null,"defaultSymbol":"KRW-BTC"})");
        QTest::newRow("null means unset")
            << QByteArray(R"({"defaultLogScale":null,"liveStrategyId":null,"paperFeeRatePct":null})")
            << QByteArray(R"({"defaultLogScale":false,"liveStrategyId":null,"paperFeeRatePct":0.05})");
        QTest::newRow("unknown members survive, keys never do")
            << QByteArray(R"({"futureThing":{"a":[1]},"upbitSecretKey":"x","liveStrategyId":7})")
            << QByteArray(R"({"futureThing":{"a":[1]},"liveStrategyId":7})");
        const QByteArray line = "{\"visible\":false,\"color\":\"rgba(122, 162, 247, 0.15)\",\"width\":4,"
                                "\"lineStyle\":\"dotted\"}";
        const QByteArray separatorBoth = "{\"chartPaneSeparator\":{\"mainToIndicator\":" + line +
                                         ",\"indicatorToIndicator\":" + line + "}}";
        QTest::newRow("older single-style separator applies to both lines")
            << QByteArray(R"({"chartPaneSeparator":{"visible":false,"width":9,"lineStyle":"dotted"}})")
            << separatorBoth;
        QTest::newRow("time settings normalised")
            << QByteArray(
                   R"({"displayTimezone":"Mars/Olympus","chartTimeFormat":"-- --","tradeAlertTimeFormat":"HH:mm:ss"})")
            << QByteArray(
                   R"({"displayTimezone":"Asia/Seoul","chartTimeFormat":"MM-dd HH:mm","tradeAlertTimeFormat":"HH:mm:ss"})");
    }

    void resolvedValues() {
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, expected);
        const QJsonObject resolved = resolveAppDefaults(AppSettingsDto(parse(stored)), u"dark"_s);
        const QJsonObject want = parse(expected);
        QVERIFY(!want.isEmpty());
        for (auto it = want.constBegin(); it != want.constEnd(); ++it)
            QVERIFY2(resolved.value(it.key()) == it.value(),
                     qPrintable(it.key() + u" = "_s +
                                QString::fromUtf8(compact({{u"v"_s, resolved.value(it.key())}}))));
        QVERIFY(!resolved.contains(u"upbitSecretKey"_s) && !resolved.contains(u"upbitAccessKey"_s));
    }

    void mapsOverlayTheDefaults() {
        const AppSettingsDto s(QJsonObject{
            {u"syncOptions"_s, QJsonObject{{u"symbol"_s, true}, {u"time"_s, u"yes"_s}}},
            {u"mainChartStyle"_s, QJsonObject{{u"upColor"_s, u"#000000"_s}, {u"wickDownColor"_s, 3}}},
            {u"chartLegendOptions"_s, QJsonObject{{u"high"_s, false}, {u"close"_s, 1}}}});
        QCOMPARE(s.syncOptions(), (QJsonObject{{u"symbol"_s, true},
                                               {u"interval"_s, false},
                                               {u"crosshair"_s, true},
                                               {u"time"_s, false},
                                               {u"dateRange"_s, false}}));
        const QJsonObject style = s.mainChartStyle();
        QCOMPARE(style.value(u"upColor"_s).toString(), u"#000000"_s);
        QCOMPARE(style.value(u"borderUpColor"_s).toString(), u"#ff6b6b"_s);
        QCOMPARE(style.value(u"wickDownColor"_s).toString(), u"#4dabf7"_s);
        const QJsonObject legend = s.chartLegendOptions();
        QCOMPARE(legend.size(), 11);
        QCOMPARE(legend.value(u"high"_s), QJsonValue(false));
        QCOMPARE(legend.value(u"close"_s), QJsonValue(true));
    }

    void exchangeKeyRule_data() {
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<QByteArray>("sent"); // empty: nothing is sent
        QTest::newRow("trimmed") << QByteArray(R"({"upbitAccessKey":" AK1 ","upbitSecretKey":"\tSK1\n"})")
                                 << QByteArray(R"({"upbitAccessKey":"AK1","upbitSecretKey":"SK1"})");
        QTest::newRow("masked access, empty secret")
            << QByteArray(R"({"upbitAccessKey":"****abcd","upbitSecretKey":""})") << QByteArray();
        QTest::newRow("older mask") << QByteArray(R"({"upbitAccessKey":"····abcd"})") << QByteArray();
        QTest::newRow("masked access, new secret")
            << QByteArray(R"({"upbitAccessKey":"****abcd","upbitSecretKey":"SK2"})")
            << QByteArray(R"({"upbitSecretKey":"SK2"})");
        QTest::newRow("other members still go")
            << QByteArray(R"({"upbitSecretKey":"  ","tradingMode":"LIVE"})")
            << QByteArray(R"({"tradingMode":"LIVE"})");
        QTest::newRow("no keys at all") << QByteArray("{}") << QByteArray("{}");
    }
    void exchangeKeyRule() {
        QFETCH(QByteArray, patch);
        QFETCH(QByteArray, sent);
        const auto out = AppSettingsCache::applyExchangeKeyRule(parse(patch));
        QCOMPARE(out.has_value(), !sent.isEmpty());
        if (out) QCOMPARE(*out, parse(sent));
    }

    void deepMerge_data() {
        QTest::addColumn<QByteArray>("base");
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("one field keeps its siblings")
            << QByteArray(R"({"panels":{"a":1,"b":true},"chart":{"alertPrices":[1]}})")
            << QByteArray(R"({"panels":{"a":2}})")
            << QByteArray(R"({"panels":{"a":2,"b":true},"chart":{"alertPrices":[1]}})");
        QTest::newRow("arrays are replaced whole") << QByteArray(R"({"chart":{"alertPrices":[1,2,3]}})")
                                                   << QByteArray(R"({"chart":{"alertPrices":[9]}})")
                                                   << QByteArray(R"({"chart":{"alertPrices":[9]}})");
        QTest::newRow("null replaces, it is not absence")
            << QByteArray(R"({"virtual":{"session":{"id":3},"x":1}})")
            << QByteArray(R"({"virtual":{"session":null}})")
            << QByteArray(R"({"virtual":{"session":null,"x":1}})");
        QTest::newRow("object over scalar")
            << QByteArray(R"({"a":5})") << QByteArray(R"({"a":{"b":1}})") << QByteArray(R"({"a":{"b":1}})");
    }
    void deepMerge() {
        QFETCH(QByteArray, base);
        QFETCH(QByteArray, patch);
        QFETCH(QByteArray, expected);
        const QJsonObject original = parse(base);
        QCOMPARE(deepMergeJson(original, parse(patch)), parse(expected));
        QCOMPARE(original, parse(base)); // the caller's copy is untouched
    }

    void documentResolution() {
        QCOMPARE(resolveUiPreferences(QJsonValue(u"junk"_s)), parse(R"({"v":1})"));
        QCOMPARE(resolveUiPreferences(parse(R"({"v":7,"panels":[1],"chart":{"alertPrices":[1]},"extra":2})")),
                 parse(R"({"v":1,"chart":{"alertPrices":[1]},"extra":2})"));
        const QJsonObject doc =
            parse(R"({"panels":{"w":"312.5","x":"wide","o1":"1","o2":false,"o3":"yes"}})");
        QCOMPARE(readPanelSize(doc, u"w"_s, 10), 312.5);
        QCOMPARE(readPanelSize(doc, u"x"_s, 10), 10.0);
        QCOMPARE(readPanelSize(doc, u"missing"_s, 10), 10.0);
        QCOMPARE(readPanelSwitch(doc, u"o1"_s, false), true);
        QCOMPARE(readPanelSwitch(doc, u"o2"_s, true), false);
        QCOMPARE(readPanelSwitch(doc, u"o3"_s, true), true);
    }

    void timeNormalisation_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("expected");
        QTest::newRow("preset") << u"yyyy/MM/dd HH:mm:ss"_s << u"yyyy/MM/dd HH:mm:ss"_s;
        QTest::newRow("no token letter") << u"--:--"_s << u"MM-dd HH:mm"_s;
        QTest::newRow("too long") << QString(65, u'y') << u"MM-dd HH:mm"_s;
        QTest::newRow("empty") << QString() << u"MM-dd HH:mm"_s;
    }
    void timeNormalisation() {
        QFETCH(QString, pattern);
        QFETCH(QString, expected);
        QCOMPARE(normalizeTimeFormat(pattern), expected);
        QCOMPARE(normalizeDisplayTimezone(u"America/New_York"_s), u"America/New_York"_s);
        QCOMPARE(normalizeDisplayTimezone(u" "_s), u"Asia/Seoul"_s);
    }

    void themeTakenOnceFromTheRecord_data() {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("theme");
        QTest::addColumn<bool>("storedNow");
        QTest::newRow("device without theme takes the server's")
            << QString() << u"blue"_s << u"blue"_s << true;
        QTest::newRow("a stored theme wins") << u"light"_s << u"blue"_s << u"light"_s << false;
        QTest::newRow("invalid stored, invalid server") << u"pink"_s << u"neon"_s << u"dark"_s << true;
    }
    void themeTakenOnceFromTheRecord() {
        QFETCH(QString, local);
        QFETCH(QString, server);
        QFETCH(QString, theme);
        QFETCH(bool, storedNow);
        if (!local.isEmpty()) m_view->set(keys::LOCAL_THEME, local);
        const AdoptedTheme t =
            adoptDefaultTheme(*m_view, AppSettingsDto(QJsonObject{{u"defaultTheme"_s, server}}));
        QCOMPARE(t.theme, theme);
        QCOMPARE(t.storedNow, storedNow);
        QCOMPARE(m_view->get(keys::LOCAL_THEME).value_or(QString()), theme);
        // Once stored, the record is never consulted again.
        QCOMPARE(
            adoptDefaultTheme(*m_view, AppSettingsDto(QJsonObject{{u"defaultTheme"_s, u"light"_s}})).theme,
            theme);
    }

    void legacyMove_data() {
        QTest::addColumn<QStringList>("local");   // "key=text" entries of the device's local store
        QTest::addColumn<QByteArray>("record");   // the loaded settings record
        QTest::addColumn<QByteArray>("document"); // the moved document; empty: nothing moved
        QTest::addColumn<QString>("flag");        // kx_ui_prefs_migrated_v1 afterwards ("" = unset)

        QTest::newRow("card view on a device without flag")
            << QStringList{u"kx_virtual_card_view_v1=detail"_s} << QByteArray("{}")
            << QByteArray(R"({"v":1,"virtual":{"cardViewMode":"detail"}})") << u"1"_s;
        QTest::newRow("nothing found, no document: looks again next time")
            << QStringList() << QByteArray("{}") << QByteArray() << QString();
        QTest::newRow("nothing found, document present: flag set")
            << QStringList() << QByteArray(R"({"uiPreferences":{"v":1}})") << QByteArray() << u"1"_s;
        QTest::newRow("flag and document: nothing is read")
            << QStringList{u"kx_ui_prefs_migrated_v1=1"_s, u"kx_se_editor_mode=list"_s}
            << QByteArray(R"({"uiPreferences":{"v":1}})") << QByteArray() << u"1"_s;
        QTest::newRow("flag without document: read again")
            << QStringList{u"kx_ui_prefs_migrated_v1=1"_s, u"kx_se_editor_mode=graph"_s} << QByteArray("{}")
            << QByteArray(R"({"v":1,"strategyEditor":{"editorMode":"graph"}})") << u"1"_s;
        QTest::newRow("everything at once over the loaded document")
            << QStringList{u"kx_se_editor_mode=graph"_s,
                           u"kx_se_canvas_interaction=pan"_s,
                           QString::fromUtf8(R"(se-palette-auxiliary-v1=["a"])"),
                           u"se-palette-composite-v1=[]"_s,
                           QString::fromUtf8(R"(kx-indicator-custom-tabs-v1=[{"id":"t"}])"),
                           u"kx_indicator_main_tab_order=not json"_s,
                           QString::fromUtf8(
                               R"(trading_chart_state={"alertPrices":[100.5,"x"],"indicators":[]})"),
                           u"se-left-width=312"_s,
                           u"btd-right-width=wide"_s,
                           QString::fromUtf8(R"(kx_virtual_targets_v1=[{"market":"KRW-BTC"}])"),
                           QString::fromUtf8(R"(kx_virtual_session_v1={"s":1})"),
                           QString::fromUtf8(R"(kx_trade_notify_read_v1=["a:1:BUY"])"),
                           u"tsd-display-mode=chart"_s}
            << QByteArray(R"({"uiPreferences":{"v":1,"panels":{"keep":5},
                "strategyEditor":{"editorMode":"list","userTemplates":[1]}}})")
            << QByteArray(R"({"v":1,
                "strategyEditor":{"editorMode":"graph","canvasInteraction":"pan","paletteAuxiliary":["a"],"userTemplates":[1]},
                "indicator":{"customTabs":[{"id":"t"}]},"chart":{"alertPrices":[100.5]},
                "panels":{"keep":5,"se-left-width":312,"btd-right-width":"wide"},
                "virtual":{"targets":[{"market":"KRW-BTC"}],"session":{"s":1}},
                "tradeNotifications":{"readIds":["a:1:BUY"],"hiddenIds":[]}})")
            << u"1"_s;
        QTest::newRow("display mode alone counts as found")
            << QStringList{u"tsd-display-mode=summary"_s} << QByteArray("{}") << QByteArray(R"({"v":1})")
            << u"1"_s;
    }
    void legacyMove() {
        QFETCH(QStringList, local);
        QFETCH(QByteArray, record);
        QFETCH(QByteArray, document);
        QFETCH(QString, flag);
        for (const QString& entry : local)
            m_view->set(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        m_view->set(keys::SE_FLOW_LAYOUT_V1, u"{\"s1\":{}}"_s);

        const auto moved = migrateLegacyUiPreferences(*m_view, parse(record));
        QCOMPARE(moved.has_value(), !document.isEmpty());
        if (moved) {
            QCOMPARE(*moved, parse(document));
            for (const QString& key : legacyUiPreferenceKeys())
                QVERIFY2(!m_view->get(key), qPrintable(key));
        }
        QCOMPARE(m_view->get(keys::UI_PREFS_MIGRATED_V1).value_or(QString()), flag);
        // The strategy editor still migrates its flow layouts strategy by strategy.
        QCOMPARE(m_view->get(keys::SE_FLOW_LAYOUT_V1).value_or(QString()), u"{\"s1\":{}}"_s);
    }
};

QTEST_GUILESS_MAIN(SettingsModelTest)
#include "SettingsModelTest.moc"
