#pragma once
// Reading and patching the preferences document of the window's settings record. Owned by
// the window's AppSettingsCache (cache.preferences(), or kx::uiPreferences(ctx)).
//
// patch(p, immediate):
//  - before the record has loaded, p is deep-merged into a queue (and a load is asked
//    for); when the record arrives the queue is merged over the loaded document and saved
//    400 ms later;
//  - afterwards the merged document is put into the cached record at once (readers see
//    it; no change notification), p joins the queue, and a 400 ms timer is (re)started;
//    when it fires the document is saved as a settings patch {uiPreferences: document}.
//    With `immediate` the timer and queue are dropped and the document is saved now.
// flushPending() saves the queue at once; call it when a screen is left.
// A save failure is logged by the request layer and not retried; the cache keeps the change.
//
// Session changes: AppSettingsCache::onSessionChanging() flushes (the save still goes out
// under the old identity); a queue made before the record loaded cannot be merged into a
// document any more and is dropped with a log line. Nothing pending ever reaches the next
// user's document. GUI thread only.

#include <QJsonObject>
#include <QObject>
#include <QTimer>

namespace kx {

class AppSettingsCache;
class WindowContext;

class UiPreferencesStore : public QObject {
    Q_OBJECT
public:
    static constexpr int kSaveDelayMs = 400;

    explicit UiPreferencesStore(AppSettingsCache& cache);

    // The resolved document of the cached record ({v: 1} before the record has loaded).
    QJsonObject get() const;
    void patch(const QJsonObject& patch, bool immediate = false);
    void flushPending();
    bool hasPending() const { return m_hasQueue; }

    // Panel helpers over the `panels` section; sizes are stored rounded.
    double panelSize(const QString& key, double fallback) const;
    bool panelOpen(const QString& key, bool fallback) const;
    void setPanelSize(const QString& key, double pixels);
    void setPanelOpen(const QString& key, bool open);

    // Called by the cache: `record` with the queued changes deep-merged over its document
    // (after a load, and over the answer of a save that the queue postdates).
    QJsonObject reconcilePendingOnLoad(QJsonObject record);
    void onLoaded();
    void onSessionChanging();
    void onSessionChanged();

signals:
    // Mirrors AppSettingsCache::changed() (the document changes with the record).
    void changed();

private:
    void saveQueued();
    void clearQueue();

    AppSettingsCache& m_cache;
    QJsonObject m_queue;
    bool m_hasQueue = false;
    QTimer m_timer;
};

// The preferences document service of a window.
UiPreferencesStore& uiPreferences(WindowContext& ctx);

} // namespace kx
