#include "core/strategy/conditions/ConditionSentences.h"

#include "core/strategy/conditions/ConditionVocabulary.h"
#include "core/strategy/conditions/StrategyEditorDef.h"

namespace kx::strategy {

namespace {

struct Sentence {
    const char* type;
    const char* text; // {L}, {R}, {n}, {v}
};

const Sentence kSentences[] = {
    {"GT", "{L}이(가) {R}보다 큰 경우"},
    {"LT", "{L}이(가) {R}보다 작은 경우"},
    {"GTE", "{L}이(가) {R} 이상인 경우"},
    {"LTE", "{L}이(가) {R} 이하인 경우"},
    {"EQ", "{L}과(와) {R}이(가) 같은 경우"},
    {"NEQ", "{L}과(와) {R}이(가) 다른 경우"},
    {"CROSS_UP", "{L}이(가) {R}을(를) 상향 돌파하는 경우"},
    {"CROSS_DOWN", "{L}이(가) {R}을(를) 하향 돌파하는 경우"},
    {"SLOPE_UP", "{L}이(가) 최근 {n}봉 동안 상승 추세인 경우"},
    {"SLOPE_DOWN", "{L}이(가) 최근 {n}봉 동안 하락 추세인 경우"},
    {"DIFF_GT", "{L}과(와) {R}의 차이가 {v}보다 큰 경우"},
    {"DIFF_LT", "{L}과(와) {R}의 차이가 {v}보다 작은 경우"},
    {"HOLD_N_DAYS", "조건이 {n}봉 연속 유지되는 경우"},
    {"LOWEST_LTE", "최근 {n}봉 동안 {L}의 최저값이 {R} 이하인 경우"},
    {"LOWEST_GTE", "최근 {n}봉 동안 {L}의 최저값이 {R} 이상인 경우"},
    {"ABOVE_CLOUD", "가격이 일목균형표 구름대 위에 있는 경우"},
    {"BELOW_CLOUD", "가격이 일목균형표 구름대 아래에 있는 경우"},
    {"IN_CLOUD", "가격이 일목균형표 구름 안에 있는 경우"},
    {"CLOUD_BREAK_UP", "가격이 구름대를 상향 돌파하는 경우"},
    {"CLOUD_BREAK_DOWN", "가격이 구름대를 하향 돌파하는 경우"},
    {"SPAN1_GT_SPAN2", "선행스팬1이 선행스팬2보다 위에 있는 경우"},
    {"SPAN1_LT_SPAN2", "선행스팬1이 선행스팬2보다 아래에 있는 경우"},
    {"SPAN1_CROSS_UP_SPAN2", "선행스팬1이 선행스팬2를 상향 돌파하는 경우"},
    {"SPAN1_CROSS_DOWN_SPAN2", "선행스팬1이 선행스팬2를 하향 돌파하는 경우"},
    {"LAGGING_GT_PRICE", "후행스팬이 종가보다 위에 있는 경우"},
    {"LAGGING_LT_PRICE", "후행스팬이 종가보다 아래에 있는 경우"},
};

} // namespace

QString conditionSentence(const ConditionDSL& c, const QString& left, const QString& right) {
    using namespace Qt::StringLiterals;
    const QString& type = c.conditionType;
    for (const auto& s : kSentences) {
        if (type != QLatin1StringView(s.type)) continue;
        int n = 0;
        if (type.startsWith("SLOPE_"_L1))
            n = normalizeSlopePeriod(c.slopePeriod ? std::optional<double>(*c.slopePeriod) : std::nullopt);
        else if (type == "HOLD_N_DAYS"_L1)
            n = normalizeHoldDays(c.holdDays ? std::optional<double>(*c.holdDays) : std::nullopt);
        else if (isLookbackConditionType(type))
            n = normalizeLookbackPeriod(c.lookbackPeriod ? std::optional<double>(*c.lookbackPeriod)
                                                         : std::nullopt);
        QString text = QString::fromUtf8(s.text);
        text.replace(u"{L}"_s, left).replace(u"{R}"_s, right);
        text.replace(u"{n}"_s, QString::number(n));
        text.replace(u"{v}"_s, formatConditionNumber(c.compareValue.value_or(0)));
        return text;
    }
    return {};
}

} // namespace kx::strategy
