#pragma once
// A small JSON writer that keeps fields in the order they are written. The simulator
// answers in the exchange's own field order, and the streaming path writes thousands of
// messages a second, which QJsonObject (sorted keys, one allocation per value) does not
// suit.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace kx::sim {

class JsonWriter {
public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(const char* name); // ASCII names only
    JsonWriter& value(std::int64_t v);
    JsonWriter& value(int v) { return value(std::int64_t(v)); }
    JsonWriter& value(double v); // shortest round-trip, no exponent; non-finite -> null
    JsonWriter& value(bool v);
    JsonWriter& value(const QString& s);
    JsonWriter& value(const char* ascii);
    JsonWriter& null();

    template <typename T> JsonWriter& field(const char* name, const T& v) { return key(name).value(v); }

    const QByteArray& data() const { return m_buf; }
    QByteArray take() { return std::move(m_buf); }

private:
    void separate();
    void appendString(const char* s, qsizetype n);

    QByteArray m_buf;
    std::vector<bool> m_first;
    bool m_afterKey = false;
};

} // namespace kx::sim
