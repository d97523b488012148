#pragma once
// The user's indicator defaults for the whole process: one cache that every window and
// screen reads (IndicatorSettingsCache::of(window)). A per-window copy would let a stale
// window's whole-map save undo another window's change.
//
// Loading: ensureLoaded(sessionKey) loads both documents in parallel (GET
// "/indicator-settings" and "/indicator-settings/visual"); calls while a load is in flight
// join it. A failed load leaves empty documents (catalogue defaults apply); the request
// layer logs it. A different session key (log-in, log-out, guest entry) clears the cache,
// drops answers still in flight for the old session, and loads again.
//
// Saving one type (saveParams, saveVisual): the cache changes at once, subscribers are
// notified, and the request goes out in the background; a failure is only logged and the
// cache keeps the new value. Saves of one type are sent one after another, never in
// parallel, so the server applies them in the order they were made. saveAllIndicatorDefaults
// (the bulk screens) sends one PUT of every parameter map and then each type's look, and
// changes the cache only when all of them succeeded; a failure reaches the caller with the
// server's message. Writes not yet sent when the session changes are dropped (they would
// go out under the next identity).
//
// Requests go through the back-end client of the earliest attached window still open (the
// main window in practice). Every load, save and invalidation increases revision() and
// emits changed(). GUI thread only.

#include "core/util/Result.h"
#include "desktop/indicators/IndicatorDefaults.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

namespace kx {

class IndicatorSettingsRequests;
class WindowContext;

class IndicatorSettingsCache : public QObject {
    Q_OBJECT
public:
    // The process-wide cache (owned by the window's runtime), with `window` attached.
    static IndicatorSettingsCache& of(WindowContext& window);

    explicit IndicatorSettingsCache(QObject* parent = nullptr);
    ~IndicatorSettingsCache() override;

    // Lets the cache send through this window's back-end client while it lives.
    void attachWindow(WindowContext& window);

    void ensureLoaded(int sessionKey);
    // Clears everything for `sessionKey` and, when a load was ever asked for, loads again.
    void invalidate(int sessionKey);
    bool isLoaded() const { return m_loaded; }
    bool isLoading() const { return bool(m_load); }
    quint64 revision() const { return m_revision; }
    int sessionKey() const { return m_sessionKey; }

    const indicators::GlobalIndicatorDefaults& defaults() const { return m_docs; }
    QJsonObject getParams(const QString& type,
                          const std::optional<QJsonObject>& defaults = std::nullopt) const;
    indicators::IndicatorVisual getVisualConfig(const QString& type) const;

    void saveParams(const QString& type, const QJsonObject& params);
    // Bollinger bands always carry a band background (the given one, else the cached one).
    void saveVisual(const QString& type, const QList<indicators::PlotDef>& plots,
                    const QList<indicators::HLineDef>& hlines,
                    const std::optional<indicators::IchimokuCloudColors>& cloudColors = std::nullopt,
                    const std::optional<indicators::HlinesBackground>& bandBackground = std::nullopt);
    // Replaces every parameter map (quiet: failures only logged).
    void saveAll(const QJsonObject& allParams);
    // `done` runs with the outcome, only while `context` lives.
    void saveAllIndicatorDefaults(const QMap<QString, indicators::IndicatorConfig>& configs, QObject* context,
                                  std::function<void(Status)> done);

    // `listener` runs with the new revision after every change, while `context` lives.
    QMetaObject::Connection subscribe(QObject* context, std::function<void(quint64)> listener);

    // A chart saved an instance and replaced it itself: the next re-application pass is skipped.
    void markChartIndicatorSaveCommitted() { m_skipNextChartSync = true; }
    bool consumeSkipNextChartDefaultsSync();

signals:
    void changed(quint64 revision);

private:
    enum class WriteKind { Params, Visual, All };
    struct Write {
        WriteKind kind;
        QString type;
        QJsonObject body;
        std::function<void(Status)> done; // null: a quiet single save (failures logged)
    };
    struct PendingLoad;

    IndicatorSettingsRequests* transport();
    void bump();
    void startLoad();
    void enqueue(Write write);
    void sendNext(const QString& queueKey);
    static QString queueKeyOf(const Write& w);

    QList<QPointer<WindowContext>> m_windows;
    indicators::GlobalIndicatorDefaults m_docs;
    bool m_loaded = false;
    bool m_wanted = false;
    int m_sessionKey = 0;
    quint64 m_generation = 0;
    quint64 m_revision = 0;
    std::shared_ptr<PendingLoad> m_load;
    QHash<QString, QList<Write>> m_queues;
    QSet<QString> m_sending;
    bool m_skipNextChartSync = false;
};

} // namespace kx
