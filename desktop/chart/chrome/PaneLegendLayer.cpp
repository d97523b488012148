/*
 * Keeps a pool of small row widgets on the host in step with a list of panes and turns a drag on a
 * row's grip into a merge or reorder request. The rows forward mouse and key events to the layer
 * in host coordinates; the layer holds the drag state, asks decidePaneDrop for the outcome and
 * shows it through the hint widget. A drag runs from beginDrag through dragTo to endDrag or
 * cancelDrag, and a non-empty dragId_ is what marks it as active. The panes themselves are not
 * changed here: the outcome leaves as a signal, and new panes arrive through setPanes.
 */
#include "desktop/chart/chrome/PaneLegendLayer.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace kx::chrome {

namespace {
constexpr int kRowHeight = 18;
constexpr int kRowGap = 2;
constexpr int kGripWidth = 12;
constexpr int kDot = 7;

// Measuring in setData and drawing in paintEvent both use this font; if they differed, text would
// overrun the fixed row width.
QFont legendFont(const QFont& base) {
    QFont f = base;
    f.setPixelSize(11);
    return f;
}
} // namespace

// ---------------------------------------------------------------- row

LegendRow::LegendRow(PaneLegendLayer* layer, QWidget* parent)
    : QWidget(parent)
    , layer_(layer) {
    setAttribute(Qt::WA_NoSystemBackground);
    // Keyboard focus is what lets Escape reach the row during a drag.
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
}

// Sizes the row by adding up the same steps that paintEvent advances by, so both must change
// together. A 60-pixel label with one plot whose value is 40 pixels wide gives 12 + 4 + 60 + 6 + 7
// + 3 + 40 + 6 = 138. There may be fewer values than colours; the remaining plots get just a dot.
void LegendRow::setData(const LegendRowData& d, const QColor& text, const QColor& background) {
    data_ = d;
    text_ = text;
    background_ = background;
    const QFontMetrics fm(legendFont(font()));
    int w = kGripWidth + 4 + fm.horizontalAdvance(d.label) + 6;
    for (std::size_t i = 0; i < d.colors.size(); ++i) {
        w += kDot + 3;
        if (i < d.values.size()) w += fm.horizontalAdvance(d.values[i]);
        w += 6;
    }
    setFixedSize(w, kRowHeight);
    setToolTip(d.label);
    update();
}

QRect LegendRow::gripRect() const {
    return QRect(0, 0, kGripWidth + 2, height());
}

void LegendRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor bg = background_;
    // The layer's state is asked, not the row's, so the more opaque background applies to
    // whichever row paints during a drag.
    bg.setAlpha(layer_->dragging() ? 230 : 170);
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    // Grip: two columns of three dots.
    QColor grip = text_;
    grip.setAlpha(140);
    p.setBrush(grip);
    for (int c = 0; c < 2; ++c)
        for (int r = 0; r < 3; ++r)
            p.drawEllipse(QPointF(4.5 + c * 4, height() / 2.0 - 4 + r * 4), 1.1, 1.1);
    const QFont f = legendFont(font());
    p.setFont(f);
    const QFontMetrics fm(f);
    int x = kGripWidth + 4;
    // Centres the text by its ascent and descent: with 10 and 3 in an 18-pixel row the baseline is
    // at 12.
    const int baseline = (height() + fm.ascent() - fm.descent()) / 2;
    p.setPen(text_);
    p.drawText(x, baseline, data_.label);
    x += fm.horizontalAdvance(data_.label) + 6;
    for (std::size_t i = 0; i < data_.colors.size(); ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(data_.colors[i]);
        p.drawEllipse(QRectF(x, (height() - kDot) / 2.0, kDot, kDot));
        x += kDot + 3;
        if (i < data_.values.size() && !data_.values[i].isEmpty()) {
            p.setPen(data_.colors[i]);
            p.drawText(x, baseline, data_.values[i]);
            x += fm.horizontalAdvance(data_.values[i]);
        }
        x += 6;
    }
}

void LegendRow::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && gripRect().contains(e->position().toPoint())) {
        pressedOnGrip_ = true;
        setCursor(Qt::ClosedHandCursor);
        setFocus(Qt::MouseFocusReason);
        layer_->beginDrag(data_.id);
    }
    // Accepted off the grip as well, so a press on a legend does not travel on to the host.
    e->accept();
}

void LegendRow::mouseMoveEvent(QMouseEvent* e) {
    // Qt keeps sending moves to the pressed widget beyond its bounds, so the row can follow the
    // pointer across panes. If the layer has cancelled the drag meanwhile, the move is treated as
    // plain hovering.
    if (pressedOnGrip_ && layer_->dragging()) {
        layer_->dragTo(mapTo(parentWidget(), e->position().toPoint()));
        return;
    }
    setCursor(gripRect().contains(e->position().toPoint()) ? Qt::OpenHandCursor : Qt::ArrowCursor);
}

void LegendRow::mouseReleaseEvent(QMouseEvent* e) {
    if (!pressedOnGrip_) return;
    pressedOnGrip_ = false;
    unsetCursor();
    // Must stay the last step: endDrag emits signals whose receivers may rebuild the panes and
    // retire this row.
    if (layer_->dragging()) layer_->endDrag(mapTo(parentWidget(), e->position().toPoint()));
}

void LegendRow::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) layer_->requestSettings(data_.id);
    e->accept();
}

void LegendRow::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape && layer_->dragging()) {
        // Clearing the flag makes the button release that follows Escape return early.
        pressedOnGrip_ = false;
        unsetCursor();
        layer_->cancelDrag();
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

// ---------------------------------------------------------------- drop hint

DropHint::DropHint(QWidget* parent)
    : QWidget(parent) {
    // The hint lies over the rows and the chart, so it must let mouse events through.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
}

void DropHint::showMerge(const QRect& paneRect) {
    merge_ = true;
    text_ = QStringLiteral("합치기");
    setGeometry(paneRect);
    show();
    raise();
    update();
}

// Centres a 20-pixel strip on y to leave room for the label. For y = 300 it spans 290 to 309, and
// paintEvent draws the 3-pixel line at 299 to 301.
void DropHint::showMove(int y, int left, int width) {
    merge_ = false;
    text_ = QStringLiteral("이동");
    setGeometry(left, y - 10, width, 20);
    show();
    raise();
    update();
}

void DropHint::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor accent(0x5e, 0xb5, 0xff);
    QFont f = font();
    f.setPixelSize(12);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    const QFontMetrics fm(f);
    const QRect label(0, 0, fm.horizontalAdvance(text_) + 14, 18);
    if (merge_) {
        QColor fill = accent;
        fill.setAlpha(40);
        p.fillRect(rect(), fill);
        p.setPen(QPen(accent, 2, Qt::DashLine));
        // Inset by one because half of the 2-pixel pen falls outside the rectangle and would be
        // cut off at the widget's edge.
        p.drawRect(rect().adjusted(1, 1, -1, -1));
        const QRect box = label.translated(rect().center() - label.center());
        p.fillRect(box, accent);
        p.setPen(Qt::white);
        p.drawText(box, Qt::AlignCenter, text_);
        return;
    }
    p.fillRect(QRect(0, height() / 2 - 1, width(), 3), accent);
    const QRect box = label.translated(8, (height() - label.height()) / 2);
    p.fillRect(box, accent);
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, text_);
}

// ---------------------------------------------------------------- layer

PaneLegendLayer::PaneLegendLayer(QWidget* host)
    : QObject(host)
    , host_(host)
    , hint_(new DropHint(host)) {}

// Rows and hint are children of the host, not of this object, so they must be deleted here. If the
// host is being destroyed and has already removed some, their QPointers are null and the delete
// does nothing.
PaneLegendLayer::~PaneLegendLayer() {
    for (const auto& r : rows_)
        delete r.data();
    delete hint_.data();
}

std::vector<LegendRow*> PaneLegendLayer::rows() const {
    std::vector<LegendRow*> out;
    for (const auto& r : rows_)
        if (r) out.push_back(r);
    return out;
}

// Reuses row widgets by position, not by id: the pool is trimmed or extended to the number of rows
// wanted, then each widget gets the data at its place in pane order. The same widget can therefore
// stand for another indicator after a call.
void PaneLegendLayer::setPanes(std::vector<Pane> panes, const QColor& text, const QColor& background) {
    panes_ = std::move(panes);
    text_ = text;
    background_ = background;
    std::size_t n = 0;
    for (const auto& p : panes_)
        n += p.rows.size();
    if (dragging() && !row(dragId_)) cancelDrag();
    // Removes entries whose widget has been destroyed elsewhere, since the code below dereferences
    // the pool without checks.
    rows_.erase(std::remove_if(rows_.begin(), rows_.end(), [](const auto& r) { return r.isNull(); }),
                rows_.end());
    while (rows_.size() > n) {
        LegendRow* r = rows_.back();
        rows_.pop_back();
        // A row being dragged keeps its mouse grab until the release; delete it later.
        r->hide();
        r->deleteLater();
    }
    while (rows_.size() < n) {
        auto* r = new LegendRow(this, host_);
        rows_.push_back(r);
    }
    std::size_t i = 0;
    for (const auto& p : panes_) {
        int y = p.anchor.y();
        for (const auto& d : p.rows) {
            // In range because the pool now holds exactly as many widgets as the panes have rows.
            // Rows of a pane follow every 20 pixels, so an anchor at y 50 gives 50, 70 and 90.
            LegendRow* r = rows_[i++].data();
            r->setData(d, text, background);
            r->move(p.anchor.x(), y);
            r->setVisible(visible_);
            r->raise();
            y += kRowHeight + kRowGap;
        }
    }
}

// A row whose id is missing from the map loses its values. Widths may change with the new texts,
// but positions do not.
void PaneLegendLayer::setValues(const QHash<QString, std::vector<QString>>& valuesById) {
    for (LegendRow* r : rows()) {
        LegendRowData d = r->data();
        const auto it = valuesById.find(d.id);
        std::vector<QString> values = it == valuesById.end() ? std::vector<QString>{} : *it;
        // Skipping unchanged rows spares measuring and repainting them.
        if (values == d.values) continue;
        d.values = std::move(values);
        // Keeps the stored panes in agreement with what the widgets show.
        for (auto& p : panes_)
            for (auto& pr : p.rows)
                if (pr.id == d.id) pr.values = d.values;
        r->setData(d, text_, background_);
    }
}

void PaneLegendLayer::setVisible(bool visible) {
    // Remembered because setPanes applies it to rows it creates or reuses later.
    visible_ = visible;
    for (LegendRow* r : rows())
        r->setVisible(visible);
    if (!visible) cancelDrag();
}

void PaneLegendLayer::raise() {
    for (LegendRow* r : rows())
        r->raise();
    // Raised after the rows so that the hint stays on top of them.
    if (hint_ && hint_->isVisible()) hint_->raise();
}

LegendRow* PaneLegendLayer::row(const QString& id) const {
    for (LegendRow* r : rows())
        if (r->data().id == id) return r;
    return nullptr;
}

bool PaneLegendLayer::contains(QPoint hostPos) const {
    for (LegendRow* r : rows())
        if (r->isVisible() && r->geometry().contains(hostPos)) return true;
    return false;
}

// Falls back to the id itself when no pane lists it.
QString PaneLegendLayer::hostOf(const QString& id) const {
    for (const auto& p : panes_)
        for (const auto& d : p.rows)
            if (d.id == id) return d.hostId;
    return id;
}

// A row of a merged pane stands for its whole pane, so the dragged id is translated to its host
// before deciding. Only the vertical position counts.
PaneDrop PaneLegendLayer::decide(QPoint hostPos) const {
    std::vector<LegendPane> panes;
    panes.reserve(panes_.size());
    for (const auto& p : panes_)
        panes.push_back(p.pane);
    return decidePaneDrop(panes, hostOf(dragId_), hostPos.y());
}

void PaneLegendLayer::beginDrag(const QString& id) {
    dragId_ = id;
    if (hint_) hint_->hide();
}

void PaneLegendLayer::dragTo(QPoint hostPos) {
    if (!dragging()) return;
    const PaneDrop d = decide(hostPos);
    const Pane* target = nullptr;
    for (const auto& p : panes_)
        if (p.pane.hostId == d.targetId) target = &p;
    if (!hint_) return;
    if (d.kind == PaneDrop::Kind::Merge && target) {
        hint_->showMerge(target->rect);
    } else if (d.kind == PaneDrop::Kind::Reorder && !panes_.empty()) {
        // No target means the end of the list, so the line goes just below the last pane. QRect's
        // bottom is top + height - 1: a pane at 400 with height 100 has bottom 499, which puts the
        // line at 500.
        const QRect& ref = target ? target->rect : panes_.back().rect;
        hint_->showMove(target ? ref.top() : ref.bottom() + 1, ref.left(), ref.width());
    } else {
        if (hint_) hint_->hide();
    }
}

// Decides afresh from the release position and does not rely on the last hint. The signals carry
// the dragged row's own id, not that of its pane host.
void PaneLegendLayer::endDrag(QPoint hostPos) {
    if (!dragging()) return;
    const PaneDrop d = decide(hostPos);
    const QString from = dragId_;
    // Cleared before emitting, so a receiver that calls back into the layer finds no drag in
    // progress; decide() needs the id and therefore runs first.
    dragId_.clear();
    if (hint_) hint_->hide();
    if (d.kind == PaneDrop::Kind::Merge)
        emit mergeRequested(from, d.targetId);
    else if (d.kind == PaneDrop::Kind::Reorder)
        emit reorderRequested(from, d.targetId);
}

// Harmless without a drag, and emits nothing.
void PaneLegendLayer::cancelDrag() {
    dragId_.clear();
    if (hint_) hint_->hide();
}

} // namespace kx::chrome
