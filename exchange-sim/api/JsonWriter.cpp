#include "exchange-sim/api/JsonWriter.h"

#include <charconv>
#include <cmath>

namespace kx::sim {

void JsonWriter::separate() {
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (!m_first.empty()) {
        if (!m_first.back()) m_buf.append(',');
        m_first.back() = false;
    }
}

JsonWriter& JsonWriter::beginObject() {
    separate();
    m_buf.append('{');
    m_first.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    m_buf.append('}');
    m_first.pop_back();
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    separate();
    m_buf.append('[');
    m_first.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    m_buf.append(']');
    m_first.pop_back();
    return *this;
}

JsonWriter& JsonWriter::key(const char* name) {
    separate();
    m_buf.append('"').append(name).append("\":");
    m_afterKey = true;
    return *this;
}

JsonWriter& JsonWriter::value(std::int64_t v) {
    separate();
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    m_buf.append(buf, qsizetype(r.ptr - buf));
    return *this;
}

JsonWriter& JsonWriter::value(double v) {
    separate();
    if (!std::isfinite(v)) {
        m_buf.append("null");
        return *this;
    }
    if (v == 0) v = 0; // no "-0"
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    m_buf.append(buf, qsizetype(r.ptr - buf));
    return *this;
}

JsonWriter& JsonWriter::value(bool v) {
    separate();
    m_buf.append(v ? "true" : "false");
    return *this;
}

JsonWriter& JsonWriter::null() {
    separate();
    m_buf.append("null");
    return *this;
}

JsonWriter& JsonWriter::value(const char* ascii) {
    separate();
    appendString(ascii, qsizetype(std::char_traits<char>::length(ascii)));
    return *this;
}

JsonWriter& JsonWriter::value(const QString& s) {
    separate();
    const QByteArray u = s.toUtf8();
    appendString(u.constData(), u.size());
    return *this;
}

void JsonWriter::appendString(const char* s, qsizetype n) {
    m_buf.append('"');
    for (qsizetype i = 0; i < n; ++i) {
        const char c = s[i];
        switch (c) {
        case '"':
            m_buf.append("\\\"");
            break;
        case '\\':
            m_buf.append("\\\\");
            break;
        case '\n':
            m_buf.append("\\n");
            break;
        case '\r':
            m_buf.append("\\r");
            break;
        case '\t':
            m_buf.append("\\t");
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                static const char hex[] = "0123456789abcdef";
                m_buf.append("\\u00");
                m_buf.append(hex[(c >> 4) & 0xf]);
                m_buf.append(hex[c & 0xf]);
            } else {
                m_buf.append(c);
            }
        }
    }
    m_buf.append('"');
}

} // namespace kx::sim
