/*
 * Derives panes from the `mergedWith` links of a flat indicator list and edits that list by value.
 * A pane is not stored anywhere: getPaneHostId follows the links to a host, and grouping, merging,
 * moving and sorting build on its answer. Ids are expected to be unique, because lookups stop at
 * the first match. After an edit, classifyIndicatorChartChange compares the old and new lists
 * through text keys and names the kind of update needed.
 */
#include "desktop/indicators/PaneOperations.h"

#include "core/indicators/IndicatorRegistry.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <algorithm>

namespace kx::indicators {

namespace {

// The pointer leads into `list`, so it is valid only while that list lives and is not modified.
const IndicatorConfig* findById(const IndicatorList& list, const QString& id) {
    for (const auto& c : list)
        if (c.id == id) return &c;
    return nullptr;
}

qsizetype indexOf(const IndicatorList& list, const QString& id) {
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i].id == id) return i;
    return -1;
}

IndicatorList byId(IndicatorList list) {
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return list;
}

} // namespace

QString getPaneHostId(const IndicatorList& list, const QString& id) {
    // Ids already walked through, which is what ends the walk when links form a loop.
    QSet<QString> seen;
    QString current = id;
    while (true) {
        const IndicatorConfig* c = findById(list, current);
        // An id that is not in the list is answered with itself, so callers that need a real
        // instance check for it first.
        if (!c || !c->mergedWith || c->mergedWith->isEmpty()) return current;
        if (!findById(list, *c->mergedWith)) return current;
        // Inserted before the test so that an instance merged into itself is caught too. With A
        // linked to B and B to A, asking for A gives A and asking for B gives B, so each counts as
        // its own host.
        seen.insert(current);
        if (seen.contains(*c->mergedWith)) return id;
        current = *c->mergedWith;
    }
}

// An unknown id gives an empty list, because the host of a listed instance is itself in the list.
QStringList getMergedGroupIds(const IndicatorList& list, const QString& id) {
    const QString host = getPaneHostId(list, id);
    QStringList out;
    for (const auto& c : list)
        if (getPaneHostId(list, c.id) == host) out.append(c.id);
    return out;
}

IndicatorList mergeIndicators(const IndicatorList& list, const QString& fromId, const QString& intoId) {
    const qsizetype from = indexOf(list, fromId);
    if (from < 0 || !findById(list, intoId)) return list;
    const QString host = getPaneHostId(list, intoId);
    // Also covers merging a host into one of its own members: the host found is then `fromId`, and
    // writing it would link the instance to itself.
    if (fromId == host || getPaneHostId(list, fromId) == host) return list;
    IndicatorList out = list;
    // The host is stored rather than `intoId`, which keeps chains short: if B is merged into A,
    // merging C into B links C to A. Instances already linked to C follow it, since their walk now
    // goes on to A.
    out[from].mergedWith = host;
    return out;
}

IndicatorList splitIndicatorPane(const IndicatorList& list, const QString& id) {
    const QStringList group = getMergedGroupIds(list, id);
    IndicatorList out = list;
    for (auto& c : out)
        if (group.contains(c.id)) c.mergedWith.reset();
    return out;
}

IndicatorList reorderIndicatorGroup(const IndicatorList& list, const QString& fromId,
                                    const QString& beforeId) {
    if (!findById(list, fromId)) return list;
    const QStringList group = getMergedGroupIds(list, fromId);
    QString targetHost;
    if (!beforeId.isEmpty()) {
        if (!findById(list, beforeId)) return list;
        targetHost = getPaneHostId(list, beforeId);
        // A target in the same pane would be missing from `rest` below and have no position there.
        if (group.contains(targetHost)) return list;
    }
    IndicatorList moved;
    IndicatorList rest;
    // Both halves keep their list order. For A, B merged into A, C, D, moving C before B looks up
    // host A and gives C, A, B, D, so a pane is not cut in two.
    for (const auto& c : list)
        (group.contains(c.id) ? moved : rest).append(c);
    const qsizetype at = targetHost.isEmpty() ? rest.size() : indexOf(rest, targetHost);
    IndicatorList out = rest.mid(0, at);
    out += moved;
    out += rest.mid(at);
    return out;
}

IndicatorList sortIndicatorsForPaneLoad(const IndicatorList& list) {
    // Hosts are worked out once, as the nested loops below would otherwise repeat the walk for
    // each pair.
    QHash<QString, QString> hostOf;
    for (const auto& c : list)
        hostOf.insert(c.id, getPaneHostId(list, c.id));
    IndicatorList out;
    out.reserve(list.size());
    for (const auto& host : list) {
        // Members are skipped here and added after their host, wherever they stood: B merged into
        // A, C, A becomes C, A, B. Members of a loop are their own hosts, so they are not lost.
        if (hostOf.value(host.id) != host.id) continue;
        out.append(host);
        for (const auto& member : list)
            if (member.id != host.id && hostOf.value(member.id) == host.id) out.append(member);
    }
    return out;
}

IndicatorConfig cloneIndicatorConfig(const IndicatorConfig& config, const QString& newId) {
    // Every member is a value (implicitly shared containers detach on write), so a copy is deep.
    IndicatorConfig copy = config;
    copy.id = newId;
    return copy;
}

IndicatorList duplicateIndicatorInList(const IndicatorList& list, const QString& id, const QString& newId) {
    const qsizetype at = indexOf(list, id);
    if (at < 0) return list;
    const IndicatorDef* def = getIndicatorDef(list[at].type);
    // A type unknown to the registry passes this test and is copied.
    if (def && (def->overlay || def->returnsMarkers)) return list;
    IndicatorConfig copy = cloneIndicatorConfig(list[at], newId);
    copy.mergedWith.reset();
    IndicatorList out = list;
    out.insert(at + 1, copy);
    return out;
}

// Only direct links count. If B is merged into A and D into B, removing A drops A and B; D stays
// and becomes its own host, since its target is gone.
IndicatorList removeIndicatorFromList(const IndicatorList& list, const QString& id) {
    IndicatorList out;
    for (const auto& c : list)
        if (c.id != id && c.mergedWith.value_or(QString()) != id) out.append(c);
    return out;
}

IndicatorList removeIndicatorTypeFromList(const IndicatorList& list, const QString& type) {
    // Ids are gathered in a first pass because a merged instance may stand before its host in the
    // list.
    QSet<QString> ids;
    for (const auto& c : list)
        if (c.type == type) ids.insert(c.id);
    IndicatorList out;
    for (const auto& c : list)
        if (!ids.contains(c.id) && !(c.mergedWith && ids.contains(*c.mergedWith))) out.append(c);
    return out;
}

bool isIndicatorPaneFocused(const IndicatorList& list, const IndicatorConfig& item,
                            const QString& focusedId) {
    const IndicatorConfig* focused = findById(list, focusedId);
    if (!focused) return item.id == focusedId;
    if (item.id == focused->id) return true;
    // The direct links are tested before the hosts because the hosts can differ where a link
    // exists: two instances merged into each other are each their own host, yet share the view.
    if (item.mergedWith && *item.mergedWith == focused->id) return true;
    if (focused->mergedWith && *focused->mergedWith == item.id) return true;
    if (item.mergedWith && focused->mergedWith && *item.mergedWith == *focused->mergedWith) return true;
    return getPaneHostId(list, item.id) == getPaneHostId(list, focused->id);
}

QString resolveFocusedPaneLayoutId(const IndicatorList& list, const QString& focusedId) {
    const IndicatorConfig* focused = findById(list, focusedId);
    // Takes one step only: with C merged into B and B into A, the answer for C is B.
    if (focused && focused->mergedWith && !focused->mergedWith->isEmpty()) return *focused->mergedWith;
    return getPaneHostId(list, focusedId);
}

// JSON quoting keeps ids apart whatever characters they hold, and null marks an instance without a
// link.
QString layoutKey(const IndicatorList& list) {
    QJsonArray out;
    for (const auto& c : list)
        out.append(QJsonArray{c.id, c.mergedWith ? QJsonValue(*c.mergedWith) : QJsonValue()});
    return QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact));
}

QString singleIndParamKey(const IndicatorConfig& config) {
    QStringList plotIds;
    if (config.plots)
        for (const auto& p : *config.plots)
            plotIds.append(p.id);
    // Sorted so that a new plot order alone is no change. Only plot ids enter the key, so edits to
    // other plot properties leave it equal.
    plotIds.sort();
    const QJsonArray key{config.params, QJsonArray::fromStringList(plotIds),
                         config.mergedWith ? QJsonValue(*config.mergedWith) : QJsonValue()};
    return QString::fromUtf8(QJsonDocument(key).toJson(QJsonDocument::Compact));
}

IndicatorChartChange classifyIndicatorChartChange(const IndicatorList& previous,
                                                  const IndicatorList& current) {
    IndicatorChartChange out;
    // Points into `previous`, which is not touched while the map is in use.
    QHash<QString, const IndicatorConfig*> before;
    QStringList beforeIds;
    for (const auto& c : previous) {
        before.insert(c.id, &c);
        beforeIds.append(c.id);
    }
    QSet<QString> nowIds;
    QStringList currentIds;
    for (const auto& c : current) {
        nowIds.insert(c.id);
        currentIds.append(c.id);
        const IndicatorConfig* old = before.value(c.id);
        if (!old)
            out.added.append(c.id);
        else if (singleIndParamKey(*old) != singleIndParamKey(c))
            out.changed.append(c.id);
    }
    for (const auto& id : beforeIds)
        if (!nowIds.contains(id)) out.removed.append(id);

    // Pane membership compared without the order: a pure reorder keeps every pane as it was.
    const bool layoutDiffers = layoutKey(byId(previous)) != layoutKey(byId(current));
    const bool anyRemoved = !out.removed.isEmpty();
    const bool anyAdded = !out.added.isEmpty();
    const bool anyChanged = !out.changed.isEmpty();
    if (!anyRemoved && !anyAdded && !anyChanged) {
        if (layoutDiffers)
            out.kind = QStringLiteral("layout-changed");
        else if (beforeIds != currentIds)
            out.kind = QStringLiteral("reorder-only");
        else
            out.kind = QStringLiteral("none");
    } else if (!anyRemoved && !anyAdded && layoutDiffers) {
        out.kind = QStringLiteral("layout-changed");
    } else if (anyRemoved && !anyAdded && !anyChanged) {
        out.kind = QStringLiteral("remove-only");
    } else if (anyAdded && !anyRemoved && !anyChanged) {
        out.kind = QStringLiteral("add-only");
    } else if (anyChanged && !anyRemoved && !anyAdded) {
        out.kind = QStringLiteral("params-changed");
    } else {
        out.kind = QStringLiteral("full");
    }
    return out;
}

// Hidden instances count as gone. A visible instance that is not drawn yet does not make the chart
// stale.
bool chartHasStaleIndicators(const QStringList& drawnIds, const IndicatorList& list) {
    QSet<QString> visible;
    for (const auto& c : list)
        if (!c.isHidden()) visible.insert(c.id);
    for (const auto& id : drawnIds)
        if (!visible.contains(id)) return true;
    return false;
}

} // namespace kx::indicators
