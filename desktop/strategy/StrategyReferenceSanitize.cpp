#include "desktop/strategy/StrategyReferenceSanitize.h"

#include <cmath>

namespace kx {

using namespace Qt::StringLiterals;

namespace {

// A stored id as a number, when it is one (ids may have been stored as text by older code).
std::optional<double> idNumber(const QJsonValue& v) {
    if (v.isDouble()) return v.toDouble();
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        if (ok && std::isfinite(d)) return d;
    }
    return std::nullopt;
}

bool isValid(double id, const QSet<qint64>& validIds) {
    return validIds.contains(qint64(std::trunc(id)));
}

} // namespace

QSet<qint64> validStrategyIds(const QList<strategy::StrategyDto>& list) {
    QSet<qint64> out;
    for (const auto& s : list)
        if (s.id && *s.id > 0) out.insert(*s.id);
    return out;
}

VirtualTargetsCleanup sanitizeVirtualTargetsV1(const QJsonArray& targets, const QSet<qint64>& validIds) {
    VirtualTargetsCleanup out;
    for (const auto& v : targets) {
        QJsonObject t = v.toObject();
        const auto id = idNumber(t.value("strategyId"_L1));
        if (v.isObject() && id && *id >= 1 && !isValid(*id, validIds)) {
            out.invalidIds.append(*id);
            t.insert("strategyId"_L1, QJsonValue::Null);
            out.targets.append(t);
            out.changed = true;
        } else {
            out.targets.append(v);
        }
    }
    return out;
}

std::optional<QJsonObject> sanitizeVirtualPreferences(const QJsonObject& virtualSection,
                                                      const QSet<qint64>& validIds) {
    QJsonObject patch;
    const QJsonObject session = virtualSection.value("session"_L1).toObject();
    const QJsonValue global = session.value("globalStrategyId"_L1);
    if (!global.isNull() && !global.isUndefined()) {
        const auto id = idNumber(global);
        if (!id || !isValid(*id, validIds)) {
            QJsonObject s = session;
            s.insert("globalStrategyId"_L1, QJsonValue::Null);
            s.insert("executionType"_L1, session.value("executionType"_L1).toString() == "REALTIME_TICK"_L1
                                             ? u"REALTIME_TICK"_s
                                             : u"CANDLE_CLOSE"_s);
            s.insert("positionMode"_L1, session.value("positionMode"_L1).toString() == "SIGNAL_ONLY"_L1
                                            ? u"SIGNAL_ONLY"_s
                                            : u"LONG_ONLY"_s);
            s.insert("running"_L1, session.value("running"_L1).toBool(false));
            patch.insert("session"_L1, s);
        }
    }
    QJsonArray targets;
    bool targetsChanged = false;
    for (const auto& v : virtualSection.value("targets"_L1).toArray()) {
        QJsonObject t = v.toObject();
        const QJsonValue sid = t.value("strategyId"_L1);
        if (v.isObject() && !sid.isNull() && !sid.isUndefined()) {
            const auto id = idNumber(sid);
            if (!id || !isValid(*id, validIds)) {
                t.insert("strategyId"_L1, QJsonValue::Null);
                targetsChanged = true;
                targets.append(t);
                continue;
            }
        }
        targets.append(v);
    }
    if (targetsChanged) patch.insert("targets"_L1, targets);
    if (patch.isEmpty()) return std::nullopt;
    return patch;
}

std::optional<QJsonObject> sanitizeLiveStrategySettings(const QJsonObject& settings,
                                                        const QSet<qint64>& validIds) {
    const auto id = idNumber(settings.value("liveStrategyId"_L1));
    if (!id || *id < 1 || isValid(*id, validIds)) return std::nullopt;
    return QJsonObject{{u"liveStrategyId"_s, QJsonValue::Null}, {u"liveStrategyCheck"_s, false}};
}

} // namespace kx
