#pragma once
// Per-pane indicator legends: one row per indicator of each indicator pane (members of a
// merged pane under their host), at the pane's top-left, each with a drag grip, the label,
// a colour dot and the current value per shown plot. Rows are children of the host
// widget so they take the mouse while everything around them stays with the chart.

#include "desktop/chart/chrome/LegendRules.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <vector>

namespace kx::chrome {

struct LegendRowData {
    QString id;
    QString hostId;
    QString label;
    std::vector<QColor> colors;  // per shown plot
    std::vector<QString> values; // per shown plot; empty text while no value
};

class PaneLegendLayer;

class LegendRow : public QWidget {
    Q_OBJECT
public:
    LegendRow(PaneLegendLayer* layer, QWidget* parent);
    void setData(const LegendRowData& d, const QColor& text, const QColor& background);
    const LegendRowData& data() const { return data_; }
    QColor textColor() const { return text_; }
    QRect gripRect() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    PaneLegendLayer* layer_;
    LegendRowData data_;
    QColor text_, background_;
    bool pressedOnGrip_ = false;
};

// The drop hint shown while a legend is dragged: the target pane tinted with "합치기", or a
// line with "이동" where the pane would go.
class DropHint : public QWidget {
    Q_OBJECT
public:
    explicit DropHint(QWidget* parent);
    void showMerge(const QRect& paneRect);
    void showMove(int y, int left, int width);
    QString text() const { return text_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QString text_;
    bool merge_ = false;
};

class PaneLegendLayer : public QObject {
    Q_OBJECT
public:
    // Rows live in `host`; pane tops and pointer positions are in host coordinates.
    explicit PaneLegendLayer(QWidget* host);
    ~PaneLegendLayer() override;

    struct Pane {
        LegendPane pane; // host coordinates
        QRect rect;      // the pane's rectangle in the host
        QPoint anchor;   // where its first row goes
        std::vector<LegendRowData> rows;
    };
    void setPanes(std::vector<Pane> panes, const QColor& text, const QColor& background);
    // New values only; rows stay where they are.
    void setValues(const QHash<QString, std::vector<QString>>& valuesById);
    void setVisible(bool visible);
    void raise();

    std::vector<LegendRow*> rows() const;
    LegendRow* row(const QString& id) const;
    bool contains(QPoint hostPos) const;
    DropHint* dropHint() const { return hint_; }

    // Drag protocol of the rows (host coordinates).
    void beginDrag(const QString& id);
    void dragTo(QPoint hostPos);
    void endDrag(QPoint hostPos);
    void cancelDrag();
    bool dragging() const { return !dragId_.isEmpty(); }
    void requestSettings(const QString& id) { emit settingsRequested(id); }

signals:
    void mergeRequested(const QString& fromId, const QString& intoId);
    void reorderRequested(const QString& fromId, const QString& beforeId);
    void settingsRequested(const QString& id);

private:
    PaneDrop decide(QPoint hostPos) const;
    QString hostOf(const QString& id) const;

    QPointer<QWidget> host_;
    std::vector<Pane> panes_;
    std::vector<QPointer<LegendRow>> rows_;
    QPointer<DropHint> hint_;
    QString dragId_;
    bool visible_ = true;
    QColor text_, background_;
};

} // namespace kx::chrome
