#include "core/strategy/eval/EvalSeries.h"

#include "core/indicators/IndicatorCompute.h"
#include "core/indicators/IndicatorNormalize.h"
#include "core/market/Timeframe.h"
#include "core/strategy/StrategyTimeframes.h"

#include <QJsonDocument>
#include <cmath>
#include <limits>

namespace kx::strategy::eval_detail {

using namespace Qt::StringLiterals;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

QString formText(InputForm form) {
    switch (form) {
    case InputForm::CloseOnly:
        return u"close"_s;
    case InputForm::VolumeAsClose:
        return u"volume"_s;
    case InputForm::Bars:
        break;
    }
    return u"bars"_s;
}

} // namespace

SeriesStore::SeriesStore(TimeframeBars bars, IndicatorSettingsDocs docs)
    : docs_(std::move(docs)) {
    for (auto it = bars.begin(); it != bars.end(); ++it) {
        const QString tf = canonicalTimeframe(it.key());
        if (!tf.isEmpty()) bars_[tf] = std::move(it.value());
    }
}

QString SeriesStore::canonicalTimeframe(const QString& code) {
    return canonicalStrategyCandleType(code).value_or(QString());
}

const BarList& SeriesStore::bars(const QString& tf) const {
    static const BarList empty;
    const auto it = bars_.constFind(tf);
    return it == bars_.cend() ? empty : *it;
}

SeriesPtr SeriesStore::barSeries(const QString& tf, BarField field) {
    const QString key = u"bar|"_s + tf + u'|' + QString::number(int(field));
    if (const auto it = series_.constFind(key); it != series_.cend()) return *it;
    const BarList& b = bars(tf);
    auto s = std::make_shared<Series>(b.size());
    for (std::size_t i = 0; i < b.size(); ++i) {
        switch (field) {
        case BarField::Open:
            (*s)[i] = b[i].open;
            break;
        case BarField::High:
            (*s)[i] = b[i].high;
            break;
        case BarField::Low:
            (*s)[i] = b[i].low;
            break;
        case BarField::Close:
            (*s)[i] = b[i].close;
            break;
        case BarField::Volume:
            (*s)[i] = b[i].volume;
            break;
        }
        if (!std::isfinite((*s)[i])) (*s)[i] = kNaN;
    }
    series_.insert(key, s);
    return s;
}

QJsonObject SeriesStore::effectiveParams(const QString& type) const {
    return effectiveIndicatorParams(docs_, type);
}

QString SeriesStore::outputKeyOf(const QString& tf, const QString& type, const QJsonObject& prepared,
                                 InputForm form) {
    return tf + u'|' + type + u'|' + formText(form) + u'|' +
           QString::fromUtf8(QJsonDocument(prepared).toJson(QJsonDocument::Compact));
}

const ta::Output* SeriesStore::output(const QString& tf, const QString& type, const QJsonObject& prepared,
                                      InputForm form) {
    const QString key = outputKeyOf(tf, type, prepared, form);
    if (const auto it = outputs_.constFind(key); it != outputs_.cend()) return it->get();

    auto kernel = kx::indicators::createConfiguredIndicator(type, prepared);
    if (!kernel) {
        outputs_.insert(key, nullptr);
        return nullptr;
    }
    const BarList* input = &bars(tf);
    if (form != InputForm::Bars) {
        const QString barsKey = tf + u'|' + formText(form);
        auto it = derivedBars_.find(barsKey);
        if (it == derivedBars_.end()) {
            BarList derived = *input;
            for (OHLCVBar& b : derived) {
                const double v = form == InputForm::CloseOnly ? b.close : b.volume;
                b.open = b.high = b.low = b.close = v;
            }
            it = derivedBars_.emplace(barsKey, std::move(derived));
        }
        input = &*it;
    }
    auto out = std::make_shared<ta::Output>();
    kernel->compute(*input, *out);
    ++computations_;
    outputs_.insert(key, out);
    return out.get();
}

SeriesPtr SeriesStore::indicatorPlot(const QString& tf, const QString& type, const QJsonObject& changes,
                                     int plot, InputForm form, int shift) {
    const QJsonObject prepared = kx::indicators::prepareIndicatorParams(
        type, kx::indicators::overlayParams(docs_.params.value(type).toObject(), changes));
    const ta::Output* out = output(tf, type, prepared, form);
    if (!out || plot < 0 || std::size_t(plot) >= out->plots.size()) return nullptr;
    const QString outputKey = outputKeyOf(tf, type, prepared, form);
    const QString key = outputKey + u"|plot"_s + QString::number(plot) + u"|shift"_s + QString::number(shift);
    if (const auto it = series_.constFind(key); it != series_.cend()) return *it;
    const Series& values = out->plots[std::size_t(plot)].values;
    if (shift == 0 && values.size() == bars(tf).size()) {
        // The kernel's own column, shared rather than copied.
        SeriesPtr s(outputs_.value(outputKey), &values);
        series_.insert(key, s);
        return s;
    }
    auto s = std::make_shared<Series>(bars(tf).size(), kNaN);
    for (std::size_t i = 0; i < s->size(); ++i) {
        const std::ptrdiff_t from = std::ptrdiff_t(i) - shift;
        if (from >= 0 && std::size_t(from) < values.size()) (*s)[i] = values[std::size_t(from)];
    }
    series_.insert(key, s);
    return s;
}

const std::vector<int>& SeriesStore::timeMap(const QString& from, const QString& to) {
    return *timeMapPtr(from, to);
}

std::shared_ptr<const std::vector<int>> SeriesStore::timeMapPtr(const QString& from, const QString& to) {
    const QString key = from + u'>' + to;
    if (const auto it = timeMaps_.constFind(key); it != timeMaps_.cend()) return *it;
    const BarList& a = bars(from);
    const BarList& b = bars(to);
    std::vector<int> map(b.size(), -1);
    const auto tfFrom = strategyCandleTimeframe(from);
    const auto tfTo = strategyCandleTimeframe(to);
    if (from == to) {
        for (std::size_t j = 0; j < b.size(); ++j)
            map[j] = int(j);
    } else if (tfFrom && tfTo) {
        // Both lists ascend, so one pass pairs every bar of `to` with the last closed bar of `from`.
        std::size_t i = 0;
        int last = -1;
        for (std::size_t j = 0; j < b.size(); ++j) {
            const std::int64_t end = nextCandleStart(b[j].time, *tfTo);
            while (i < a.size() && nextCandleStart(a[i].time, *tfFrom) <= end)
                last = int(i++);
            map[j] = last;
        }
    }
    auto shared = std::make_shared<const std::vector<int>>(std::move(map));
    timeMaps_.insert(key, shared);
    return shared;
}

SeriesPtr SeriesStore::mapSeries(const SeriesPtr& series, const QString& from, const QString& to) {
    if (!series || from == to) return series;
    const QString key = u"map|"_s + QString::number(quintptr(series.get())) + u'|' + from + u'>' + to;
    if (const auto it = series_.constFind(key); it != series_.cend()) return *it;
    const std::vector<int>& map = timeMap(from, to);
    auto s = std::make_shared<Series>(map.size(), kNaN);
    for (std::size_t j = 0; j < map.size(); ++j)
        if (map[j] >= 0 && std::size_t(map[j]) < series->size()) (*s)[j] = (*series)[std::size_t(map[j])];
    series_.insert(key, s);
    held_.push_back(series);
    return s;
}

} // namespace kx::strategy::eval_detail
