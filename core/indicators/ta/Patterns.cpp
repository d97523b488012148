// Candlestick patterns and Williams fractals, reported as markers on the bar where the
// pattern completes (a fractal on its middle bar, two bars later).
//
// Rule table. For a bar: body = |close − open|, range = high − low, upper = high −
// max(open, close), lower = min(open, close) − low; bull = close > open, bear = close <
// open. avgBody = mean body of the 10 bars before the pattern's first bar. The prior trend
// is read on the bar just before the pattern's first bar: down = its close below the SMA(10)
// of closes, up = above. A pattern needs 10 bars before it and a range on each of its bars.
// Exchanges trade without pauses, so an open equals the previous close and the classic
// "gaps" become "does not overlap": bodies may touch but not cross.
//
//   pattern            bars  trend  rule
//   Hammer              1    down   body ≤ range/3, lower ≥ 2 body, upper ≤ 0.1 range
//   HangingMan          1    up     same shape as the hammer
//   InvertedHammer      1    down   body ≤ range/3, upper ≥ 2 body, lower ≤ 0.1 range
//   ShootingStar        1    up     same shape as the inverted hammer
//   Doji                1    —      body ≤ 0.1 range
//   DragonflyDoji       1    —      doji, upper ≤ 0.1 range, lower ≥ 0.7 range
//   GravestoneDoji      1    —      doji, lower ≤ 0.1 range, upper ≥ 0.7 range
//   EngulfingBullish    2    down   1 bear, 2 bull, open2 ≤ close1, close2 ≥ open1, body2 > body1
//   EngulfingBearish    2    up     1 bull, 2 bear, open2 ≥ close1, close2 ≤ open1, body2 > body1
//   HaramiBullish       2    down   1 bear with body1 ≥ avgBody; 2 bull inside body 1, body2 ≤ 0.6 body1
//   HaramiBearish       2    up     1 bull with body1 ≥ avgBody; 2 bear inside body 1, body2 ≤ 0.6 body1
//   MorningStar         3    down   1 bear, body1 ≥ avgBody; 2 star: body2 ≤ 0.5 avgBody, its body
//                                   at or below close1; 3 bull, close3 above the middle of body 1
//   EveningStar         3    up     mirror: 1 bull long, star at or above close1, 3 bear below the middle
//   MorningDojiStar     3    down   morning star whose star is a doji
//   EveningDojiStar     3    up     evening star whose star is a doji
//   ThreeWhiteSoldiers  3    —      three bulls, each body ≥ 0.5 avgBody and upper ≤ 0.3 body, each
//                                   close above the previous close, each open within the previous body
//   ThreeBlackCrows     3    —      mirror with bears and lower shadows
//   Piercing            2    down   1 bear, body1 ≥ avgBody; 2 bull, open2 ≤ close1, close2 above the
//                                   middle of body 1 and below open1
//   DarkCloudCover      2    up     mirror of piercing
//   TweezerBottom       2    down   1 bear, 2 bull, |low2 − low1| ≤ 0.05 avgBody
//   TweezerTop          2    up     1 bull, 2 bear, |high2 − high1| ≤ 0.05 avgBody
//
// Hammer and hanging man (and inverted hammer and shooting star) share a shape and differ
// only by the trend, so one bar is never both. Bullish patterns are marked below the bar with
// an up arrow in the rising colour, bearish ones above it with a down arrow in the falling
// colour, the plain doji above it with a grey circle.

#include "core/indicators/ta/Kernel.h"

namespace kx::ta::detail {
namespace {

enum class Pattern {
    Hammer,
    InvertedHammer,
    HangingMan,
    ShootingStar,
    Doji,
    DragonflyDoji,
    GravestoneDoji,
    EngulfingBullish,
    EngulfingBearish,
    HaramiBullish,
    HaramiBearish,
    MorningStar,
    EveningStar,
    MorningDojiStar,
    EveningDojiStar,
    ThreeWhiteSoldiers,
    ThreeBlackCrows,
    Piercing,
    DarkCloudCover,
    TweezerBottom,
    TweezerTop,
};

enum class Side { Bull, Bear, Neutral };

struct Bar {
    double o, h, l, c, sma;
    double body() const { return std::fabs(c - o); }
    double range() const { return h - l; }
    double upper() const { return h - std::max(o, c); }
    double lower() const { return std::min(o, c) - l; }
    bool bull() const { return c > o; }
    bool bear() const { return c < o; }
    bool doji() const { return body() <= 0.1 * range(); }
    double mid() const { return (o + c) / 2; }
};

constexpr int kAvgBars = 10;

struct PatternInfo {
    int bars;
    int trend; // -1 down, +1 up, 0 none
    Side side;
    const char* label;
};

PatternInfo info(Pattern p) {
    switch (p) {
    case Pattern::Hammer:
        return {1, -1, Side::Bull, "H"};
    case Pattern::InvertedHammer:
        return {1, -1, Side::Bull, "IH"};
    case Pattern::HangingMan:
        return {1, +1, Side::Bear, "HM"};
    case Pattern::ShootingStar:
        return {1, +1, Side::Bear, "SS"};
    case Pattern::Doji:
        return {1, 0, Side::Neutral, "Doji"};
    case Pattern::DragonflyDoji:
        return {1, 0, Side::Bull, "DDoji"};
    case Pattern::GravestoneDoji:
        return {1, 0, Side::Bear, "GDoji"};
    case Pattern::EngulfingBullish:
        return {2, -1, Side::Bull, "BE"};
    case Pattern::EngulfingBearish:
        return {2, +1, Side::Bear, "BrE"};
    case Pattern::HaramiBullish:
        return {2, -1, Side::Bull, "BH"};
    case Pattern::HaramiBearish:
        return {2, +1, Side::Bear, "BrH"};
    case Pattern::MorningStar:
        return {3, -1, Side::Bull, "MS"};
    case Pattern::EveningStar:
        return {3, +1, Side::Bear, "ES"};
    case Pattern::MorningDojiStar:
        return {3, -1, Side::Bull, "MDS"};
    case Pattern::EveningDojiStar:
        return {3, +1, Side::Bear, "EDS"};
    case Pattern::ThreeWhiteSoldiers:
        return {3, 0, Side::Bull, "3WS"};
    case Pattern::ThreeBlackCrows:
        return {3, 0, Side::Bear, "3BC"};
    case Pattern::Piercing:
        return {2, -1, Side::Bull, "PL"};
    case Pattern::DarkCloudCover:
        return {2, +1, Side::Bear, "DCC"};
    case Pattern::TweezerBottom:
        return {2, -1, Side::Bull, "TwB"};
    case Pattern::TweezerTop:
        return {2, +1, Side::Bear, "TwT"};
    }
    return {1, 0, Side::Neutral, "?"};
}

// b[0] is the pattern's first bar, b[n - 1] the bar where it completes.
bool matches(Pattern p, const Bar* b, double avg) {
    const Bar& x = b[0];
    switch (p) {
    case Pattern::Hammer:
    case Pattern::HangingMan:
        return x.body() <= x.range() / 3 && x.lower() >= 2 * x.body() && x.upper() <= 0.1 * x.range();
    case Pattern::InvertedHammer:
    case Pattern::ShootingStar:
        return x.body() <= x.range() / 3 && x.upper() >= 2 * x.body() && x.lower() <= 0.1 * x.range();
    case Pattern::Doji:
        return x.doji();
    case Pattern::DragonflyDoji:
        return x.doji() && x.upper() <= 0.1 * x.range() && x.lower() >= 0.7 * x.range();
    case Pattern::GravestoneDoji:
        return x.doji() && x.lower() <= 0.1 * x.range() && x.upper() >= 0.7 * x.range();
    case Pattern::EngulfingBullish:
        return x.bear() && b[1].bull() && b[1].o <= x.c && b[1].c >= x.o && b[1].body() > x.body();
    case Pattern::EngulfingBearish:
        return x.bull() && b[1].bear() && b[1].o >= x.c && b[1].c <= x.o && b[1].body() > x.body();
    case Pattern::HaramiBullish:
        return x.bear() && x.body() >= avg && b[1].bull() && b[1].c <= x.o && b[1].o >= x.c &&
               b[1].body() <= 0.6 * x.body();
    case Pattern::HaramiBearish:
        return x.bull() && x.body() >= avg && b[1].bear() && b[1].o <= x.c && b[1].c >= x.o &&
               b[1].body() <= 0.6 * x.body();
    case Pattern::MorningStar:
    case Pattern::MorningDojiStar: {
        const bool star = p == Pattern::MorningDojiStar ? b[1].doji() : b[1].body() <= 0.5 * avg;
        return x.bear() && x.body() >= avg && star && std::max(b[1].o, b[1].c) <= x.c && b[2].bull() &&
               b[2].c > x.mid();
    }
    case Pattern::EveningStar:
    case Pattern::EveningDojiStar: {
        const bool star = p == Pattern::EveningDojiStar ? b[1].doji() : b[1].body() <= 0.5 * avg;
        return x.bull() && x.body() >= avg && star && std::min(b[1].o, b[1].c) >= x.c && b[2].bear() &&
               b[2].c < x.mid();
    }
    case Pattern::ThreeWhiteSoldiers:
        for (int k = 0; k < 3; ++k) {
            const Bar& y = b[k];
            if (!y.bull() || y.body() < 0.5 * avg || y.upper() > 0.3 * y.body()) return false;
            if (k > 0 && !(y.c > b[k - 1].c && y.o >= b[k - 1].o && y.o <= b[k - 1].c)) return false;
        }
        return true;
    case Pattern::ThreeBlackCrows:
        for (int k = 0; k < 3; ++k) {
            const Bar& y = b[k];
            if (!y.bear() || y.body() < 0.5 * avg || y.lower() > 0.3 * y.body()) return false;
            if (k > 0 && !(y.c < b[k - 1].c && y.o <= b[k - 1].o && y.o >= b[k - 1].c)) return false;
        }
        return true;
    case Pattern::Piercing:
        return x.bear() && x.body() >= avg && b[1].bull() && b[1].o <= x.c && b[1].c > x.mid() &&
               b[1].c < x.o;
    case Pattern::DarkCloudCover:
        return x.bull() && x.body() >= avg && b[1].bear() && b[1].o >= x.c && b[1].c < x.mid() &&
               b[1].c > x.o;
    case Pattern::TweezerBottom:
        return x.bear() && b[1].bull() && std::fabs(b[1].l - x.l) <= 0.05 * avg;
    case Pattern::TweezerTop:
        return x.bull() && b[1].bear() && std::fabs(b[1].h - x.h) <= 0.05 * avg;
    }
    return false;
}

template <Pattern P> struct CandlePattern {
    static constexpr int kKeep = kAvgBars + 4;
    Ring<Bar> bars{kKeep};
    Sma sma{kAvgBars};
    explicit CandlePattern(const ParamMap&) {}
    int plots() const { return 0; }
    void reset() {
        bars.clear();
        sma.reset();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        bars.push({b.open, b.high, b.low, b.close, sma.step(b.close)});
        const PatternInfo in = info(P);
        const std::size_t n = bars.size();
        if (n < static_cast<std::size_t>(in.bars + kAvgBars)) return;
        const std::size_t first = n - static_cast<std::size_t>(in.bars);
        Bar pat[3];
        for (int k = 0; k < in.bars; ++k) {
            pat[k] = bars[first + static_cast<std::size_t>(k)];
            if (!(pat[k].range() > 0)) return;
        }
        double avg = 0;
        for (std::size_t k = first - kAvgBars; k < first; ++k)
            avg += bars[k].body();
        avg /= kAvgBars;
        const Bar& before = bars[first - 1];
        if (in.trend < 0 && !(before.c < before.sma)) return;
        if (in.trend > 0 && !(before.c > before.sma)) return;
        if (!matches(P, pat, avg)) return;
        Marker m;
        m.time = b.time;
        m.text = in.label;
        if (in.side == Side::Bull) {
            m.position = "belowBar";
            m.shape = "arrowUp";
            m.color = kBullColor;
        } else if (in.side == Side::Bear) {
            m.position = "aboveBar";
            m.shape = "arrowDown";
            m.color = kBearColor;
        } else {
            m.position = "aboveBar";
            m.shape = "circle";
            m.color = 0xFF9598A1;
        }
        c.markers->push_back(std::move(m));
    }
};

// Williams fractals: a bar whose high is above the highs of the two bars on each side is a
// fractal high (down arrow above it), one whose low is below theirs a fractal low (up arrow
// below it). Known two bars later, so the marker carries the middle bar's time.
struct Fractals {
    Ring<OHLCVBar> win{5};
    explicit Fractals(const ParamMap&) {}
    int plots() const { return 0; }
    void reset() { win.clear(); }
    void step(const OHLCVBar& b, StepCtx& c) {
        win.push(b);
        if (!win.full()) return;
        const OHLCVBar& m = win[2];
        bool high = true, low = true;
        for (std::size_t k : {0u, 1u, 3u, 4u}) {
            high = high && m.high > win[k].high;
            low = low && m.low < win[k].low;
        }
        if (high) c.markers->push_back({m.time, "aboveBar", "arrowDown", kBearColor, "F"});
        if (low) c.markers->push_back({m.time, "belowBar", "arrowUp", kBullColor, "F"});
    }
};

constexpr FactoryEntry kTable[] = {
    {"Hammer", make<CandlePattern<Pattern::Hammer>>},
    {"InvertedHammer", make<CandlePattern<Pattern::InvertedHammer>>},
    {"HangingMan", make<CandlePattern<Pattern::HangingMan>>},
    {"ShootingStar", make<CandlePattern<Pattern::ShootingStar>>},
    {"Doji", make<CandlePattern<Pattern::Doji>>},
    {"DragonflyDoji", make<CandlePattern<Pattern::DragonflyDoji>>},
    {"GravestoneDoji", make<CandlePattern<Pattern::GravestoneDoji>>},
    {"EngulfingBullish", make<CandlePattern<Pattern::EngulfingBullish>>},
    {"EngulfingBearish", make<CandlePattern<Pattern::EngulfingBearish>>},
    {"HaramiBullish", make<CandlePattern<Pattern::HaramiBullish>>},
    {"HaramiBearish", make<CandlePattern<Pattern::HaramiBearish>>},
    {"MorningStar", make<CandlePattern<Pattern::MorningStar>>},
    {"EveningStar", make<CandlePattern<Pattern::EveningStar>>},
    {"MorningDojiStar", make<CandlePattern<Pattern::MorningDojiStar>>},
    {"EveningDojiStar", make<CandlePattern<Pattern::EveningDojiStar>>},
    {"ThreeWhiteSoldiers", make<CandlePattern<Pattern::ThreeWhiteSoldiers>>},
    {"ThreeBlackCrows", make<CandlePattern<Pattern::ThreeBlackCrows>>},
    {"Piercing", make<CandlePattern<Pattern::Piercing>>},
    {"DarkCloudCover", make<CandlePattern<Pattern::DarkCloudCover>>},
    {"TweezerBottom", make<CandlePattern<Pattern::TweezerBottom>>},
    {"TweezerTop", make<CandlePattern<Pattern::TweezerTop>>},
    {"WilliamsFractals", make<Fractals>},
};

} // namespace

std::span<const FactoryEntry> patternFactories() {
    return kTable;
}

} // namespace kx::ta::detail
