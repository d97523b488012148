#include "core/strategy/presets/SidewaysFilters.h"

#include "core/strategy/conditions/ConditionFields.h"
#include "core/strategy/presets/PresetBuild.h"

#include <algorithm>

namespace kx::strategy {

using namespace Qt::StringLiterals;
using namespace kx::strategy::presets_detail;

namespace {

enum class Block {
    AdxWeak,
    AdxVeryWeak,
    AdxSlopeDown,
    AdxStrong,
    BbSqueeze,
    BbCloseNearMid,
    BbCloseInBand,
    Ma01,
    Ma03,
    Ma12,
    Ma02Wide,
    InCloud,
    SpanThin,
    Dc9,
    Dc20,
    Rsi4060,
    Rsi4555,
    Stoch4060,
    Stoch3070,
    Cci,
    CciNearZero,
    Wr,
    MacdFlat,
    TrixFlat,
    DispNear100,
    Stoch20,
    Stoch30,
    Stoch40,
    ComboStochAdx,
    DmiNoDirection,
    DmiBothWeak,
    VolBelowMa,
    VrNear100,
    ComboAdxCloud,
    ComboAdxRsi,
    ComboAdxBb,
    ComboAdxMa,
    ComboCloudRsi,
    ComboTriple,
    ComboLoose,
    ComboAdxDc,
    ComboFull,
};

struct Row {
    const char* id;
    const char* label;
    bool exclude;
    Block block;
};

const Row kRows[] = {
    {"adx-lt-25", "ADX < 25", false, Block::AdxWeak},
    {"adx-lt-20", "ADX < 20", false, Block::AdxVeryWeak},
    {"adx-slope-down", "ADX 하락 중", false, Block::AdxSlopeDown},
    {"adx-gte-25", "ADX ≥ 25", true, Block::AdxWeak},
    {"adx-gte-25-direct", "ADX ≥ 25 (추세)", false, Block::AdxStrong},
    {"adx-gte-20", "ADX ≥ 20", true, Block::AdxVeryWeak},
    {"bb-squeeze", "볼린저 수축", false, Block::BbSqueeze},
    {"bb-wide", "볼린저 확장", true, Block::BbSqueeze},
    {"bb-close-near-mid", "종가 ≈ 중심선", false, Block::BbCloseNearMid},
    {"bb-close-in-band", "종가 밴드 내부", false, Block::BbCloseInBand},
    {"ma-5-20-narrow", "MA 단·중 수렴", false, Block::Ma01},
    {"ma-5-60-narrow", "MA 단·장 수렴", false, Block::Ma03},
    {"ma-10-20-narrow", "MA2·MA3 수렴", false, Block::Ma12},
    {"ma-spread-wide", "MA 간격 넓음", true, Block::Ma02Wide},
    {"ich-in-cloud", "구름 안", false, Block::InCloud},
    {"ich-not-cloud", "구름 밖", true, Block::InCloud},
    {"ich-span-thin", "구름 얇음", false, Block::SpanThin},
    {"ich-above-cloud-excl", "구름 위 (추세)", true, Block::InCloud},
    {"dc-9-narrow", "9일 채널 좁음", false, Block::Dc9},
    {"dc-20-narrow", "20일 채널 좁음", false, Block::Dc20},
    {"dc-20-wide", "20일 채널 넓음", true, Block::Dc20},
    {"rsi-40-60", "RSI 40~60", false, Block::Rsi4060},
    {"rsi-45-55", "RSI 45~55", false, Block::Rsi4555},
    {"rsi-not-neutral", "RSI 중립 아님", true, Block::Rsi4060},
    {"stoch-40-60", "Stoch 40~60", false, Block::Stoch4060},
    {"stoch-30-70", "Stoch 30~70", false, Block::Stoch3070},
    {"cci-neutral", "CCI -50~+50", false, Block::Cci},
    {"cci-near-zero", "CCI ≈ 0", false, Block::CciNearZero},
    {"wr-neutral", "Williams -60~-40", false, Block::Wr},
    {"macd-hist-flat", "MACD 히스토그램 ≈0", false, Block::MacdFlat},
    {"trix-near-zero", "TRIX ≈ 0", false, Block::TrixFlat},
    {"disp-near-100", "이격도 ≈ 100", false, Block::DispNear100},
    {"stoch-lowest-20", "%K 20봉 침체", false, Block::Stoch20},
    {"stoch-lowest-30", "%K 30봉 침체", false, Block::Stoch30},
    {"stoch-lowest-40", "%K 40봉 침체", false, Block::Stoch40},
    {"combo-stoch-cycle-adx", "침체30+ADX<25", false, Block::ComboStochAdx},
    {"dmi-no-direction", "+DI ≈ -DI", false, Block::DmiNoDirection},
    {"dmi-both-weak", "+DI·-DI 모두 약함", false, Block::DmiBothWeak},
    {"dmi-clear-direction", "방향성 뚜렷", true, Block::DmiNoDirection},
    {"vol-below-ma", "거래량 < MA", false, Block::VolBelowMa},
    {"vol-above-ma", "거래량 > MA", true, Block::VolBelowMa},
    {"vr-near-100", "VR ≈ 100", false, Block::VrNear100},
    {"combo-adx-cloud", "ADX<25 + 구름안", false, Block::ComboAdxCloud},
    {"combo-adx-rsi", "ADX<25 + RSI중립", false, Block::ComboAdxRsi},
    {"combo-adx-bb", "ADX<25 + BB수축", false, Block::ComboAdxBb},
    {"combo-adx-ma", "ADX<25 + MA수렴", false, Block::ComboAdxMa},
    {"combo-cloud-rsi", "구름안 + RSI중립", false, Block::ComboCloudRsi},
    {"combo-triple", "ADX+구름+RSI", false, Block::ComboTriple},
    {"combo-loose-range", "ADX<20 또는 구름안", false, Block::ComboLoose},
    {"combo-trend-only", "추세만 (3중 제외)", true, Block::ComboTriple},
    {"combo-adx-dc", "ADX<25 + 20일채널좁음", false, Block::ComboAdxDc},
    {"combo-full-range", "풀 횡보 필터", false, Block::ComboFull},
};

class Blocks {
public:
    Blocks(const StrategyEditorDef& def, const NodeIdSource& ids)
        : def_(def)
        , ids_(ids) {}

    LogicNode adxWeak() { return cond("ADX", "ADX_VALUE", "LT", "HL_MID"); }
    LogicNode adxStrong() { return cond("ADX", "ADX_VALUE", "GTE", "HL_MID"); }
    LogicNode adxVeryWeak() { return cond("ADX", "ADX_VALUE", "LT", "ADX_20"); }
    LogicNode inCloud() { return cond("ICHIMOKU", "CLOSE_PRICE", "IN_CLOUD", "CLOSE_PRICE"); }
    LogicNode bbSqueeze() { return diff("BOLLINGER", u"UPPER_BAND"_s, u"LOWER_BAND"_s, 2); }
    // Slot fields: slot i of the user's MA lines counted from 0 (the last slot when the user
    // has fewer), written "MA{i+1}" so that a period of 11 or less is never read as a slot.
    LogicNode maConverge(int i, int j, double v) { return diff("MA", maSlot(i), maSlot(j), v); }
    LogicNode channelNarrow(int n, double v) {
        return diff("DONCHIAN", u"DC_UPPER_"_s + QString::number(n), u"DC_LOWER_"_s + QString::number(n), v);
    }
    LogicNode stochTouch(int n) {
        return condition(ids_,
                         {"STOCHASTIC", u"STOCH_K"_s, "LOWEST_LTE", u"HL_UNDER"_s, {}, false, {}, {}, n});
    }
    LogicNode cond(const char* key, const char* left, const char* type, const char* right) {
        return condition(ids_, {key, QString::fromLatin1(left), type, QString::fromLatin1(right)});
    }
    LogicNode diff(const char* key, const QString& left, const QString& right, double v) {
        return condition(ids_, {key, left, "DIFF_LT", right, {}, false, v});
    }
    LogicNode slope(const char* key, const char* left, const char* right, int n) {
        return condition(
            ids_,
            {key, QString::fromLatin1(left), "SLOPE_DOWN", QString::fromLatin1(right), {}, false, {}, n});
    }
    QString reserve() { return ids_(); }
    LogicNode gateWithId(LogicNodeType type, QString id, std::vector<LogicNode> children) {
        return LogicNode::makeOperator(type, std::move(id), std::move(children));
    }

    // A band bound "K_{n}" is the filter's own number: overridden, with its target value.
    LogicNode bound(const char* key, const char* line, const char* type, double n) {
        return condition(ids_, {key, QString::fromLatin1(line), type, thresholdNumberField(n), n, true});
    }

private:
    QString maSlot(int i) const {
        if (def_.maLines.isEmpty()) return u"MA20"_s;
        return u"MA"_s + QString::number(std::min<qsizetype>(i, def_.maLines.size() - 1) + 1);
    }
    const StrategyEditorDef& def_;
    const NodeIdSource& ids_;
};

// A gate draws its id before its children are built, so ids follow the tree from the root down.
LogicNode build(Block block, Blocks& b) {
    auto gate = [&](LogicNodeType type, auto&&... makers) {
        QString id = b.reserve();
        std::vector<LogicNode> children;
        (children.push_back(makers()), ...);
        return b.gateWithId(type, std::move(id), std::move(children));
    };
    auto bandOf = [&](const char* key, const char* line, double lo, double hi) {
        return gate(
            LogicNodeType::And, [&] { return b.bound(key, line, "GTE", lo); },
            [&] { return b.bound(key, line, "LTE", hi); });
    };
    switch (block) {
    case Block::AdxWeak:
        return b.adxWeak();
    case Block::AdxVeryWeak:
        return b.adxVeryWeak();
    case Block::AdxSlopeDown:
        return b.slope("ADX", "ADX_VALUE", "ADX_VALUE", 3);
    case Block::AdxStrong:
        return b.adxStrong();
    case Block::BbSqueeze:
        return b.bbSqueeze();
    case Block::BbCloseNearMid:
        return b.diff("BOLLINGER", u"CLOSE_PRICE"_s, u"MIDDLE_BAND"_s, 1);
    case Block::BbCloseInBand:
        return gate(
            LogicNodeType::And, [&] { return b.cond("BOLLINGER", "CLOSE_PRICE", "GTE", "LOWER_BAND"); },
            [&] { return b.cond("BOLLINGER", "CLOSE_PRICE", "LTE", "UPPER_BAND"); });
    case Block::Ma01:
        return b.maConverge(0, 1, 1);
    case Block::Ma03:
        return b.maConverge(0, 3, 2);
    case Block::Ma12:
        return b.maConverge(1, 2, 1);
    case Block::Ma02Wide:
        return b.maConverge(0, 2, 5);
    case Block::InCloud:
        return b.inCloud();
    case Block::SpanThin:
        return b.diff("ICHIMOKU", u"LEADING_SPAN1"_s, u"LEADING_SPAN2"_s, 1);
    case Block::Dc9:
        return b.channelNarrow(9, 2);
    case Block::Dc20:
        return b.channelNarrow(20, 3);
    case Block::Rsi4060:
        return bandOf("RSI", "RSI_VALUE", 40, 60);
    case Block::Rsi4555:
        return bandOf("RSI", "RSI_VALUE", 45, 55);
    case Block::Stoch4060:
        return bandOf("STOCHASTIC", "STOCH_K", 40, 60);
    case Block::Stoch3070:
        return bandOf("STOCHASTIC", "STOCH_K", 30, 70);
    case Block::Cci:
        return bandOf("CCI", "CCI_VALUE", -50, 50);
    case Block::CciNearZero:
        return b.diff("CCI", u"CCI_VALUE"_s, u"HL_MID"_s, 50);
    case Block::Wr:
        return bandOf("WILLIAMS_R", "WILLIAMS_R_VALUE", -60, -40);
    case Block::MacdFlat:
        return b.diff("MACD", u"HISTOGRAM"_s, u"ZERO_LINE"_s, 0.5);
    case Block::TrixFlat:
        return b.diff("TRIX", u"TRIX_VALUE"_s, u"ZERO_LINE"_s, 0.1);
    case Block::DispNear100:
        return b.diff("DISPARITY", u"DISPARITY20"_s, u"HL_MID"_s, 3);
    case Block::Stoch20:
        return b.stochTouch(20);
    case Block::Stoch30:
        return b.stochTouch(30);
    case Block::Stoch40:
        return b.stochTouch(40);
    case Block::ComboStochAdx:
        return gate(
            LogicNodeType::And, [&] { return b.stochTouch(30); }, [&] { return b.adxWeak(); });
    case Block::DmiNoDirection:
        return b.diff("DMI", u"PDI"_s, u"MDI"_s, 5);
    case Block::DmiBothWeak:
        return gate(
            LogicNodeType::And, [&] { return b.cond("DMI", "PDI", "LT", "HL_UNDER"); },
            [&] { return b.cond("DMI", "MDI", "LT", "HL_UNDER"); });
    case Block::VolBelowMa:
        return b.cond("VOLUME", "VOLUME_VALUE", "LT", "VOLUME_MA");
    case Block::VrNear100:
        return b.diff("VR", u"VR_VALUE"_s, u"HL_MID"_s, 30);
    case Block::ComboAdxCloud:
        return gate(
            LogicNodeType::And, [&] { return b.adxWeak(); }, [&] { return b.inCloud(); });
    case Block::ComboAdxRsi:
        return gate(
            LogicNodeType::And, [&] { return b.adxWeak(); },
            [&] { return bandOf("RSI", "RSI_VALUE", 40, 60); });
    case Block::ComboAdxBb:
        return gate(
            LogicNodeType::And, [&] { return b.adxWeak(); }, [&] { return b.bbSqueeze(); });
    case Block::ComboAdxMa:
        return gate(
            LogicNodeType::And, [&] { return b.adxWeak(); }, [&] { return b.maConverge(0, 1, 1); });
    case Block::ComboCloudRsi:
        return gate(
            LogicNodeType::And, [&] { return b.inCloud(); },
            [&] { return bandOf("RSI", "RSI_VALUE", 40, 60); });
    case Block::ComboTriple:
        return gate(
            LogicNodeType::And, [&] { return b.adxWeak(); }, [&] { return b.inCloud(); },
            [&] { return bandOf("RSI", "RSI_VALUE", 40, 60); });
    case Block::ComboLoose:
        return gate(
            LogicNodeType::Or, [&] { return b.adxVeryWeak(); }, [&] { return b.inCloud(); });
    case Block::ComboAdxDc:
        return gate(
            LogicNodeType::And, [&] { return b.adxWeak(); }, [&] { return b.channelNarrow(20, 3); });
    case Block::ComboFull:
        return gate(
            LogicNodeType::And, [&] { return b.adxWeak(); }, [&] { return b.bbSqueeze(); },
            [&] { return b.maConverge(0, 1, 1); }, [&] { return bandOf("RSI", "RSI_VALUE", 45, 55); });
    }
    return b.adxWeak();
}

} // namespace

const QList<SidewaysFilterInfo>& SIDEWAYS_FILTERS() {
    static const QList<SidewaysFilterInfo> filters = [] {
        QList<SidewaysFilterInfo> out;
        for (const Row& r : kRows)
            out.push_back({QString::fromLatin1(r.id), QString::fromUtf8(r.label), r.exclude});
        return out;
    }();
    return filters;
}

const SidewaysFilterInfo* findSidewaysFilter(const QString& id) {
    for (const auto& f : SIDEWAYS_FILTERS())
        if (f.id == id) return &f;
    return nullptr;
}

std::optional<LogicNode> buildSidewaysFilterTree(const QString& id, const StrategyEditorDef& def,
                                                 const NodeIdSource& ids) {
    for (const Row& r : kRows) {
        if (id != QLatin1StringView(r.id)) continue;
        Blocks b(def, ids);
        if (!r.exclude) return build(r.block, b);
        QString notId = b.reserve();
        return b.gateWithId(LogicNodeType::Not, std::move(notId), {build(r.block, b)});
    }
    return std::nullopt;
}

} // namespace kx::strategy
