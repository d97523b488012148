#pragma once
// The "지표 추가" picker: tabs "전체", "주요지표" and the user's tabs; a search field
// focused on opening; rows that add or remove a type on the chart and a gear that opens
// its settings; drag reordering in the Main tab and in user tabs (without a search), which
// stores the order and reorders the chart's panes; "replace all with this tab"; and the
// tab editor ("탭 추가" / "탭 수정", "삭제"). Escape closes the tab editor first, then the
// panel. The chart list is held here and handed out with chartChanged().

#include "desktop/indicators/IndicatorListPrefs.h"
#include "desktop/indicators/IndicatorSettings.h"
#include "desktop/indicators/ui/IndicatorDialogs.h"

#include <QWidget>

class QLineEdit;
class QListWidget;
class QPushButton;
class QTabBar;

namespace kx::ui {

class IndicatorPickerPanel : public QWidget {
    Q_OBJECT
public:
    IndicatorPickerPanel(WindowContext& window, IndicatorSettings& settings, QWidget* parent = nullptr);

    ConfirmFn confirm = defaultConfirm();
    std::function<void(QWidget*, const QString&)> alert;

    void setChartIndicators(const QList<indicators::IndicatorConfig>& list);
    const QList<indicators::IndicatorConfig>& chartIndicators() const { return m_chart; }

    QString currentTabKey() const { return m_tabKey; }
    void selectTab(const QString& tabKey);
    // Types shown in the current tab after the search, in display order.
    QStringList visibleTypes() const;
    void toggleType(const QString& type);
    // Replaces the chart's indicators by the tab's types after the confirmation.
    void applyTab(const QString& tabKey);
    // A drag in the list: `dragged` moved before `target` (after it when `after`).
    void moveType(const QString& dragged, const QString& target, bool after = false);

    void openTabEditor(bool editCurrent);
    bool isTabEditorOpen() const;
    // The editor's "저장": answers the message shown, empty when the tab was saved.
    QString saveTabEditor(const QString& name, const QStringList& types);
    void deleteCurrentTab();

    QLineEdit* search() const { return m_search; }
    QListWidget* list() const { return m_list; }
    QTabBar* tabs() const { return m_tabs; }

signals:
    void chartChanged(const QList<indicators::IndicatorConfig>& list);
    void settingsRequested(const QString& type);
    void closeRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void reloadTabs();
    void fillList();
    void setChart(QList<indicators::IndicatorConfig> list);
    void onRowsMoved();
    QString tabLabel(const QString& tabKey) const;

    WindowContext& m_window;
    IndicatorSettings& m_settings;
    IndicatorListPrefs m_prefs;
    QList<indicators::IndicatorConfig> m_chart;
    QList<indicators::IndicatorCustomTab> m_customTabs;
    QString m_tabKey = indicators::kTabAll;
    QTabBar* m_tabs;
    QLineEdit* m_search;
    QListWidget* m_list;
    QPushButton* m_editTab;
    QPushButton* m_deleteTab;
    QPushButton* m_applyTab;
    QWidget* m_tabEditor;
    QLineEdit* m_tabName;
    QListWidget* m_tabTypes;
    QString m_editingTabId; // empty: a new tab
};

} // namespace kx::ui
