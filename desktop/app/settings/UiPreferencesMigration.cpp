#include "desktop/app/settings/UiPreferencesMigration.h"

#include "desktop/app/LocalStore.h"
#include "desktop/app/StorageKeys.h"
#include "desktop/app/settings/UiPreferences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

namespace kx {

using namespace Qt::StringLiterals;

namespace {

// Older keys, read and removed only here.
const QString kEditorMode = u"kx_se_editor_mode"_s;
const QString kCanvasInteraction = u"kx_se_canvas_interaction"_s;
const QString kPaletteAuxiliary = u"se-palette-auxiliary-v1"_s;
const QString kPaletteComposite = u"se-palette-composite-v1"_s;
const QString kCustomTabs = u"kx-indicator-custom-tabs-v1"_s;
const QString kMainTabOrder = u"kx_indicator_main_tab_order"_s;
const QString kListOrder = u"kx_indicator_settings_list_order"_s;
const QString kChartState = u"trading_chart_state"_s;
const QString kVirtualSession = u"kx_virtual_session_v1"_s;
const QString kVirtualCardView = u"kx_virtual_card_view_v1"_s;
const QString kNotifyRead = u"kx_trade_notify_read_v1"_s;
const QString kNotifyHidden = u"kx_trade_notify_hidden_v1"_s;
const QString kTrendDisplayMode = u"tsd-display-mode"_s;
const QStringList kPanelKeys{u"se-left-width"_s, u"se-terminal-height"_s, u"btd-left-width"_s,
                             u"btd-right-width"_s};

// Any JSON text, scalars included; nothing when it does not parse.
std::optional<QJsonValue> parseJsonText(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson("[" + text->toUtf8() + "]", &error);
    if (error.error != QJsonParseError::NoError || doc.array().size() != 1) return std::nullopt;
    return doc.array().at(0);
}

std::optional<QJsonArray> nonEmptyArray(const std::optional<QJsonValue>& v) {
    if (!v || !v->isArray() || v->toArray().isEmpty()) return std::nullopt;
    return v->toArray();
}

class Collector {
public:
    explicit Collector(const LocalStoreView& store)
        : m_store(store) {}

    void put(const QString& section, const QString& field, const QJsonValue& value) {
        QJsonObject s = m_found.value(section).toObject();
        s.insert(field, value);
        m_found.insert(section, s);
        m_any = true;
    }
    void noteFound() { m_any = true; }
    std::optional<QString> text(const QString& key) const { return m_store.get(key); }
    std::optional<QJsonValue> json(const QString& key) const { return parseJsonText(m_store.get(key)); }

    bool any() const { return m_any; }
    const QJsonObject& found() const { return m_found; }

private:
    const LocalStoreView& m_store;
    QJsonObject m_found;
    bool m_any = false;
};

void collect(Collector& c) {
    if (const auto mode = c.text(kEditorMode); mode == u"list"_s || mode == u"graph"_s)
        c.put(u"strategyEditor"_s, u"editorMode"_s, *mode);
    if (const auto interaction = c.text(kCanvasInteraction); interaction && !interaction->isEmpty())
        c.put(u"strategyEditor"_s, u"canvasInteraction"_s, *interaction);
    if (const auto a = nonEmptyArray(c.json(kPaletteAuxiliary)))
        c.put(u"strategyEditor"_s, u"paletteAuxiliary"_s, *a);
    if (const auto a = nonEmptyArray(c.json(kPaletteComposite)))
        c.put(u"strategyEditor"_s, u"paletteComposite"_s, *a);

    if (const auto a = nonEmptyArray(c.json(kCustomTabs))) c.put(u"indicator"_s, u"customTabs"_s, *a);
    if (const auto a = nonEmptyArray(c.json(kMainTabOrder))) c.put(u"indicator"_s, u"mainTabOrder"_s, *a);
    if (const auto a = nonEmptyArray(c.json(kListOrder))) c.put(u"indicator"_s, u"listOrder"_s, *a);

    if (const auto state = c.json(kChartState); state && state->isObject()) {
        const QJsonObject o = state->toObject();
        QJsonArray prices;
        for (const QJsonValue p : o.value(u"alertPrices"_s).toArray())
            if (p.isDouble() && std::isfinite(p.toDouble())) prices.append(p);
        const QJsonArray indicators = o.value(u"indicators"_s).toArray();
        if (!prices.isEmpty()) c.put(u"chart"_s, u"alertPrices"_s, prices);
        if (!indicators.isEmpty()) c.put(u"chart"_s, u"legacyIndicators"_s, indicators);
    }

    for (const QString& key : kPanelKeys) {
        const auto raw = c.text(key);
        if (!raw || raw->isEmpty()) continue;
        bool ok = false;
        const double n = raw->trimmed().toDouble(&ok);
        c.put(u"panels"_s, key, ok && std::isfinite(n) ? QJsonValue(n) : QJsonValue(*raw));
    }

    if (const auto a = nonEmptyArray(c.json(keys::VIRTUAL_TARGETS_V1))) c.put(u"virtual"_s, u"targets"_s, *a);
    if (const auto session = c.json(kVirtualSession)) c.put(u"virtual"_s, u"session"_s, *session);
    if (const auto view = c.text(kVirtualCardView); view == u"detail"_s || view == u"summary"_s)
        c.put(u"virtual"_s, u"cardViewMode"_s, *view);

    const auto read = c.json(kNotifyRead);
    const auto hidden = c.json(kNotifyHidden);
    const bool readOk = read && read->isArray();
    const bool hiddenOk = hidden && hidden->isArray();
    if (readOk || hiddenOk) {
        c.put(u"tradeNotifications"_s, u"readIds"_s, readOk ? read->toArray() : QJsonArray());
        c.put(u"tradeNotifications"_s, u"hiddenIds"_s, hiddenOk ? hidden->toArray() : QJsonArray());
    }

    if (const auto mode = c.text(kTrendDisplayMode); mode == u"chart"_s || mode == u"summary"_s)
        c.noteFound();
}

} // namespace

const QStringList& legacyUiPreferenceKeys() {
    static const QStringList all = QStringList{kEditorMode,
                                               kCanvasInteraction,
                                               kPaletteAuxiliary,
                                               kPaletteComposite,
                                               kCustomTabs,
                                               kMainTabOrder,
                                               kListOrder,
                                               kChartState,
                                               u"chartLayout"_s,
                                               u"chartLayoutSync"_s,
                                               QString(keys::VIRTUAL_TARGETS_V1),
                                               kVirtualSession,
                                               kVirtualCardView,
                                               kNotifyRead,
                                               kNotifyHidden,
                                               kTrendDisplayMode,
                                               u"kx_strat_v2"_s,
                                               u"kx_strategies_v1"_s} +
                                   kPanelKeys;
    return all;
}

std::optional<QJsonObject> migrateLegacyUiPreferences(LocalStoreView& store,
                                                      const QJsonObject& loadedRecord) {
    const QJsonValue stored = loadedRecord.value(u"uiPreferences"_s);
    const bool hadDocument = stored.isObject();
    if (store.get(keys::UI_PREFS_MIGRATED_V1) == u"1"_s && hadDocument) return std::nullopt;

    Collector c(store);
    collect(c);
    if (!c.any()) {
        if (hadDocument) store.set(keys::UI_PREFS_MIGRATED_V1, u"1"_s);
        return std::nullopt;
    }
    for (const QString& key : legacyUiPreferenceKeys())
        if (store.get(key)) store.remove(key);
    store.set(keys::UI_PREFS_MIGRATED_V1, u"1"_s);
    return resolveUiPreferences(deepMergeJson(resolveUiPreferences(stored), c.found()));
}

} // namespace kx
