// TradingChart: pointer handling on the chart — panning with the cursor tool, double
// clicks and the right-click order menu. The engine's own drag-scrolling is off; the axes
// keep their own drag and wheel behaviour.
#include "desktop/chart/chrome/ChartChrome.h"
#include "desktop/chart/view/TradingChart.h"

#include <QMouseEvent>
#include <QTimer>
#include <cmath>

namespace kx {

using namespace Qt::StringLiterals;

namespace {
// The comparisons with this value are strict, so a drag of exactly 2 px still counts as a click.
constexpr double kPanThresholdPx = 2;
}

// Returning true keeps the event from the chart widget. That happens for moves of a running pan,
// for the release that ends it and when openOrderMenuAt() returns true.
bool TradingChart::eventFilter(QObject* watched, QEvent* event) {
    if (watched == chart_->widget() && handleChartEvent(event)) return true;
    return QWidget::eventFilter(watched, event);
}

bool TradingChart::handleChartEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::Paint:
        // The filter runs before the widget has painted, so markPainted() is posted and comes
        // after this paint event has been handled.
        if (!painted_ && chart_->hasMainSeries()) QTimer::singleShot(0, this, [this] { markPainted(); });
        return false;
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(event);
        const QPointF pos = me->position();
        if (me->button() == Qt::RightButton) return openOrderMenuAt(pos);
        if (me->button() != Qt::LeftButton || tool_ != "cursor"_L1) return false;
        const int pane = chart_->model().paneAtY(pos.y());
        // A press outside the panes or on an axis leaves pressed_ false, which keeps the axes' own
        // dragging intact.
        if (pane < 0 || chart_->isOnPriceAxis(pos.x(), pos.y()) || chart_->isOnTimeAxis(pos.y()))
            return false;
        pressed_ = true;
        panning_ = false;
        pressInCandlePane_ = pane == 0;
        pressPos_ = lastPos_ = pos;
        // The press still goes to the engine; only a later move past the threshold turns it into a
        // pan.
        return false;
    }
    case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(event);
        // buttons() is checked as well because a release may never reach this widget, leaving
        // pressed_ set with no button held.
        if (!pressed_ || !(me->buttons() & Qt::LeftButton)) return false;
        const QPointF pos = me->position();
        if (!panning_) {
            const QPointF d = pos - pressPos_;
            // Vertical distance starts a pan only in the candle pane: a move of (1, 5) pans in
            // pane 0 but is ignored in pane 1.
            if (std::abs(d.x()) <= kPanThresholdPx &&
                !(pressInCandlePane_ && std::abs(d.y()) > kPanThresholdPx))
                return false;
            panning_ = true;
            chart_->widget()->setCursor(Qt::ClosedHandCursor);
        }
        // lastPos_ stays at the press point until the pan starts, so the first step includes the
        // threshold distance: press at x 100, move to 102 (ignored), then 105 gives a delta of 5.
        const QPointF delta = pos - lastPos_;
        lastPos_ = pos;
        // Vertical movement pans prices only in the candle pane.
        chart_->panByPixelDelta(delta.x(), pressInCandlePane_ ? delta.y() : 0, pressInCandlePane_);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton) return false;
        // Kept for onSeriesDoubleClicked(), which receives an entry name but no position.
        lastReleasePos_ = me->position();
        const bool wasPan = panning_;
        pressed_ = panning_ = false;
        if (wasPan) {
            chart_->widget()->unsetCursor();
            return true; // the click that ends a pan selects nothing
        }
        return false;
    }
    default:
        return false;
    }
}

void TradingChart::onSeriesDoubleClicked(const QString& entry) {
    if (entry.isEmpty()) return;
    if (entry != ChartManager::kMainEntry) {
        emit indicatorSettingsRequested(entry);
        return;
    }
    const QPointF p = lastReleasePos_;
    if (chart_->isClickOnMainSeries(p.x(), p.y())) {
        emit candleStyleRequested();
        return;
    }
    if (chart_->isInCandlePlotArea(p.x(), p.y()) && !props_.candleOnlyLocked) setCandleOnly(!candleOnly());
}

bool TradingChart::candleOnly() const {
    return chrome_ ? chrome_->isCandleOnly() : chart_->isCandleOnlyLayout();
}

void TradingChart::setCandleOnly(bool on) {
    if (candleOnly() == on) return;
    // With chrome the function returns here, so the signal at the end is not sent a second time.
    if (chrome_) {
        chrome_->setCandleOnly(on); // reports candleOnlyChanged itself
        layoutPanes();
        return;
    }
    if (on) {
        chart_->applyCandleOnlyLayout();
        layoutPanes();
    } else {
        chart_->restoreFromCandleFullscreen();
        // Panes come back over a few frames; lay them out again as they settle.
        const quint64 op = op_;
        afterFrames(op, [this] {
            layoutPanes();
            applyViewport(true);
        });
        for (int delay : {200, 500, 1000})
            QTimer::singleShot(delay, this, [this] {
                // These timers do not carry an operation number, so they check the state
                // themselves: a full reload does its own layout, and the user may have gone back
                // to candles only.
                if (busy_ == Busy::FullReload || candleOnly()) return;
                layoutPanes();
                applyViewport(false);
            });
    }
    emit candleOnlyChanged(on);
}

} // namespace kx
