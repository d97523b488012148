/*
 * Condenses bars, parameters and looks into text keys, and picks one chart action for a changed
 * indicator list. planIndicatorChange takes the added, removed and parameter-changed ids from
 * classifyIndicatorChartChange and finds style changes itself by comparing style keys per id. It
 * then maps the kind of change to an action. Style edits choose the action only when the kind is
 * "none"; beside any other change their ids still travel in styleChanged. Combinations that no
 * branch covers end in a full reload.
 */
#include "desktop/chart/view/ChartChangeKeys.h"

#include "desktop/indicators/PaneOperations.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace kx {

using namespace indicators;
using namespace Qt::StringLiterals;

namespace {

QString compact(const QJsonValue& v) {
    // A JSON document has an array or an object at its root, so each needs its own constructor.
    // Any other value passes through toObject() and comes out as "{}".
    if (v.isArray()) return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
}

// Unset becomes JSON null, which keeps it distinct from an explicit false in the key.
QJsonValue optBool(const std::optional<bool>& b) {
    return b ? QJsonValue(*b) : QJsonValue();
}

QJsonValue optText(const std::optional<QString>& s) {
    return s ? QJsonValue(*s) : QJsonValue();
}

QJsonValue visibilityMap(const std::optional<QMap<QString, bool>>& m) {
    // An unset map gives null and an empty one gives {}, so the two produce different keys.
    if (!m) return {};
    QJsonObject o;
    for (auto it = m->begin(); it != m->end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

} // namespace

// Identifies a bar set by its count, its end times and whether any bar has volume: 120 bars from
// 1000 to 8140 with volume give "market|120|1000|8140|1". A new close in the last bar leaves the
// key unchanged, and so does volume growing from 5 to 9, but the first volume above 0 changes it.
QString chartBarsKey(const QString& market, const BarList& bars) {
    bool anyVolume = false;
    for (const auto& b : bars)
        if (b.volume > 0) {
            anyVolume = true;
            break;
        }
    // Must come before front() and back(), which are undefined on an empty list.
    if (bars.empty()) return market + u"|0"_s;
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(market)
        .arg(bars.size())
        .arg(qint64(bars.front().time))
        .arg(qint64(bars.back().time))
        .arg(anyVolume ? 1 : 0);
}

QString indicatorParamKey(const IndicatorConfig& c) {
    // The id in front keeps two instances with equal parameters apart.
    return c.id + u'|' + singleIndParamKey(c);
}

// Writes the look fields at fixed positions in one array. An edit to a field that is not written
// here leaves the key equal, so planIndicatorChange would not list it as a style change; a new
// look setting has to be added to this array.
QString indicatorStyleKey(const IndicatorConfig& c) {
    QJsonArray plots;
    if (c.plots)
        for (const auto& p : *c.plots)
            plots.append(QJsonArray{p.id, p.color, p.lineWidth ? QJsonValue(*p.lineWidth) : QJsonValue(),
                                    optText(p.lineStyle), p.histogramUpColor, p.histogramDownColor});
    QJsonArray hlines;
    if (c.hlines)
        for (const auto& h : *c.hlines)
            hlines.append(QJsonArray{h.price, h.color, optBool(h.visible), optText(h.lineStyle),
                                     h.lineWidth ? QJsonValue(*h.lineWidth) : QJsonValue()});
    // Absent hlines become null and an empty list becomes [], while plots gives [] in both cases.
    const QJsonArray key{c.id,
                         c.isHidden(),
                         optBool(c.lastValueVisible),
                         plots,
                         visibilityMap(c.plotVisibility),
                         c.hlines ? QJsonValue(hlines) : QJsonValue(),
                         c.cloudColors ? QJsonValue(c.cloudColors->toJson()) : QJsonValue(),
                         c.hlinesBackground ? QJsonValue(c.hlinesBackground->toJson()) : QJsonValue(),
                         c.bandBackground ? QJsonValue(c.bandBackground->toJson()) : QJsonValue()};
    return compact(key);
}

QString indicatorChangeActionName(IndicatorChangeAction a) {
    switch (a) {
    case IndicatorChangeAction::None:
        return u"none"_s;
    case IndicatorChangeAction::StyleInPlace:
        return u"style"_s;
    case IndicatorChangeAction::Remove:
        return u"remove"_s;
    case IndicatorChangeAction::RemoveThenAdd:
        return u"remove-add"_s;
    case IndicatorChangeAction::Add:
        return u"add"_s;
    case IndicatorChangeAction::ParamsInPlace:
        return u"params"_s;
    case IndicatorChangeAction::CoverReload:
        return u"cover-reload"_s;
    }
    // Reached only for a value outside the enumerators. Without a default label, compilers can
    // warn when a new action has no case.
    return {};
}

IndicatorChangePlan planIndicatorChange(const QList<IndicatorConfig>& previous,
                                        const QList<IndicatorConfig>& current) {
    IndicatorChangePlan plan;
    const IndicatorChartChange change = classifyIndicatorChartChange(previous, current);
    plan.removed = change.removed;
    plan.added = change.added;
    plan.paramsChanged = change.changed;
    // Keyed by id, so an indicator that moved is compared with its own earlier look. A newly added
    // id is not found and does not count as a style change.
    QHash<QString, QString> styleBefore;
    for (const auto& c : previous)
        styleBefore.insert(c.id, indicatorStyleKey(c));
    for (const auto& c : current) {
        const auto it = styleBefore.constFind(c.id);
        if (it != styleBefore.constEnd() && *it != indicatorStyleKey(c)) plan.styleChanged.append(c.id);
    }

    const QString& kind = change.kind;
    if (kind == "none"_L1) {
        plan.action =
            plan.styleChanged.isEmpty() ? IndicatorChangeAction::None : IndicatorChangeAction::StyleInPlace;
    } else if (kind == "reorder-only"_L1 || kind == "layout-changed"_L1) {
        plan.action = IndicatorChangeAction::CoverReload;
    } else if (kind == "remove-only"_L1) {
        plan.action = IndicatorChangeAction::Remove;
    } else if (kind == "add-only"_L1) {
        // One instance put in before the end (a copy under its source) must take its pane
        // in list order, which only a reload of every indicator gives.
        bool insertedBeforeEnd = false;
        // The loop stops one short of the end. With C added, [A, C, B] matches at index 1 and
        // reloads, while [A, B, C] does not match and is a plain add. Several additions at once
        // skip this test and are added without a reload.
        if (plan.added.size() == 1)
            for (qsizetype i = 0; i + 1 < current.size(); ++i)
                if (current[i].id == plan.added.front()) insertedBeforeEnd = true;
        plan.action = insertedBeforeEnd ? IndicatorChangeAction::CoverReload : IndicatorChangeAction::Add;
    } else if (kind == "params-changed"_L1) {
        plan.action = IndicatorChangeAction::ParamsInPlace;
    } else if (!plan.removed.isEmpty() && !plan.added.isEmpty() && plan.paramsChanged.isEmpty()) {
        // Whether survivors kept their relative order decides between the in-place pair and
        // a reload.
        QStringList survivorsBefore, survivorsNow;
        // Each list drops the ids the other side lacks. [A, B, C] turned into [A, D, C] leaves A,
        // C on both sides and gives RemoveThenAdd; turned into [C, D, A] it leaves C, A against A,
        // C and reloads.
        const QSet<QString> gone(plan.removed.begin(), plan.removed.end());
        const QSet<QString> fresh(plan.added.begin(), plan.added.end());
        for (const auto& c : previous)
            if (!gone.contains(c.id)) survivorsBefore.append(c.id);
        for (const auto& c : current)
            if (!fresh.contains(c.id)) survivorsNow.append(c.id);
        plan.action = survivorsBefore == survivorsNow ? IndicatorChangeAction::RemoveThenAdd
                                                      : IndicatorChangeAction::CoverReload;
    } else {
        plan.action = IndicatorChangeAction::CoverReload;
    }
    return plan;
}

} // namespace kx
