#include "desktop/chart/history/HistoryLoader.h"

#include "core/market/CandleTypes.h"
#include "core/util/Log.h"
#include "desktop/backend/BackendClient.h"
#include "desktop/chart/ChartManager.h"
#include "desktop/market/realtime/BackendCandleHistory.h"

namespace kx {

namespace {
constexpr const char* kModule = "useHistoryLoader";
}

std::optional<std::int64_t> historyScrollCursor(const BarList& bars) {
    if (bars.empty()) return std::nullopt;
    return bars.front().time;
}

HistoryLoader::HistoryLoader(BackendClient& backend, QObject* parent, HistoryLoaderOptions options)
    : QObject(parent)
    , m_backend(backend)
    , m_options(options) {
    m_debounce.setSingleShot(true);
    connect(&m_debounce, &QTimer::timeout, this, &HistoryLoader::runLoad);
}

void HistoryLoader::setChart(ChartManager* chart) {
    if (m_chart == chart) return;
    if (m_chart) disconnect(m_chart, nullptr, this, nullptr);
    m_chart = chart;
    if (m_chart)
        connect(m_chart, &ChartManager::visibleLogicalRangeChanged, this,
                &HistoryLoader::onVisibleRangeChanged);
    reset();
}

ChartManager* HistoryLoader::chart() const {
    return m_chart;
}

void HistoryLoader::setSource(const QString& symbol, const QString& timeframe, bool isUpbit) {
    if (symbol == m_symbol && timeframe == m_timeframe && isUpbit == m_isUpbit) return;
    m_symbol = symbol;
    m_timeframe = timeframe;
    m_isUpbit = isUpbit;
    reset();
}

void HistoryLoader::reset() {
    ++m_generation; // an answer still under way belongs to the old chart
    m_moreAvailable = true;
    m_debounce.stop();
    setLoading(false);
}

void HistoryLoader::setLoading(bool on) {
    if (m_loading == on) return;
    m_loading = on;
    emit isLoadingMoreChanged(on);
}

void HistoryLoader::onVisibleRangeChanged() {
    if (!m_chart) return;
    const auto range = m_chart->getVisibleLogicalRange();
    if (range && range->from < LOAD_MORE_TRIGGER) loadMore();
}

void HistoryLoader::loadMore() {
    m_debounce.start(m_options.debounceMs);
}

void HistoryLoader::runLoad() {
    if (!m_isUpbit || m_loading || !m_moreAvailable || !m_chart) return;
    const auto cursor = historyScrollCursor(m_chart->rawBars());
    if (!cursor) return;

    setLoading(true);
    const quint64 gen = m_generation;
    const QString symbol = m_symbol;
    const QString path =
        candleHistoryPath(symbol, timeframeToCandleType(m_timeframe), m_options.pageCount, *cursor);
    m_backend.requestOrThrow(path, BackendRequest::get(), this, [this, gen, symbol](BackendResult r) {
        if (gen != m_generation) return;
        std::optional<BarList> bars;
        if (!r) {
            logWarn(
                kModule,
                r.error().code > 0
                    ? QStringLiteral("older candles of %1 stopped: HTTP %2").arg(symbol).arg(r.error().code)
                    : QStringLiteral("older candles of %1 stopped: network error").arg(symbol));
        } else {
            bars = historyBarsFromJson(r->value_or(QJsonValue(QJsonArray())));
            if (!bars)
                logWarn(kModule,
                        QStringLiteral("older candles of %1 stopped: the answer is not a list").arg(symbol));
        }
        if (!bars || bars->empty()) {
            m_moreAvailable = false;
        } else if (m_chart) {
            const int added = m_chart->prependBars(*bars);
            if (added > 0)
                emit barsPrepended(added, m_chart->getRawBarsLength());
            else
                m_moreAvailable = false; // the server ignored `to`; asking again gives the same
        }
        setLoading(false);
    });
}

} // namespace kx
