#include "core/strategy/StrategyTimeframes.h"

#include <QDateTime>
#include <atomic>

namespace kx::strategy {

using namespace Qt::StringLiterals;

namespace {

struct CandleTypeRow {
    const char* code;
    const char* label;
    Timeframe timeframe;
};

const CandleTypeRow kRows[] = {
    {"1m", "1분봉", Timeframe::M1},    {"3m", "3분봉", Timeframe::M3},    {"5m", "5분봉", Timeframe::M5},
    {"10m", "10분봉", Timeframe::M10}, {"15m", "15분봉", Timeframe::M15}, {"30m", "30분봉", Timeframe::M30},
    {"1h", "1시간봉", Timeframe::H1},  {"4h", "4시간봉", Timeframe::H4},  {"1w", "주간봉", Timeframe::W1},
    {"1d", "일봉", Timeframe::D1},
};

const CandleTypeRow* findRow(const QString& code) {
    for (const auto& r : kRows)
        if (code == QLatin1StringView(r.code)) return &r;
    return nullptr;
}

std::atomic<qint64> g_nodeCounter{0};

} // namespace

const QStringList& strategyCandleTypes() {
    static const QStringList list = [] {
        QStringList l;
        for (const auto& r : kRows)
            l.push_back(QString::fromLatin1(r.code));
        return l;
    }();
    return list;
}

QString strategyCandleTypeLabel(const QString& code) {
    const auto* r = findRow(code);
    return r ? QString::fromUtf8(r->label) : QString();
}

std::optional<QString> canonicalStrategyCandleType(const QString& value) {
    const QString v = value.trimmed().toLower();
    if (findRow(v)) return v;
    return std::nullopt;
}

QString normalizeStartCandleType(const QString& value) {
    return canonicalStrategyCandleType(value).value_or(DEFAULT_START_CANDLE);
}

QStringList normalizeCandleTypesList(const QStringList& values) {
    QStringList out;
    for (const auto& code : strategyCandleTypes()) {
        for (const auto& v : values) {
            if (canonicalStrategyCandleType(v) == code) {
                out.push_back(code);
                break;
            }
        }
    }
    if (out.isEmpty()) out.push_back(DEFAULT_START_CANDLE);
    return out;
}

QString representativeCandleType(const QStringList& normalizedList) {
    for (const auto& v : normalizedList)
        if (v != DEFAULT_START_CANDLE) return v;
    return normalizedList.isEmpty() ? DEFAULT_START_CANDLE : normalizedList.front();
}

std::optional<Timeframe> strategyCandleTimeframe(const QString& code) {
    const auto* r = findRow(code);
    if (!r) return std::nullopt;
    return r->timeframe;
}

qint64 strategyCandleSeconds(const QString& code) {
    return tfSeconds(strategyCandleTimeframe(code).value_or(Timeframe::M1));
}

QString normalizeStartCombineOp(const QString& op) {
    return op == "OR"_L1 ? u"OR"_s : u"AND"_s;
}

bool isStartNodeId(const QString& id) {
    return id == START_NODE_ID || id.startsWith(START_NODE_ID_PREFIX);
}

QString createStartNodeId() {
    return START_NODE_ID_PREFIX + generateNodeId() + "__"_L1;
}

QString generateNodeId() {
    const qint64 n = ++g_nodeCounter;
    return u"node_%1_%2"_s.arg(n).arg(QDateTime::currentMSecsSinceEpoch());
}

QString genId() {
    const qint64 n = ++g_nodeCounter;
    return u"n_%1_%2"_s.arg(n).arg(QDateTime::currentMSecsSinceEpoch());
}

} // namespace kx::strategy
