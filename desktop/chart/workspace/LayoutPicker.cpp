/*
 * Draws small previews of the chart layouts and offers them in a popup, together with the switches
 * for synchronising slots. The popup keeps no layout or sync state beyond its check marks:
 * setCurrent() puts the owner's state in, and clicks go out as layoutChosen and syncOptionsChosen.
 * Buttons and boxes are built once in the constructor and found later by layout id or option key.
 * A theme change redraws each icon, since the colours are painted into the pixmaps.
 */
#include "desktop/chart/workspace/LayoutPicker.h"

#include "desktop/chart/workspace/ChartLayouts.h"
#include "desktop/ui/ThemeStyle.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <numeric>

using namespace Qt::StringLiterals;

namespace kx {

QIcon layoutIcon(const QString& layoutId, const QColor& fg, const QColor& bg, int size) {
    const LayoutDef* d = findLayout(layoutId);
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    // An unknown id gives a blank transparent icon of the requested size.
    if (!d) return QIcon(pm);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QRectF area(2, 4, size - 4, size - 8);
    auto sum = [](const QList<int>& l) { return double(std::accumulate(l.begin(), l.end(), 0)); };
    // Adds up the first `upto` weights, which is where a column or row starts. `upto` may equal
    // the list's length, giving the far edge of the last one.
    auto offset = [](const QList<int>& l, int upto) {
        return double(std::accumulate(l.begin(), l.begin() + upto, 0));
    };
    // Columns and rows are relative weights, so one unit is the area divided by their sum. At size
    // 28 the area is 24 by 20; columns {1, 1} make a unit 12 wide, and the slot in column 1 starts
    // at 2 + 12 = 14 and is 12 wide.
    const double cw = area.width() / sum(d->cols), rh = area.height() / sum(d->rows);
    for (const SlotPlacement& s : slotPlacements(*d)) {
        // Width and height are the difference between two offsets, so a slot spanning several
        // tracks covers all their weights.
        const QRectF r(area.left() + offset(d->cols, s.col) * cw, area.top() + offset(d->rows, s.row) * rh,
                       offset(d->cols, s.col + s.colSpan) * cw - offset(d->cols, s.col) * cw,
                       offset(d->rows, s.row + s.rowSpan) * rh - offset(d->rows, s.row) * rh);
        p.fillRect(r.adjusted(0.5, 0.5, -0.5, -0.5), bg);
        p.setPen(QPen(fg, 1));
        p.drawRect(r.adjusted(0.5, 0.5, -1, -1));
    }
    return QIcon(pm);
}

LayoutPicker::LayoutPicker(QWidget* parent)
    : QFrame(parent, Qt::Popup) {
    setObjectName(u"layoutPicker"_s);
    setFrameShape(QFrame::StyledPanel);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(10, 10, 10, 10);
    v->setSpacing(6);
    for (int count : layoutCounts()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        auto* n = new QLabel(QString::number(count), this);
        n->setFixedWidth(16);
        row->addWidget(n);
        for (const LayoutDef& d : LAYOUTS()) {
            // Each row holds the layouts of one slot count; a layout whose count is not in
            // layoutCounts() gets no button.
            if (d.count != count) continue;
            auto* b = new QToolButton(this);
            b->setCheckable(true);
            b->setAutoRaise(true);
            b->setToolTip(d.label);
            b->setIconSize(QSize(28, 28));
            b->setObjectName(u"layout-"_s + d.id);
            // The id is copied into the handler because `d` is only a loop reference.
            connect(b, &QToolButton::clicked, this, [this, id = d.id] {
                emit layoutChosen(id);
                hide();
            });
            m_buttons.insert(d.id, b);
            row->addWidget(b);
        }
        row->addStretch(1);
        v->addLayout(row);
    }
    auto* title = new QLabel(u"SYNC IN LAYOUT"_s, this);
    title->setStyleSheet(u"font-weight: 600; font-size: 11px; margin-top: 6px;"_s);
    v->addWidget(title);
    const QList<QPair<QString, QString>> keys{{u"symbol"_s, u"Symbol"_s},
                                              {u"interval"_s, u"Interval"_s},
                                              {u"crosshair"_s, u"Crosshair"_s},
                                              {u"time"_s, u"Time"_s},
                                              {u"dateRange"_s, u"Date range"_s}};
    for (const auto& [key, label] : keys) {
        auto* box = new QCheckBox(label, this);
        // Uses clicked and not toggled: setChecked() in setCurrent() does not emit clicked, so
        // showing the owner's state is not reported back as a user's choice. Every click sends all
        // five options, not just the changed one.
        connect(box, &QCheckBox::clicked, this, [this] { emit syncOptionsChosen(readSync()); });
        m_sync.insert(key, box);
        v->addWidget(box);
    }
    // Comes last because it paints the icons of the buttons collected above.
    setTheme(m_theme);
}

// The keys here and in setCurrent() must match those in the constructor; a missing one would yield
// a null box.
SyncOptions LayoutPicker::readSync() const {
    SyncOptions s;
    s.symbol = m_sync.value(u"symbol"_s)->isChecked();
    s.interval = m_sync.value(u"interval"_s)->isChecked();
    s.crosshair = m_sync.value(u"crosshair"_s)->isChecked();
    s.time = m_sync.value(u"time"_s)->isChecked();
    s.dateRange = m_sync.value(u"dateRange"_s)->isChecked();
    return s;
}

// Checks the one button whose id matches and unchecks the others. An unknown id leaves none
// checked.
void LayoutPicker::setCurrent(const QString& layoutId, const SyncOptions& sync) {
    for (auto it = m_buttons.begin(); it != m_buttons.end(); ++it)
        it.value()->setChecked(it.key() == layoutId);
    m_sync.value(u"symbol"_s)->setChecked(sync.symbol);
    m_sync.value(u"interval"_s)->setChecked(sync.interval);
    m_sync.value(u"crosshair"_s)->setChecked(sync.crosshair);
    m_sync.value(u"time"_s)->setChecked(sync.time);
    m_sync.value(u"dateRange"_s)->setChecked(sync.dateRange);
}

void LayoutPicker::setTheme(const QString& theme) {
    m_theme = theme;
    const auto& pal = ui::themePalette(theme);
    for (auto it = m_buttons.begin(); it != m_buttons.end(); ++it)
        it.value()->setIcon(layoutIcon(it.key(), pal.color(u"muted"_s), pal.color(u"surfaceRaised"_s)));
    // The frame rule names the object set in the constructor. QLabel is a QFrame too, so a bare
    // QFrame selector would put the border around every label.
    setStyleSheet(
        u"QFrame#layoutPicker { background: %1; border: 1px solid %2; } QLabel, QCheckBox { color: %3; }"
        u" QToolButton:checked { background: %4; border-radius: 3px; }"_s.arg(
            pal.color(u"surface"_s).name(), pal.color(u"border"_s).name(), pal.color(u"text"_s).name(),
            pal.color(u"selected"_s).name()));
}

void LayoutPicker::popupBelow(QWidget* anchor) {
    // The size must be settled before the popup is shown, as the limits below use width() and
    // height().
    adjustSize();
    QPoint at = anchor->mapToGlobal(QPoint(0, anchor->height() + 2));
    if (const QScreen* screen = anchor->screen()) {
        const QRect avail = screen->availableGeometry();
        // Moves the popup left or up when it would cross the screen's usable edge. With right() at
        // 1919 and a width of 300, a wanted x of 1800 becomes 1619.
        at.setX(std::min(at.x(), avail.right() - width()));
        at.setY(std::min(at.y(), avail.bottom() - height()));
    }
    move(at);
    show();
}

} // namespace kx
