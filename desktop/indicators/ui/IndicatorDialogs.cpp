/*
 * Builds the screens that edit indicator parameters, for one instance or for a whole list of
 * types. The list screens share IndicatorDraftList, which holds one draft per type and writes each
 * edit of the visible editor straight back into its draft. Edits stay in memory until a screen
 * saves them through IndicatorSettings, which reports the outcome to a callback. The bulk dialog
 * then also computes a new chart list, while the defaults panel compares fingerprints to know
 * whether anything is unsaved. Resets replace drafts or the editor's snapshot and save nothing
 * themselves.
 */
#include "desktop/indicators/ui/IndicatorDialogs.h"

#include "core/indicators/IndicatorLabels.h"
#include "core/indicators/IndicatorNormalize.h"
#include "core/indicators/IndicatorRegistry.h"
#include "desktop/indicators/IndicatorLists.h"
#include "desktop/indicators/PaneOperations.h"

#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

namespace kx::ui {

using namespace kx::indicators;

namespace {

// Plain text format keeps markup characters in a label or an error message from being read as rich
// text.
QLabel* plain(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

// setWidget() hands `content` over to the scroll area, which deletes it along with itself.
QScrollArea* scrolled(QWidget* content, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(content);
    return area;
}

// Given to the list builders as a function, so that they ask for an id when they need one.
QString newId() {
    return newMainIndicatorId(QDateTime::currentMSecsSinceEpoch());
}

} // namespace

// Anything but Yes counts as a refusal, including closing the box.
ConfirmFn defaultConfirm() {
    return [](QWidget* parent, const QString& question) {
        return QMessageBox::question(parent, QStringLiteral("확인"), question) == QMessageBox::Yes;
    };
}

// --- one instance --------------------------------------------------------------------------

IndicatorSettingsDialog::IndicatorSettingsDialog(const IndicatorConfig& instance, QWidget* parent)
    : QDialog(parent)
    , m_base(instance) {
    setObjectName(QStringLiteral("indicatorSettingsDialog"));
    setProperty("kxRole", QStringLiteral("dialog"));
    setWindowTitle(formatIndicatorDisplayLabel(instance.type) + QStringLiteral(" 설정"));
    resize(560, 640);
    auto* layout = new QVBoxLayout(this);
    auto* title = plain(formatIndicatorDisplayLabel(instance.type), this);
    QFont f = title->font();
    f.setPointSizeF(f.pointSizeF() * 1.2);
    f.setBold(true);
    title->setFont(f);
    layout->addWidget(title);
    m_editor = new IndicatorSettingsEditor(instance.type, createEditorSnapshot(instance), this);
    layout->addWidget(scrolled(m_editor, this), 1);
    // result() is worked out afresh for each preview, so a listener gets a complete config and not
    // just the field that changed.
    connect(m_editor, &IndicatorSettingsEditor::changed, this, [this] { emit previewChanged(result()); });

    auto* buttons = new QHBoxLayout;
    auto* reset = new QPushButton(QStringLiteral("기본값"), this);
    // Starts from m_base, not from the current edits, and changes only the editor. m_base stays as
    // it was opened, so cancelling after a reset still discards everything.
    connect(reset, &QPushButton::clicked, this, [this] {
        m_editor->setSnapshot(createEditorSnapshot(resetConfigToDefaults(m_base)));
        emit previewChanged(result());
    });
    buttons->addWidget(reset);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("취소"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    auto* ok = new QPushButton(QStringLiteral("확인"), this);
    ok->setDefault(true);
    ok->setProperty("kxRole", QStringLiteral("primary"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
}

// Lays the editor's snapshot over m_base, so what the snapshot does not carry comes from the
// original instance, then completes the outcome. It reads the live editor and can be called at any
// time while the dialog exists.
IndicatorConfig IndicatorSettingsDialog::result() const {
    return enrichIndicatorConfig(configFromEditorSnapshot(m_base, m_editor->snapshot()));
}

// The save is started without a callback, so the returned list does not depend on how it ends. The
// caller has to put the returned list on the chart; `chart` itself is not changed.
QList<IndicatorConfig> saveIndicatorSettingsFromChart(IndicatorSettings& settings,
                                                      const QList<IndicatorConfig>& chart, const QString& id,
                                                      const IndicatorConfig& edited) {
    settings.saveFromChart(edited);
    return applyEditedConfigToChart(chart, id, edited);
}

// --- list of drafts -------------------------------------------------------------------------

IndicatorDraftList::IndicatorDraftList(const QStringList& types, QMap<QString, IndicatorConfig> drafts,
                                       QSet<QString> enabled, bool withSearch, QWidget* parent)
    : QWidget(parent)
    , m_types(types)
    , m_drafts(std::move(drafts))
    , m_enabled(std::move(enabled)) {
    Q_UNUSED(withSearch);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(this);
    m_list = new QListWidget(split);
    m_list->setObjectName(QStringLiteral("indicatorDraftList"));
    m_list->setMinimumWidth(230);
    m_editorHost = new QWidget(split);
    auto* hostLayout = new QVBoxLayout(m_editorHost);
    hostLayout->setContentsMargins(8, 0, 0, 0);
    split->addWidget(m_list);
    split->addWidget(m_editorHost);
    split->setStretchFactor(1, 1);
    layout->addWidget(split);
    // A null item means that no row is current. The last selection and its editor then stay.
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (!item) return;
        m_selected = item->data(Qt::UserRole).toString();
        showEditor();
    });
    // itemChanged fires for any change to an item, not just its check box. Comparing with
    // m_enabled lets only a real switch through, so enabledChanged is emitted once per flip.
    connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        const QString type = item->data(Qt::UserRole).toString();
        const bool on = item->checkState() == Qt::Checked;
        if (on == m_enabled.contains(type)) return;
        if (on)
            m_enabled.insert(type);
        else
            m_enabled.remove(type);
        emit enabledChanged(type, on);
    });
    fill();
}

// Rebuilds the rows for the current filter. Signals are blocked because clearing, setting check
// marks and choosing the current row would otherwise run the two handlers above, so showEditor()
// has to be called by hand at the end. No edit is lost when the editor is rebuilt, since edits are
// already in m_drafts.
void IndicatorDraftList::fill() {
    const QSignalBlocker block(m_list);
    m_list->clear();
    const PartitionedTypes parts = partitionFilteredTypes(filterSettingsIndicatorTypes(m_types, m_filter));
    for (const auto& t : parts.main + parts.others) {
        auto* item = new QListWidgetItem(settingsListLabel(t), m_list);
        item->setData(Qt::UserRole, t);
        item->setToolTip(t);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(m_enabled.contains(t) ? Qt::Checked : Qt::Unchecked);
        if (t == m_selected) m_list->setCurrentItem(item);
    }
    // The selected type was filtered out, or nothing was selected yet, so the first row takes
    // over. When the filter leaves no rows, m_selected is kept and its editor stays on screen.
    if (!m_list->currentItem() && m_list->count() > 0) {
        m_list->setCurrentRow(0);
        m_selected = m_list->currentItem()->data(Qt::UserRole).toString();
    }
    showEditor();
}

void IndicatorDraftList::setFilter(const QString& query) {
    m_filter = query;
    fill();
}

// Works through the current row, whose change signal stores the selection and opens the editor. A
// type hidden by the filter is not found, and the selection stays as it is.
void IndicatorDraftList::select(const QString& type) {
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->data(Qt::UserRole).toString() == type) m_list->setCurrentRow(i);
}

// Replaces the values only; rows, check marks and selection stay. The editor must be rebuilt
// because it works on a snapshot taken from the old draft. draftsChanged is emitted even if the
// new drafts equal the old ones.
void IndicatorDraftList::setDrafts(QMap<QString, IndicatorConfig> drafts) {
    m_drafts = std::move(drafts);
    showEditor();
    emit draftsChanged();
}

void IndicatorDraftList::resetSelected() {
    // Without this check operator[] would add an empty draft under an unknown or empty type.
    if (!m_drafts.contains(m_selected)) return;
    m_drafts[m_selected] = resetConfigToDefaults(m_drafts[m_selected]);
    showEditor();
    emit draftsChanged();
}

// Replaces the editor with a new one for m_selected. The old widgets are removed with
// deleteLater() and so exist until control returns to the event loop.
void IndicatorDraftList::showEditor() {
    if (m_editor) {
        m_editor->deleteLater();
        m_editor = nullptr;
    }
    auto* hostLayout = static_cast<QVBoxLayout*>(m_editorHost->layout());
    // takeAt() gives up the layout item but not its widget, so the two are disposed of separately.
    while (QLayoutItem* item = hostLayout->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    // With no draft for the selection the host stays empty and editor() answers null. This happens
    // when the list is built before its drafts arrive, as in the defaults panel.
    if (!m_drafts.contains(m_selected)) return;
    auto* title = plain(settingsListLabel(m_selected) + QStringLiteral("  ·  ") + m_selected, m_editorHost);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    hostLayout->addWidget(title);
    m_editor =
        new IndicatorSettingsEditor(m_selected, createEditorSnapshot(m_drafts[m_selected]), m_editorHost);
    // The handler holds its own editor instead of reading m_editor, which may already point at the
    // editor of another type. An edit therefore lands in the draft of the type it was made for.
    connect(m_editor, &IndicatorSettingsEditor::changed, this, [this, editor = m_editor] {
        m_drafts[editor->type()] = configFromEditorSnapshot(m_drafts[editor->type()], editor->snapshot());
        emit draftsChanged();
    });
    hostLayout->addWidget(scrolled(m_editor, m_editorHost), 1);
}

// --- bulk dialog -----------------------------------------------------------------------------

BulkIndicatorSettingsDialog::BulkIndicatorSettingsDialog(IndicatorSettings& settings,
                                                         const QList<IndicatorConfig>& chart,
                                                         const QStringList& listOrder, QWidget* parent)
    : QDialog(parent)
    , m_settings(settings)
    , m_chart(chart)
    , m_order(getOrderedSettingsIndicatorTypes(listOrder)) {
    setObjectName(QStringLiteral("bulkIndicatorSettingsDialog"));
    setProperty("kxRole", QStringLiteral("dialog"));
    setWindowTitle(QStringLiteral("📊 보조지표 설정"));
    resize(900, 640);
    auto* layout = new QVBoxLayout(this);
    auto* title = plain(QStringLiteral("📊 보조지표 설정"), this);
    QFont f = title->font();
    f.setPointSizeF(f.pointSizeF() * 1.2);
    f.setBold(true);
    title->setFont(f);
    layout->addWidget(title);

    QMap<QString, IndicatorConfig> drafts = buildAllIndicatorDraftMap(settings.defaults());
    QSet<QString> enabled;
    for (const auto& c : chart) {
        // The first instance of a type supplies its draft and later ones are passed over: with two
        // of the same type on the chart, lengths 20 and 60 in that order, the draft starts at 20.
        // Instances with a strategy-projected id neither enable a type nor fill its draft.
        if (isStrategyProjectedId(c.id) || !drafts.contains(c.type) || enabled.contains(c.type)) continue;
        enabled.insert(c.type);
        IndicatorConfig draft = initializeIndicatorConfigForEditor(c, settings.defaults());
        // Id, hidden flag and merge target belong to the one instance on the chart. They are
        // replaced or cleared here because the draft is going to be saved as the default for its
        // type.
        draft.id = indicatorDraftId(c.type);
        draft.hidden.reset();
        draft.mergedWith.reset();
        drafts.insert(c.type, draft);
    }
    m_drafts = new IndicatorDraftList(m_order, drafts, enabled, false, this);
    layout->addWidget(m_drafts, 1);

    m_status = plain(QString(), this);
    m_status->setObjectName(QStringLiteral("bulkStatus"));
    m_status->setStyleSheet(QStringLiteral("color:#ef5350"));
    layout->addWidget(m_status);
    auto* buttons = new QHBoxLayout;
    auto* reset = new QPushButton(QStringLiteral("전체 기본값"), this);
    connect(reset, &QPushButton::clicked, this, [this] {
        if (confirm(this, QStringLiteral("목록에 있는 모든 보조지표 설정을 기본값으로 되돌릴까요?")))
            resetAll();
    });
    buttons->addWidget(reset);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("취소"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    m_applyButton = new QPushButton(QStringLiteral("적용"), this);
    m_applyButton->setProperty("kxRole", QStringLiteral("primary"));
    connect(m_applyButton, &QPushButton::clicked, this, &BulkIndicatorSettingsDialog::apply);
    buttons->addWidget(m_applyButton);
    layout->addLayout(buttons);
}

// Changes a copy and hands it back in one go, so the editor is rebuilt once and draftsChanged is
// emitted once. The check marks are left alone, and nothing is saved until apply().
void BulkIndicatorSettingsDialog::resetAll() {
    QMap<QString, IndicatorConfig> drafts = m_drafts->drafts();
    for (auto it = drafts.begin(); it != drafts.end(); ++it)
        it.value() = resetConfigToDefaults(it.value());
    m_drafts->setDrafts(drafts);
}

// Saves first and touches the chart list only in the success branch. Drafts and check marks are
// copied before the call, so the chart list is built from exactly what was sent, even if the user
// goes on editing meanwhile. The button is off until the answer comes, which keeps a second press
// from starting another save.
void BulkIndicatorSettingsDialog::apply() {
    m_status->clear();
    m_applyButton->setEnabled(false);
    const QMap<QString, IndicatorConfig> drafts = m_drafts->drafts();
    const QSet<QString> enabled = m_drafts->enabled();
    m_settings.saveAllIndicatorDefaults(drafts, this, [this, drafts, enabled](Status st) {
        m_applyButton->setEnabled(true);
        if (!st) {
            // The drafts stay as edited, so "적용" can simply be pressed again.
            m_status->setText(
                QStringLiteral("저장에 실패했습니다. 다시 시도해 주세요. (%1)").arg(st.error().message));
            return;
        }
        // Built on m_chart, the list copied when the dialog was opened. accept() comes last so
        // that appliedList() is already filled when the accepted signal reaches the caller.
        QList<IndicatorConfig> list = applyAllDraftToChart(m_chart, drafts, enabled, m_order, newId);
        m_applied = sortIndicatorsByTypeOrder(list, m_order);
        accept();
    });
}

// --- defaults list of the settings page ----------------------------------------------------------

IndicatorMainDefaultsPanel::IndicatorMainDefaultsPanel(IndicatorSettings& settings,
                                                       const QStringList& listOrder, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_order(getOrderedSettingsIndicatorTypes(listOrder)) {
    setObjectName(QStringLiteral("indicatorMainDefaultsPanel"));
    setProperty("kxRole", QStringLiteral("windowRoot"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* hint = new QLabel(this);
    hint->setTextFormat(Qt::RichText);
    hint->setText(QStringLiteral("파라미터·색상을 변경한 뒤 <b>상단 저장</b> 버튼을 눌러 DB에 반영하세요."));
    top->addWidget(hint, 1);
    auto* resetAllButton = new QPushButton(QStringLiteral("전체 기본값"), this);
    connect(resetAllButton, &QPushButton::clicked, this, [this] {
        if (confirm(this, QStringLiteral(
                              "목록에 있는 모든 보조지표 기본값을 초기화할까요? (저장 버튼을 눌러야 DB에 "
                              "반영됩니다)")))
            resetAll();
    });
    top->addWidget(resetAllButton);
    m_save = new QPushButton(QStringLiteral("저장"), this);
    m_save->setProperty("kxRole", QStringLiteral("primary"));
    connect(m_save, &QPushButton::clicked, this, &IndicatorMainDefaultsPanel::save);
    top->addWidget(m_save);
    layout->addLayout(top);
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(QStringLiteral("지표 검색"));
    m_search->setClearButtonEnabled(true);
    layout->addWidget(m_search);
    m_drafts = new IndicatorDraftList(m_order, {}, {}, true, this);
    layout->addWidget(m_drafts, 1);
    auto* rowReset = new QPushButton(QStringLiteral("기본값"), this);
    connect(rowReset, &QPushButton::clicked, m_drafts, &IndicatorDraftList::resetSelected);
    layout->addWidget(rowReset, 0, Qt::AlignRight);
    m_status = plain(QString(), this);
    layout->addWidget(m_status);

    connect(m_search, &QLineEdit::textChanged, m_drafts, &IndicatorDraftList::setFilter);
    // A check mark acts on the chart at once and does not touch the drafts, so it never enables
    // the save button. New instances take the stored defaults, not the unsaved edits shown here.
    // Without both hooks set the switch has no effect on a chart.
    connect(m_drafts, &IndicatorDraftList::enabledChanged, this, [this](const QString& type, bool on) {
        if (!chart || !setChart) return;
        const QList<IndicatorConfig> current = chart();
        if (on)
            setChart(current + buildIndicatorConfigsFromTypes({type}, current, m_settings.defaults(), newId));
        else
            setChart(removeIndicatorTypeFromList(current, type));
    });
    // Compared afresh on each change, so editing a value back to the saved one turns the button
    // off again.
    connect(m_drafts, &IndicatorDraftList::draftsChanged, this, [this] { m_save->setEnabled(isDirty()); });
    // The settings can change from elsewhere. Unsaved edits win over such a change: the panel
    // reloads only while it is clean.
    connect(&m_settings, &IndicatorSettings::revisionChanged, this, [this] {
        if (!isDirty()) reload();
    });
    // Has to follow the connections and m_save, because reload() makes the draft list emit
    // draftsChanged, whose handler uses the button.
    reload();
}

// Drops the current edits without asking, so callers check isDirty() first if they matter. The
// fingerprint is set before setDrafts(), whose signal compares the drafts with it; the other way
// round the new drafts would be measured against the old state.
void IndicatorMainDefaultsPanel::reload() {
    QMap<QString, IndicatorConfig> drafts = buildAllIndicatorDraftMap(m_settings.defaults());
    m_savedFingerprint = indicatorDefaultsFingerprint(drafts);
    m_drafts->setDrafts(drafts);
    m_save->setEnabled(false);
}

bool IndicatorMainDefaultsPanel::isDirty() const {
    return indicatorDefaultsFingerprint(m_drafts->drafts()) != m_savedFingerprint;
}

// Leaves m_savedFingerprint alone, so the panel becomes dirty exactly when the defaults differ
// from what was last loaded or saved.
void IndicatorMainDefaultsPanel::resetAll() {
    QMap<QString, IndicatorConfig> drafts = m_drafts->drafts();
    for (auto it = drafts.begin(); it != drafts.end(); ++it)
        it.value() = resetConfigToDefaults(it.value());
    m_drafts->setDrafts(drafts);
}

// Does nothing when clean. On failure the fingerprint stays, so the same edits still count as
// unsaved and can be sent again.
void IndicatorMainDefaultsPanel::save() {
    if (!isDirty()) return;
    const QMap<QString, IndicatorConfig> drafts = m_drafts->drafts();
    m_save->setEnabled(false);
    m_settings.saveAllIndicatorDefaults(drafts, this, [this, drafts](Status st) {
        if (!st) {
            m_status->setText(QStringLiteral("저장에 실패했습니다. 다시 시도해 주세요."));
            m_save->setEnabled(isDirty());
            return;
        }
        // Taken from the drafts that were sent, not from the current ones. If length 20 was sent
        // and the user has since typed 25, the fingerprint stands for 20, isDirty() is true and
        // the button comes back on.
        m_savedFingerprint = indicatorDefaultsFingerprint(drafts);
        m_status->setText(QStringLiteral("저장되었습니다."));
        m_save->setEnabled(isDirty());
    });
}

} // namespace kx::ui
