#pragma once
// The session store of one window: key -> text pairs that live until the application ends.
// Nothing is written to disk and nothing is shared with other windows. GUI thread only.

#include <QHash>
#include <QString>
#include <optional>

namespace kx {

class SessionStore {
public:
    std::optional<QString> get(const QString& key) const;
    QString get(const QString& key, const QString& defaultValue) const {
        return m_values.value(key, defaultValue);
    }
    void set(const QString& key, const QString& value) { m_values.insert(key, value); }
    void remove(const QString& key) { m_values.remove(key); }
    bool contains(const QString& key) const { return m_values.contains(key); }

private:
    QHash<QString, QString> m_values;
};

} // namespace kx
