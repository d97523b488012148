#pragma once
// A small least-recently-used map. Values are shared so a caller may keep one alive
// while the cache evicts it.

#include <cstddef>
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>

namespace kx::sim {

template <typename Key, typename Value, typename Hash = std::hash<Key>> class LruCache {
public:
    explicit LruCache(std::size_t capacity)
        : m_capacity(capacity) {}

    std::shared_ptr<const Value> find(const Key& k) {
        const auto it = m_index.find(k);
        if (it == m_index.end()) return nullptr;
        m_order.splice(m_order.begin(), m_order, it->second);
        return it->second->second;
    }

    void put(const Key& k, std::shared_ptr<const Value> v) {
        const auto it = m_index.find(k);
        if (it != m_index.end()) {
            it->second->second = std::move(v);
            m_order.splice(m_order.begin(), m_order, it->second);
            return;
        }
        m_order.emplace_front(k, std::move(v));
        m_index.emplace(k, m_order.begin());
        while (m_order.size() > m_capacity) {
            m_index.erase(m_order.back().first);
            m_order.pop_back();
        }
    }

    template <typename Pred> void eraseIf(Pred pred) {
        for (auto it = m_order.begin(); it != m_order.end();) {
            if (pred(it->first)) {
                m_index.erase(it->first);
                it = m_order.erase(it);
            } else {
                ++it;
            }
        }
    }

    void clear() {
        m_order.clear();
        m_index.clear();
    }
    std::size_t size() const { return m_order.size(); }

private:
    using Entry = std::pair<Key, std::shared_ptr<const Value>>;
    std::size_t m_capacity;
    std::list<Entry> m_order;
    std::unordered_map<Key, typename std::list<Entry>::iterator, Hash> m_index;
};

} // namespace kx::sim
