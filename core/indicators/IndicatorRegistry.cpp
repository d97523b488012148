#include "core/indicators/IndicatorRegistry.h"

#include <QHash>
#include <array>
#include <initializer_list>

namespace kx::indicators {

namespace {

using Cat = IndicatorCategory;

QString u8(const char* s) {
    return QString::fromUtf8(s);
}

ParamDefault P(const char* key, double v) {
    return {QString::fromLatin1(key), QJsonValue(v)};
}
ParamDefault P(const char* key, int v) {
    return {QString::fromLatin1(key), QJsonValue(double(v))};
}
ParamDefault P(const char* key, const char* v) {
    return {QString::fromLatin1(key), QJsonValue(u8(v))};
}

// Plot builders; ids are assigned by position when the row is added.
PlotDef L(const char* title, const char* color, int width, const char* style = nullptr) {
    PlotDef p;
    p.title = u8(title);
    p.color = u8(color);
    p.type = QStringLiteral("line");
    p.lineWidth = width;
    if (style) p.lineStyle = u8(style);
    return p;
}

PlotDef H(const char* title, const char* color, const char* up = nullptr, const char* down = nullptr) {
    PlotDef p;
    p.title = u8(title);
    p.color = u8(color);
    p.type = QStringLiteral("histogram");
    if (up) p.histogramUpColor = u8(up);
    if (down) p.histogramDownColor = u8(down);
    return p;
}

PlotDef S(const char* title, const char* color) {
    PlotDef p;
    p.title = u8(title);
    p.color = u8(color);
    p.type = QStringLiteral("scatter");
    return p;
}

// Default lines are dashed, width 1; the style and width are left unset so that the
// drawing defaults apply and a saved look only records what the user changed.
HLineDef HL(double price, const char* color, const char* label = nullptr, bool visible = true) {
    HLineDef h;
    h.price = price;
    h.color = u8(color);
    if (label) h.label = u8(label);
    if (!visible) h.visible = false;
    return h;
}

constexpr auto OVER = "과열선";
constexpr auto MID = "중앙선";
constexpr auto UNDER = "침체선";

struct SmaLine {
    int period;
    const char* color;
    bool visible;
};
constexpr std::array<SmaLine, SMA_MA_COUNT> kSmaLines = {{
    {5, "#2962FF", true},
    {12, "#FF6D00", true},
    {16, "#4CAF50", true},
    {20, "#E91E63", true},
    {26, "#9C27B0", true},
    {34, "#00BCD4", false},
    {50, "#FFC107", false},
    {60, "#795548", false},
    {72, "#607D8B", false},
    {90, "#3F51B5", false},
    {120, "#8BC34A", false},
}};

class Builder {
public:
    QList<IndicatorDef> rows;

    void add(const char* type, const char* name, const char* ko, const char* shortName, Cat cat, bool overlay,
             std::initializer_list<ParamDefault> params, std::initializer_list<PlotDef> plots,
             std::initializer_list<HLineDef> hlines, const char* description, bool markers = false) {
        IndicatorDef d;
        d.type = u8(type);
        d.name = u8(name);
        d.koreanName = u8(ko);
        d.shortName = u8(shortName);
        d.category = cat;
        d.overlay = overlay;
        d.defaultParams = QList<ParamDefault>(params);
        int i = 0;
        for (PlotDef p : plots) {
            p.id = QStringLiteral("plot%1").arg(i++);
            d.plots.push_back(std::move(p));
        }
        d.hlines = QList<HLineDef>(hlines);
        d.returnsMarkers = markers;
        d.description = u8(description);
        rows.push_back(std::move(d));
    }

    void pattern(const char* type, const char* name, const char* ko, const char* shortName,
                 const char* description) {
        add(type, name, ko, shortName, Cat::CandlestickPatterns, true, {}, {}, {}, description, true);
    }
};

QList<IndicatorDef> buildRegistry() {
    Builder b;
    const bool main = true;
    const bool pane = false;

    // Moving averages
    {
        IndicatorDef sma;
        sma.type = QStringLiteral("SMA");
        sma.name = QStringLiteral("Simple Moving Average");
        sma.koreanName = u8("단순이동평균");
        sma.shortName = QStringLiteral("SMA");
        sma.category = Cat::MovingAverages;
        sma.overlay = true;
        sma.defaultParams.push_back(P("src", "close"));
        for (int i = 0; i < SMA_MA_COUNT; ++i) {
            sma.defaultParams.push_back(
                {QStringLiteral("period%1").arg(i + 1), QJsonValue(double(kSmaLines[size_t(i)].period))});
            PlotDef p;
            p.id = QStringLiteral("plot%1").arg(i);
            p.title = u8("MA%1일").arg(kSmaLines[size_t(i)].period);
            p.color = QString::fromLatin1(kSmaLines[size_t(i)].color);
            p.type = QStringLiteral("line");
            p.lineWidth = 2;
            sma.plots.push_back(p);
        }
        sma.description = u8("단순 이동평균 (MA{기간}일 × 11)");
        b.rows.push_back(sma);
    }
    const auto MA = Cat::MovingAverages;
    b.add("EMA", "Exponential Moving Average", "지수이동평균", "EMA", MA, main,
          {P("length", 21), P("src", "close")}, {L("EMA", "#FF6D00", 2)}, {}, "지수 이동평균");
    b.add("WMA", "Weighted Moving Average", "가중이동평균", "WMA", MA, main,
          {P("length", 20), P("src", "close")}, {L("WMA", "#00BCD4", 2)}, {}, "가중 이동평균");
    b.add("HMA", "Hull Moving Average", "헐이동평균", "HMA", MA, main, {P("length", 16), P("src", "close")},
          {L("HMA", "#4CAF50", 2)}, {}, "헐 이동평균 (래그 최소)");
    b.add("VWMA", "Volume Weighted Moving Average", "거래량가중이동평균", "VWMA", MA, main,
          {P("length", 20), P("src", "close")}, {L("VWMA", "#9C27B0", 2)}, {}, "거래량 가중 이동평균");
    b.add("DEMA", "Double Exponential MA", "이중지수이동평균", "DEMA", MA, main,
          {P("length", 21), P("src", "close")}, {L("DEMA", "#F44336", 2)}, {}, "이중 지수 이동평균");
    b.add("TEMA", "Triple Exponential MA", "삼중지수이동평균", "TEMA", MA, main,
          {P("length", 21), P("src", "close")}, {L("TEMA", "#FF9800", 2)}, {}, "삼중 지수 이동평균");
    b.add("LSMA", "Least Squares MA", "최소제곱이동평균", "LSMA", MA, main,
          {P("length", 25), P("src", "close"), P("offset", 0)}, {L("LSMA", "#00E5FF", 2)}, {},
          "최소제곱 이동평균");
    b.add("ALMA", "Arnaud Legoux MA", "아르노-레구이동평균", "ALMA", MA, main,
          {P("length", 21), P("offset", 0.85), P("sigma", 6)}, {L("ALMA", "#E040FB", 2)}, {},
          "아르노 레구 이동평균");
    b.add("RMA", "Smoothed MA (SMMA/RMA)", "윌더스무딩이동평균", "RMA", MA, main,
          {P("length", 14), P("src", "close")}, {L("RMA", "#8BC34A", 2)}, {}, "와일더 스무딩 이동평균");
    b.add("SMMA", "Smoothed Moving Average", "스무딩이동평균", "SMMA", MA, main,
          {P("length", 14), P("src", "close")}, {L("SMMA", "#CDDC39", 2)}, {}, "스무딩 이동평균");
    b.add("McGinleyDynamic", "McGinley Dynamic", "맥긴리다이나믹", "MGD", MA, main, {P("length", 14)},
          {L("MGD", "#FF5722", 2)}, {}, "맥긴리 다이나믹 MA");
    b.add("Median", "Median Price", "중간값이동평균", "Med", MA, main, {P("length", 14)},
          {L("Median", "#607D8B", 1)}, {}, "중간값 (Median) 이동평균");
    b.add("TWAP", "Time Weighted Average Price", "시간가중평균가격", "TWAP", MA, main, {},
          {L("TWAP", "#795548", 2)}, {}, "시간 가중 평균 가격");
    b.add("MACross", "MA Cross", "이동평균교차", "MACross", MA, main,
          {P("fastLength", 9), P("slowLength", 21), P("src", "close")},
          {L("Fast", "#2962FF", 2), L("Slow", "#FF6D00", 2)}, {}, "이동평균 교차 (골든크로스/데드크로스)");

    // Channels and bands
    const auto CB = Cat::ChannelsBands;
    b.add("BollingerBands", "Bollinger Bands", "볼린저밴드", "BB", CB, main,
          {P("symbolMode", "main"), P("refSymbol", ""), P("length", 20), P("mult", 2), P("offset", 0),
           P("src", "close"), P("maType", "SMA")},
          {L("중앙값", "#FF9800", 1), L("어퍼", "#42A5F5", 1), L("로우어", "#42A5F5", 1)}, {},
          "볼린저 밴드 (SMA ± σ×곱)");
    b.add("KeltnerChannels", "Keltner Channels", "켈트너채널", "KC", CB, main,
          {P("length", 20), P("multiplier", 2)},
          {L("Upper", "#7E57C2", 1), L("Middle", "#EF5350", 1), L("Lower", "#7E57C2", 1)}, {}, "켈트너 채널");
    b.add("DonchianChannels", "Donchian Channels", "돈치안채널", "DC", CB, main, {P("length", 20)},
          {L("Upper", "#4CAF50", 1), L("Basis", "#FFC107", 1), L("Lower", "#4CAF50", 1)}, {}, "돈치안 채널");
    b.add("Envelope", "Envelope", "엔벨로프", "Env", CB, main,
          {P("length", 20), P("percent", 0.1), P("src", "close")},
          {L("Upper", "#009688", 1), L("Basis", "#607D8B", 1), L("Lower", "#009688", 1)}, {},
          "엔벨로프 채널");
    // The %B lines carry explicit roles: by price alone its 0 line would read as a second
    // middle line (a line at 0 is a middle line) and the lower role would be lost on reload.
    b.add("BBPercentB", "BB %B", "볼린저밴드 %B", "BB%B", CB, pane,
          {P("length", 20), P("mult", 2), P("src", "close")}, {L("%B", "#2196F3", 2)},
          {HL(1, "#EF5350", OVER), HL(0.5, "#607D8B", MID), HL(0, "#4CAF50", UNDER)},
          "볼린저밴드 내 가격 위치 (%B)");
    b.add("BBBandWidth", "BB BandWidth", "볼린저밴드폭", "BBW", CB, pane,
          {P("length", 20), P("mult", 2), P("src", "close")}, {L("BBW", "#9C27B0", 2)}, {},
          "볼린저밴드 폭 (변동성 측정)");

    // Oscillators
    const auto OS = Cat::Oscillators;
    b.add("RSI", "Relative Strength Index", "상대강도지수", "RSI", OS, pane,
          {P("length", 14), P("src", "close"), P("maType", "SMA"), P("maLength", 14)},
          {L("RSI", "#7E57C2", 2), L("Signal", "#F23645", 1)},
          {HL(70, "#EF5350"), HL(50, "#607D8B"), HL(30, "#4CAF50")}, "상대 강도 지수 (0~100)");
    b.add("Stochastic", "Stochastic Slow", "스토케스틱 슬로우", "Stoch", OS, pane,
          {P("kLength", 14), P("dSmoothing", 3), P("smooth", 3)},
          {L("%K", "#2196F3", 1), L("%D", "#FF6D00", 1)},
          {HL(80, "#EF5350", OVER), HL(50, "#607D8B", MID, false), HL(20, "#4CAF50", UNDER)},
          "Stochastic Slow %K/%D (Slowing 적용)");
    b.add("StochRSI", "Stochastic RSI", "스토캐스틱RSI", "StochRSI", OS, pane,
          {P("lengthRSI", 14), P("lengthStoch", 14), P("smoothK", 3), P("smoothD", 3), P("src", "close")},
          {L("%K", "#2196F3", 1), L("%D", "#FF6D00", 1)},
          {HL(80, "#EF5350", OVER), HL(50, "#607D8B", MID, false), HL(20, "#4CAF50", UNDER)},
          "스토캐스틱 RSI");
    b.add("CCI", "Commodity Channel Index", "상품채널지수", "CCI", OS, pane,
          {P("length", 13), P("src", "hlc3"), P("maType", "SMA"), P("maLength", 10)},
          {L("CCI", "#F23645", 2), L("Signal", "#2962FF", 1)},
          {HL(100, "#EF5350"), HL(0, "#607D8B"), HL(-100, "#4CAF50")},
          "상품 채널 지수 (업비트·TradingView: hlc3·신호 SMA 10)");
    b.add("WilliamsPercentRange", "Williams %R", "윌리엄스 %R", "W%R", OS, pane,
          {P("length", 14), P("src", "close")}, {L("%R", "#9C27B0", 2)},
          {HL(-20, "#EF5350"), HL(-50, "#607D8B"), HL(-80, "#4CAF50")}, "윌리엄스 %R 오실레이터");
    b.add("AwesomeOscillator", "Awesome Oscillator", "어썸오실레이터", "AO", OS, pane, {},
          {H("AO", "#26A69A")}, {HL(0, "#607D8B")}, "AO 오실레이터");
    b.add("ChandeMO", "Chande Momentum Oscillator", "챈드모멘텀오실레이터", "CMO", OS, pane,
          {P("length", 9), P("src", "close")}, {L("CMO", "#4DB6AC", 2)},
          {HL(50, "#EF5350"), HL(0, "#607D8B"), HL(-50, "#4CAF50")}, "챈드 모멘텀 오실레이터");
    b.add("DPO", "Detrended Price Oscillator", "비트렌드가격오실레이터", "DPO", OS, pane,
          {P("length", 21), P("src", "close")}, {L("DPO", "#FF7043", 2)}, {HL(0, "#607D8B")},
          "비트렌드 가격 오실레이터");
    b.add("RVI", "Relative Vigor Index", "상대활력지수", "RVI", OS, pane, {P("length", 10)},
          {L("RVI", "#26A69A", 2), L("Signal", "#EF5350", 1)}, {HL(0, "#607D8B")}, "상대 활력 지수");
    b.add("FisherTransform", "Fisher Transform", "피셔변환", "Fish", OS, pane, {P("length", 9)},
          {L("Fisher", "#2962FF", 2), L("Signal", "#FF6D00", 1)},
          {HL(2.5, "#EF5350"), HL(0, "#607D8B"), HL(-2.5, "#4CAF50")}, "피셔 변환 오실레이터");
    b.add("UltimateOscillator", "Ultimate Oscillator", "울티메이트오실레이터", "UO", OS, pane,
          {P("length1", 7), P("length2", 14), P("length3", 28)}, {L("UO", "#7E57C2", 2)},
          {HL(70, "#EF5350"), HL(50, "#607D8B"), HL(30, "#4CAF50")}, "울티메이트 오실레이터");
    b.add("ConnorsRSI", "Connors RSI", "코너스RSI", "CRSI", OS, pane,
          {P("rsiLength", 3), P("upDownLength", 2), P("rocLength", 100)}, {L("CRSI", "#AB47BC", 2)},
          {HL(90, "#EF5350"), HL(10, "#4CAF50")}, "코너스 RSI");
    b.add("SMIErgodic", "SMI Ergodic", "SMI에르고딕", "SMI", OS, pane,
          {P("longLength", 20), P("shortLength", 5), P("signalLength", 5)},
          {L("SMI", "#26A69A", 2), L("Signal", "#EF5350", 1)},
          {HL(0.4, "#EF535080"), HL(0, "#607D8B"), HL(-0.4, "#4CAF5080")}, "SMI 에르고딕");
    b.add("SMIErgodicOscillator", "SMI Ergodic Oscillator", "SMI에르고딕오실레이터", "SMIO", OS, pane,
          {P("longLength", 20), P("shortLength", 5), P("signalLength", 5)}, {H("SMIO", "#00BCD4")},
          {HL(0.4, "#EF535080"), HL(0, "#607D8B"), HL(-0.4, "#4CAF5080")}, "SMI 에르고딕 오실레이터");
    b.add("WoodiesCCI", "Woodies CCI", "우디CCI", "WCCI", OS, pane, {P("ccilength", 14), P("turbolen", 6)},
          {H("Turbo", "#FF6D00"), L("CCI", "#2962FF", 2)},
          {HL(100, "#EF535080"), HL(0, "#607D8B"), HL(-100, "#4CAF5080")}, "우디 CCI");
    b.add("RelativeVolatilityIndex", "Relative Volatility Index", "상대변동성지수", "RVI2", OS, pane,
          {P("length", 14), P("stdevLength", 10)}, {L("RVI", "#FF7043", 2)},
          {HL(60, "#EF5350"), HL(40, "#4CAF50")}, "상대 변동성 지수");
    b.add("ChopZone", "Chop Zone", "변동성구분지표", "CZ", OS, pane, {P("length", 30), P("atrLength", 1)},
          {H("CZ", "#FF9800")}, {}, "변동성 vs 추세 구분 지표");

    // Momentum
    const auto MO = Cat::Momentum;
    b.add(
        "MACD", "MACD", "이동평균수렴발산", "MACD", MO, pane,
        {P("fastLength", 12), P("slowLength", 26), P("signalLength", 9), P("src", "close")},
        {H("Histogram", "#26A69A", "#26A69A", "#EF5350"), L("MACD", "#2962FF", 1), L("Signal", "#FF6D00", 1)},
        {HL(0, "#607D8B")}, "이동평균 수렴·발산");
    b.add("Momentum", "Momentum", "모멘텀", "MOM", MO, pane, {P("length", 10), P("src", "close")},
          {L("MOM", "#26A69A", 2)}, {HL(0, "#607D8B")}, "모멘텀 지표");
    b.add("ROC", "Rate of Change", "가격변화율", "ROC", MO, pane, {P("length", 9), P("src", "close")},
          {L("ROC", "#00BCD4", 2)}, {HL(10, "#EF535080"), HL(0, "#607D8B"), HL(-10, "#4CAF5080")},
          "가격 변화율 (%)");
    b.add("TSI", "True Strength Index", "참강도지수", "TSI", MO, pane,
          {P("longLength", 25), P("shortLength", 13), P("signalLength", 13), P("src", "close")},
          {L("TSI", "#2196F3", 2), L("Signal", "#FF6D00", 1)},
          {HL(25, "#EF5350"), HL(0, "#607D8B"), HL(-25, "#4CAF50")}, "참 강도 지수");
    b.add("TRIX", "TRIX", "삼중지수변화율", "TRIX", MO, pane, {P("length", 12), P("signalLength", 9)},
          {L("TRIX", "#26A69A", 2), L("TRMA", "#FF6D00", 1)}, {HL(0, "#607D8B", MID)},
          "삼중 지수 변화율 (종가 3×EMA ROC%)");
    b.add("KnowSureThing", "Know Sure Thing (KST)", "KST모멘텀", "KST", MO, pane, {},
          {L("KST", "#9C27B0", 2), L("Signal", "#FF9800", 1)}, {HL(0, "#607D8B")}, "KST 모멘텀 지표");
    b.add("CoppockCurve", "Coppock Curve", "콥독커브", "Copp", MO, pane, {}, {L("Coppock", "#E91E63", 2)},
          {HL(0, "#607D8B")}, "콥독 커브 장기 모멘텀");
    b.add("BullBearPower", "Bull Bear Power", "매수매도세력", "BBP", MO, pane,
          {P("length", 13), P("src", "close")}, {H("BBP", "#26A69A")}, {HL(0, "#607D8B")},
          "매수/매도 세력 비교");
    b.add("ElderForceIndex", "Elder Force Index", "엘더강도지수", "EFI", MO, pane, {P("length", 13)},
          {H("EFI", "#00BCD4")}, {HL(0, "#607D8B")}, "엘더 강도 지수");
    b.add("PriceOscillator", "Price Oscillator (PPO)", "가격오실레이터", "PPO", MO, pane,
          {P("fastLength", 12), P("slowLength", 26), P("src", "close")}, {L("PPO", "#FF7043", 2)},
          {HL(2, "#EF535080"), HL(0, "#607D8B"), HL(-2, "#4CAF5080")}, "가격 오실레이터 (MACD의 %)");
    b.add("EaseOfMovement", "Ease of Movement", "이동용이성", "EOM", MO, pane, {P("length", 14)},
          {L("EOM", "#009688", 2)}, {HL(0, "#607D8B")}, "이동 용이성 지표");

    // Trend
    const auto TR = Cat::Trend;
    b.add("ADX", "Average Directional Index", "평균방향성지수", "ADX", TR, pane,
          {P("adxSmoothing", 14), P("diLength", 14)},
          {L("ADX", "#FF6D00", 2), L("+DI", "#4CAF50", 1), L("-DI", "#EF5350", 1)},
          {HL(40, "#EF5350", OVER), HL(25, "#607D8B", MID), HL(20, "#4CAF50", UNDER)},
          "평균 방향성 지수 (추세 강도)");
    b.add("DMI", "Directional Movement Index", "방향성이동지수", "DMI", TR, pane,
          {P("diLength", 14), P("adxSmoothing", 14)},
          {L("+DI", "#2962FF", 1), L("-DI", "#FF6D00", 1), L("DX", "#FF9800", 1), L("ADX", "#E91E63", 1),
           L("ADXR", "#9C27B0", 1)},
          {HL(30, "#EF5350", OVER), HL(20, "#607D8B", MID), HL(10, "#4CAF50", UNDER)},
          "방향성 이동 지수 (+DI·-DI·DX·ADX·ADXR)");
    b.add("Aroon", "Aroon", "아룬지표", "Aroon", TR, pane, {P("length", 14)},
          {L("Up", "#4CAF50", 1), L("Down", "#EF5350", 1)}, {HL(70, "#4CAF5060"), HL(30, "#EF535060")},
          "아룬 추세 지표");
    b.add("IchimokuCloud", "Ichimoku Cloud", "일목균형표", "Ichi", TR, main,
          {P("conversionPeriods", 9), P("basePeriods", 26), P("laggingSpan2Periods", 52),
           P("displacement", 26), P("chikouDisplacement", 26), P("senkouDisplacement", 26)},
          {L("전환선", "#2196F3", 1), L("기준선", "#EF5350", 1), L("후행스팬", "#4CAF50", 1),
           L("선행스팬1", "#EF5350", 1), L("선행스팬2", "#9C27B0", 1)},
          {}, "일목균형표");
    b.add("Supertrend", "Supertrend", "슈퍼트렌드", "ST", TR, main, {P("atrPeriod", 10), P("factor", 3)},
          {L("ST", "#4CAF50", 2)}, {}, "슈퍼트렌드 (ATR 기반)");
    b.add("ParabolicSAR", "Parabolic SAR", "파라볼릭SAR", "SAR", TR, main,
          {P("start", 0.02), P("increment", 0.02), P("maximum", 0.2)}, {S("SAR", "#FF6D00")}, {},
          "파라볼릭 SAR");
    b.add("Choppiness", "Choppiness Index", "불규칙성지수", "CHOP", TR, pane, {P("length", 14)},
          {L("CHOP", "#FFC107", 2)}, {HL(61.8, "#EF535080"), HL(38.2, "#4CAF5080")},
          "변동성 vs 추세 구분 (61.8이하=추세)");
    b.add("MassIndex", "Mass Index", "매스인덱스", "MI", TR, pane, {P("length", 25), P("length2", 9)},
          {L("MI", "#E91E63", 2)}, {HL(27, "#EF535080"), HL(26.5, "#4CAF5080")}, "매스 인덱스 (반전 탐지)");
    b.add("VortexIndicator", "Vortex Indicator", "보텍스지표", "VI", TR, pane, {P("length", 14)},
          {L("VI+", "#4CAF50", 1), L("VI-", "#EF5350", 1)}, {HL(1, "#607D8B")},
          "보텍스 지표 (추세 전환 확인)");
    b.add("WilliamsAlligator", "Williams Alligator", "윌리엄스악어", "Alli", TR, main, {},
          {L("Jaw", "#2196F3", 1), L("Teeth", "#4CAF50", 1), L("Lips", "#EF5350", 1)}, {},
          "윌리엄스 악어 (3개 SMMA)");
    b.add("TrendStrengthIndex", "Trend Strength Index", "추세강도지수", "TSI2", TR, pane, {},
          {L("TSI", "#9C27B0", 2)}, {}, "추세 강도 지수");
    b.add("BBTrend", "BB Trend", "볼린저밴드추세", "BBT", TR, pane, {P("length", 20), P("mult", 2)},
          {H("BBTrend", "#FF7043")}, {HL(0, "#607D8B")}, "볼린저밴드 기반 추세 방향");
    b.add("ChandeKrollStop", "Chande Kroll Stop", "챈드크롤스탑", "CKS", TR, main,
          {P("p", 10), P("q", 9), P("x", 3)}, {L("Stop+", "#4CAF50", 2), L("Stop-", "#EF5350", 2)}, {},
          "챈드 크롤 스탑");
    b.add("ZigZag", "ZigZag", "지그재그", "ZZ", TR, main,
          {P("deviation", 5), P("depth", 10), P("backstep", 3)}, {L("ZZ", "#FF5722", 2)}, {},
          "지그재그 (스윙 고점·저점 연결)");
    b.add("WilliamsFractals", "Williams Fractals", "윌리엄스프랙탈", "Frac", TR, main, {}, {}, {},
          "윌리엄스 프랙탈 (고점·저점 마커)", true);
    b.add("RankCorrelationIndex", "Rank Correlation Index (RCI)", "순위상관지수", "RCI", OS, pane,
          {P("length1", 9), P("length2", 26), P("length3", 52)},
          {L("RCI9", "#2196F3", 2), L("RCI26", "#FF9800", 1)}, {HL(80, "#EF535080"), HL(-80, "#4CAF5080")},
          "순위 상관 지수 (추세 강도)");

    // Volatility
    const auto VT = Cat::Volatility;
    b.add("ATR", "Average True Range", "평균실제범위", "ATR", VT, pane,
          {P("length", 14), P("smoothing", "RMA")}, {L("ATR", "#FF9800", 2)}, {}, "평균 진범위 (변동성)");
    b.add("ADR", "Average Day Range", "평균일일범위", "ADR", VT, pane, {P("length", 14)},
          {L("ADR", "#FF5722", 2)}, {}, "평균 일일 범위");
    b.add("StandardDeviation", "Standard Deviation", "표준편차", "StdDev", VT, pane,
          {P("length", 20), P("src", "close")}, {L("StdDev", "#9C27B0", 2)}, {}, "표준 편차 (가격 변동성)");
    b.add("HistoricalVolatility", "Historical Volatility", "역사적변동성", "HV", VT, pane,
          {P("length", 20), P("annualBars", 252)}, {L("HV", "#E91E63", 2)}, {}, "역사적 변동성 (연화)");

    // Volume (with the psychological and disparity rows, which are oscillators)
    const auto VO = Cat::Volume;
    b.add("OBV", "On Balance Volume", "잔량균형지수", "OBV", VO, pane, {P("maType", "SMA"), P("maLength", 9)},
          {L("OBV", "#2196F3", 2), L("Signal", "#FF9800", 1, "dashed")}, {},
          "잔량 균형 지수 (OBV + 이동평균 신호선)");
    b.add("VR", "Volume Ratio", "거래량비율", "VR", VO, pane, {P("length", 10)}, {L("VR", "#AB47BC", 2)},
          {HL(200, "#EF5350"), HL(100, "#607D8B"), HL(50, "#4CAF50")}, "거래량 비율 (VR)");
    b.add("Disparity", "Disparity Index", "이격도", "Disp", OS, pane,
          {P("ultraLength", 5), P("shortLength", 10), P("midLength", 20), P("longLength", 60),
           P("src", "close")},
          {L("초단기", "#E91E63", 1), L("단기", "#FF9800", 1), L("중기", "#4CAF50", 1),
           L("장기", "#2196F3", 1)},
          {HL(100, "#607D8B")}, "이격도 (종가÷이평×100)");
    b.add("Psychological", "Psychological Line", "심리도", "Psy", OS, pane, {P("length", 12)},
          {L("심리도", "#00BCD4", 2)},
          {HL(75, "#EF5350", OVER), HL(50, "#607D8B", MID), HL(25, "#4CAF50", UNDER)},
          "심리도 (상승일 비율)");
    b.add("NewPsychological", "New Psychological Line", "신심리도", "NPsy", OS, pane, {P("length", 10)},
          {L("신심리도", "#F44336", 2)},
          {HL(50, "#EF5350", OVER), HL(0, "#607D8B", MID), HL(-50, "#4CAF50", UNDER)},
          "신심리도 (상승·하락 폭 반영)");
    b.add("InvestPsychological", "Invest Psychological Line", "투자심리도", "IPsych", OS, pane,
          {P("length", 10)}, {L("투자심리도", "#7E57C2", 2)},
          {HL(75, "#EF5350", OVER), HL(50, "#607D8B", MID), HL(25, "#4CAF50", UNDER)},
          "투자심리도 (상승일 비율)");
    b.add("MFI", "Money Flow Index", "자금흐름지수", "MFI", VO, pane, {P("length", 14)},
          {L("MFI", "#00BCD4", 2)}, {HL(80, "#EF5350"), HL(20, "#4CAF50")}, "자금 흐름 지수");
    b.add("ChaikinMF", "Chaikin Money Flow", "차이킨자금흐름", "CMF", VO, pane, {P("length", 20)},
          {H("CMF", "#4CAF50")}, {HL(0.25, "#EF5350"), HL(0, "#607D8B"), HL(-0.25, "#4CAF50")},
          "차이킨 자금 흐름");
    b.add("ChaikinOscillator", "Chaikin Oscillator", "차이킨오실레이터", "CO", VO, pane,
          {P("fastLength", 3), P("slowLength", 10)}, {H("CO", "#FF9800")}, {HL(0, "#607D8B")},
          "차이킨 오실레이터");
    b.add("PVT", "Price Volume Trend", "가격거래량추세", "PVT", VO, pane, {}, {L("PVT", "#7E57C2", 2)}, {},
          "가격 거래량 추세");
    b.add("NetVolume", "Net Volume", "순거래량", "NV", VO, pane, {}, {H("NV", "#26A69A")}, {HL(0, "#607D8B")},
          "순 거래량 (매수-매도)");
    b.add("VolumeDelta", "Volume Delta", "거래량델타", "VD", VO, pane, {}, {H("VD", "#2196F3")},
          {HL(0, "#607D8B")}, "볼륨 델타 (매수/매도 차이)");
    b.add("CumulativeVolumeDelta", "Cumulative Volume Delta", "누적거래량델타", "CVD", VO, pane, {},
          {L("CVD", "#E91E63", 2)}, {HL(0, "#607D8B")}, "누적 볼륨 델타");
    b.add("VolumeOscillator", "Volume Oscillator", "거래량오실레이터", "VO", VO, pane,
          {P("shortLength", 5), P("longLength", 10)}, {H("VO", "#FF7043")},
          {HL(10, "#EF535080"), HL(0, "#607D8B"), HL(-10, "#4CAF5080")}, "볼륨 오실레이터");
    b.add("KlingerOscillator", "Klinger Oscillator", "클링거오실레이터", "KVO", VO, pane,
          {P("fastLength", 34), P("slowLength", 55), P("signalLength", 13)},
          {L("KVO", "#2962FF", 2), L("Signal", "#FF6D00", 1)}, {HL(0, "#607D8B")}, "클링거 오실레이터");
    b.add("RelativeVolumeAtTime", "Relative Volume at Time", "시간대별상대거래량", "RVAT", VO, pane,
          {P("length", 24), P("sessionType", "Regular")}, {H("RVAT", "#9C27B0")}, {HL(1, "#607D8B")},
          "시간대별 상대 거래량");

    // Candlestick patterns
    b.pattern("Hammer", "Hammer", "망치형", "H", "망치형 (상승 반전)");
    b.pattern("InvertedHammer", "Inverted Hammer", "역망치형", "IH", "역망치형 (상승 반전)");
    b.pattern("HangingMan", "Hanging Man", "교수형", "HM", "교수형 (하락 반전)");
    b.pattern("ShootingStar", "Shooting Star", "슈팅스타", "SS", "슈팅스타 (하락 반전)");
    b.pattern("Doji", "Doji", "도지형", "Doji", "도지형");
    b.pattern("DragonflyDoji", "Dragonfly Doji", "잠자리도지", "DDoji", "잠자리 도지");
    b.pattern("GravestoneDoji", "Gravestone Doji", "비석도지", "GDoji", "비석 도지");
    b.pattern("EngulfingBullish", "Bullish Engulfing", "강세포용형", "BE", "강세 포용형");
    b.pattern("EngulfingBearish", "Bearish Engulfing", "약세포용형", "BrE", "약세 포용형");
    b.pattern("HaramiBullish", "Bullish Harami", "강세하라미", "BH", "강세 하라미");
    b.pattern("HaramiBearish", "Bearish Harami", "약세하라미", "BrH", "약세 하라미");
    b.pattern("MorningStar", "Morning Star", "샛별형", "MS", "샛별형 (강세 반전)");
    b.pattern("EveningStar", "Evening Star", "저녁별형", "ES", "저녁별형 (약세 반전)");
    b.pattern("MorningDojiStar", "Morning Doji Star", "도지샛별형", "MDS", "도지 샛별형");
    b.pattern("EveningDojiStar", "Evening Doji Star", "도지저녁별형", "EDS", "도지 저녁별형");
    b.pattern("ThreeWhiteSoldiers", "Three White Soldiers", "삼백병사형", "3WS", "삼병 (강세 패턴)");
    b.pattern("ThreeBlackCrows", "Three Black Crows", "흑삼병형", "3BC", "흑삼병 (약세 패턴)");
    b.pattern("Piercing", "Piercing Line", "관통형", "PL", "관통형 (상승 반전)");
    b.pattern("DarkCloudCover", "Dark Cloud Cover", "먹구름형", "DCC", "먹구름형 (하락 반전)");
    b.pattern("TweezerBottom", "Tweezer Bottom", "집게바닥형", "TwB", "집게바닥형 (상승 반전)");
    b.pattern("TweezerTop", "Tweezer Top", "집게천장형", "TwT", "집게천장형 (하락 반전)");

    return b.rows;
}

const QHash<QString, qsizetype>& registryIndex() {
    static const QHash<QString, qsizetype> index = [] {
        QHash<QString, qsizetype> h;
        const auto& rows = INDICATOR_REGISTRY();
        for (qsizetype i = 0; i < rows.size(); ++i)
            h.insert(rows[i].type, i);
        return h;
    }();
    return index;
}

QList<HLineDef> hlinesOf(const char* type) {
    if (const auto* d = getIndicatorDef(QString::fromLatin1(type))) return d->hlines;
    return {};
}

} // namespace

const QList<IndicatorDef>& INDICATOR_REGISTRY() {
    static const QList<IndicatorDef> rows = buildRegistry();
    return rows;
}

const IndicatorDef* getIndicatorDef(const QString& type) {
    const auto& index = registryIndex();
    const auto it = index.constFind(type);
    if (it == index.constEnd()) return nullptr;
    return &INDICATOR_REGISTRY()[*it];
}

const QStringList& SMA_SRC_OPTIONS() {
    static const QStringList options = {
        QStringLiteral("close"), QStringLiteral("open"), QStringLiteral("high"), QStringLiteral("low"),
        QStringLiteral("hl2"),   QStringLiteral("hlc3"), QStringLiteral("ohlc4")};
    return options;
}

int smaDefaultPeriod(int maIndex) {
    if (maIndex < 0 || maIndex >= SMA_MA_COUNT) return kSmaLines[0].period;
    return kSmaLines[size_t(maIndex)].period;
}

QString smaDefaultColor(int maIndex) {
    if (maIndex < 0 || maIndex >= SMA_MA_COUNT) return QString::fromLatin1(kSmaLines[0].color);
    return QString::fromLatin1(kSmaLines[size_t(maIndex)].color);
}

bool smaDefaultVisible(int maIndex) {
    return maIndex >= 0 && maIndex < SMA_MA_COUNT && kSmaLines[size_t(maIndex)].visible;
}

const QStringList& OBV_MA_TYPE_OPTIONS() {
    static const QStringList options = {QStringLiteral("SMA"), QStringLiteral("EMA"), QStringLiteral("WMA")};
    return options;
}

const QList<HLineDef>& STOCHASTIC_DEFAULT_HLINES() {
    static const QList<HLineDef> lines = hlinesOf("Stochastic");
    return lines;
}

const QList<HLineDef>& ADX_DEFAULT_HLINES() {
    static const QList<HLineDef> lines = hlinesOf("ADX");
    return lines;
}

const QList<HLineDef>& DMI_DEFAULT_HLINES() {
    static const QList<HLineDef> lines = hlinesOf("DMI");
    return lines;
}

std::optional<HLineSynthPreset> HL_SYNTH_DEFAULTS(const QString& type) {
    if (type == QLatin1StringView("ADX")) return HLineSynthPreset{40, 25, 20};
    if (type == QLatin1StringView("DMI")) return HLineSynthPreset{30, 20, 10};
    if (type == QLatin1StringView("Stochastic") || type == QLatin1StringView("StochRSI"))
        return HLineSynthPreset{80, 50, 20};
    return std::nullopt;
}

const QList<QStringList>& COLOR_PALETTE() {
    static const QList<QStringList> palette = {
        {"#FFFFFF", "#F5F5F5", "#E0E3EB", "#B2B5BE", "#9598A1", "#787B86", "#5D606B", "#434651", "#2A2E39",
         "#131722"},
        {"#FCE4EC", "#FFCDD2", "#EF9A9A", "#E57373", "#EF5350", "#F44336", "#E53935", "#D32F2F", "#C62828",
         "#B71C1C"},
        {"#FFF3E0", "#FFE0B2", "#FFCC80", "#FFB74D", "#FFA726", "#FF9800", "#FB8C00", "#F57C00", "#EF6C00",
         "#E65100"},
        {"#FFFDE7", "#FFF9C4", "#FFF59D", "#FFF176", "#FFEE58", "#FFEB3B", "#FDD835", "#FBC02D", "#F9A825",
         "#F57F17"},
        {"#E8F5E9", "#C8E6C9", "#A5D6A7", "#81C784", "#66BB6A", "#4CAF50", "#43A047", "#388E3C", "#2E7D32",
         "#1B5E20"},
        {"#E0F7FA", "#B2EBF2", "#80DEEA", "#4DD0E1", "#26C6DA", "#00BCD4", "#00ACC1", "#0097A7", "#00838F",
         "#006064"},
        {"#E3F2FD", "#BBDEFB", "#90CAF9", "#64B5F6", "#42A5F5", "#2196F3", "#1E88E5", "#1976D2", "#1565C0",
         "#0D47A1"},
    };
    return palette;
}

} // namespace kx::indicators
