#include "server/services/settings/AppSettingsRules.h"

#include "server/http/ApiMessages.h"

#include <QJsonArray>
#include <QSet>
#include <cmath>

namespace kx::server::settings {

using namespace Qt::StringLiterals;

namespace {

struct NumberRule {
    const char* field;
    double min;
    double max;
    bool integer; // rounded down before the range applies
};

// Bounds of the settings screen's inputs; the service computes with these values, so a
// hand-made request cannot give it a negative fee or a 10,000 % budget.
constexpr NumberRule kNumbers[] = {
    {"virtualTargetMaxCount", 1, 100, true},
    {"paperInitialCapital", 100000, 1e13, false},
    {"paperFeeRatePct", 0, 1, false},
    {"paperSlippagePct", 0, 5, false},
    {"paperMinOrderKrw", 1000, 1e10, false},
    {"paperAutoTradeBudgetPct", 1, 100, false},
    {"paperOrderAutoCancelPct", 0.1, 50, false},
    {"liveAutoTradeBudgetPct", 1, 100, false},
};

struct EnumRule {
    const char* field;
    std::initializer_list<const char*> values;
};

const EnumRule kEnums[] = {
    {"liveExecutionType", {"CANDLE_CLOSE", "REALTIME_TICK"}},
    {"livePositionMode", {"LONG_ONLY", "SIGNAL_ONLY"}},
    {"paperOrderFillMode", {"LIMIT_ONLY", "NEXT_TICK", "AUTO_CANCEL"}},
    {"tradingMode", {"PAPER", "LIVE", "BOTH"}},
};

constexpr const char* kBooleans[] = {"liveStrategyCheck", "paperTradingEnabled", "paperAutoTradeEnabled",
                                     "liveAutoTradeEnabled", "fcmPushEnabled"};

constexpr const char* kObjects[] = {"uiPreferences",      "syncOptions",        "mainChartStyle",
                                    "chartLegendOptions", "chartPaneSeparator", "trendSearchSettings"};

Error badField(const QString& field) {
    return Error{400, msg::invalidBody() + u" ("_s + field + u')'};
}

// The masked form a screen shows for a stored key ("****…", or the older "····…").
bool looksMasked(const QString& text) {
    return text.startsWith(u"****"_s) || text.startsWith(QString(4, QChar(0x00B7)));
}

Result<KeyChange> readKey(const QJsonObject& patch, const QString& field) {
    const QJsonValue v = patch.value(field);
    if (v.isUndefined()) return KeyChange{};
    if (v.isNull()) return KeyChange{KeyChange::Kind::Clear, {}};
    if (!v.isString()) return badField(field);
    const QString text = v.toString().trimmed();
    // Empty and masked values are what a form sends when the user typed nothing new.
    if (text.isEmpty() || looksMasked(text)) return KeyChange{};
    if (text.size() > kMaxKeyLength) return badField(field);
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control || c.isSpace()) return badField(field);
    return KeyChange{KeyChange::Kind::Set, text.toUtf8()};
}

} // namespace

Result<CheckedPatch> checkPatch(const QJsonObject& patch) {
    CheckedPatch out;
    out.fields = patch;
    for (const char* f : {kAccessKeyField, kSecretKeyField, kHasKeysField, kMaskedField})
        out.fields.remove(QLatin1StringView(f));

    auto access = readKey(patch, QLatin1StringView(kAccessKeyField));
    if (!access) return access.error();
    auto secret = readKey(patch, QLatin1StringView(kSecretKeyField));
    if (!secret) return secret.error();
    out.accessKey = *access;
    out.secretKey = *secret;

    for (const NumberRule& rule : kNumbers) {
        const QString field = QLatin1StringView(rule.field);
        const QJsonValue v = out.fields.value(field);
        if (v.isUndefined() || v.isNull()) continue;
        if (!v.isDouble() || !std::isfinite(v.toDouble())) return badField(field);
        double x = v.toDouble();
        if (rule.integer) x = std::floor(x);
        x = std::clamp(x, rule.min, rule.max);
        out.fields.insert(field, rule.integer ? QJsonValue(qint64(x)) : QJsonValue(x));
    }
    for (const EnumRule& rule : kEnums) {
        const QString field = QLatin1StringView(rule.field);
        const QJsonValue v = out.fields.value(field);
        if (v.isUndefined() || v.isNull()) continue;
        const QString text = v.toString();
        const bool known =
            v.isString() && std::any_of(rule.values.begin(), rule.values.end(),
                                        [&](const char* e) { return text == QLatin1StringView(e); });
        if (!known) return badField(field);
    }
    for (const char* f : kBooleans) {
        const QJsonValue v = out.fields.value(QLatin1StringView(f));
        if (!v.isUndefined() && !v.isNull() && !v.isBool()) return badField(QLatin1StringView(f));
    }
    for (const char* f : kObjects) {
        const QJsonValue v = out.fields.value(QLatin1StringView(f));
        if (!v.isUndefined() && !v.isNull() && !v.isObject()) return badField(QLatin1StringView(f));
    }
    const QJsonValue strategy = out.fields.value(u"liveStrategyId"_s);
    if (!strategy.isUndefined() && !strategy.isNull()) {
        const double id = strategy.toDouble(-1);
        if (!strategy.isDouble() || id < 1 || id != std::floor(id) || id > 9007199254740991.0)
            return badField(u"liveStrategyId"_s);
    }
    return out;
}

QJsonObject mergeRecord(QJsonObject stored, const QJsonObject& fields) {
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
        stored.insert(it.key(), it.value());
    return stored;
}

QString maskAccessKey(const QByteArray& key) {
    const QString text = QString::fromUtf8(key);
    if (text.size() < 8) return u"****"_s;
    return u"****"_s + text.right(4);
}

} // namespace kx::server::settings
