/*
 * Builds indicator settings from three layers: the catalogue's definition of a type, the user's
 * stored global defaults, and the instance's own settings. resolveGlobalParams and
 * resolveGlobalVisual join the first two, and initializeIndicatorConfigForEditor lays the instance
 * on top; drafts, new chart instances and the refresh after changed defaults go through it.
 * Editors turn a config into a snapshot and back with createEditorSnapshot and
 * configFromEditorSnapshot. Finished drafts reach a chart through the apply and merge functions,
 * which return a new list and use takeDraft so that an instance keeps its identity.
 */
#include "desktop/indicators/IndicatorDefaults.h"

#include "core/indicators/HLineRoles.h"
#include "core/indicators/IndicatorNormalize.h"
#include "core/indicators/IndicatorRegistry.h"
#include "core/market/Timeframe.h"
#include "desktop/indicators/IndicatorLists.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace kx::indicators {

namespace {

// Types that need handling of their own below; the spelling has to match the catalogue's type
// strings, since these are used for lookups as well as comparisons.
const QString kSma = QStringLiteral("SMA");
const QString kIchimoku = QStringLiteral("IchimokuCloud");
const QString kObv = QStringLiteral("OBV");
const QString kBollinger = QStringLiteral("BollingerBands");

// An unknown type gives an empty object, so callers can overlay stored values on the result
// without testing for a definition first.
QJsonObject catalogueParams(const QString& type) {
    const IndicatorDef* def = getIndicatorDef(type);
    return def ? def->defaultParamsObject() : QJsonObject();
}

QList<PlotDef> cataloguePlots(const QString& type) {
    const IndicatorDef* def = getIndicatorDef(type);
    return def ? def->plots : QList<PlotDef>();
}

QList<HLineDef> catalogueLines(const QString& type) {
    const IndicatorDef* def = getIndicatorDef(type);
    return def ? def->hlines : QList<HLineDef>();
}

// Returns nullopt when the look has no plots array, which keeps "nothing stored" apart from a
// stored empty list. An element that is not an object is read as an empty object rather than
// skipped.
std::optional<QList<PlotDef>> plotsFrom(const QJsonObject& look) {
    if (!look.value(u"plots").isArray()) return std::nullopt;
    QList<PlotDef> out;
    for (const auto& v : look.value(u"plots").toArray())
        out.append(PlotDef::fromJson(v.toObject()));
    return out;
}

// The nullopt matters to resolveGlobalVisual: only a missing array falls back to the catalogue's
// lines, while a stored empty array is passed on as an empty list.
std::optional<QList<HLineDef>> linesFrom(const QJsonObject& look) {
    if (!look.value(u"hlines").isArray()) return std::nullopt;
    QList<HLineDef> out;
    for (const auto& v : look.value(u"hlines").toArray())
        out.append(HLineDef::fromJson(v.toObject()));
    return out;
}

QJsonArray plotsToJson(const QList<PlotDef>& plots) {
    QJsonArray out;
    for (const auto& p : plots)
        out.append(p.toJson());
    return out;
}

QJsonArray linesToJson(const QList<HLineDef>& lines) {
    QJsonArray out;
    for (const auto& l : lines)
        out.append(l.toJson());
    return out;
}

// The text made from this object does not depend on the order in which flags were inserted, which
// the fingerprint needs.
QJsonObject flagsToJson(const QMap<QString, bool>& flags) {
    QJsonObject out;
    for (auto it = flags.begin(); it != flags.end(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

HlinesBackground defaultHlinesBackground() {
    HlinesBackground bg;
    bg.visible = true;
    bg.color = QString::fromLatin1(DEFAULT_HLINES_BG);
    return bg;
}

// The draft taken over by a chart instance: the chart's id, hidden flag and pane stay.
IndicatorConfig takeDraft(const IndicatorConfig& draft, const IndicatorConfig& onChart) {
    // Starting from the draft means that every field not put back below, parameters and timeframe
    // flags included, comes from the draft.
    IndicatorConfig out = draft;
    out.id = onChart.id;
    out.hidden = onChart.hidden;
    out.mergedWith = onChart.mergedWith;
    return out;
}

} // namespace

QJsonObject resolveGlobalParams(const GlobalIndicatorDefaults& g, const QString& type,
                                const std::optional<QJsonObject>& defaults) {
    // Given defaults replace the catalogue's as the lower layer; the two are not combined. A type
    // with nothing stored yields an empty overlay, which leaves the lower layer as it is.
    const QJsonObject params =
        overlayParams(defaults ? *defaults : catalogueParams(type), g.params.value(type).toObject());
    // Normalising comes after the overlay so that stored values pass through it too, not just the
    // defaults.
    if (type == kSma) return normalizeSmaParams(params);
    if (type == kIchimoku) return normalizeIchimokuParams(params);
    if (type == kObv) return normalizeObvParams(params);
    return params;
}

IndicatorVisual resolveGlobalVisual(const GlobalIndicatorDefaults& g, const QString& type) {
    const QJsonObject look = g.visual.value(type).toObject();
    IndicatorVisual out;
    // The stored plots go over the catalogue's first; the type-specific steps below work on this
    // merged list.
    out.plots = mergePlotDefsFromSavedVisual(plotsFrom(look), cataloguePlots(type), type);
    const auto saved = linesFrom(look);
    out.hlines =
        normalizeHLines(saved ? saved : std::optional(catalogueLines(type)), type, catalogueLines(type));
    if (type == kSma) {
        // normalizeSmaConfig takes a whole config, so the plots travel in a temporary one. It
        // carries the default parameters, not the stored ones in g.params, so the stored SMA
        // parameters have no influence on the look. If no plots come back, the merged list stays.
        IndicatorConfig c;
        c.type = kSma;
        c.params = createDefaultSmaParams();
        c.plots = out.plots;
        out.plots = normalizeSmaConfig(c).plots.value_or(out.plots);
    } else if (type == kIchimoku) {
        out.plots = mergeIchimokuPlots(out.plots);
    } else if (type == kObv) {
        // Same detour as for SMA: a temporary config with the catalogue's parameters lets
        // enrichIndicatorConfig complete the plots.
        IndicatorConfig c;
        c.type = kObv;
        c.params = catalogueParams(kObv);
        c.plots = out.plots;
        out.plots = enrichIndicatorConfig(c).plots.value_or(out.plots);
    }
    if (type == kIchimoku) {
        // Stays unset unless an object is stored, and the resolver then supplies the default
        // colours, as it does for resetConfigToDefaults.
        std::optional<IchimokuCloudColors> savedCloud;
        if (look.value(u"cloudColors").isObject())
            savedCloud = IchimokuCloudColors::fromJson(look.value(u"cloudColors").toObject());
        out.cloudColors = resolveIchimokuCloudColors(savedCloud);
    }
    if (type == kBollinger) {
        std::optional<HlinesBackground> savedBand;
        if (look.value(u"bandBackground").isObject())
            savedBand = HlinesBackground::fromJson(look.value(u"bandBackground").toObject());
        out.bandBackground = resolveBbBandBackground(savedBand);
    }
    return out;
}

QJsonObject visualToJson(const QList<PlotDef>& plots, const QList<HLineDef>& hlines,
                         const std::optional<IchimokuCloudColors>& cloudColors,
                         const std::optional<HlinesBackground>& bandBackground) {
    QJsonObject out{{QStringLiteral("plots"), plotsToJson(plots)},
                    {QStringLiteral("hlines"), linesToJson(hlines)}};
    // Unset colours are left out rather than written as null; resolveGlobalVisual tests with
    // isObject and so reads a missing member as not stored.
    if (cloudColors) out.insert(QStringLiteral("cloudColors"), cloudColors->toJson());
    if (bandBackground) out.insert(QStringLiteral("bandBackground"), bandBackground->toJson());
    return out;
}

IndicatorConfig initializeIndicatorConfigForEditor(const IndicatorConfig& instance,
                                                   const GlobalIndicatorDefaults& g) {
    IndicatorConfig out = instance;
    // The instance's values go on top: a global value of 20 under an instance value of 50 gives
    // 50, and a parameter the instance lacks takes the global value.
    out.params = overlayParams(resolveGlobalParams(g, instance.type), instance.params);
    const IndicatorVisual global = resolveGlobalVisual(g, instance.type);
    const QList<PlotDef> catalogue = cataloguePlots(instance.type);
    const QList<PlotDef> globalPlots = mergePlotDefs(global.plots, catalogue);
    // A projected instance gets the global plots even if it carries its own. An empty plots list
    // counts as having none, because merging needs something of the instance's to lay on top.
    if (isStrategyProjectedId(instance.id) || !instance.plots || instance.plots->isEmpty())
        out.plots = globalPlots;
    else
        out.plots = mergePlotDefs(instance.plots, globalPlots);
    // Here only an unset member falls back to the global look. An engaged but empty hlines list
    // counts as the instance's own choice and stays empty at this step, unlike an empty plots list
    // above.
    if (!instance.hlines) out.hlines = global.hlines;
    if (!instance.cloudColors) out.cloudColors = global.cloudColors;
    if (!instance.bandBackground) out.bandBackground = global.bandBackground;
    // Completion runs last, so that it sees the final parameters and plots together.
    return enrichIndicatorConfig(out);
}

IndicatorSettingsEditorSnapshot createEditorSnapshot(const IndicatorConfig& config) {
    IndicatorSettingsEditorSnapshot s;
    const QString& type = config.type;
    // SMA and Ichimoku are normalised as whole configs, and parameters, plots and plot visibility
    // are then read from the normalised copy. For other types base is the config unchanged.
    IndicatorConfig base = config;
    if (type == kSma) base = normalizeSmaConfig(config);
    if (type == kIchimoku) base = normalizeIchimokuConfig(config);
    if (type == kSma || type == kIchimoku) {
        s.params = base.params;
    } else {
        // Overlaying on the catalogue gives the editor a value for each catalogue parameter, even
        // when the config was saved without it; the type's normaliser then works on the full set.
        s.params = overlayParams(catalogueParams(type), config.params);
        if (type == kObv) s.params = normalizeObvParams(s.params);
        if (type == kBollinger) s.params = normalizeBollingerParams(s.params);
        if (type == u"DMI") s.params = normalizeDmiParams(s.params);
    }
    s.plots =
        type == kIchimoku ? mergeIchimokuPlots(base.plots) : mergePlotDefs(base.plots, cataloguePlots(type));
    // The normalised SMA plots are used as they are, replacing the merge with the catalogue above.
    // Without plots in the config the merged list stands.
    if (type == kSma && base.plots) s.plots = *base.plots;
    // Each plot in the snapshot gets an explicit flag, so the editor need not know how an absent
    // one is read.
    for (const auto& p : s.plots)
        s.plotVis.insert(p.id, base.isPlotVisible(p.id));
    // With maType None, plot1 is off whatever the config says. This has to follow the loop above,
    // which would otherwise write the config's flag over it.
    if ((type == u"CCI" || type == u"RSI") && paramText(s.params, QStringLiteral("maType")) == u"None")
        s.plotVis.insert(QStringLiteral("plot1"), false);
    // Only an unset list falls back to the catalogue; a config with an empty list passes an empty
    // list on to normalizeHLines.
    QList<HLineDef> lines = config.hlines ? *config.hlines : catalogueLines(type);
    // Writes the effective visibility into the field itself, before normalizeHLines receives the
    // lines.
    for (auto& l : lines)
        l.visible = l.isVisible();
    s.hlines = normalizeHLines(lines, type, catalogueLines(type));
    s.hlinesBg = config.hlinesBackground ? *config.hlinesBackground : defaultHlinesBackground();
    s.lastValueVisible = config.lastValueVisible.value_or(true);
    // Fills an entry for each chart timeframe, reading a missing one as visible. A saved map with
    // a single false entry gives false for that timeframe and true for the others; codes the chart
    // does not know are dropped.
    for (const auto& tf : chartTimeframeCodes())
        s.timeframeVis.insert(tf, config.timeframeVisibility ? config.timeframeVisibility->value(tf, true)
                                                             : true);
    if (type == kIchimoku) s.cloudColors = resolveIchimokuCloudColors(config.cloudColors);
    if (type == kBollinger) s.bandBg = resolveBbBandBackground(config.bandBackground);
    return s;
}

IndicatorConfig configFromEditorSnapshot(const IndicatorConfig& base,
                                         const IndicatorSettingsEditorSnapshot& snap) {
    // Copying base first is what keeps the fields that the snapshot does not hold; the assignments
    // below replace just the edited ones.
    IndicatorConfig c = base;
    c.params = snap.params;
    c.plots = snap.plots;
    c.plotVisibility = snap.plotVis;
    c.hlines = snap.hlines;
    // createEditorSnapshot always fills in a background, even for a type without lines. It is
    // stored only where the catalogue or the snapshot has lines, so other types do not pick up a
    // setting that they cannot use.
    if (!catalogueLines(c.type).isEmpty() || !snap.hlines.isEmpty())
        c.hlinesBackground = snap.hlinesBg;
    else
        c.hlinesBackground.reset();
    c.lastValueVisible = snap.lastValueVisible;
    // A map with every timeframe on is stored as unset, which createEditorSnapshot reads back as
    // all visible, so nothing is lost. One timeframe switched off is enough to store the whole
    // map.
    bool anyOff = false;
    for (bool on : snap.timeframeVis)
        anyOff = anyOff || !on;
    if (anyOff)
        c.timeframeVisibility = snap.timeframeVis;
    else
        c.timeframeVisibility.reset();
    if (c.type == kIchimoku)
        c.cloudColors = snap.cloudColors;
    else
        c.cloudColors.reset();
    // Normalising waits until the snapshot's parameters and plots are both in place, since it
    // works on the whole config.
    if (c.type == kSma) c = normalizeSmaConfig(c);
    if (c.type == kIchimoku) c = normalizeIchimokuConfig(c);
    // The band background is written for this type alone; for other types the value from base
    // remains, whereas cloudColors is cleared above.
    if (c.type == kBollinger) {
        c.params = normalizeBollingerParams(c.params);
        c.bandBackground = snap.bandBg;
    }
    return enrichIndicatorConfig(c);
}

// Builds from an empty config instead of clearing the old one, so whatever is not assigned here,
// such as timeframe visibility, ends up unset. The user's global defaults play no part: only
// catalogue and built-in defaults are used.
IndicatorConfig resetConfigToDefaults(const IndicatorConfig& config) {
    IndicatorConfig c;
    c.id = config.id;
    c.type = config.type;
    c.hidden = config.hidden;
    c.mergedWith = config.mergedWith;
    c.lastValueVisible = true;
    if (c.type == kSma) {
        c.params = createDefaultSmaParams();
        c.plots = createDefaultSmaPlots();
        c.plotVisibility = createDefaultSmaPlotVisibility();
        // An engaged empty list, not an unset one: initializeIndicatorConfigForEditor would fill
        // an unset list from the global look.
        c.hlines = QList<HLineDef>();
        return enrichIndicatorConfig(c);
    }
    c.params = c.type == kIchimoku ? createDefaultIchimokuParams() : catalogueParams(c.type);
    if (c.type == kBollinger) c.params = normalizeBollingerParams(c.params);
    c.plots = c.type == kIchimoku ? mergeIchimokuPlots(std::nullopt) : cataloguePlots(c.type);
    QMap<QString, bool> vis;
    // Dereferencing is valid because the line above has just assigned the plots; a type unknown to
    // the catalogue gives an empty list and an empty map.
    for (const auto& p : *c.plots)
        vis.insert(p.id, true);
    c.plotVisibility = vis;
    // Returns before the line steps below, so Ichimoku gets neither catalogue lines nor a
    // background for them.
    if (c.type == kIchimoku) {
        c.hlines = QList<HLineDef>();
        c.cloudColors = resolveIchimokuCloudColors(std::nullopt);
        return enrichIndicatorConfig(c);
    }
    c.hlines = normalizeHLines(catalogueLines(c.type), c.type, catalogueLines(c.type));
    c.hlinesBackground = defaultHlinesBackground();
    if (c.type == kBollinger) c.bandBackground = resolveBbBandBackground(std::nullopt);
    return enrichIndicatorConfig(c);
}

// With only an id and a type set, every optional part of the look is unset and the parameters are
// empty, so the global layer shows through everywhere.
IndicatorConfig buildMainIndicatorConfig(const QString& type, const GlobalIndicatorDefaults& g) {
    IndicatorConfig c;
    c.id = indicatorDraftId(type);
    c.type = type;
    return initializeIndicatorConfigForEditor(c, g);
}

// Keyed by type, so iteration follows the key order and not the order of the tabs. That is why
// applyDraftsToChart takes the wanted order as a separate argument.
QMap<QString, IndicatorConfig> buildMainIndicatorDraftMap(const GlobalIndicatorDefaults& g) {
    QMap<QString, IndicatorConfig> out;
    for (const auto& t : MAIN_INDICATOR_TYPES())
        out.insert(t, buildMainIndicatorConfig(t, g));
    return out;
}

QMap<QString, IndicatorConfig> buildAllIndicatorDraftMap(const GlobalIndicatorDefaults& g) {
    QMap<QString, IndicatorConfig> out;
    for (const auto& t : getSettingsIndicatorTypes())
        out.insert(t, buildMainIndicatorConfig(t, g));
    return out;
}

IndicatorConfig buildChartIndicatorConfig(const QString& type, const GlobalIndicatorDefaults& g,
                                          const QString& id, const IndicatorConfig* smaDraft) {
    IndicatorConfig c;
    c.id = id;
    c.type = type;
    // Set before initialising, so the draft's plots count as the instance's own and go over the
    // global ones. The draft is ignored for other types.
    if (type == kSma && smaDraft) {
        c.plots = smaDraft->plots;
        c.plotVisibility = smaDraft->plotVisibility;
    }
    c = initializeIndicatorConfigForEditor(c, g);
    // The initialiser does not call normalizeIchimokuConfig, so it is applied here, and the result
    // is completed again afterwards.
    if (type == kIchimoku) c = enrichIndicatorConfig(normalizeIchimokuConfig(c));
    return c;
}

QList<IndicatorConfig> buildIndicatorConfigsFromTypes(const QStringList& types,
                                                      const QList<IndicatorConfig>& existing,
                                                      const GlobalIndicatorDefaults& g,
                                                      const IdMaker& newId) {
    // Starts with the types already on the chart and grows with each one added. With SMA existing,
    // the request SMA, RSI, RSI yields a single new RSI.
    QSet<QString> present;
    for (const auto& c : existing)
        present.insert(c.type);
    const IndicatorConfig smaDraft = buildMainIndicatorConfig(kSma, g);
    QList<IndicatorConfig> out;
    for (const auto& t : types) {
        // Skipping comes before newId is called, so no id is used up for a repeated type or one
        // the catalogue does not know.
        if (present.contains(t) || !getIndicatorDef(t)) continue;
        present.insert(t);
        out.append(buildChartIndicatorConfig(t, g, newId(), &smaDraft));
    }
    return out;
}

QList<IndicatorConfig> replaceIndicatorConfigsFromTypes(const QStringList& types,
                                                        const GlobalIndicatorDefaults& g,
                                                        const IdMaker& newId) {
    // With no existing instances, only repeated and unknown types are skipped. The caller has to
    // swap the returned list in for the old one.
    return buildIndicatorConfigsFromTypes(types, {}, g, newId);
}

QList<IndicatorConfig> mergeGlobalDefaultsOntoChartIndicators(const QList<IndicatorConfig>& instances,
                                                              const GlobalIndicatorDefaults& g,
                                                              const QList<IndicatorConfig>* workspace) {
    QList<IndicatorConfig> out;
    out.reserve(instances.size());
    for (const auto& inst : instances) {
        // An ordinary instance goes into the rebuild with its own settings, so changed global
        // defaults reach only what it leaves unset. Values that it holds itself survive.
        IndicatorConfig src = inst;
        if (isStrategyProjectedId(inst.id)) {
            // These parts have to be cleared because the initialiser fills them from the global
            // look only when they are unset.
            src.plots.reset();
            src.hlines.reset();
            src.cloudColors.reset();
            src.bandBackground.reset();
            const IndicatorConfig* w = nullptr;
            // Takes the first instance of the same type that is not itself projected. The pointer
            // refers into the caller's list, which is not changed here.
            if (workspace)
                for (const auto& candidate : *workspace)
                    if (candidate.type == inst.type && !isStrategyProjectedId(candidate.id)) {
                        w = &candidate;
                        break;
                    }
            if (w && inst.type == kObv) {
                // OBV takes over the whole workspace config, parameters and flags included, so the
                // instance's own identity has to be put back at once. Its id also decides how the
                // initialiser treats it.
                src = *w;
                src.id = inst.id;
                src.hidden = inst.hidden;
                src.mergedWith = inst.mergedWith;
                QMap<QString, bool> vis = src.plotVisibility.value_or(QMap<QString, bool>());
                // Both plots are switched on even if the workspace instance hides them; flags for
                // other plots are kept.
                vis.insert(QStringLiteral("plot0"), true);
                vis.insert(QStringLiteral("plot1"), true);
                src.plotVisibility = vis;
            } else if (w) {
                src.plots = w->plots ? std::optional(mergePlotDefs(
                                           w->plots, mergePlotDefs(inst.plots, cataloguePlots(inst.type))))
                                     : std::nullopt;
                // A member that the workspace instance leaves unset stays unset here and gets the
                // global value in the rebuild.
                src.hlines = w->hlines;
                src.cloudColors = w->cloudColors;
                src.bandBackground = w->bandBackground;
            }
        }
        // The global look holds no visibility flags, so an SMA without any gets the default set
        // before it is rebuilt.
        if (inst.type == kSma && !inst.plotVisibility) src.plotVisibility = createDefaultSmaPlotVisibility();
        IndicatorConfig rebuilt = initializeIndicatorConfigForEditor(src, g);
        rebuilt.id = inst.id;
        rebuilt.hidden = inst.hidden;
        rebuilt.mergedWith = inst.mergedWith;
        out.append(rebuilt);
    }
    return out;
}

bool chartIndicatorsNeedDefaultsRefresh(const QList<IndicatorConfig>& current,
                                        const QList<IndicatorConfig>& merged) {
    // Comparing the counts first also keeps the index into merged within range in the loop below.
    if (current.size() != merged.size()) return true;
    // Compares by position, so the same instances in another order count as a change. A difference
    // in the hidden flag or pane alone does not, since the fingerprint leaves them out.
    for (qsizetype i = 0; i < current.size(); ++i)
        if (current[i].id != merged[i].id ||
            indicatorDefaultsFingerprint(current[i]) != indicatorDefaultsFingerprint(merged[i]))
            return true;
    return false;
}

QString indicatorDefaultsFingerprint(const IndicatorConfig& c) {
    // An unset member becomes null, so it stays distinct from an empty one: unset plots give null,
    // an empty list gives []. It also keeps each member at a fixed place in the array.
    auto opt = [](const auto& v, auto toJson) { return v ? toJson(*v) : QJsonValue(); };
    const QJsonArray key{
        c.type,
        c.params,
        opt(c.plots, plotsToJson),
        opt(c.plotVisibility, flagsToJson),
        opt(c.hlines, linesToJson),
        opt(c.hlinesBackground, [](const HlinesBackground& b) { return QJsonValue(b.toJson()); }),
        opt(c.bandBackground, [](const HlinesBackground& b) { return QJsonValue(b.toJson()); }),
        opt(c.cloudColors, [](const IchimokuCloudColors& cc) { return QJsonValue(cc.toJson()); }),
        c.lastValueVisible ? QJsonValue(*c.lastValueVisible) : QJsonValue(),
        opt(c.timeframeVisibility, flagsToJson),
    };
    return QString::fromUtf8(QJsonDocument(key).toJson(QJsonDocument::Compact));
}

QString indicatorDefaultsFingerprint(const QMap<QString, IndicatorConfig>& drafts) {
    QString out;
    for (auto it = drafts.begin(); it != drafts.end(); ++it) {
        out += indicatorDefaultsFingerprint(it.value());
        // Compact JSON escapes line breaks inside strings, so the newline can only be the end of
        // an entry. The map iterates in key order, hence equal maps give equal text.
        out += u'\n';
    }
    return out;
}

// The chart is walked first and missing types are appended after it. With SMA, EMA and RSI
// managed, SMA and RSI enabled, and a chart of SMA, EMA and an unmanaged type, the result is SMA
// with its draft, the unmanaged type, then a new RSI.
QList<IndicatorConfig> applyDraftsToChart(const QList<IndicatorConfig>& chart,
                                          const QMap<QString, IndicatorConfig>& drafts,
                                          const QSet<QString>& enabled, const QStringList& managedOrder,
                                          const IdMaker& newId) {
    const QSet<QString> managed(managedOrder.begin(), managedOrder.end());
    QList<IndicatorConfig> out;
    QSet<QString> present;
    for (const auto& c : chart) {
        if (!managed.contains(c.type)) {
            out.append(c);
            continue;
        }
        if (!enabled.contains(c.type)) continue;
        present.insert(c.type);
        // Several instances of one type each take the draft and keep their own ids. An enabled
        // type without a draft stays as it is.
        out.append(drafts.contains(c.type) ? takeDraft(drafts.value(c.type), c) : c);
    }
    for (const auto& t : managedOrder) {
        // present is not extended in this loop, so managedOrder must name each type once. Without
        // a draft there is nothing to build the instance from, and the type is left out.
        if (!enabled.contains(t) || present.contains(t) || !drafts.contains(t)) continue;
        IndicatorConfig added = drafts.value(t);
        added.id = newId();
        // A new instance starts visible and in no merged pane, whatever the draft carries.
        added.hidden.reset();
        added.mergedWith.reset();
        out.append(added);
    }
    return out;
}

QList<IndicatorConfig> applyMainDraftToChart(const QList<IndicatorConfig>& chart,
                                             const QMap<QString, IndicatorConfig>& drafts,
                                             const QSet<QString>& enabled, const QStringList& mainOrder,
                                             const IdMaker& newId) {
    // The ordered main types form the managed set, so instances of other types pass through
    // untouched even if drafts holds an entry for them.
    return applyDraftsToChart(chart, drafts, enabled, getOrderedMainIndicatorTypes(mainOrder), newId);
}

QList<IndicatorConfig> applyAllDraftToChart(const QList<IndicatorConfig>& chart,
                                            const QMap<QString, IndicatorConfig>& drafts,
                                            const QSet<QString>& enabled, const QStringList& listOrder,
                                            const IdMaker& newId) {
    // Here the managed set is that of the settings list, so a type in it that is not enabled is
    // removed from the chart.
    return applyDraftsToChart(chart, drafts, enabled, getOrderedSettingsIndicatorTypes(listOrder), newId);
}

QList<IndicatorConfig> mergeMainDraftOntoChart(const QList<IndicatorConfig>& chart,
                                               const QMap<QString, IndicatorConfig>& drafts) {
    QList<IndicatorConfig> out;
    out.reserve(chart.size());
    for (const auto& c : chart)
        out.append(
            drafts.contains(c.type) && !isStrategyProjectedId(c.id) ? takeDraft(drafts.value(c.type), c) : c);
    return out;
}

QList<IndicatorConfig> applyEditedConfigToChart(const QList<IndicatorConfig>& chart, const QString& id,
                                                const IndicatorConfig& edited) {
    const auto templateType = templateTypeOf(id);
    QList<IndicatorConfig> out;
    out.reserve(chart.size());
    for (const auto& c : chart) {
        // A template id matches by type and can change several instances; any other id matches one
        // by one on equality. In both cases takeDraft ignores the id, hidden flag and pane in
        // edited. With no match the list comes back unchanged.
        if (templateType ? c.type == *templateType : c.id == id)
            out.append(takeDraft(edited, c));
        else
            out.append(c);
    }
    return out;
}

} // namespace kx::indicators
