#pragma once
// The editing screens of the indicator defaults:
//  - IndicatorSettingsDialog: one instance (from a chart, its legend or the picker's gear);
//    "확인" completes and accepts, "취소" discards, "기본값" resets the snapshot.
//  - BulkIndicatorSettingsDialog ("📊 보조지표 설정"): every type of the settings list;
//    "적용" saves all defaults with the throwing form and, only when the server took them,
//    hands the chart its new list; on failure it shows "저장에 실패했습니다. 다시 시도해
//    주세요." with the server's message and keeps the drafts.
//  - IndicatorMainDefaultsPanel: the defaults list of the settings page (drafts built from
//    the global defaults alone, dirty by fingerprint, a save button).
// Confirmations go through `confirm` (a question box by default) so tests can answer them.

#include "desktop/indicators/IndicatorSettings.h"
#include "desktop/indicators/ui/IndicatorSettingsEditor.h"

#include <QDialog>
#include <QSet>
#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kx::ui {

using ConfirmFn = std::function<bool(QWidget* parent, const QString& question)>;
ConfirmFn defaultConfirm();

class IndicatorSettingsDialog : public QDialog {
    Q_OBJECT
public:
    // `instance` as prepared by initializeIndicatorConfigForEditor.
    explicit IndicatorSettingsDialog(const indicators::IndicatorConfig& instance, QWidget* parent = nullptr);
    // The edited instance, completed against the catalogue.
    indicators::IndicatorConfig result() const;
    IndicatorSettingsEditor* editor() const { return m_editor; }

signals:
    // Every edit, for a live preview.
    void previewChanged(const indicators::IndicatorConfig& config);

private:
    indicators::IndicatorConfig m_base;
    IndicatorSettingsEditor* m_editor;
};

// What a chart does when its settings dialog was confirmed: saves the type's defaults
// (marking the save as the chart's own) and answers the chart's new list.
QList<indicators::IndicatorConfig>
saveIndicatorSettingsFromChart(IndicatorSettings& settings, const QList<indicators::IndicatorConfig>& chart,
                               const QString& id, const indicators::IndicatorConfig& edited);

// A list of settings types with an editor for the selected one; the base of the two bulk
// screens.
class IndicatorDraftList : public QWidget {
    Q_OBJECT
public:
    IndicatorDraftList(const QStringList& types, QMap<QString, indicators::IndicatorConfig> drafts,
                       QSet<QString> enabled, bool withSearch, QWidget* parent = nullptr);

    const QMap<QString, indicators::IndicatorConfig>& drafts() const { return m_drafts; }
    const QSet<QString>& enabled() const { return m_enabled; }
    void setDrafts(QMap<QString, indicators::IndicatorConfig> drafts);
    void select(const QString& type);
    QString selectedType() const { return m_selected; }
    void resetSelected();
    IndicatorSettingsEditor* editor() const { return m_editor; }
    QListWidget* list() const { return m_list; }
    void setFilter(const QString& query);

signals:
    void draftsChanged();
    void enabledChanged(const QString& type, bool on);

private:
    void fill();
    void showEditor();

    QStringList m_types;
    QMap<QString, indicators::IndicatorConfig> m_drafts;
    QSet<QString> m_enabled;
    QString m_selected;
    QString m_filter;
    QListWidget* m_list;
    QWidget* m_editorHost;
    IndicatorSettingsEditor* m_editor = nullptr;
};

class BulkIndicatorSettingsDialog : public QDialog {
    Q_OBJECT
public:
    BulkIndicatorSettingsDialog(IndicatorSettings& settings, const QList<indicators::IndicatorConfig>& chart,
                                const QStringList& listOrder, QWidget* parent = nullptr);

    ConfirmFn confirm = defaultConfirm();
    // The chart's new list once "적용" succeeded.
    const QList<indicators::IndicatorConfig>& appliedList() const { return m_applied; }
    IndicatorDraftList* drafts() const { return m_drafts; }
    QLabel* status() const { return m_status; }
    void resetAll();
    void apply();

private:
    IndicatorSettings& m_settings;
    QList<indicators::IndicatorConfig> m_chart;
    QStringList m_order;
    IndicatorDraftList* m_drafts;
    QLabel* m_status;
    QPushButton* m_applyButton;
    QList<indicators::IndicatorConfig> m_applied;
};

class IndicatorMainDefaultsPanel : public QWidget {
    Q_OBJECT
public:
    // `chart` answers the current chart's list; `setChart` replaces it (row switches).
    IndicatorMainDefaultsPanel(IndicatorSettings& settings, const QStringList& listOrder,
                               QWidget* parent = nullptr);

    ConfirmFn confirm = defaultConfirm();
    std::function<QList<indicators::IndicatorConfig>()> chart;
    std::function<void(const QList<indicators::IndicatorConfig>&)> setChart;

    bool isDirty() const;
    void reload();
    void resetAll();
    void save();
    IndicatorDraftList* drafts() const { return m_drafts; }
    QLabel* status() const { return m_status; }

private:
    IndicatorSettings& m_settings;
    QStringList m_order;
    QString m_savedFingerprint;
    IndicatorDraftList* m_drafts;
    QLineEdit* m_search;
    QLabel* m_status;
    QPushButton* m_save;
};

} // namespace kx::ui
