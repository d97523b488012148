/*
 * Builds the type lists, labels, ids and user tabs behind the indicator settings from a fixed
 * table of Main rows and the indicator catalogue. A saved order is only a preference: it is merged
 * with the current canonical list, so stale entries drop out and new types still appear. Tab types
 * go through one catalogue filter both when read from JSON and when a tab is applied. The only
 * state kept is a few function-local static lists, built on first use from one another: rows, then
 * Main types, then the settings list.
 */
#include "desktop/indicators/IndicatorLists.h"

#include "core/indicators/IndicatorRegistry.h"
#include "desktop/indicators/PaneOperations.h"

#include <QHash>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>

namespace kx::indicators {

namespace {

// Plain pointers to string literals. The type is read back as Latin-1 and both labels as UTF-8, so
// a type added here must stay ASCII.
struct MainRow {
    const char* type;
    const char* korean;
    const char* english;
};

// Row order matters: it is the default Main order and the head of the settings list.
const QList<MainRow>& mainRows() {
    static const QList<MainRow> rows{
        {"RSI", "RSI (상대강도지수)", "Relative Strength Index"},
        {"Stochastic", "Stochastic Slow", "Stochastic Slow"},
        {"BollingerBands", "볼린저밴드", "Bollinger Bands"},
        {"IchimokuCloud", "일목균형표", "Ichimoku Cloud"},
        {"ADX", "ADX (평균방향성지수)", "Average Directional Index"},
        {"DMI", "DMI (방향성이동지수)", "Directional Movement Index"},
        {"CCI", "CCI (상품채널지수)", "Commodity Channel Index"},
        {"MACD", "MACD (이동평균수렴발산)", "Moving Average Convergence Divergence"},
        {"WilliamsPercentRange", "Williams %R", "Williams %R"},
        {"TRIX", "TRIX", "TRIX"},
        {"OBV", "OBV (잔량균형지수)", "On Balance Volume"},
        {"VolumeOscillator", "Volume Oscillator", "Volume Oscillator"},
        {"VR", "VR (거래량비율)", "Volume Ratio"},
        {"Disparity", "이격도", "Disparity"},
        {"Psychological", "심리도", "Psychological Line"},
        {"NewPsychological", "신심리도", "New Psychological Line"},
        {"InvestPsychological", "투자심리도", "Invest Psychological Line"},
        {"SMA", "단순 이동평균", "Simple Moving Average"},
    };
    return rows;
}

QString base36(quint64 v) {
    return QString::number(v, 36);
}

// bounded(36) yields 0 to 35, so the index stays on the 36 digits and does not reach the
// terminating zero.
QString randomBase36(int n) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    QString out;
    for (int i = 0; i < n; ++i)
        out += QChar::fromLatin1(digits[QRandomGenerator::global()->bounded(36)]);
    return out;
}

} // namespace

const QStringList& MAIN_INDICATOR_TYPES() {
    static const QStringList types = [] {
        QStringList t;
        for (const auto& r : mainRows())
            t.append(QString::fromLatin1(r.type));
        return t;
    }();
    return types;
}

std::optional<MainIndicatorLabel> mainIndicatorLabel(const QString& type) {
    for (const auto& r : mainRows())
        if (type == QLatin1StringView(r.type))
            return MainIndicatorLabel{QString::fromUtf8(r.korean), QString::fromUtf8(r.english)};
    return std::nullopt;
}

// Main types are taken from the table whether or not the catalogue has them; the contains() test
// keeps a catalogue type that is also a Main type from appearing twice.
const QStringList& getSettingsIndicatorTypes() {
    static const QStringList types = [] {
        QStringList t = MAIN_INDICATOR_TYPES();
        for (const auto& def : INDICATOR_REGISTRY())
            if (!t.contains(def.type)) t.append(def.type);
        return t;
    }();
    return types;
}

QString settingsListLabel(const QString& type) {
    if (auto main = mainIndicatorLabel(type)) return main->korean;
    const IndicatorDef* def = getIndicatorDef(type);
    if (!def) return type;
    if (!def->description.isEmpty()) return def->description;
    return def->koreanName.isEmpty() ? type : def->koreanName;
}

// With saved {B, X, B} and canonical {A, B, C} the first loop keeps B once and drops the unknown
// X, then the second adds A and C, giving {B, A, C}. An empty saved list yields the canonical
// order.
QStringList mergeIndicatorListOrder(const QStringList& saved, const QStringList& canonical) {
    const QSet<QString> known(canonical.begin(), canonical.end());
    QSet<QString> seen;
    QStringList out;
    for (const auto& t : saved)
        if (known.contains(t) && !seen.contains(t)) {
            seen.insert(t);
            out.append(t);
        }
    for (const auto& t : canonical)
        if (!seen.contains(t)) {
            seen.insert(t);
            out.append(t);
        }
    return out;
}

QStringList getOrderedSettingsIndicatorTypes(const QStringList& savedListOrder) {
    return mergeIndicatorListOrder(savedListOrder, getSettingsIndicatorTypes());
}

QStringList getOrderedMainIndicatorTypes(const QStringList& savedMainOrder) {
    return mergeIndicatorListOrder(savedMainOrder, MAIN_INDICATOR_TYPES());
}

QStringList reorderIndicatorListType(const QStringList& order, const QString& dragged, const QString& target,
                                     bool after) {
    // Both types must be present: the insert position comes from indexOf(target), which would be
    // -1 for a missing target.
    if (dragged == target || !order.contains(dragged) || !order.contains(target)) return order;
    QStringList out = order;
    out.removeAll(dragged);
    // The target is looked up after the removal, because taking out an earlier entry shifts it.
    // Moving A to C in {A, B, C, D} leaves {B, C, D} with C at 1: before gives {B, A, C, D}, after
    // inserts at 2 and gives {B, C, A, D}.
    qsizetype at = out.indexOf(target);
    if (after) ++at;
    out.insert(at, dragged);
    return out;
}

// Works in three steps: rank the types, give each instance the sort key of its pane host, then
// sort the keys and copy the instances out in that order.
QList<IndicatorConfig> sortIndicatorsByTypeOrder(const QList<IndicatorConfig>& list,
                                                 const QStringList& order) {
    QHash<QString, int> rank;
    for (int i = 0; i < order.size(); ++i)
        rank.insert(order[i], i);
    // One past the last rank, so types missing from the order sort behind the listed ones.
    const int unknown = int(order.size());
    auto rankOf = [&](const QString& type) { return rank.value(type, unknown); };
    // Holds pointers into `list`, as the entries below do; they stay valid because the list is not
    // modified here.
    QHash<QString, const IndicatorConfig*> byId;
    for (const auto& c : list)
        byId.insert(c.id, &c);

    // Sort key of one instance. The host fields are equal for all members of a merged pane, which
    // is what keeps the pane together.
    struct Entry {
        const IndicatorConfig* config;
        int hostRank;
        QString hostId;
        bool isHost;
        int ownRank;
    };
    QList<Entry> entries;
    entries.reserve(list.size());
    for (const auto& c : list) {
        const QString host = getPaneHostId(list, c.id);
        // A host id that matches no instance falls back to the instance itself, so its own type
        // supplies the rank.
        const IndicatorConfig* h = byId.value(host, &c);
        entries.append({&c, rankOf(h->type), host, host == c.id, rankOf(c.type)});
    }
    // The host id is compared before the member fields so that two panes whose hosts have the same
    // type do not interleave. With hosts a and b both RSI and an SMA merged into a, the result is
    // a, its SMA, then b. Only inside a pane do the host flag, the member's own rank and finally
    // its id decide.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.hostRank != b.hostRank) return a.hostRank < b.hostRank;
        if (a.hostId != b.hostId) return a.hostId < b.hostId;
        if (a.isHost != b.isHost) return a.isHost;
        if (a.ownRank != b.ownRank) return a.ownRank < b.ownRank;
        return a.config->id < b.config->id;
    });
    QList<IndicatorConfig> out;
    out.reserve(list.size());
    for (const auto& e : entries)
        out.append(*e.config);
    return out;
}

QString newMainIndicatorId(qint64 nowMs) {
    return QStringLiteral("ind_%1_").arg(nowMs) + randomBase36(6);
}

QString indicatorSettingsTemplateId(const QString& type) {
    return QStringLiteral("template:") + type;
}

QString indicatorDraftId(const QString& type) {
    return QStringLiteral("template_") + type;
}

std::optional<QString> templateTypeOf(const QString& id) {
    if (!id.startsWith(u"template:")) return std::nullopt;
    // Skips the nine characters of "template:". A bare prefix gives an empty type rather than
    // nothing, and draft ids, which use an underscore, do not match.
    return id.mid(9);
}

bool isStrategyProjectedId(const QString& id) {
    return id.startsWith(u"strat_");
}

// A value that is not an object reads as an empty one and is rejected through its empty id. The
// name is trimmed first, so one made of blanks is rejected too; a tab whose types were all
// filtered out is still accepted.
std::optional<IndicatorCustomTab> IndicatorCustomTab::fromJson(const QJsonValue& v) {
    const QJsonObject o = v.toObject();
    IndicatorCustomTab tab;
    tab.id = o.value(QStringLiteral("id")).toString();
    tab.name = o.value(QStringLiteral("name")).toString().trimmed();
    QStringList types;
    for (const auto& t : o.value(QStringLiteral("indicatorTypes")).toArray())
        types.append(t.toString());
    tab.indicatorTypes = cleanTabTypes(types);
    if (tab.id.isEmpty() || tab.name.isEmpty()) return std::nullopt;
    return tab;
}

QJsonObject IndicatorCustomTab::toJson() const {
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("indicatorTypes"), QJsonArray::fromStringList(indicatorTypes)}};
}

// The time part uses lowercase base-36 digits: 1000 ms is 27 * 36 + 28, written "rs", so the id
// starts "tab-rs-".
QString newCustomTabId(qint64 nowMs) {
    return QStringLiteral("tab-") + base36(quint64(nowMs)) + u'-' + randomBase36(5);
}

QStringList cleanTabTypes(const QStringList& types) {
    QStringList out;
    for (const auto& t : types)
        if (getIndicatorDef(t) && !out.contains(t)) out.append(t);
    return out;
}

// Invalid entries are skipped without failing the rest, and for a repeated id the first tab wins.
QList<IndicatorCustomTab> customTabsFromJson(const QJsonArray& array) {
    QList<IndicatorCustomTab> out;
    QSet<QString> ids;
    for (const auto& v : array)
        if (auto tab = IndicatorCustomTab::fromJson(v); tab && !ids.contains(tab->id)) {
            ids.insert(tab->id);
            out.append(*tab);
        }
    return out;
}

QJsonArray customTabsToJson(const QList<IndicatorCustomTab>& tabs) {
    QJsonArray out;
    for (const auto& t : tabs)
        out.append(t.toJson());
    return out;
}

QString customTabKey(const QString& tabId) {
    return QStringLiteral("custom:") + tabId;
}

QStringList resolveIndicatorTabApplyTypes(const QString& tabKey, const QList<IndicatorCustomTab>& tabs,
                                          const QStringList& savedMainOrder) {
    if (tabKey == kTabMain) return getOrderedMainIndicatorTypes(savedMainOrder);
    if (!tabKey.startsWith(u"custom:")) return {};
    // Skips the seven characters of "custom:", the prefix customTabKey() adds.
    const QString id = tabKey.mid(7);
    for (const auto& t : tabs)
        if (t.id == id) return cleanTabTypes(t.indicatorTypes);
    return {};
}

// The catalogue fields are tried before the Main labels, and a type missing from the catalogue can
// still match by its type string or Main label. Blanks around the query are ignored.
bool matchIndicatorSearch(const QString& type, const QString& query) {
    const QString q = query.trimmed();
    if (q.isEmpty()) return true;
    auto has = [&](const QString& text) { return text.contains(q, Qt::CaseInsensitive); };
    if (has(type)) return true;
    if (const IndicatorDef* def = getIndicatorDef(type))
        if (has(def->name) || has(def->koreanName) || has(def->shortName) || has(def->description))
            return true;
    if (auto main = mainIndicatorLabel(type)) return has(main->korean) || has(main->english);
    return false;
}

QStringList filterSettingsIndicatorTypes(const QStringList& types, const QString& query) {
    QStringList out;
    for (const auto& t : types)
        if (matchIndicatorSearch(t, query)) out.append(t);
    return out;
}

// Membership in the Main table alone decides the side, so the input order survives within both
// lists.
PartitionedTypes partitionFilteredTypes(const QStringList& types) {
    PartitionedTypes out;
    for (const auto& t : types)
        (MAIN_INDICATOR_TYPES().contains(t) ? out.main : out.others).append(t);
    return out;
}

} // namespace kx::indicators
