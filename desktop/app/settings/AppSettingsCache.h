#pragma once
// The application settings record of a window: one shared copy in memory that every screen
// reads, written optimistically, reloaded when the session changes. One per window
// (ctx.service<kx::AppSettingsCache>()); windows keep separate copies.
//
// Loading (ensureLoaded): a loaded record is answered at once; a load in flight is joined
// (two callers send one GET "/app-settings"); otherwise the record is fetched with the quiet
// request form (a failure or an empty answer gives an empty record, so every default
// applies). A load that completes after invalidate() (a session change) is dropped, its
// callers get whatever is cached then. On arrival: the preference changes queued before the
// load are merged in, the older local keys are moved into the preferences document once
// (and that document saved), the device theme is taken from `defaultTheme` if the device
// has none, the display globals are applied, listeners are notified (changed()). For a
// registered user the window's strategy list is then loaded once; its answer cleans the
// record and the preferences document of strategies deleted since (see
// StrategyReferenceCleaners.h).
//
// Saving (save): `defaultTheme` is removed (the theme is the device's own), read-only
// members too; exchange keys follow the key rule (trimmed; empty or masked values are not
// sent; when a patch held only such values, nothing is sent); virtualTargetMaxCount is
// clamped. The patch is merged into the cached record at once (changed(), display globals),
// then sent with PUT "/app-settings"; the answer — or the patch itself when the request
// fails — is merged and changed() fires again. Nothing is retried. Exchange keys never
// enter the cached record. An answer that arrives after a session change is dropped, and
// an answer older than one already merged does not overwrite it, nor the saves still on their
// way, nor preference changes waiting for their batch. A save made before the record has
// loaded is held and sent once it has.
//
// Session changes (the shell calls these around every log-in, guest entry and log-out):
//   onSessionChanging() — before the stored identity changes: pending preference patches
//       and held saves are sent now, under the old identity;
//   onSessionChanged()  — after it changed: the session key goes up, everything cached or
//       pending is dropped, sessionChanged() fires and the new owner's record is loaded.
//
// GUI thread only.

#include "desktop/app/settings/AppSettingsDto.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

namespace kx {

class BackendClient;
class DisplayFormats;
class UiPreferencesStore;
class WindowContext;

class AppSettingsCache : public QObject {
    Q_OBJECT
public:
    explicit AppSettingsCache(WindowContext& ctx);
    ~AppSettingsCache() override;

    // The cached record, or an empty record when none is loaded.
    const AppSettingsDto& cached() const { return m_record; }
    bool isLoaded() const { return m_loaded; }
    // The record with every default filled in and `theme` = the device's theme.
    QJsonObject resolved() const;
    // Merges `patch` into the cached record when one is loaded; no notification, no save.
    void patchCache(const QJsonObject& patch);
    // Drops the record and any load in flight; the load generation goes up.
    void invalidate();
    // invalidate(), then load.
    void reload();
    // The clamped limit of the cached record (20 when nothing is cached).
    int virtualTargetMaxCount() const;

    using LoadCallback = std::function<void(const AppSettingsDto&)>;
    // `done` runs with the record (synchronously when one is loaded), only while `context`
    // lives (null: the cache itself).
    void ensureLoaded(QObject* context = nullptr, LoadCallback done = {});

    void save(QJsonObject patch);
    // The settings screen's key form: applies the key rule and saves what remains. Answers
    // whether a save was sent.
    bool saveExchangeKeys(const QString& accessKey, const QString& secretKey);
    // The key rule alone: `patch` with its key members trimmed and the empty or masked ones
    // removed; nothing when the patch held key members and nothing else remains.
    static std::optional<QJsonObject> applyExchangeKeyRule(QJsonObject patch);

    UiPreferencesStore& preferences() { return *m_prefs; }

    void onSessionChanging();
    void onSessionChanged();
    int sessionKey() const { return m_sessionKey; }
    quint64 generation() const { return m_generation; }

signals:
    // After every completed load and every save (optimistic merge, then answer).
    void changed();
    // After onSessionChanged(), with the new session key; the new load is under way.
    void sessionChanged(int sessionKey);
    // A device without a valid theme just took this one from the record.
    void localThemeAdopted(const QString& theme);
    // A load completed for a registered user (the strategy list load follows).
    void loadedForRegisteredUser();

private:
    struct Waiter {
        QPointer<QObject> context;
        LoadCallback done;
    };
    struct PendingLoad {
        quint64 generation = 0;
        QList<Waiter> waiters;
    };
    struct InFlightSave {
        quint64 seq;
        QJsonObject patch;
    };

    void startLoad();
    void onLoadAnswer(const std::shared_ptr<PendingLoad>& load, QJsonObject record);
    void finishLoad(const std::shared_ptr<PendingLoad>& load, QJsonObject record);
    void answerOrphaned(const std::shared_ptr<PendingLoad>& load);
    void send(const QJsonObject& patch);
    void onSaveAnswer(quint64 seq, quint64 generation, const QJsonObject& answer);
    void applyDisplayGlobals(const QJsonObject& fields, bool all);

    WindowContext& m_ctx;
    BackendClient& m_backend;
    DisplayFormats& m_formats;
    UiPreferencesStore* m_prefs;
    AppSettingsDto m_record;
    bool m_loaded = false;
    quint64 m_generation = 0;
    int m_sessionKey = 0;
    std::shared_ptr<PendingLoad> m_load;
    QJsonObject m_held;
    bool m_hasHeld = false;
    QList<InFlightSave> m_saves;
    quint64 m_saveSeq = 0;
    quint64 m_lastMergedSeq = 0;
};

} // namespace kx
