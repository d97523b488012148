/*
 * Keeps the parameter and look documents in memory, answers reads from them and sends changes to
 * the server through write queues. A load fills both documents together once its two answers are
 * in. Single saves change memory first and then queue a request, while the bulk save queues
 * requests first and changes memory last. A generation counter, raised whenever the session
 * changes, lets late answers recognise that they belong to an earlier session. Each queue has at
 * most one request in flight, and the answer to it starts the next.
 */
#include "desktop/indicators/IndicatorSettingsCache.h"

#include "core/util/Log.h"
#include "desktop/app/WindowContext.h"
#include "desktop/backend/IndicatorSettingsRequests.h"

#include <QJsonArray>

namespace kx {

using namespace indicators;

namespace {

// Object name by which of() finds the existing cache among the runtime's children.
const QString kCacheName = QStringLiteral("kx-indicator-settings-cache");
// Queue key for whole-map writes, which carry no type of their own.
const QString kAllQueue = QStringLiteral("\x01all");

QString staleSessionMessage() {
    return QStringLiteral("로그인 상태가 바뀌어 저장하지 않았습니다.");
}

} // namespace

// Shared by the two answer callbacks and m_load. It collects both documents so that neither
// becomes visible before the other.
struct IndicatorSettingsCache::PendingLoad {
    quint64 generation = 0;
    int answers = 0;
    QJsonObject params;
    QJsonObject visual;
};

IndicatorSettingsCache& IndicatorSettingsCache::of(WindowContext& window) {
    auto* cache = window.runtime().findChild<IndicatorSettingsCache*>(kCacheName, Qt::FindDirectChildrenOnly);
    if (!cache) {
        cache = new IndicatorSettingsCache(&window.runtime());
        // Without the name the next call would not find this object and would create a second
        // cache.
        cache->setObjectName(kCacheName);
    }
    cache->attachWindow(window);
    return *cache;
}

IndicatorSettingsCache::IndicatorSettingsCache(QObject* parent)
    : QObject(parent) {}

IndicatorSettingsCache::~IndicatorSettingsCache() = default;

// Attach order is kept because transport() picks the first window still alive. A closed window
// leaves a null pointer that is skipped there.
void IndicatorSettingsCache::attachWindow(WindowContext& window) {
    for (const auto& w : m_windows)
        if (w == &window) return;
    m_windows.append(&window);
}

IndicatorSettingsRequests* IndicatorSettingsCache::transport() {
    for (const auto& w : m_windows)
        if (w) return &w->service<IndicatorSettingsRequests>();
    return nullptr;
}

void IndicatorSettingsCache::bump() {
    // Raised before the signal so that a listener calling revision() reads the value it was sent.
    ++m_revision;
    emit changed(m_revision);
}

// Without a context the connection lasts as long as the cache.
QMetaObject::Connection IndicatorSettingsCache::subscribe(QObject* context,
                                                          std::function<void(quint64)> listener) {
    return connect(this, &IndicatorSettingsCache::changed, context ? context : this, std::move(listener));
}

// Reading clears the mark, so one mark skips one pass.
bool IndicatorSettingsCache::consumeSkipNextChartDefaultsSync() {
    const bool skip = m_skipNextChartSync;
    m_skipNextChartSync = false;
    return skip;
}

void IndicatorSettingsCache::ensureLoaded(int sessionKey) {
    // Set before invalidate(), which starts a load only when one was wanted.
    m_wanted = true;
    if (sessionKey != m_sessionKey) return invalidate(sessionKey);
    if (m_loaded || m_load) return;
    startLoad();
}

void IndicatorSettingsCache::invalidate(int sessionKey) {
    m_sessionKey = sessionKey;
    // Answers of loads and bulk saves begun earlier now fail their generation check.
    ++m_generation;
    m_docs = {};
    m_loaded = false;
    m_load.reset();
    m_skipNextChartSync = false;
    // Writes still queued would be sent under the new identity; only those in flight finish.
    for (auto it = m_queues.begin(); it != m_queues.end(); ++it) {
        QList<Write> queued = std::move(it.value());
        it.value().clear();
        const bool inFlight = m_sending.contains(it.key());
        // The head of a sending queue is the request in flight and must stay, because its answer
        // removes the first entry. With A in flight, {A, B, C} becomes {A}; B and C fail with the
        // stale session message if they have a callback.
        if (inFlight && !queued.isEmpty()) it.value().append(queued.takeFirst());
        for (auto& w : queued)
            if (w.done) w.done(Status::failure(0, staleSessionMessage()));
    }
    bump();
    if (m_wanted) startLoad();
}

void IndicatorSettingsCache::startLoad() {
    IndicatorSettingsRequests* requests = transport();
    // Leaves m_load empty, so a later ensureLoaded() tries again.
    if (!requests) {
        logWarn("indicatorSettings", QStringLiteral("no window to load the indicator settings through"));
        return;
    }
    auto load = std::make_shared<PendingLoad>();
    load->generation = m_generation;
    // Stored before the requests start, since arrive() accepts an answer only while m_load is this
    // very load.
    m_load = load;
    auto arrive = [this, load] {
        if (++load->answers < 2) return;
        if (load->generation != m_generation || m_load != load) return; // a session change dropped it
        m_load.reset();
        m_docs.params = load->params;
        m_docs.visual = load->visual;
        m_loaded = true;
        bump();
    };
    requests->loadAll(this, [load, arrive](QJsonObject params) {
        load->params = std::move(params);
        arrive();
    });
    requests->loadVisual(this, [load, arrive](QJsonObject visual) {
        load->visual = std::move(visual);
        arrive();
    });
}

QJsonObject IndicatorSettingsCache::getParams(const QString& type,
                                              const std::optional<QJsonObject>& defaults) const {
    // Also answers before a load completes; m_docs then holds only what was saved here since it
    // was last cleared.
    return resolveGlobalParams(m_docs, type, defaults);
}

IndicatorVisual IndicatorSettingsCache::getVisualConfig(const QString& type) const {
    return resolveGlobalVisual(m_docs, type);
}

void IndicatorSettingsCache::saveParams(const QString& type, const QJsonObject& params) {
    // The server merges the members into the stored map; the cache does the same.
    m_docs.params.insert(type, overlayParams(m_docs.params.value(type).toObject(), params));
    bump();
    // Sends just the members passed in, not the merged map.
    enqueue(Write{WriteKind::Params, type, params, {}});
}

void IndicatorSettingsCache::saveVisual(const QString& type, const QList<PlotDef>& plots,
                                        const QList<HLineDef>& hlines,
                                        const std::optional<IchimokuCloudColors>& cloudColors,
                                        const std::optional<HlinesBackground>& bandBackground) {
    std::optional<HlinesBackground> band = bandBackground;
    // The new look replaces the cached entry whole, so the current band has to be read before the
    // insert below.
    if (type == u"BollingerBands" && !band) band = getVisualConfig(type).bandBackground;
    const QJsonObject look = visualToJson(plots, hlines, cloudColors, band);
    m_docs.visual.insert(type, look);
    bump();
    enqueue(Write{WriteKind::Visual, type, look, {}});
}

void IndicatorSettingsCache::saveAll(const QJsonObject& allParams) {
    m_docs.params = allParams;
    bump();
    enqueue(Write{WriteKind::All, QString(), allParams, {}});
}

// Runs in two stages: one write of the complete parameter map, then one look write per type. The
// cache changes only after the last look succeeds and the session is still the same.
void IndicatorSettingsCache::saveAllIndicatorDefaults(const QMap<QString, IndicatorConfig>& configs,
                                                      QObject* context, std::function<void(Status)> done) {
    // State shared by the callbacks of one bulk save; it lives until the last of them is released.
    struct Bulk {
        QPointer<QObject> context;
        std::function<void(Status)> done;
        quint64 generation = 0;
        QJsonObject params;
        QHash<QString, QJsonObject> looks;
        int pending = 0;
        std::optional<Error> error;
        void finish(const Status& st) {
            if (context && done) done(st);
        }
    };
    auto bulk = std::make_shared<Bulk>();
    bulk->context = context ? context : this;
    bulk->done = std::move(done);
    bulk->generation = m_generation;
    // Starts from the cached map so that types absent from `configs` keep their parameters in the
    // whole-map write.
    bulk->params = m_docs.params;
    for (auto it = configs.begin(); it != configs.end(); ++it) {
        const IndicatorConfig& c = it.value();
        bulk->params.insert(it.key(), c.params);
        const bool ichimoku = it.key() == u"IchimokuCloud";
        const bool bollinger = it.key() == u"BollingerBands";
        bulk->looks.insert(it.key(), visualToJson(c.plots.value_or(QList<PlotDef>()),
                                                  c.hlines.value_or(QList<HLineDef>()),
                                                  ichimoku ? c.cloudColors : std::nullopt,
                                                  bollinger ? c.bandBackground : std::nullopt));
    }

    QPointer<IndicatorSettingsCache> self(this);
    // Runs once per look and acts on the last answer. With three looks and the second failing,
    // pending goes 3, 2, 1, 0; the first error is kept and reported at 0, and the cache stays
    // unchanged.
    auto lookDone = [self, bulk](Status st) {
        if (!st && !bulk->error) bulk->error = st.error();
        if (--bulk->pending > 0) return;
        if (bulk->error) return bulk->finish(Status(*bulk->error));
        // Checked again here because the session can change while the looks are under way.
        if (!self || bulk->generation != self->m_generation)
            return bulk->finish(Status::failure(0, staleSessionMessage()));
        self->m_docs.params = bulk->params;
        for (auto it = bulk->looks.begin(); it != bulk->looks.end(); ++it)
            self->m_docs.visual.insert(it.key(), it.value());
        self->bump();
        bulk->finish(Status::success());
    };
    enqueue(Write{WriteKind::All, QString(), bulk->params, [self, bulk, lookDone](Status st) {
                      if (!st) return bulk->finish(st);
                      if (!self || bulk->generation != self->m_generation)
                          return bulk->finish(Status::failure(0, staleSessionMessage()));
                      if (bulk->looks.isEmpty()) {
                          // With no looks to send, a count of one lets this single call reach zero
                          // and commit the parameters.
                          bulk->pending = 1;
                          return lookDone(Status::success());
                      }
                      // The full count is set before the loop: with no window left, enqueue()
                      // reports failure at once, and a count raised step by step would reach zero
                      // too early.
                      bulk->pending = int(bulk->looks.size());
                      // Different types go out side by side; each waits behind earlier saves
                      // of its own type.
                      for (auto it = bulk->looks.begin(); it != bulk->looks.end(); ++it)
                          self->enqueue(Write{WriteKind::Visual, it.key(), it.value(), lookDone});
                  }});
}

// Params and Visual writes of one type share a key and so go out in the order made; writes under
// different keys may be in flight together.
QString IndicatorSettingsCache::queueKeyOf(const Write& w) {
    return w.kind == WriteKind::All ? kAllQueue : w.type;
}

void IndicatorSettingsCache::enqueue(Write write) {
    // Taken before the write is moved into the queue.
    const QString key = queueKeyOf(write);
    m_queues[key].append(std::move(write));
    // If the key is already sending, the answer to the current request picks this write up.
    if (!m_sending.contains(key)) sendNext(key);
}

// Sends the head of the queue, or marks the key idle when nothing is left. The key stays in
// m_sending from the first request until the queue is drained.
void IndicatorSettingsCache::sendNext(const QString& key) {
    QList<Write>& queue = m_queues[key];
    if (queue.isEmpty()) {
        m_sending.remove(key);
        m_queues.remove(key);
        return;
    }
    IndicatorSettingsRequests* requests = transport();
    if (!requests) {
        for (auto& w : queue)
            if (w.done) w.done(Status::failure(0, QStringLiteral("저장할 창이 없습니다.")));
        queue.clear();
        m_sending.remove(key);
        return;
    }
    m_sending.insert(key);
    const Write& w = queue.first();
    QPointer<IndicatorSettingsCache> self(this);
    auto answered = [self, key](Status st) {
        if (!self) return;
        // Looked up again, as the hash may have changed since the request was sent.
        QList<Write>& q = self->m_queues[key];
        if (!q.isEmpty()) {
            // Removed before its callback runs. A callback that queues another write for this key
            // only appends it, since the key still counts as sending; the sendNext() below then
            // sends it.
            Write finished = q.takeFirst();
            if (finished.done)
                finished.done(st);
            else if (!st)
                logWarn("indicatorSettings",
                        QStringLiteral("save of %1 failed: %2")
                            .arg(key == kAllQueue ? QStringLiteral("all") : key, st.error().message));
        }
        // Runs after a failure as well, so one rejected write does not hold up those behind it.
        self->sendNext(key);
    };
    switch (w.kind) {
    case WriteKind::Params:
        requests->mergeParamsOrThrow(w.type, w.body, this, answered);
        break;
    case WriteKind::Visual:
        requests->replaceVisualOrThrow(w.type, w.body, this, answered);
        break;
    case WriteKind::All:
        requests->replaceAllOrThrow(w.body, this, answered);
        break;
    }
}

} // namespace kx
