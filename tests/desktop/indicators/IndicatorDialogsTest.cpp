// The indicator editing screens on the offscreen platform, against the real server: the
// per-indicator dialog (edit, reset, result), our colour picker, the bulk dialog (a refused
// save keeps the drafts and shows the failure; a taken one hands the chart its list), the
// defaults list's dirty state, and the picker (tabs, search, toggling, replacing by a tab,
// the tab editor's checks, Main order). Screenshots in the dark theme go to the test output.

#include "desktop/indicators/ui/IndicatorDialogs.h"

#include "desktop/app/WindowContext.h"
#include "desktop/app/settings/AppSettingsCache.h"
#include "desktop/backend/BackendClient.h"
#include "desktop/indicators/IndicatorListPrefs.h"
#include "desktop/indicators/ui/ColorPickerButton.h"
#include "desktop/indicators/ui/IndicatorPickerPanel.h"
#include "desktop/ui/ThemeStyle.h"
#include "tests/server/support/ServerUnderTest.h"
#include "tests/support/TestEnv.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using namespace kx;
using namespace kx::indicators;
using namespace kx::ui;
using namespace kxtest;
using namespace Qt::StringLiterals;

namespace {

// The application's dark look: the window style plus a palette of the theme's colours for
// the inputs the style leaves to the platform.
void applyDarkTheme(QWidget& w) {
    const ThemePalette& t = themePalette(u"dark"_s);
    QPalette p = w.palette();
    p.setColor(QPalette::Window, t.color(u"surface"_s));
    p.setColor(QPalette::Base, t.color(u"inputBg"_s));
    p.setColor(QPalette::AlternateBase, t.color(u"surfaceRaised"_s));
    p.setColor(QPalette::Button, t.color(u"surfaceRaised"_s));
    p.setColor(QPalette::Text, t.color(u"text"_s));
    p.setColor(QPalette::WindowText, t.color(u"text"_s));
    p.setColor(QPalette::ButtonText, t.color(u"text"_s));
    p.setColor(QPalette::Highlight, t.color(u"selected"_s));
    p.setColor(QPalette::HighlightedText, t.color(u"textStrong"_s));
    w.setPalette(p);
    w.setAutoFillBackground(true);
    // The window style has no rules for inputs and lists yet; these follow its colours.
    const QString inputs =
        u"QListWidget, QComboBox, QSpinBox, QLineEdit { background: %1; color: %2; border: 1px solid %3; }"
        u"QScrollArea, QScrollArea > QWidget > QWidget { background: %4; }"
        u"QTabBar::tab { background: %5; color: %2; padding: 4px 10px; }"
        u"QTabBar::tab:selected { background: %6; }"_s.arg(
            t.color(u"inputBg"_s).name(), t.color(u"text"_s).name(), t.color(u"border"_s).name(),
            t.color(u"surface"_s).name(), t.color(u"surfaceRaised"_s).name(), t.color(u"selected"_s).name());
    w.setStyleSheet(themeStyleSheet(u"dark"_s) + inputs);
}

void shoot(QWidget& w, const QString& name) {
    applyDarkTheme(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCoreApplication::processEvents();
    const QString path = outputDir() + u"/"_s + name + u".png"_s;
    QVERIFY(w.grab().save(path));
}

QPushButton* button(QWidget& w, const QString& text) {
    for (auto* b : w.findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

} // namespace

class IndicatorDialogsTest : public QObject {
    Q_OBJECT
    ServerUnderTest server;
    QTemporaryDir dir;
    std::unique_ptr<AppRuntime> rt;
    std::unique_ptr<WindowContext> window;
    std::unique_ptr<IndicatorSettings> settings;

private slots:
    void initTestCase() {
        KX_START_SERVER(server);
        AppRuntime::Options o;
        o.config = AppConfig::buildDefaults();
        o.config.apiBase = server.base().toString() + u"/api"_s;
        o.dataDir = dir.path();
        o.tokenBackend = TokenStore::Backend::FileOnly;
        rt = std::make_unique<AppRuntime>(o);
        window = std::make_unique<WindowContext>(*rt, u"main"_s);
        // The preferences document (list orders, user tabs) lives in the settings record.
        window->service<AppSettingsCache>().ensureLoaded();
        QVERIFY(QTest::qWaitFor([&] { return window->service<AppSettingsCache>().isLoaded(); }, 10000));
        settings = std::make_unique<IndicatorSettings>(*window, 1, true);
        QVERIFY(QTest::qWaitFor([&] { return settings->settingsLoaded(); }, 10000));
    }
    void cleanupTestCase() {
        settings.reset();
        window.reset();
        rt.reset();
    }

    void settingsDialogEditsAndResets() {
        const IndicatorConfig rsi = buildChartIndicatorConfig(u"RSI"_s, settings->defaults(), u"ind_1"_s);
        IndicatorSettingsDialog dialog(rsi);
        QList<IndicatorConfig> previews;
        connect(&dialog, &IndicatorSettingsDialog::previewChanged, this,
                [&](const IndicatorConfig& c) { previews.append(c); });
        // The first editable field is the RSI length.
        QComboBox* length = nullptr;
        for (auto* box : dialog.findChildren<QComboBox*>())
            if (box->isEditable()) {
                length = box;
                break;
            }
        QVERIFY(length);
        QCOMPARE(length->currentText(), u"14"_s);
        length->setCurrentText(u"9"_s);
        QCOMPARE(dialog.result().params.value(u"length"_s).toInt(), 9);
        QCOMPARE(dialog.result().id, u"ind_1"_s);
        QVERIFY(!previews.isEmpty());
        // A signal type of "None" hides the signal line.
        for (auto* box : dialog.findChildren<QComboBox*>())
            if (box->findData(u"None"_s) >= 0) box->setCurrentIndex(box->findData(u"None"_s));
        QVERIFY(!dialog.result().isPlotVisible(u"plot1"_s));
        shoot(dialog, u"indicator-settings-dialog"_s);
        button(dialog, u"기본값"_s)->click();
        QCOMPARE(dialog.result().params.value(u"length"_s).toInt(), 14);
        QVERIFY(dialog.result().isPlotVisible(u"plot1"_s));

        // Ichimoku and Bollinger sections exist only for their types.
        IndicatorSettingsDialog ichimoku(
            buildChartIndicatorConfig(u"IchimokuCloud"_s, settings->defaults(), u"i"_s));
        QVERIFY(button(ichimoku, u"확인"_s));
        bool cloud = false;
        for (auto* l : ichimoku.findChildren<QLabel*>())
            cloud = cloud || l->text() == u"구름 영역";
        QVERIFY(cloud);
        shoot(ichimoku, u"indicator-settings-dialog-ichimoku"_s);
    }

    void colourPickerPicksPaletteAndOpacity() {
        ColorPickerButton pick(u"#2962FF"_s);
        QSignalSpy changed(&pick, &ColorPickerButton::colorChanged);
        pick.openPopup();
        ColorPalettePopup* popup = pick.popup();
        QVERIFY(popup);
        const auto swatches = popup->findChildren<QToolButton*>();
        QCOMPARE(swatches.size(), 70);
        popup->findChild<QSlider*>()->setValue(10); // 50 %
        QCOMPARE(pick.color(), u"#2962FF80"_s);
        swatches.first()->click();
        QVERIFY(pick.color().endsWith(u"80"_s));
        QCOMPARE(pick.color().left(7).toUpper(), swatches.first()->toolTip().left(7).toUpper());
        QCOMPARE(changed.count(), 2);
        shoot(*popup, u"indicator-colour-picker"_s);
    }

    void bulkDialogKeepsDraftsWhenTheSaveFails() {
        QList<IndicatorConfig> chart{buildChartIndicatorConfig(u"RSI"_s, settings->defaults(), u"ind_r"_s),
                                     buildChartIndicatorConfig(u"EMA"_s, settings->defaults(), u"ind_e"_s)};
        BulkIndicatorSettingsDialog dialog(*settings, chart, {});
        QCOMPARE(dialog.windowTitle(), u"📊 보조지표 설정"_s);
        QVERIFY(dialog.drafts()->enabled().contains(u"RSI"_s));
        shoot(dialog, u"indicator-bulk-dialog"_s);

        // A draft too large for the server: the failure shows and nothing is lost.
        auto drafts = dialog.drafts()->drafts();
        drafts[u"MACD"_s].params[u"note"_s] = QString(700 * 1024, u'x');
        dialog.drafts()->setDrafts(drafts);
        dialog.apply();
        QVERIFY(QTest::qWaitFor([&] { return !dialog.status()->text().isEmpty(); }, 20000));
        QVERIFY(dialog.status()->text().startsWith(u"저장에 실패했습니다."));
        QCOMPARE(dialog.result(), 0);
        QCOMPARE(dialog.drafts()->drafts()[u"MACD"_s].params.value(u"note"_s).toString().size(), 700 * 1024);

        drafts[u"MACD"_s].params.remove(u"note"_s);
        drafts[u"MACD"_s].params[u"fastLength"_s] = 7;
        dialog.drafts()->setDrafts(drafts);
        dialog.apply();
        QVERIFY(QTest::qWaitFor([&] { return dialog.result() == QDialog::Accepted; }, 20000));
        QStringList types;
        for (const auto& c : dialog.appliedList())
            types.append(c.type);
        QCOMPARE(types, (QStringList{u"RSI"_s, u"EMA"_s}));
        QCOMPARE(settings->getParams(u"MACD"_s).value(u"fastLength"_s).toInt(), 7);
    }

    void defaultsListIsDirtyUntilSaved() {
        IndicatorMainDefaultsPanel panel(*settings, {});
        QVERIFY(!panel.isDirty());
        panel.drafts()->select(u"CCI"_s);
        auto drafts = panel.drafts()->drafts();
        drafts[u"CCI"_s].params[u"length"_s] = 33;
        panel.drafts()->setDrafts(drafts);
        QVERIFY(panel.isDirty());
        panel.save();
        QVERIFY(QTest::qWaitFor([&] { return panel.status()->text() == u"저장되었습니다."; }, 20000));
        QVERIFY(!panel.isDirty());
        QCOMPARE(settings->getParams(u"CCI"_s).value(u"length"_s).toInt(), 33);
        panel.resize(900, 600);
        shoot(panel, u"indicator-defaults-list"_s);
    }

    void pickerTabsSearchAndReplace() {
        IndicatorPickerPanel picker(*window, *settings);
        QStringList alerts;
        QStringList questions;
        picker.alert = [&](QWidget*, const QString& text) { alerts.append(text); };
        picker.confirm = [&](QWidget*, const QString& q) {
            questions.append(q);
            return true;
        };
        QList<IndicatorConfig> chart;
        connect(&picker, &IndicatorPickerPanel::chartChanged, this, [&](const auto& list) { chart = list; });
        for (int i = 0; i < 5; ++i)
            chart += buildIndicatorConfigsFromTypes({getSettingsIndicatorTypes()[30 + i]}, chart,
                                                    settings->defaults(), [i] { return u"x%1"_s.arg(i); });
        picker.setChartIndicators(chart);
        QCOMPARE(picker.tabs()->count(), 2);

        picker.search()->setText(u"볼린저"_s);
        QVERIFY(picker.visibleTypes().contains(u"BollingerBands"_s));
        QVERIFY(!picker.visibleTypes().contains(u"RSI"_s));
        picker.toggleType(u"BollingerBands"_s);
        QCOMPARE(chart.size(), 6);
        picker.toggleType(u"BollingerBands"_s);
        QCOMPARE(chart.size(), 5);
        picker.search()->clear();

        picker.applyTab(kTabMain);
        QCOMPARE(questions.last(),
                 u"기존 보조지표를 모두 제거하고 주요지표 탭의 지표 18개로 교체하시겠습니까?"_s);
        QCOMPARE(chart.size(), 18);

        // Tab editor checks, then a tab of two types.
        picker.openTabEditor(false);
        QVERIFY(picker.isTabEditorOpen());
        QCOMPARE(picker.saveTabEditor(u"  "_s, {u"RSI"_s}), u"탭 이름을 입력해 주세요."_s);
        QCOMPARE(picker.saveTabEditor(u"내 탭"_s, {u"Nope"_s}),
                 u"탭에 표시할 지표를 하나 이상 선택해 주세요."_s);
        QCOMPARE(picker.saveTabEditor(u" 내 탭 "_s, {u"MACD"_s, u"RSI"_s}), QString());
        QCOMPARE(picker.tabs()->count(), 3);
        QCOMPARE(picker.tabs()->tabText(2), u"내 탭"_s);
        QVERIFY(picker.currentTabKey().startsWith(u"custom:"));
        QCOMPARE(picker.visibleTypes(), (QStringList{u"MACD"_s, u"RSI"_s}));
        shoot(picker, u"indicator-picker"_s);

        // Dragging MACD before RSI in the Main tab stores both orders and reorders the panes.
        picker.selectTab(kTabMain);
        picker.moveType(u"MACD"_s, u"RSI"_s);
        IndicatorListPrefs prefs(*window);
        QCOMPARE(prefs.mainTabOrder().first(), u"MACD"_s);
        QVERIFY(prefs.loadIndicatorListOrder().indexOf(u"MACD"_s) <
                prefs.loadIndicatorListOrder().indexOf(u"RSI"_s));
        QCOMPARE(chart.first().type, u"MACD"_s);

        picker.selectTab(picker.tabs()->tabData(2).toString());
        picker.deleteCurrentTab();
        QCOMPARE(questions.last(), u"\"내 탭\" 탭을 삭제할까요?"_s);
        QCOMPARE(picker.tabs()->count(), 2);
        QCOMPARE(picker.currentTabKey(), kTabAll);
        picker.applyTab(kTabAll);
        QCOMPARE(alerts.last(), u"추가할 지표가 없습니다."_s);
    }
};

QTEST_MAIN(IndicatorDialogsTest)
#include "IndicatorDialogsTest.moc"
