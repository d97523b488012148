#include "desktop/chart/chrome/SignalLabelLayer.h"

#include <QPainter>
#include <algorithm>
#include <map>

namespace kx::chrome {

namespace {
constexpr double kLineHeight = 15;
constexpr double kClusterPx = 12;
constexpr double kMargin = 4;
constexpr int kMaxLane = 24;
constexpr double kBandFallback = 26;
constexpr double kBandGap = 4;
constexpr double kTopInset = 10;
constexpr double kArrowOffset = 16;

QFont labelFont(const QFont& base) {
    QFont f = base;
    f.setPixelSize(11);
    f.setWeight(QFont::DemiBold);
    return f;
}
} // namespace

std::vector<StackedLabelPlace>
layoutStackedSignalLabels(std::vector<StackedLabelInput> labels, double anchor, bool downwards,
                          const std::function<double(const QString&)>& textWidth) {
    std::vector<StackedLabelPlace> out;
    if (labels.empty()) return out;
    // Groups by bar time, ordered by x.
    std::map<chart::UnixTime, std::vector<StackedLabelInput>> byTime;
    for (auto& l : labels)
        byTime[l.time].push_back(std::move(l));
    std::vector<std::pair<double, std::vector<StackedLabelInput>>> groups;
    for (auto& [t, g] : byTime)
        groups.emplace_back(g.front().x, std::move(g));
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<double, std::vector<StackedLabelInput>>> clusters;
    double prevX = 0;
    for (auto& [x, g] : groups) {
        if (clusters.empty() || x - prevX > kClusterPx)
            clusters.emplace_back(x, std::move(g));
        else
            for (auto& l : g)
                clusters.back().second.push_back(std::move(l));
        prevX = x;
    }
    std::vector<QRectF> placed;
    for (auto& [cx, members] : clusters) {
        std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
            if (a.time != b.time) return a.time < b.time;
            if (a.price != b.price) return a.price < b.price;
            return a.text < b.text;
        });
        for (const auto& l : members) {
            const double w = textWidth(l.text);
            int lane = 0;
            QRectF rect;
            for (;; ++lane) {
                const double y = downwards ? anchor + lane * kLineHeight : anchor - lane * kLineHeight;
                rect = QRectF(cx - w / 2, downwards ? y : y - kLineHeight, w, kLineHeight);
                // The margin keeps texts of one lane apart; lanes themselves touch.
                const QRectF padded = rect.adjusted(-kMargin, 0.5, kMargin, -0.5);
                const bool free = std::none_of(placed.begin(), placed.end(),
                                               [&](const QRectF& r) { return r.intersects(padded); });
                if (free || lane >= kMaxLane) break;
            }
            placed.push_back(rect);
            out.push_back({l.index, cx, downwards ? rect.top() : rect.bottom(), lane});
        }
    }
    return out;
}

SignalLabelLayer::SignalLabelLayer(QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void SignalLabelLayer::refresh(const ChartManager& chart) {
    drawn_.clear();
    std::optional<PaneLayout> candle;
    for (const auto& p : chart.getPaneLayouts())
        if (p.paneIndex == 0) candle = p;
    const auto labels = chart.getTradeSignalLabels();
    if (!candle || labels.empty() || !chart.hasMainSeries()) {
        update();
        return;
    }
    const auto* g0 = chart.model().paneGeometry(0);
    plotRight_ = g0 ? g0->plot.right() : width();
    const auto band = chart.getCandlePaneTimeAxisBand();
    const double buyAnchor =
        band ? band->top - kBandGap : candle->top + candle->height - kBandFallback - kBandGap;
    const double sellAnchor = candle->top + kTopInset;
    std::vector<StackedLabelInput> buys, sells;
    std::vector<double> arrowY(labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const auto& l = labels[i];
        const auto x = chart.timeToX(l.time);
        if (!x || *x < -40 || *x > width() + 40) continue;
        const auto bar = chart.getBarAtTime(l.time);
        const auto y = chart.priceToY(bar ? (l.isBuy ? bar->low : bar->high) : l.price);
        if (!y) continue;
        arrowY[i] = candle->top + *y + (l.isBuy ? kArrowOffset : -kArrowOffset);
        (l.isBuy ? buys : sells).push_back({*x, l.time, l.price, l.text, int(i)});
    }
    const QFontMetricsF fm(labelFont(font()));
    auto width = [&](const QString& s) { return fm.horizontalAdvance(s); };
    for (const bool isBuy : {false, true}) {
        const auto places =
            layoutStackedSignalLabels(isBuy ? buys : sells, isBuy ? buyAnchor : sellAnchor, !isBuy, width);
        for (const auto& p : places) {
            const auto& l = labels[std::size_t(p.index)];
            drawn_.push_back(
                {l.text, l.color, QPointF(p.x, arrowY[std::size_t(p.index)]), QPointF(p.x, p.y), isBuy});
        }
    }
    update();
}

void SignalLabelLayer::paintEvent(QPaintEvent*) {
    if (drawn_.empty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(QRectF(0, 0, plotRight_, height()));
    const QFont f = labelFont(font());
    p.setFont(f);
    const QFontMetricsF fm(f);
    for (const auto& d : drawn_) {
        QPen pen(d.color, 1);
        pen.setDashPattern({3, 4});
        p.setPen(pen);
        // The connector ends at the text's near edge so it never runs through the text.
        const QPointF end = d.textAnchor + QPointF(0, d.isBuy ? -kLineHeight : kLineHeight);
        p.drawLine(d.arrow, end);
        p.setPen(d.color);
        const double w = fm.horizontalAdvance(d.text);
        const double baseline = d.isBuy ? d.textAnchor.y() - fm.descent() : d.textAnchor.y() + fm.ascent();
        p.drawText(QPointF(d.textAnchor.x() - w / 2, baseline), d.text);
    }
}

} // namespace kx::chrome
