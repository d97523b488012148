#include "desktop/app/WindowContext.h"

namespace kx {

WindowContext::WindowContext(AppRuntime& runtime, const QString& label, QObject* parent)
    : QObject(parent)
    , m_runtime(runtime)
    , m_label(label)
    , m_localStore(new LocalStoreView(runtime.localStore(), this))
    , m_storage(new StorageAdapter(*m_localStore, this))
    , m_events(new EventBus(this)) {
    m_storage->initStorage();
}

WindowContext::~WindowContext() {
    // Services may hold on to the stores; they go first, newest first.
    while (!m_services.empty()) {
        const Entry e = m_services.back();
        m_services.pop_back();
        e.destroy(e.object);
    }
}

void* WindowContext::findService(const std::type_index& type) const {
    for (const Entry& e : m_services) {
        if (e.type == type) return e.object;
    }
    return nullptr;
}

} // namespace kx
