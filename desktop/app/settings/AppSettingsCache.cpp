#include "desktop/app/settings/AppSettingsCache.h"

#include "core/util/Log.h"
#include "desktop/app/WindowContext.h"
#include "desktop/app/settings/AppSettingsTheme.h"
#include "desktop/app/settings/DisplayFormats.h"
#include "desktop/app/settings/StrategyReferenceCleaners.h"
#include "desktop/app/settings/UiPreferencesMigration.h"
#include "desktop/app/settings/UiPreferencesStore.h"
#include "desktop/backend/BackendClient.h"
#include "desktop/strategy/StrategyList.h"

namespace kx {

using namespace Qt::StringLiterals;

namespace {

const QString kPath = u"/app-settings"_s;
const QString kAccessKey = u"upbitAccessKey"_s;
const QString kSecretKey = u"upbitSecretKey"_s;

QJsonObject mergeTop(QJsonObject base, const QJsonObject& patch) {
    for (auto it = patch.constBegin(); it != patch.constEnd(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

QJsonObject withoutSecrets(QJsonObject record) {
    record.remove(kAccessKey);
    record.remove(kSecretKey);
    return record;
}

bool looksMasked(const QString& text) {
    return text.startsWith(u"****"_s) || text.startsWith(QString(4, QChar(0x00B7)));
}

} // namespace

AppSettingsCache::AppSettingsCache(WindowContext& ctx)
    : QObject(&ctx)
    , m_ctx(ctx)
    , m_backend(ctx.service<BackendClient>())
    , m_formats(ctx.service<DisplayFormats>())
    , m_prefs(new UiPreferencesStore(*this)) {
    StrategyList& strategies = ctx.service<StrategyList>();
    registerStrategyReferenceCleaners(*this, strategies);
    // The list's answer runs the cleaners above against the record that just loaded; a
    // failed list request touches nothing.
    connect(this, &AppSettingsCache::loadedForRegisteredUser, this,
            [this, &strategies] { strategies.load(this, {}); });
}

AppSettingsCache::~AppSettingsCache() = default;

QJsonObject AppSettingsCache::resolved() const {
    return resolveAppDefaults(m_record, readLocalTheme(m_ctx.localStore()));
}

void AppSettingsCache::patchCache(const QJsonObject& patch) {
    if (!m_loaded) return;
    m_record = AppSettingsDto(mergeTop(m_record.takeRaw(), withoutSecrets(patch)));
}

void AppSettingsCache::invalidate() {
    m_record = AppSettingsDto();
    m_loaded = false;
    ++m_generation;
    m_load.reset(); // its answer is dropped when it comes
    m_saves.clear();
}

void AppSettingsCache::reload() {
    invalidate();
    ensureLoaded();
}

int AppSettingsCache::virtualTargetMaxCount() const {
    return m_loaded ? m_record.virtualTargetMaxCount() : DEFAULT_VIRTUAL_TARGET_MAX;
}

void AppSettingsCache::ensureLoaded(QObject* context, LoadCallback done) {
    if (m_loaded) {
        if (done) done(m_record);
        return;
    }
    if (!m_load) startLoad();
    if (done) m_load->waiters.append(Waiter{context ? context : this, std::move(done)});
}

void AppSettingsCache::startLoad() {
    auto load = std::make_shared<PendingLoad>();
    load->generation = m_generation;
    m_load = load;
    m_backend.request(kPath, BackendRequest::get(), this, [this, load](BackendValue v) {
        onLoadAnswer(load, v && v->isObject() ? v->toObject() : QJsonObject());
    });
}

void AppSettingsCache::answerOrphaned(const std::shared_ptr<PendingLoad>& load) {
    for (const Waiter& w : std::as_const(load->waiters))
        if (w.context) w.done(m_record);
}

void AppSettingsCache::onLoadAnswer(const std::shared_ptr<PendingLoad>& load, QJsonObject record) {
    if (load->generation != m_generation) return answerOrphaned(load);
    record = m_prefs->reconcilePendingOnLoad(withoutSecrets(std::move(record)));

    const auto moved = migrateLegacyUiPreferences(m_ctx.localStore(), record);
    if (!moved) return finishLoad(load, std::move(record));

    const QJsonObject patch{{u"uiPreferences"_s, *moved}};
    m_backend.request(kPath, BackendRequest::withJson("PUT", patch), this,
                      [this, load, record, doc = *moved](BackendValue v) mutable {
                          if (load->generation != m_generation) return answerOrphaned(load);
                          if (v && v->isObject())
                              record = withoutSecrets(mergeTop(std::move(record), v->toObject()));
                          else
                              logWarn("settings",
                                      u"the moved preferences could not be saved; they are used anyway"_s);
                          record.insert(u"uiPreferences"_s, doc);
                          finishLoad(load, std::move(record));
                      });
}

void AppSettingsCache::finishLoad(const std::shared_ptr<PendingLoad>& load, QJsonObject record) {
    m_record = AppSettingsDto(std::move(record));
    m_loaded = true;
    if (m_load == load) m_load.reset();

    if (const AdoptedTheme t = adoptDefaultTheme(m_ctx.localStore(), m_record); t.storedNow)
        emit localThemeAdopted(t.theme);
    applyDisplayGlobals(m_record.raw(), true);
    if (m_backend.hasRegisteredUser()) emit loadedForRegisteredUser();

    const quint64 generation = m_generation;
    emit changed();
    for (const Waiter& w : std::as_const(load->waiters)) {
        if (generation != m_generation) break; // a listener changed the session meanwhile
        if (w.context) w.done(m_record);
    }
    if (generation != m_generation) return;

    m_prefs->onLoaded();
    if (m_hasHeld) {
        const QJsonObject held = std::exchange(m_held, QJsonObject());
        m_hasHeld = false;
        send(held);
    }
}

std::optional<QJsonObject> AppSettingsCache::applyExchangeKeyRule(QJsonObject patch) {
    bool hadKeys = false;
    for (const QString& field : {kAccessKey, kSecretKey}) {
        const auto it = patch.find(field);
        if (it == patch.end()) continue;
        hadKeys = true;
        const QString text = it->toString().trimmed();
        if (text.isEmpty() || looksMasked(text))
            patch.erase(it);
        else
            *it = text;
    }
    if (hadKeys && patch.isEmpty()) return std::nullopt;
    return patch;
}

bool AppSettingsCache::saveExchangeKeys(const QString& accessKey, const QString& secretKey) {
    const auto patch = applyExchangeKeyRule(QJsonObject{{kAccessKey, accessKey}, {kSecretKey, secretKey}});
    if (!patch) return false;
    save(*patch);
    return true;
}

void AppSettingsCache::save(QJsonObject patch) {
    patch.remove(u"defaultTheme"_s);
    patch.remove(u"hasUpbitKeys"_s);
    patch.remove(u"upbitAccessKeyMasked"_s);
    const auto checked = applyExchangeKeyRule(std::move(patch));
    if (!checked) return;
    patch = *checked;
    if (const auto it = patch.find(u"virtualTargetMaxCount"_s); it != patch.end() && !it->isNull())
        *it = clampVirtualTargetMax(QJsonValue(*it));

    if (!m_loaded) {
        // Merging into an empty cache would mark it loaded and the server's record would
        // never be read; the save waits for the record instead.
        m_held = mergeTop(std::move(m_held), patch);
        m_hasHeld = true;
        ensureLoaded();
        return;
    }
    send(patch);
}

void AppSettingsCache::send(const QJsonObject& patch) {
    // The keys go to the server only; the cached record never holds them, whatever the
    // outcome of the request.
    const QJsonObject visible = withoutSecrets(patch);
    m_record = AppSettingsDto(mergeTop(m_record.takeRaw(), visible));
    applyDisplayGlobals(visible, false);
    const quint64 seq = ++m_saveSeq;
    const quint64 generation = m_generation;
    m_saves.append(InFlightSave{seq, visible});
    emit changed();
    m_backend.request(kPath, BackendRequest::withJson("PUT", patch), this,
                      [this, seq, generation, visible](BackendValue v) {
                          onSaveAnswer(seq, generation, v && v->isObject() ? v->toObject() : visible);
                      });
}

void AppSettingsCache::onSaveAnswer(quint64 seq, quint64 generation, const QJsonObject& answer) {
    if (generation != m_generation) return; // another session's record by now
    m_saves.removeIf([seq](const InFlightSave& s) { return s.seq == seq; });
    if (seq < m_lastMergedSeq) return; // a later save's answer is already in
    m_lastMergedSeq = seq;
    QJsonObject record = mergeTop(m_record.takeRaw(), withoutSecrets(answer));
    // Saves sent after this one are still on their way; their values stay on top.
    for (const InFlightSave& later : std::as_const(m_saves))
        if (later.seq > seq) record = mergeTop(std::move(record), later.patch);
    // So are preference changes made since that wait for their batch: the answer's document
    // predates them.
    record = m_prefs->reconcilePendingOnLoad(std::move(record));
    m_record = AppSettingsDto(std::move(record));
    emit changed();
}

void AppSettingsCache::applyDisplayGlobals(const QJsonObject& fields, bool all) {
    const AppSettingsDto view(fields);
    if (all || fields.contains(u"displayTimezone"_s)) m_formats.setDisplayTimezone(view.displayTimezone());
    if (all || fields.contains(u"chartTimeFormat"_s)) m_formats.setChartTimeFormat(view.chartTimeFormat());
    if (all || fields.contains(u"tradeAlertTimeFormat"_s))
        m_formats.setTradeAlertTimeFormat(view.tradeAlertTimeFormat());
}

void AppSettingsCache::onSessionChanging() {
    m_prefs->onSessionChanging();
    if (m_hasHeld) {
        // Not loaded, so nothing to merge into; the server keeps what the patch leaves out.
        const QJsonObject held = std::exchange(m_held, QJsonObject());
        m_hasHeld = false;
        m_backend.request(kPath, BackendRequest::withJson("PUT", held), this);
    }
}

void AppSettingsCache::onSessionChanged() {
    ++m_sessionKey;
    m_prefs->onSessionChanged();
    m_held = QJsonObject();
    m_hasHeld = false;
    invalidate();
    emit sessionChanged(m_sessionKey);
    ensureLoaded();
}

} // namespace kx
