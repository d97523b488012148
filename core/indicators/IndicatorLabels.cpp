#include "core/indicators/IndicatorLabels.h"

#include "core/indicators/IndicatorNormalize.h"
#include "core/indicators/IndicatorRegistry.h"

#include <QHash>
#include <QRegularExpression>
#include <cmath>

namespace kx::indicators {

namespace {

using namespace Qt::StringLiterals;

struct Pair {
    const char* key;
    const char* ko;
    const char* en;
};

QString paired(const QString& ko, const QString& en) {
    return ko + " ("_L1 + en + u')';
}

QHash<QString, Pair> indexPairs(std::initializer_list<Pair> pairs) {
    QHash<QString, Pair> h;
    for (const auto& p : pairs)
        h.insert(QString::fromUtf8(p.key), p);
    return h;
}

const QHash<QString, Pair>& paramLabels() {
    static const QHash<QString, Pair> table = indexPairs({
        {"len", "기간", "Length"},
        {"length", "기간", "Length"},
        {"src", "소스", "Source"},
        {"fastLength", "단기 기간", "Fast Length"},
        {"slowLength", "장기 기간", "Slow Length"},
        {"signalLength", "신호선 기간", "Signal Length"},
        {"mult", "승수", "Multiplier"},
        {"multiplier", "승수", "Multiplier"},
        {"offset", "오프셋", "Offset"},
        {"sigma", "시그마", "Sigma"},
        {"increment", "증가값", "Increment"},
        {"maximum", "최대값", "Maximum"},
        {"start", "시작값", "Start"},
        {"factor", "계수", "Factor"},
        {"atrPeriod", "ATR 기간", "ATR Period"},
        {"displacement", "이동 기간", "Displacement"},
        {"chikouDisplacement", "후행 기간", "Chikou Displacement"},
        {"senkouDisplacement", "선행 기간", "Senkou Displacement"},
        {"conversionPeriods", "전환선 기간", "Conversion Periods"},
        {"basePeriods", "기준선 기간", "Base Periods"},
        {"laggingSpan2Periods", "선행스팬2 기간", "Lagging Span 2 Periods"},
        {"kLength", "%K 기간", "%K Length"},
        {"dSmoothing", "%D 스무딩", "%D Smoothing"},
        {"smooth", "스무딩", "Smooth"},
        {"lengthRSI", "RSI 기간", "RSI Length"},
        {"lengthStoch", "스토캐 기간", "Stoch Length"},
        {"smoothK", "%K 스무딩", "%K Smooth"},
        {"smoothD", "%D 스무딩", "%D Smooth"},
        {"length1", "기간 1", "Length 1"},
        {"length2", "기간 2", "Length 2"},
        {"length3", "기간 3", "Length 3"},
        {"rsiLength", "RSI 기간", "RSI Length"},
        {"upDownLength", "상하 기간", "Up/Down Length"},
        {"rocLength", "ROC 기간", "ROC Length"},
        {"longLength", "장기", "Long Length"},
        {"shortLength", "단기", "Short Length"},
        {"adxSmoothing", "ADX 스무딩", "ADX Smoothing"},
        {"diLength", "DI 길이", "DI Length"},
        {"percent", "비율", "Percent"},
        {"deviation", "편차", "Deviation"},
        {"depth", "깊이", "Depth"},
        {"backstep", "되돌림", "Backstep"},
        {"p", "P", "P"},
        {"q", "Q", "Q"},
        {"x", "X", "X"},
        {"annualBars", "연간 봉 수", "Annual Bars"},
        {"smoothing", "스무딩", "Smoothing"},
        {"maType", "신호선", "Signal Type"},
        {"maLength", "신호선 기간", "Signal Length"},
        {"ultraLength", "초단기 기간", "Ultra Length"},
        {"midLength", "중기 기간", "Mid Length"},
        {"sessionType", "세션 유형", "Session Type"},
        {"ccilength", "CCI 기간", "CCI Length"},
        {"turbolen", "터보 기간", "Turbo Length"},
        {"stdevLength", "표준편차 기간", "Stdev Length"},
    });
    return table;
}

const QHash<QString, Pair>& bollingerParamLabels() {
    static const QHash<QString, Pair> table = indexPairs({
        {"length", "길이", "Length"},
        {"mult", "곱", "Multiplier"},
        {"offset", "오프셋", "Offset"},
    });
    return table;
}

const QHash<QString, Pair>& obvParamLabels() {
    static const QHash<QString, Pair> table = indexPairs({
        {"maType", "잔량균형(OBV)", "OBV Smoothing"},
        {"maLength", "신호선 기간", "Signal Length"},
    });
    return table;
}

const QHash<QString, Pair>& plotLabels() {
    static const QHash<QString, Pair> table = indexPairs({
        {"SMA", "단순이동평균", "SMA"},
        {"EMA", "지수이동평균", "EMA"},
        {"WMA", "가중이동평균", "WMA"},
        {"HMA", "헐이동평균", "HMA"},
        {"VWMA", "거래량가중이동평균", "VWMA"},
        {"DEMA", "이중지수이동평균", "DEMA"},
        {"TEMA", "삼중지수이동평균", "TEMA"},
        {"LSMA", "최소제곱이동평균", "LSMA"},
        {"ALMA", "아르노-레구이동평균", "ALMA"},
        {"RMA", "윌더스무딩이동평균", "RMA"},
        {"SMMA", "스무딩이동평균", "SMMA"},
        {"MGD", "맥긴리다이나믹", "MGD"},
        {"Median", "중간값", "Median"},
        {"TWAP", "시간가중평균가격", "TWAP"},
        {"Fast", "단기", "Fast"},
        {"Slow", "장기", "Slow"},
        {"Upper", "상단", "Upper"},
        {"Lower", "하단", "Lower"},
        {"Middle", "중간", "Middle"},
        {"Basis", "기준", "Basis"},
        {"중앙값", "중앙값", "Basis"},
        {"어퍼", "어퍼", "Upper"},
        {"로우어", "로우어", "Lower"},
        {"Tenkan", "전환선", "Tenkan"},
        {"Kijun", "기준선", "Kijun"},
        {"SpanA", "선행스팬1", "SpanA"},
        {"SpanB", "선행스팬2", "SpanB"},
        {"Lagging", "후행스팬", "Lagging"},
        {"RSI", "상대강도지수", "RSI"},
        {"%K", "스토캐스틱 %K", "%K"},
        {"%D", "스토캐스틱 %D", "%D"},
        {"%R", "윌리엄스 %R", "%R"},
        {"%B", "볼린저 %B", "%B"},
        {"CCI", "상품채널지수", "CCI"},
        {"CCI MA", "CCI 이동평균", "CCI MA"},
        {"AO", "어썸오실레이터", "AO"},
        {"CMO", "챈드모멘텀", "CMO"},
        {"DPO", "비트렌드가격", "DPO"},
        {"RVI", "상대활력지수", "RVI"},
        {"Fisher", "피셔변환", "Fisher"},
        {"Signal", "신호선", "Signal"},
        {"UO", "울티메이트", "UO"},
        {"CRSI", "코너스RSI", "CRSI"},
        {"SMI", "SMI", "SMI"},
        {"SMIO", "SMI 오실레이터", "SMIO"},
        {"Turbo", "터보", "Turbo"},
        {"MACD", "MACD", "MACD"},
        {"Histogram", "히스토그램", "Histogram"},
        {"MOM", "모멘텀", "MOM"},
        {"ROC", "가격변화율", "ROC"},
        {"TSI", "참강도지수", "TSI"},
        {"TRIX", "TRIX", "TRIX"},
        {"KST", "KST", "KST"},
        {"Coppock", "콥독커브", "Coppock"},
        {"BBP", "매수매도세력", "BBP"},
        {"EFI", "엘더강도지수", "EFI"},
        {"PPO", "가격오실레이터", "PPO"},
        {"EOM", "이동용이성", "EOM"},
        {"ADX", "평균방향성지수", "ADX"},
        {"+DI", "+방향지표", "+DI"},
        {"-DI", "-방향지표", "-DI"},
        {"DX", "방향지수", "DX"},
        {"ADXR", "ADX 등급", "ADXR"},
        {"Up", "상승", "Up"},
        {"Down", "하락", "Down"},
        {"ST", "슈퍼트렌드", "ST"},
        {"SAR", "파라볼릭SAR", "SAR"},
        {"CHOP", "불규칙성지수", "CHOP"},
        {"MI", "매스인덱스", "MI"},
        {"VI+", "보텍스+", "VI+"},
        {"VI-", "보텍스-", "VI-"},
        {"Jaw", "턱", "Jaw"},
        {"Teeth", "이", "Teeth"},
        {"Lips", "입술", "Lips"},
        {"BBTrend", "볼린저추세", "BBTrend"},
        {"Stop+", "스탑+", "Stop+"},
        {"Stop-", "스탑-", "Stop-"},
        {"ZZ", "지그재그", "ZZ"},
        {"RCI9", "RCI 9", "RCI9"},
        {"RCI26", "RCI 26", "RCI26"},
        {"ATR", "평균실제범위", "ATR"},
        {"ADR", "평균일일범위", "ADR"},
        {"StdDev", "표준편차", "StdDev"},
        {"HV", "역사적변동성", "HV"},
        {"OBV", "잔량균형", "OBV"},
        {"심리도", "심리도", "Psychological"},
        {"신심리도", "신심리도", "New Psychological"},
        {"투자심리도", "투자심리도", "Invest Psychological"},
        {"MFI", "자금흐름지수", "MFI"},
        {"CMF", "차이킨자금흐름", "CMF"},
        {"CO", "차이킨오실레이터", "CO"},
        {"PVT", "가격거래량추세", "PVT"},
        {"NV", "순거래량", "NV"},
        {"VD", "거래량델타", "VD"},
        {"CVD", "누적거래량델타", "CVD"},
        {"VO", "거래량오실레이터", "VO"},
        {"KVO", "클링거오실레이터", "KVO"},
        {"RVAT", "시간대별상대거래량", "RVAT"},
        {"BBW", "볼린저밴드폭", "BBW"},
    });
    return table;
}

const QHash<QString, Pair>& srcLabels() {
    static const QHash<QString, Pair> table = indexPairs({
        {"close", "종가", "close"},
        {"open", "시가", "open"},
        {"high", "고가", "high"},
        {"low", "저가", "low"},
        {"hl2", "고저평균", "hl2"},
        {"hlc3", "고저종평균", "hlc3"},
        {"ohlc4", "OHLC평균", "ohlc4"},
        {"Regular", "정규장", "Regular"},
        {"RMA", "RMA", "RMA"},
    });
    return table;
}

QString pairLabel(const Pair& p) {
    return paired(QString::fromUtf8(p.ko), QString::fromUtf8(p.en));
}

// "fooBarBaz" → "Foo Bar Baz".
QString spellOutCamelCase(const QString& key) {
    QString out;
    for (qsizetype i = 0; i < key.size(); ++i) {
        const QChar c = key[i];
        if (i > 0 && c.isUpper()) out += u' ';
        out += (i == 0) ? c.toUpper() : c;
    }
    return out;
}

} // namespace

QString formatParamNumber(double v) {
    if (!std::isfinite(v)) return QString::number(v);
    if (v == std::floor(v) && std::abs(v) < 1e15) return QString::number(qint64(v));
    return QString::number(v, 'g', 15);
}

QString formatIndicatorDisplayLabel(const QString& type) {
    QString ko;
    QString shortName;
    if (type == "NEW_HIGH"_L1) {
        ko = QString::fromUtf8("신고가");
        shortName = QStringLiteral("NH");
    } else if (type == "NEW_LOW"_L1) {
        ko = QString::fromUtf8("신저가");
        shortName = QStringLiteral("NL");
    } else if (type == "DONCHIAN"_L1) {
        ko = QString::fromUtf8("돈치안채널");
        shortName = QStringLiteral("DC");
    } else if (const IndicatorDef* def = getIndicatorDef(type)) {
        ko = def->koreanName;
        shortName = def->shortName;
    } else {
        return type;
    }
    if (ko.isEmpty() || ko == shortName) return shortName;
    if (ko.contains(u'(' + shortName + u')')) return ko;
    return paired(ko, shortName);
}

QString getIndicatorChartTitle(const QString& type) {
    const IndicatorDef* def = getIndicatorDef(type);
    if (!def) return type;
    if (type == "Psychological"_L1 || type == "NewPsychological"_L1 || type == "InvestPsychological"_L1 ||
        type == "Disparity"_L1)
        return def->koreanName;
    return def->shortName;
}

QString formatSmaPeriodDisplayLabel(double period) {
    const qint64 p = (std::isfinite(period) && period > 0) ? qint64(std::floor(std::min(period, 1e15))) : 5;
    return QString::fromUtf8("MA%1일").arg(p);
}

QString formatSmaMaDisplayLabel(const QJsonObject& params, int maIndex) {
    return formatSmaPeriodDisplayLabel(resolveSmaMaPeriod(params, maIndex));
}

QString formatBbLegendLabel(const QJsonObject& params) {
    const QJsonObject p = normalizeBollingerParams(params);
    thread_local const QRegularExpression parenthesised(uR"(\s*\([^)]*\))"_s);
    QString maType = p.value("maType"_L1).toString();
    maType.remove(parenthesised);
    return QStringLiteral("BB %1 %2 %3 %4")
        .arg(formatParamNumber(p.value("length"_L1).toDouble()),
             formatParamNumber(p.value("mult"_L1).toDouble()),
             formatParamNumber(p.value("offset"_L1).toDouble()), maType.trimmed());
}

QString getParamLabel(const QString& key, const QString& type) {
    const QHash<QString, Pair>* perType = nullptr;
    if (type == "BollingerBands"_L1)
        perType = &bollingerParamLabels();
    else if (type == "OBV"_L1)
        perType = &obvParamLabels();
    if (perType)
        if (const auto it = perType->constFind(key); it != perType->constEnd()) return pairLabel(*it);
    if (const auto it = paramLabels().constFind(key); it != paramLabels().constEnd()) return pairLabel(*it);
    thread_local const QRegularExpression periodKey(uR"(^period(\d+)$)"_s);
    if (const auto m = periodKey.match(key); m.hasMatch()) {
        const int n = m.captured(1).toInt();
        if (n >= 1 && n <= SMA_MA_COUNT)
            return paired(QStringLiteral("MA%1 ").arg(n) + QString::fromUtf8("기간"),
                          QStringLiteral("MA%1 Period").arg(n));
    }
    return paired(spellOutCamelCase(key), key);
}

QString getPlotLabel(const QString& title) {
    thread_local const QRegularExpression dayTitle(QString::fromUtf8(R"(^E?MA\d+일$)"));
    if (dayTitle.match(title).hasMatch()) return title;
    if (const auto it = plotLabels().constFind(title); it != plotLabels().constEnd()) return pairLabel(*it);
    return paired(title, title);
}

QString getSrcOptionLabel(const QString& value) {
    if (const auto it = srcLabels().constFind(value); it != srcLabels().constEnd()) return pairLabel(*it);
    return paired(value, value);
}

} // namespace kx::indicators
