#pragma once
// The layout picker of the chart page: the layouts in rows by slot count, each shown as a
// small drawing of its grid, and the "SYNC IN LAYOUT" switches. A pop-up; choosing a layout
// closes it, the switches do not. GUI thread only.

#include "desktop/chart/workspace/WorkspaceState.h"

#include <QFrame>
#include <QHash>

class QCheckBox;
class QToolButton;

namespace kx {

class LayoutPicker : public QFrame {
    Q_OBJECT
public:
    explicit LayoutPicker(QWidget* parent = nullptr);

    void setCurrent(const QString& layoutId, const SyncOptions& sync);
    void setTheme(const QString& theme);
    void popupBelow(QWidget* anchor);

    QToolButton* layoutButton(const QString& id) const { return m_buttons.value(id); }
    QCheckBox* syncBox(const QString& key) const { return m_sync.value(key); }

signals:
    void layoutChosen(const QString& layoutId);
    void syncOptionsChosen(const kx::SyncOptions& options);

private:
    SyncOptions readSync() const;

    QHash<QString, QToolButton*> m_buttons;
    QHash<QString, QCheckBox*> m_sync;
    QString m_theme = QStringLiteral("dark");
};

// A small picture of a layout's grid (slot areas outlined), for buttons and menus.
QIcon layoutIcon(const QString& layoutId, const QColor& fg, const QColor& bg, int size = 28);

} // namespace kx
