/*
 * Finds the indicator that heads a shared pane and uses that answer to order a load. The host walk
 * takes its links through a callback, so the load sort can run it over a plain list by wrapping an
 * id index. The collision plan is separate: it works on occupants whose host has already been
 * filled in, and it returns groups of ids without moving anything.
 */
#include "desktop/chart/plotting/PaneRules.h"

#include <QHash>
#include <QSet>
#include <map>

namespace kx::plotting {

using indicators::IndicatorConfig;

QString paneHostOf(const QString& id, const MergedWithLookup& mergedWithOf) {
    QSet<QString> seen{id};
    QString cur = id;
    for (;;) {
        const QString link = mergedWithOf(cur).value_or(QString());
        // The extra lookup on the target keeps the walk from stepping onto an absent id: with A
        // linked to B and B absent, the answer is A. A link to itself counts as no link.
        if (link.isEmpty() || link == cur || !mergedWithOf(link)) return cur;
        if (seen.contains(link)) return id; // a loop
        seen.insert(link);
        cur = link;
    }
}

QList<IndicatorConfig> sortIndicatorsForPaneLoad(const QList<IndicatorConfig>& list) {
    QHash<QString, qsizetype> index;
    for (qsizetype i = 0; i < list.size(); ++i)
        index.insert(list[i].id, i);
    const MergedWithLookup lookup = [&](const QString& id) -> std::optional<QString> {
        const auto it = index.constFind(id);
        if (it == index.constEnd()) return std::nullopt;
        return list[*it].mergedWith.value_or(QString());
    };
    QList<IndicatorConfig> out;
    out.reserve(list.size());
    std::vector<char> done(std::size_t(list.size()), 0);
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (done[std::size_t(i)]) continue;
        // With [A, B] and A linked to B, the first pass emits B then A, and the second is skipped
        // because B is marked. The marks go by position, so entries that share an id still come
        // out once each.
        const QString host = paneHostOf(list[i].id, lookup);
        const auto h = index.constFind(host);
        if (h != index.constEnd() && !done[std::size_t(*h)]) {
            done[std::size_t(*h)] = 1;
            out.push_back(list[*h]);
        }
        if (!done[std::size_t(i)]) {
            done[std::size_t(i)] = 1;
            out.push_back(list[i]);
        }
    }
    return out;
}

std::vector<std::vector<QString>> splitCollisions(const std::vector<PaneOccupant>& occupants) {
    std::map<int, std::vector<QString>> hostsByPane; // hosts in order of first appearance
    for (const auto& o : occupants) {
        auto& hosts = hostsByPane[o.pane];
        if (std::find(hosts.begin(), hosts.end(), o.host) == hosts.end()) hosts.push_back(o.host);
    }
    std::vector<std::vector<QString>> moves;
    // Counting from 1 leaves the first host in place. Hosts X, Y and Z in one pane give two
    // groups, Y's and then Z's, and the ordered map puts lower pane numbers first.
    for (const auto& [pane, hosts] : hostsByPane)
        for (std::size_t h = 1; h < hosts.size(); ++h) {
            std::vector<QString> group;
            for (const auto& o : occupants)
                if (o.pane == pane && o.host == hosts[h]) group.push_back(o.id);
            moves.push_back(std::move(group));
        }
    return moves;
}

} // namespace kx::plotting
