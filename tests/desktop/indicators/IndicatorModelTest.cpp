// The pure indicator-settings model: pane operations, change classification, list orders,
// numeric input rules, editor snapshots and the application of defaults to a chart.

#include "core/indicators/IndicatorRegistry.h"
#include "desktop/indicators/IndicatorDefaults.h"
#include "desktop/indicators/IndicatorLists.h"
#include "desktop/indicators/NumericParamSpec.h"
#include "desktop/indicators/PaneOperations.h"

#include <QJsonDocument>
#include <QtTest>

using namespace kx::indicators;
using namespace Qt::StringLiterals;

namespace {

// "A B>A C>B" → A; B merged with A; C merged with B. Types: a letter list's own type map.
IndicatorList chart(const QString& spec, const QHash<QString, QString>& types = {}) {
    // An entry without '>' leaves mergedWith unset, and an empty spec gives an empty list. Params,
    // plots and the hidden flag are not part of the notation, so a test that needs them sets them
    // on the returned list.
    IndicatorList out;
    for (const auto& item : spec.split(u' ', Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(u'>');
        IndicatorConfig c;
        c.id = parts[0];
        // An id missing from the map becomes an RSI, so specs that are only about panes can leave
        // the map out.
        c.type = types.value(c.id, u"RSI"_s);
        if (parts.size() > 1) c.mergedWith = parts[1];
        out.append(c);
    }
    return out;
}

// Writes a list back in the notation chart() reads, in list order. Only id and mergedWith reach
// the text, so two lists with equal text can still differ in type, params or visibility; those
// need checks of their own.
QString spec(const IndicatorList& list) {
    QStringList out;
    for (const auto& c : list)
        out.append(c.mergedWith ? c.id + u'>' + *c.mergedWith : c.id);
    return out.join(u' ');
}

// The counter lives as long as the process, so no id is handed out twice, but the number an id
// gets depends on which calls came before. Compare against the "new" prefix, not against a full
// id.
QString idMaker() {
    static int n = 0;
    return u"new%1"_s.arg(++n);
}

} // namespace

// Holds no data of its own: each slot builds the lists and defaults it works on, so slots can be
// added or moved freely. Qt Test feeds a slot from the one with the same name plus _data, running
// it once for each row; the two names must stay paired.
class IndicatorModelTest : public QObject {
    Q_OBJECT
private slots:
    // Each row is one operation on a chart in the notation of chart(). The op text is cut at the
    // colons by paneOperations(), so ids in it must not contain one.
    void paneOperations_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>(
            "op"); // merge:from:into | split:id | reorder:from:before | remove:id | load
        QTest::addColumn<QString>("after");
        // B already sits in A's pane, so C is linked to A and not to B. The merge therefore adds
        // no chain of links.
        QTest::newRow("merge into a merged pane goes to its host") << "A B>A C"
                                                                   << "merge:C:B"
                                                                   << "A B>A C>A";
        QTest::newRow("merge into own pane is a no-op") << "A B>A"
                                                        << "merge:B:A"
                                                        << "A B>A";
        // A is the host of the pane B lives in. Following B to its host leads back to A, and
        // linking A to itself would leave the pane without a host.
        QTest::newRow("host never merges into its own pane") << "A B>A"
                                                             << "merge:A:B"
                                                             << "A B>A";
        // Splitting by any member dissolves the pane: C is named, yet B loses its link too. The
        // list order stays as it was, and D is untouched.
        QTest::newRow("split frees every member") << "A B>A C>A D"
                                                  << "split:C"
                                                  << "A B C D";
        // C is only a member, so the group that moves is that of its host: B and C go in front of
        // A together, with the link between them kept.
        QTest::newRow("reorder moves the whole group") << "A B C>B D"
                                                       << "reorder:C:A"
                                                       << "B C>B A D";
        // The empty part after the last colon is the "before" id; with no target the group goes
        // behind everything else.
        QTest::newRow("reorder to the end") << "A B>A C"
                                            << "reorder:A:"
                                            << "C A B>A";
        // Only what is linked straight to A goes with it. B is removed, while C, linked to B,
        // stays and keeps its link to an id that is no longer in the list.
        QTest::newRow("remove a host takes its direct members") << "A B>A C>B D"
                                                                << "remove:A"
                                                                << "C>B D";
        // B is listed before the host it refers to. After the load sort A precedes both of its
        // members, so a host exists by the time a member is placed in its pane.
        QTest::newRow("load order puts hosts first") << "B>A A C>A D"
                                                     << "load"
                                                     << "A B>A C>A D";
        // Neither A nor B leads to a real host, so each counts as its own and A's group is A
        // alone. The split clears A's link and leaves B>A, which is then an ordinary merged pane.
        QTest::newRow("cycle leaves each as its own host") << "A>B B>A"
                                                           << "split:A"
                                                           << "A B>A";
    }
    void paneOperations() {
        QFETCH(QString, before);
        QFETCH(QString, op);
        QFETCH(QString, after);
        const IndicatorList list = chart(before);
        // Empty parts are kept by this split, which is what gives "reorder:A:" its empty third
        // part. The part count differs by operation: "load" has one, "remove" and "split" have
        // two, the others three.
        const QStringList o = op.split(u':');
        // Stays empty when the op word matches none of the branches, so a misspelt op fails at the
        // comparison because every row expects at least one indicator.
        IndicatorList out;
        if (o[0] == u"merge") out = mergeIndicators(list, o[1], o[2]);
        if (o[0] == u"split") out = splitIndicatorPane(list, o[1]);
        if (o[0] == u"reorder") out = reorderIndicatorGroup(list, o[1], o[2]);
        if (o[0] == u"remove") out = removeIndicatorFromList(list, o[1]);
        if (o[0] == u"load") out = sortIndicatorsForPaneLoad(list);
        QCOMPARE(spec(out), after);
    }

    // Host lookup follows the links to the end, while the layout lookup takes a single step. In
    // this list C is linked to B and B to A, so the two give different answers for the same id.
    void paneHostsAndFocus() {
        const IndicatorList list = chart(u"A B>A C>B D E>D"_s);
        QCOMPARE(getPaneHostId(list, u"C"_s), u"A"_s);
        // Following the links would never end here; the lookup has to notice the loop and answer
        // with the id it started from.
        QCOMPARE(getPaneHostId(chart(u"A>B B>A"_s), u"A"_s), u"A"_s); // cycle
        // Asking from the middle of the chain still yields the whole group, host first, including
        // C, which reaches A only through B.
        QCOMPARE(getMergedGroupIds(list, u"B"_s), (QStringList{u"A"_s, u"B"_s, u"C"_s}));
        QVERIFY(isIndicatorPaneFocused(list, list[2], u"A"_s));
        QVERIFY(!isIndicatorPaneFocused(list, list[3], u"A"_s));
        // One step from C is B, even though A hosts the pane. D has no link and resolves to
        // itself.
        QCOMPARE(resolveFocusedPaneLayoutId(list, u"C"_s), u"B"_s);
        QCOMPARE(resolveFocusedPaneLayoutId(list, u"D"_s), u"D"_s);
        // X is on the chart but not in the list, which makes the chart stale. The next check does
        // the same with a listed but hidden A. Ids in the list that the chart lacks, such as B and
        // D in the last check, do not count.
        QVERIFY(chartHasStaleIndicators({u"A"_s, u"X"_s}, list));
        IndicatorList hidden = list;
        hidden[0].hidden = true;
        QVERIFY(chartHasStaleIndicators({u"A"_s}, hidden));
        QVERIFY(!chartHasStaleIndicators({u"A"_s, u"E"_s}, list));
    }

    void duplicateAndRemoveByType() {
        IndicatorList list =
            chart(u"A B>A C"_s, {{u"A"_s, u"RSI"_s}, {u"B"_s, u"MACD"_s}, {u"C"_s, u"EMA"_s}});
        list[1].params = QJsonObject{{u"fastLength"_s, 5}};
        const IndicatorList dup = duplicateIndicatorInList(list, u"B"_s, u"B2"_s);
        // The copy lands right behind its source and has no link, so B2 opens a pane of its own
        // although B is merged into A.
        QCOMPARE(spec(dup), u"A B>A B2 C"_s);
        QCOMPARE(dup[2].params, list[1].params);
        // Overlays on the main pane are not duplicated.
        QCOMPARE(spec(duplicateIndicatorInList(list, u"C"_s, u"C2"_s)), spec(list));
        // A is the only RSI, but B goes as well, despite being a MACD, because it is merged into
        // A's pane.
        QCOMPARE(spec(removeIndicatorTypeFromList(list, u"RSI"_s)), u"C"_s);
    }

    // The kind is a single word for the whole change, and changedIds names the instances present
    // on both sides that differ. Mixed changes fall back to "full".
    void classify_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("changedIds");
        QTest::newRow("same") << "A B"
                              << "A B"
                              << "none"
                              << "";
        QTest::newRow("swap") << "A B"
                              << "B A"
                              << "reorder-only"
                              << "";
        // A new link alone makes a layout change, and it is the member B, not the host A, that is
        // reported.
        QTest::newRow("merge B into A") << "A B"
                                        << "A B>A"
                                        << "layout-changed"
                                        << "B";
        QTest::newRow("removed") << "A B"
                                 << "A"
                                 << "remove-only"
                                 << "";
        QTest::newRow("added") << "A"
                               << "A B"
                               << "add-only"
                               << "";
        QTest::newRow("params") << "A B"
                                << "A B*"
                                << "params-changed"
                                << "B";
        // B and C each exist on one side only, so neither can be listed as changed.
        QTest::newRow("added and removed") << "A B"
                                           << "A C"
                                           << "full"
                                           << "";
        // The changed A is still reported even though the added B turns the kind into "full".
        QTest::newRow("added and changed") << "A"
                                           << "A* B"
                                           << "full"
                                           << "A";
    }
    void classify() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, kind);
        QFETCH(QString, changedIds);
        // Takes its text by value because the stars are cut out of it. The starred ids have to be
        // collected first: once the stars are gone, nothing tells a changed instance from the
        // rest.
        auto build = [](QString s) {
            // A trailing "*" marks an instance whose parameters changed.
            QStringList changed;
            for (auto& item : s.split(u' '))
                if (item.endsWith(u'*')) changed.append(item.left(1));
            IndicatorList list = chart(s.remove(u'*'));
            // Length 9 marks a changed instance and 14 an unchanged one. Both sides set the key,
            // so without a star the params are equal and only order, links or membership can
            // differ.
            for (auto& c : list)
                c.params = QJsonObject{{u"length"_s, changed.contains(c.id) ? 9 : 14}};
            return list;
        };
        const IndicatorChartChange change = classifyIndicatorChartChange(build(before), build(after));
        QCOMPARE(change.kind, kind);
        QCOMPARE(change.changed.join(u' '), changedIds);
    }

    void listOrders() {
        // The stored order comes first and is then completed from the known types: X is unknown
        // and dropped, the second C is a repeat, and B, which the stored order lacks, goes to the
        // end.
        QCOMPARE(mergeIndicatorListOrder({u"X"_s, u"C"_s, u"A"_s, u"C"_s}, {u"A"_s, u"B"_s, u"C"_s}),
                 (QStringList{u"C"_s, u"A"_s, u"B"_s}));
        QCOMPARE(reorderIndicatorListType({u"A"_s, u"B"_s, u"C"_s}, u"C"_s, u"A"_s),
                 (QStringList{u"C"_s, u"A"_s, u"B"_s}));
        // The last argument places the moved type behind its target. Without it, as in the check
        // above, the type goes in front.
        QCOMPARE(reorderIndicatorListType({u"A"_s, u"B"_s, u"C"_s}, u"A"_s, u"B"_s, true),
                 (QStringList{u"B"_s, u"A"_s, u"C"_s}));
        // The settings list covers as many types as the registry, and its first 18 entries are
        // exactly the main types in their own order.
        const QStringList settings = getSettingsIndicatorTypes();
        QCOMPARE(settings.size(), INDICATOR_REGISTRY().size());
        QCOMPARE(settings.mid(0, 18), MAIN_INDICATOR_TYPES());
        QCOMPARE(settingsListLabel(u"Disparity"_s), u"이격도"_s);

        // Panes follow the type order: hosts by their type, members after their host by
        // their own type, unknown member types after the known ones.
        IndicatorList list = chart(u"m1 r1 x1>m1 c1>m1 z9"_s, {{u"m1"_s, u"MACD"_s},
                                                               {u"r1"_s, u"RSI"_s},
                                                               {u"x1"_s, u"Unknown"_s},
                                                               {u"c1"_s, u"CCI"_s},
                                                               {u"z9"_s, u"Zzz"_s}});
        // Input order loses to type order: r1 overtakes m1, and c1 overtakes x1 inside the pane of
        // m1. The host z9 has a type missing from the order and goes last.
        QCOMPARE(spec(sortIndicatorsByTypeOrder(list, {u"RSI"_s, u"CCI"_s, u"MACD"_s})),
                 u"r1 m1 c1>m1 x1>m1 z9"_s);

        // A custom tab gives back its own types in stored order. For the main tab the third
        // argument only moves types to the front: MACD leads and RSI follows. The "all" tab
        // resolves to no types at all, so a caller must not read an empty result as an error.
        const QList<IndicatorCustomTab> tabs{{u"tab-1"_s, u"내 탭"_s, {u"MACD"_s, u"RSI"_s}}};
        QCOMPARE(resolveIndicatorTabApplyTypes(customTabKey(u"tab-1"_s), tabs, {}),
                 (QStringList{u"MACD"_s, u"RSI"_s}));
        QCOMPARE(resolveIndicatorTabApplyTypes(kTabMain, tabs, {u"MACD"_s}).mid(0, 2),
                 (QStringList{u"MACD"_s, u"RSI"_s}));
        QVERIFY(resolveIndicatorTabApplyTypes(kTabAll, tabs, {}).isEmpty());
        // Both the type the registry does not know and the repeated RSI are dropped; the first RSI
        // remains.
        QCOMPARE(cleanTabTypes({u"RSI"_s, u"Nope"_s, u"RSI"_s}), QStringList{u"RSI"_s});
        // Only the shape of new ids is checked, since their last part is not fixed here. The
        // indicator id carries the given time as plain decimal digits, the tab id only has to use
        // digits and lower-case letters.
        QVERIFY(QRegularExpression(u"^tab-[0-9a-z]+-[0-9a-z]{5}$"_s)
                    .match(newCustomTabId(1700000000000))
                    .hasMatch());
        QVERIFY(QRegularExpression(u"^ind_1700000000000_[0-9a-z]{6}$"_s)
                    .match(newMainIndicatorId(1700000000000))
                    .hasMatch());

        // Search also works on the Korean name and ignores case: "bollinger" finds BollingerBands.
        // The last check uses the Korean name of another indicator, which must not find RSI.
        QVERIFY(matchIndicatorSearch(u"RSI"_s, u"상대강도"_s));
        QVERIFY(matchIndicatorSearch(u"BollingerBands"_s, u"bollinger"_s));
        QVERIFY(!matchIndicatorSearch(u"RSI"_s, u"볼린저"_s));
    }

    void numericSpecs() {
        // A current value outside the presets is offered; options sorted and distinct.
        NumericParamSpec s = getNumericParamSpec(u"RSI"_s, u"length"_s, 17);
        QCOMPARE(s.min, 1.0);
        QCOMPARE(s.max, 500.0);
        QVERIFY(!s.decimal);
        QCOMPARE(s.options.size(), 56);
        QVERIFY(s.options.contains(17));
        QVERIFY(std::is_sorted(s.options.begin(), s.options.end()));
        // The upper limit depends on type and parameter together: 200 here, against 500 for the
        // RSI length.
        QCOMPARE(getNumericParamSpec(u"ConnorsRSI"_s, u"rocLength"_s, 100).max, 200.0);
        // The current 2.35 is rounded to the step before it is offered, so it shows up as 2.4.
        s = getNumericParamSpec(u"BollingerBands"_s, u"mult"_s, 2.35);
        QVERIFY(s.decimal);
        QVERIFY(s.options.contains(2.4)); // one decimal for steps of 0.1
        QCOMPARE(s.options.size(), 40);
        // One name, two meanings: "offset" may be negative for MACD, while for ALMA it is a
        // fraction with a step of 0.05. A rule keyed on the parameter name alone would break one
        // of them.
        QVERIFY(getNumericParamSpec(u"MACD"_s, u"offset"_s, -3).allowNegative);
        QCOMPARE(getNumericParamSpec(u"ALMA"_s, u"offset"_s, 0.85).step, 0.05);
        // The acceleration factors of the Parabolic SAR are fractions, not periods.
        s = getNumericParamSpec(u"ParabolicSAR"_s, u"start"_s, 0.02);
        QVERIFY(s.decimal);
        QVERIFY(s.min < 0.02 && s.options.contains(0.02));

        // The options hold the current price 73 beside fixed ones such as 70 and 5. The range
        // grows with the price: 900 gives a maximum of 950, so the current line always keeps 50 of
        // room above it in these cases.
        const NumericParamSpec line = getHlinePriceSpec(u"RSI"_s, 73);
        QCOMPARE(line.min, -550.0);
        QCOMPARE(line.max, 550.0);
        QVERIFY(line.options.contains(73) && line.options.contains(70) && line.options.contains(5));
        QCOMPARE(line.options.size(), 48);
        QCOMPARE(getHlinePriceSpec(u"CCI"_s, 900).max, 950.0);
    }

    void editorSnapshotRoundTrip() {
        const GlobalIndicatorDefaults none;
        IndicatorConfig rsi = buildMainIndicatorConfig(u"RSI"_s, none);
        IndicatorSettingsEditorSnapshot snap = createEditorSnapshot(rsi);
        // The snapshot lists all 11 timeframes explicitly, whereas the config stores a map only
        // when at least one is off. That is why an untouched snapshot must produce no map.
        QCOMPARE(snap.timeframeVis.size(), 11);
        QVERIFY(snap.lastValueVisible);
        // Every timeframe on: nothing stored.
        QVERIFY(!configFromEditorSnapshot(rsi, snap).timeframeVisibility.has_value());
        snap.timeframeVis[u"1m"_s] = false;
        snap.params[u"length"_s] = 9;
        const IndicatorConfig edited = configFromEditorSnapshot(rsi, snap);
        QCOMPARE(edited.timeframeVisibility->value(u"1m"_s), false);
        QCOMPARE(edited.params.value(u"length"_s).toInt(), 9);
        // Reading the edited config back must give the same snapshot; a field that one of the two
        // directions forgot would show up here if it differs from its default.
        QCOMPARE(createEditorSnapshot(edited), snap);

        // Reset keeps the identity of the instance and drops its edits: length returns from 9 to
        // 14 and the timeframe map disappears instead of being filled with true values.
        const IndicatorConfig reset = resetConfigToDefaults(edited);
        QCOMPARE(reset.id, edited.id);
        QCOMPARE(reset.params.value(u"length"_s).toInt(), 14);
        QVERIFY(!reset.timeframeVisibility.has_value());
        QCOMPARE(reset.hlinesBackground->color, QString::fromLatin1(DEFAULT_HLINES_BG));
    }

    void globalDefaultsDriveNewAndExistingInstances() {
        GlobalIndicatorDefaults g;
        // Stored params are keyed by type, then by parameter name. The built RSI takes 9 from here
        // in place of the catalogue's 14.
        g.params = QJsonDocument::fromJson("{\"RSI\":{\"length\":9}}").object();
        // A stored look with only plot0 for CCI still has the catalogue's signal plot.
        g.visual = QJsonDocument::fromJson("{\"CCI\":{\"plots\":[{\"id\":\"plot0\",\"color\":\"#123456\"}]}}")
                       .object();
        const IndicatorConfig rsi = buildChartIndicatorConfig(u"RSI"_s, g, u"ind_1"_s);
        QCOMPARE(rsi.params.value(u"length"_s).toInt(), 9);
        const IndicatorVisual cci = resolveGlobalVisual(g, u"CCI"_s);
        QCOMPARE(cci.plots.size(), 2);
        QCOMPARE(cci.plots[0].color, u"#123456"_s);

        // A projected instance takes the global look; its own parameters stay.
        IndicatorConfig projected;
        projected.id = u"strat_1"_s;
        projected.type = u"CCI"_s;
        projected.params = QJsonObject{{u"length"_s, 30}};
        projected.plots = QList<PlotDef>{PlotDef{u"plot0"_s, {}, u"#FFFFFF"_s, {}, {}, {}, {}, {}, {}}};
        // Built from empty defaults on purpose, then hidden and merged. Merging g onto it must
        // keep the id, the hidden flag and the pane link, since these belong to the instance and
        // not to its type.
        IndicatorConfig own = buildChartIndicatorConfig(u"RSI"_s, GlobalIndicatorDefaults{}, u"ind_2"_s);
        own.hidden = true;
        own.mergedWith = u"ind_9"_s;
        const QList<IndicatorConfig> before{projected, own};
        const QList<IndicatorConfig> merged = mergeGlobalDefaultsOntoChartIndicators(before, g);
        QCOMPARE(merged[0].plots->at(0).color, u"#123456"_s);
        QCOMPARE(merged[0].params.value(u"length"_s).toInt(), 30);
        QCOMPARE(merged[1].id, u"ind_2"_s);
        QVERIFY(merged[1].isHidden());
        QCOMPARE(*merged[1].mergedWith, u"ind_9"_s);
        QVERIFY(chartIndicatorsNeedDefaultsRefresh(before, merged));
        // Merging a second time changes nothing, so a refresh that follows this check comes to
        // rest after one pass.
        QVERIFY(
            !chartIndicatorsNeedDefaultsRefresh(merged, mergeGlobalDefaultsOntoChartIndicators(merged, g)));
        // Lists of different length need a refresh as well.
        QVERIFY(chartIndicatorsNeedDefaultsRefresh(merged, merged.mid(1)));
    }

    void draftsApplyToChart() {
        const GlobalIndicatorDefaults g;
        const auto drafts = buildMainIndicatorDraftMap(g);
        QCOMPARE(drafts.size(), 18);
        IndicatorList current =
            chart(u"r c e"_s, {{u"r"_s, u"RSI"_s}, {u"c"_s, u"CCI"_s}, {u"e"_s, u"EMA"_s}});
        // Hidden is set so that the result can show it survives: the draft replaces the params of
        // "r", but not its id or visibility.
        current[0].hidden = true;
        // RSI on, CCI off, MACD on and new; EMA is not managed and stays.
        const IndicatorList out =
            applyMainDraftToChart(current, drafts, {u"RSI"_s, u"MACD"_s}, {}, [] { return idMaker(); });
        // Kept instances hold their order and new ones are appended: "r", "e", then the MACD.
        QCOMPARE(out.size(), 3);
        QCOMPARE(out[0].id, u"r"_s);
        QVERIFY(out[0].isHidden());
        QCOMPARE(out[0].params, drafts[u"RSI"_s].params);
        QCOMPARE(out[1].type, u"EMA"_s);
        QCOMPARE(out[2].type, u"MACD"_s);
        QVERIFY(out[2].id.startsWith(u"new"));

        // Replacing by a tab's types skips repeats; a template save reaches every instance.
        const auto replaced =
            replaceIndicatorConfigsFromTypes({u"RSI"_s, u"RSI"_s, u"MACD"_s}, g, [] { return idMaker(); });
        QCOMPARE(replaced.size(), 2);
        // The template id stands for the type, so "a" and "b" both take length 5 while the MACD
        // "c" keeps its empty params. With the id of one instance, as in the last check, "a" stays
        // untouched.
        IndicatorConfig edited = drafts[u"RSI"_s];
        edited.params[u"length"_s] = 5;
        const IndicatorList two =
            chart(u"a b c"_s, {{u"a"_s, u"RSI"_s}, {u"b"_s, u"RSI"_s}, {u"c"_s, u"MACD"_s}});
        const IndicatorList applied =
            applyEditedConfigToChart(two, indicatorSettingsTemplateId(u"RSI"_s), edited);
        QCOMPARE(applied[0].params.value(u"length"_s).toInt(), 5);
        QCOMPARE(applied[1].params.value(u"length"_s).toInt(), 5);
        QCOMPARE(applied[1].id, u"b"_s);
        QVERIFY(applied[2].params.isEmpty());
        QCOMPARE(applyEditedConfigToChart(two, u"b"_s, edited)[0].params, QJsonObject());
    }

    void fingerprintSeesEveryEditedField() {
        const IndicatorConfig base = buildMainIndicatorConfig(u"BollingerBands"_s, GlobalIndicatorDefaults{});
        const QString fp = indicatorDefaultsFingerprint(base);
        QCOMPARE(indicatorDefaultsFingerprint(base), fp);
        // Starting again from base before every edit keeps each check down to one changed field.
        // Without that, a field missing from the fingerprint could hide behind an earlier change.
        IndicatorConfig c = base;
        c.bandBackground->visible = !c.bandBackground->visible;
        QVERIFY(indicatorDefaultsFingerprint(c) != fp);
        c = base;
        c.lastValueVisible = false;
        QVERIFY(indicatorDefaultsFingerprint(c) != fp);
        c = base;
        c.id = u"other"_s; // the id is not part of the defaults
        QCOMPARE(indicatorDefaultsFingerprint(c), fp);
    }
};

QTEST_GUILESS_MAIN(IndicatorModelTest)
#include "IndicatorModelTest.moc"
