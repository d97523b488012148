#pragma once
// Everything one top-level window owns: its session store, its view of the local store,
// its storage adapter, its event bus and its per-window services (the back-end client, and
// later the realtime brokers, settings caches and time-zone setting). The main window has
// one, every widget window has its own; windows share only the AppRuntime (and through it
// the local store).
//
// Per-window services are created on first use by service<T>(), which constructs
// T(WindowContext&) once and keeps it until the context dies; services are destroyed in
// reverse order of creation, before the stores. Pages receive the context (or the services
// they need) from their window; nothing reaches for a global.
// GUI thread only.

#include "desktop/app/AppRuntime.h"
#include "desktop/app/EventBus.h"
#include "desktop/app/LocalStore.h"
#include "desktop/app/SessionStore.h"
#include "desktop/app/StorageAdapter.h"

#include <QObject>
#include <QString>
#include <memory>
#include <typeindex>
#include <vector>

namespace kx {

class WindowContext : public QObject {
    Q_OBJECT
public:
    // `label`: "main" for the main window, "widget-{id}" for widget windows.
    WindowContext(AppRuntime& runtime, const QString& label, QObject* parent = nullptr);
    ~WindowContext() override;

    QString label() const { return m_label; }
    bool isMainWindow() const { return m_label == u"main"; }

    AppRuntime& runtime() const { return m_runtime; }
    LocalStoreView& localStore() { return *m_localStore; }
    SessionStore& sessionStore() { return m_sessionStore; }
    StorageAdapter& storage() { return *m_storage; }
    EventBus& events() { return *m_events; }

    // The per-window instance of T, made with T(WindowContext&) on first use.
    template <typename T> T& service() {
        if (void* existing = findService(typeid(T))) return *static_cast<T*>(existing);
        auto* created = new T(*this);
        m_services.push_back(Entry{typeid(T), created, [](void* p) { delete static_cast<T*>(p); }});
        return *created;
    }
    template <typename T> T* findService() const { return static_cast<T*>(findService(typeid(T))); }

private:
    struct Entry {
        std::type_index type;
        void* object;
        void (*destroy)(void*);
    };
    void* findService(const std::type_index& type) const;

    AppRuntime& m_runtime;
    QString m_label;
    SessionStore m_sessionStore;
    LocalStoreView* m_localStore;
    StorageAdapter* m_storage;
    EventBus* m_events;
    std::vector<Entry> m_services;
};

} // namespace kx
