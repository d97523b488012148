/*
 * Lets the user pick indicators for a chart from tabs of types: all, main and custom ones.
 * m_tabKey names the open tab and m_chart mirrors the chart's list; fillList() redraws the rows
 * from these two, the search text and the stored preferences. User actions build a new list and
 * pass it to setChart(), which redraws and emits chartChanged. Tab edits go to m_prefs, and an
 * event on the window's bus makes reloadTabs() read the tabs again.
 */
#include "desktop/indicators/ui/IndicatorPickerPanel.h"

#include "core/indicators/IndicatorRegistry.h"
#include "desktop/app/StorageKeys.h"
#include "desktop/app/WindowContext.h"
#include "desktop/indicators/PaneOperations.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>

namespace kx::ui {

using namespace kx::indicators;

namespace {

QString newId() {
    return newMainIndicatorId(QDateTime::currentMSecsSinceEpoch());
}

} // namespace

IndicatorPickerPanel::IndicatorPickerPanel(WindowContext& window, IndicatorSettings& settings,
                                           QWidget* parent)
    : QWidget(parent)
    , m_window(window)
    , m_settings(settings)
    , m_prefs(window) {
    setObjectName(QStringLiteral("indicatorPickerPanel"));
    setProperty("kxRole", QStringLiteral("windowRoot"));
    // A replaceable hook, so a caller can catch the messages. Users of it test for an empty
    // function first.
    alert = [](QWidget* p, const QString& text) {
        QMessageBox::information(p, QStringLiteral("알림"), text);
    };
    auto* layout = new QVBoxLayout(this);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("지표 추가"), this);
    QFont f = title->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.15);
    title->setFont(f);
    header->addWidget(title);
    header->addStretch(1);
    auto* addTab = new QPushButton(QStringLiteral("탭 추가"), this);
    m_editTab = new QPushButton(QStringLiteral("수정"), this);
    m_deleteTab = new QPushButton(QStringLiteral("삭제"), this);
    header->addWidget(addTab);
    header->addWidget(m_editTab);
    header->addWidget(m_deleteTab);
    layout->addLayout(header);

    m_tabs = new QTabBar(this);
    m_tabs->setExpanding(false);
    m_tabs->setDrawBase(false);
    layout->addWidget(m_tabs);
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(QStringLiteral("지표 이름 검색"));
    m_search->setClearButtonEnabled(true);
    layout->addWidget(m_search);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("indicatorPickerList"));
    m_list->setDragDropMode(QAbstractItemView::InternalMove);
    m_list->setDefaultDropAction(Qt::MoveAction);
    layout->addWidget(m_list, 1);
    m_applyTab = new QPushButton(this);
    layout->addWidget(m_applyTab);

    // The tab editor replaces the list while open.
    m_tabEditor = new QWidget(this);
    auto* editor = new QVBoxLayout(m_tabEditor);
    editor->setContentsMargins(0, 0, 0, 0);
    m_tabName = new QLineEdit(m_tabEditor);
    m_tabName->setPlaceholderText(QStringLiteral("탭 이름"));
    editor->addWidget(m_tabName);
    m_tabTypes = new QListWidget(m_tabEditor);
    // The rows are made once, for all settings types. openTabEditor() later only sets their check
    // marks.
    for (const auto& t : getSettingsIndicatorTypes()) {
        auto* item = new QListWidgetItem(settingsListLabel(t), m_tabTypes);
        item->setData(Qt::UserRole, t);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    editor->addWidget(m_tabTypes, 1);
    auto* editorButtons = new QHBoxLayout;
    editorButtons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("취소"), m_tabEditor);
    auto* save = new QPushButton(QStringLiteral("저장"), m_tabEditor);
    save->setProperty("kxRole", QStringLiteral("primary"));
    editorButtons->addWidget(cancel);
    editorButtons->addWidget(save);
    editor->addLayout(editorButtons);
    layout->addWidget(m_tabEditor, 1);
    m_tabEditor->hide();

    connect(addTab, &QPushButton::clicked, this, [this] { openTabEditor(false); });
    connect(m_editTab, &QPushButton::clicked, this, [this] { openTabEditor(true); });
    connect(m_deleteTab, &QPushButton::clicked, this, &IndicatorPickerPanel::deleteCurrentTab);
    connect(cancel, &QPushButton::clicked, this, [this] {
        m_tabEditor->hide();
        m_list->show();
        m_applyTab->show();
    });
    // Collects the checked types in the order of the rows, not in the order they were checked. A
    // message coming back means the input was refused and the editor is still open.
    connect(save, &QPushButton::clicked, this, [this] {
        QStringList types;
        for (int i = 0; i < m_tabTypes->count(); ++i)
            if (m_tabTypes->item(i)->checkState() == Qt::Checked)
                types.append(m_tabTypes->item(i)->data(Qt::UserRole).toString());
        const QString message = saveTabEditor(m_tabName->text(), types);
        if (!message.isEmpty() && alert) alert(this, message);
    });
    // The index is -1 when the bar has no tab left. Otherwise the key stored with the tab becomes
    // the current one.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        if (index < 0) return;
        m_tabKey = m_tabs->tabData(index).toString();
        fillList();
    });
    connect(m_search, &QLineEdit::textChanged, this, &IndicatorPickerPanel::fillList);
    // The type is copied out of the item before the call, because toggling redraws the list and
    // deletes its items.
    connect(m_list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { toggleType(item->data(Qt::UserRole).toString()); });
    connect(m_list, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { emit settingsRequested(item->data(Qt::UserRole).toString()); });
    connect(m_list->model(), &QAbstractItemModel::rowsMoved, this, &IndicatorPickerPanel::onRowsMoved);
    connect(m_applyTab, &QPushButton::clicked, this, [this] { applyTab(m_tabKey); });
    connect(&window.events(), &EventBus::event, this, [this](const QString& name, const QVariant&) {
        if (name == QLatin1StringView(events::INDICATOR_CUSTOM_TABS_CHANGED)) reloadTabs();
    });
    reloadTabs();
}

// Custom labels are looked up in m_customTabs, so that list must be loaded first. An unknown key
// gives an empty text.
QString IndicatorPickerPanel::tabLabel(const QString& tabKey) const {
    if (tabKey == kTabMain) return QStringLiteral("주요지표");
    if (tabKey == kTabAll) return QStringLiteral("전체");
    for (const auto& t : m_customTabs)
        if (customTabKey(t.id) == tabKey) return t.name;
    return QString();
}

void IndicatorPickerPanel::reloadTabs() {
    m_customTabs = m_prefs.loadCustomTabs();
    // Removing the tabs one by one moves the current index, and the currentChanged handler would
    // overwrite m_tabKey before it could be restored. With the signals blocked, the key survives
    // until the tabs are back.
    const QSignalBlocker block(m_tabs);
    while (m_tabs->count() > 0)
        m_tabs->removeTab(0);
    auto add = [&](const QString& key) { m_tabs->setTabData(m_tabs->addTab(tabLabel(key)), key); };
    add(kTabAll);
    add(kTabMain);
    for (const auto& t : m_customTabs)
        add(customTabKey(t.id));
    // Finds the remembered tab by key, since its position may have changed. If it no longer
    // exists, index 0 stays and the panel falls back to the tab of all types, which was added
    // first.
    int current = 0;
    for (int i = 0; i < m_tabs->count(); ++i)
        if (m_tabs->tabData(i).toString() == m_tabKey) current = i;
    m_tabs->setCurrentIndex(current);
    m_tabKey = m_tabs->tabData(current).toString();
    // The blocked signal would have done this.
    fillList();
}

// Switching the tab bar triggers currentChanged, which sets m_tabKey and fills the list. An
// unknown key leaves the open tab in place.
void IndicatorPickerPanel::selectTab(const QString& tabKey) {
    for (int i = 0; i < m_tabs->count(); ++i)
        if (m_tabs->tabData(i).toString() == tabKey) m_tabs->setCurrentIndex(i);
}

// The types of the open tab in their stored order, narrowed by the search text. onRowsMoved()
// relies on this reading the preferences and not the rows on screen.
QStringList IndicatorPickerPanel::visibleTypes() const {
    QStringList types;
    if (m_tabKey == kTabAll)
        types = m_prefs.loadIndicatorListOrder();
    else
        types = resolveIndicatorTabApplyTypes(m_tabKey, m_customTabs, m_prefs.mainTabOrder());
    return filterSettingsIndicatorTypes(types, m_search->text());
}

void IndicatorPickerPanel::fillList() {
    const bool custom = m_tabKey.startsWith(u"custom:");
    m_editTab->setVisible(custom);
    m_deleteTab->setVisible(custom);
    // Rows can be dragged only where moveType() has an order to save, so not on the tab of all
    // types. A search also turns dragging off, because hidden rows would make the visible
    // neighbours differ from the real ones.
    const bool draggable = (m_tabKey == kTabMain || custom) && m_search->text().trimmed().isEmpty();
    m_list->setDragEnabled(draggable);
    m_list->setAcceptDrops(draggable);
    m_applyTab->setVisible(m_tabKey != kTabAll);
    m_applyTab->setText(QStringLiteral("%1 탭 일괄 적용").arg(tabLabel(m_tabKey)));

    // A set, because a chart can hold several instances of one type and the row is ticked once for
    // all of them.
    QSet<QString> active;
    for (const auto& c : m_chart)
        active.insert(c.type);
    const QSignalBlocker block(m_list->model());
    m_list->clear();
    for (const auto& t : visibleTypes()) {
        const IndicatorDef* def = getIndicatorDef(t);
        const QString name = settingsListLabel(t);
        // A type without a catalogue entry still gets a row and shows its key instead of a name.
        const QString detail = def ? def->name : t;
        auto* item =
            new QListWidgetItem((active.contains(t) ? QStringLiteral("✓  ") : QStringLiteral("    ")) + name +
                                    QStringLiteral("   ") + detail,
                                m_list);
        item->setData(Qt::UserRole, t);
        item->setToolTip(QStringLiteral("두 번 눌러 설정"));
        if (active.contains(t)) {
            QFont bold = item->font();
            bold.setBold(true);
            item->setFont(bold);
        }
    }
}

// For news coming from the chart: it redraws without emitting chartChanged, so the chart is not
// told about its own change.
void IndicatorPickerPanel::setChartIndicators(const QList<IndicatorConfig>& list) {
    m_chart = list;
    fillList();
}

// For changes made in this panel. m_chart is replaced before the signal, so a listener that calls
// back into the panel finds the new list.
void IndicatorPickerPanel::setChart(QList<IndicatorConfig> list) {
    m_chart = std::move(list);
    fillList();
    emit chartChanged(m_chart);
}

void IndicatorPickerPanel::toggleType(const QString& type) {
    // One instance is enough to count the type as present. The return also ends the loop at once,
    // which matters because setChart() replaces the list being walked.
    for (const auto& c : m_chart)
        if (c.type == type) return setChart(removeIndicatorTypeFromList(m_chart, type));
    setChart(m_chart + buildIndicatorConfigsFromTypes({type}, m_chart, m_settings.defaults(), newId));
}

void IndicatorPickerPanel::applyTab(const QString& tabKey) {
    // Takes the whole tab, whatever the search field hides at the moment.
    const QStringList types = resolveIndicatorTabApplyTypes(tabKey, m_customTabs, m_prefs.mainTabOrder());
    // Stops here so that an empty tab cannot wipe the chart.
    if (types.isEmpty()) {
        if (alert) alert(this, QStringLiteral("추가할 지표가 없습니다."));
        return;
    }
    const QString question =
        QStringLiteral("기존 보조지표를 모두 제거하고 %1 탭의 지표 %2개로 교체하시겠습니까?")
            .arg(tabLabel(tabKey))
            .arg(types.size());
    if (!confirm(this, question)) return;
    // The new list is built from the types and the stored defaults alone; parameters edited on the
    // old instances are not carried over.
    setChart(replaceIndicatorConfigsFromTypes(types, m_settings.defaults(), newId));
}

// Stores a new place for `dragged`, next to `target`: behind it if `after` is set, otherwise in
// front of it. The main tab and custom tabs each keep their own order. Any other tab returns
// before the chart is touched. At the end the chart is sorted by the general list order and
// reported through setChart().
void IndicatorPickerPanel::moveType(const QString& dragged, const QString& target, bool after) {
    if (m_tabKey == kTabMain) {
        m_prefs.saveMainTabOrder(reorderIndicatorListType(m_prefs.mainTabOrder(), dragged, target, after));
    } else if (m_tabKey.startsWith(u"custom:")) {
        const auto tabs = m_customTabs; // the change reloads m_customTabs
        for (const auto& t : tabs)
            if (customTabKey(t.id) == m_tabKey)
                m_prefs.updateCustomTab(t.id, t.name,
                                        reorderIndicatorListType(t.indicatorTypes, dragged, target, after));
        // Read again so that m_customTabs holds the new order before setChart() redraws the rows
        // from it.
        m_customTabs = m_prefs.loadCustomTabs();
        // A tab's order also orders the chart: its types take the places they have there.
        QStringList order = m_prefs.loadIndicatorListOrder();
        order = reorderIndicatorListType(order, dragged, target, after);
        m_prefs.saveIndicatorListOrder(order);
    } else {
        return;
    }
    setChart(sortIndicatorsByTypeOrder(m_chart, m_prefs.loadIndicatorListOrder()));
}

void IndicatorPickerPanel::onRowsMoved() {
    // The list already shows the new order; find the moved row and its new neighbour.
    QStringList now;
    for (int i = 0; i < m_list->count(); ++i)
        now.append(m_list->item(i)->data(Qt::UserRole).toString());
    // Nothing has been saved yet, so this still answers the order from before the drag and gives
    // the second list to compare with.
    const QStringList before = visibleTypes();
    // Equal rows at the top are skipped and the first difference decides. With A B C D turned into
    // A D B C, row 1 holds D, which stood at index 3 before, so the call is moveType(D, B). If the
    // row was dropped where it came from, no difference is found and nothing is saved.
    for (int i = 0; i < now.size() && i < before.size(); ++i) {
        if (now[i] == before[i]) continue;
        // Either now[i] moved up before before[i], or before[i] moved down.
        const QString movedUp = now[i];
        if (before.indexOf(movedUp) > i) return moveType(movedUp, before[i]);
        const QString movedDown = before[i];
        const qsizetype to = now.indexOf(movedDown);
        if (to + 1 < now.size()) return moveType(movedDown, now[to + 1]);
        return moveType(movedDown, now[to - 1], true);
    }
}

// Opens the editor empty for a new tab or filled from the open custom tab. An empty m_editingTabId
// is what tells saveTabEditor() to create instead of update, so it is cleared first each time.
void IndicatorPickerPanel::openTabEditor(bool editCurrent) {
    m_editingTabId.clear();
    QStringList checked;
    m_tabName->clear();
    if (editCurrent)
        for (const auto& t : m_customTabs)
            if (customTabKey(t.id) == m_tabKey) {
                m_editingTabId = t.id;
                m_tabName->setText(t.name);
                checked = t.indicatorTypes;
            }
    // Editing was asked for, but the open tab is not a custom one, so the list stays in view.
    if (editCurrent && m_editingTabId.isEmpty()) return;
    // Every row is set, not just the checked ones, because the marks of the previous session are
    // still there.
    for (int i = 0; i < m_tabTypes->count(); ++i)
        m_tabTypes->item(i)->setCheckState(
            checked.contains(m_tabTypes->item(i)->data(Qt::UserRole).toString()) ? Qt::Checked
                                                                                 : Qt::Unchecked);
    m_list->hide();
    m_applyTab->hide();
    m_tabEditor->show();
    m_tabName->setFocus();
}

// Asks for the explicit hidden state. isVisible() would also be false while the panel itself is
// not shown, even with the editor open.
bool IndicatorPickerPanel::isTabEditorOpen() const {
    return !m_tabEditor->isHidden();
}

// Answers an empty text on success, otherwise the message to show. Both checks return before
// anything is stored or hidden, so the user can correct the input in place.
QString IndicatorPickerPanel::saveTabEditor(const QString& name, const QStringList& types) {
    if (name.trimmed().isEmpty()) return QStringLiteral("탭 이름을 입력해 주세요.");
    if (cleanTabTypes(types).isEmpty()) return QStringLiteral("탭에 표시할 지표를 하나 이상 선택해 주세요.");
    if (m_editingTabId.isEmpty()) {
        // The new tab's key has to be in m_tabKey before reloadTabs() below, which picks the tab
        // to open by that key.
        if (auto tab = m_prefs.createCustomTab(name, types)) m_tabKey = customTabKey(tab->id);
    } else {
        m_prefs.updateCustomTab(m_editingTabId, name, types);
    }
    m_tabEditor->hide();
    m_list->show();
    reloadTabs();
    return QString();
}

void IndicatorPickerPanel::deleteCurrentTab() {
    const auto tabs = m_customTabs; // the change reloads m_customTabs
    for (const auto& t : tabs)
        if (customTabKey(t.id) == m_tabKey) {
            if (!confirm(this, QStringLiteral("\"%1\" 탭을 삭제할까요?").arg(t.name))) return;
            // Set before the deletion, because the reload it sets off looks up the tab to open by
            // m_tabKey. On the two built-in tabs no id matches and the method does nothing.
            m_tabKey = kTabAll;
            m_prefs.deleteCustomTab(t.id);
            return;
        }
}

// Escape works in two stages: it first closes an open tab editor without saving, and only the next
// press asks to close the panel. Other keys go on to the base class.
void IndicatorPickerPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (isTabEditorOpen()) {
            m_tabEditor->hide();
            m_list->show();
            // Brings the apply button back, with the visibility and text that suit the open tab.
            fillList();
        } else {
            emit closeRequested();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

// Runs each time the panel is shown, so the user can start typing a search right away.
void IndicatorPickerPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_search->setFocus();
}

} // namespace kx::ui
