#include "desktop/app/SessionStore.h"

namespace kx {

std::optional<QString> SessionStore::get(const QString& key) const {
    const auto it = m_values.constFind(key);
    if (it == m_values.cend()) return std::nullopt;
    return *it;
}

} // namespace kx
