#include "core/protocol/JsonStrings.h"

namespace kx::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendU(QByteArray& out, char32_t unit) {
    const char buf[6] = {'\\',
                         'u',
                         kHex[(unit >> 12) & 0xF],
                         kHex[(unit >> 8) & 0xF],
                         kHex[(unit >> 4) & 0xF],
                         kHex[unit & 0xF]};
    out.append(buf, 6);
}

bool mustEscape(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x200C && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202F) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF || cp >= 0xFFF0;
}

// Decodes one UTF-8 sequence at `i`; answers the code point (U+FFFD when malformed) and
// advances `i` past it (one byte for a malformed lead).
char32_t decodeUtf8(QByteArrayView s, qsizetype& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int extra;
    char32_t cp;
    if (b0 < 0x80) {
        ++i;
        return b0;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        extra = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        extra = 2;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        extra = 3;
        cp = b0 & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    if (i + extra >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not characters.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += extra + 1;
    return cp;
}

void appendUtf8(QByteArray& out, char32_t cp) {
    if (cp < 0x80) {
        out.append(char(cp));
    } else if (cp < 0x800) {
        out.append(char(0xC0 | (cp >> 6)));
        out.append(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.append(char(0xE0 | (cp >> 12)));
        out.append(char(0x80 | ((cp >> 6) & 0x3F)));
        out.append(char(0x80 | (cp & 0x3F)));
    } else {
        out.append(char(0xF0 | (cp >> 18)));
        out.append(char(0x80 | ((cp >> 12) & 0x3F)));
        out.append(char(0x80 | ((cp >> 6) & 0x3F)));
        out.append(char(0x80 | (cp & 0x3F)));
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

void appendString(QByteArray& out, QByteArrayView s) {
    out.reserve(out.size() + s.size() + 2);
    out.append('"');
    appendStringContent(out, s);
    out.append('"');
}

void appendStringContent(QByteArray& out, QByteArrayView s) {
    qsizetype i = 0;
    while (i < s.size()) {
        // Plain ASCII runs are copied in one go: the common case for STOMP frames.
        qsizetype run = i;
        while (run < s.size()) {
            const auto c = static_cast<unsigned char>(s[run]);
            if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') break;
            ++run;
        }
        if (run > i) {
            out.append(s.data() + i, run - i);
            i = run;
            continue;
        }
        const char c = s[i];
        switch (c) {
        case '"':
            out.append("\\\"");
            ++i;
            continue;
        case '\\':
            out.append("\\\\");
            ++i;
            continue;
        case '\n':
            out.append("\\n");
            ++i;
            continue;
        case '\r':
            out.append("\\r");
            ++i;
            continue;
        case '\t':
            out.append("\\t");
            ++i;
            continue;
        default:
            break;
        }
        const qsizetype start = i;
        const char32_t cp = decodeUtf8(s, i);
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            appendU(out, 0xD800 + (v >> 10));
            appendU(out, 0xDC00 + (v & 0x3FF));
        } else if (mustEscape(cp)) { // malformed input decodes to U+FFFD, which lands here too
            appendU(out, cp);
        } else {
            out.append(s.data() + start, i - start);
        }
    }
}

void Reader::skipBlanks() {
    while (m_pos < m_text.size()) {
        const char c = m_text[m_pos];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        ++m_pos;
    }
}

bool Reader::take(char c) {
    skipBlanks();
    if (m_pos < m_text.size() && m_text[m_pos] == c) {
        ++m_pos;
        return true;
    }
    return false;
}

bool Reader::readString(QByteArray& out) {
    out.clear();
    if (!take('"')) return false;
    while (m_pos < m_text.size()) {
        const char c = m_text[m_pos++];
        if (c == '"') return true;
        if (static_cast<unsigned char>(c) < 0x20) return false;
        if (c != '\\') {
            out.append(c);
            continue;
        }
        if (m_pos >= m_text.size()) return false;
        const char e = m_text[m_pos++];
        switch (e) {
        case '"':
            out.append('"');
            break;
        case '\\':
            out.append('\\');
            break;
        case '/':
            out.append('/');
            break;
        case 'b':
            out.append('\b');
            break;
        case 'f':
            out.append('\f');
            break;
        case 'n':
            out.append('\n');
            break;
        case 'r':
            out.append('\r');
            break;
        case 't':
            out.append('\t');
            break;
        case 'u': {
            auto read4 = [this](char32_t& unit) {
                if (m_pos + 4 > m_text.size()) return false;
                unit = 0;
                for (int k = 0; k < 4; ++k) {
                    const int h = hexValue(m_text[m_pos + k]);
                    if (h < 0) return false;
                    unit = (unit << 4) | char32_t(h);
                }
                m_pos += 4;
                return true;
            };
            char32_t unit;
            if (!read4(unit)) return false;
            if (unit >= 0xD800 && unit <= 0xDBFF && m_pos + 1 < m_text.size() && m_text[m_pos] == '\\' &&
                m_text[m_pos + 1] == 'u') {
                const qsizetype save = m_pos;
                m_pos += 2;
                char32_t low;
                if (read4(low) && low >= 0xDC00 && low <= 0xDFFF) {
                    appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                    break;
                }
                m_pos = save;
            }
            // A lone surrogate is no character.
            appendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? char32_t(0xFFFD) : unit);
            break;
        }
        default:
            return false;
        }
    }
    return false;
}

bool Reader::readInteger(qint64& value) {
    skipBlanks();
    const qsizetype start = m_pos;
    if (m_pos < m_text.size() && m_text[m_pos] == '-') ++m_pos;
    const qsizetype digits = m_pos;
    while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9' && m_pos - digits < 18)
        ++m_pos;
    if (m_pos == digits) return false;
    if (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') return false; // too long
    bool ok = false;
    value = m_text.sliced(start, m_pos - start).toLongLong(&ok);
    return ok;
}

bool Reader::readStringArrayToEnd(QList<QByteArray>& out) {
    out.clear();
    if (!take('[')) return false;
    if (take(']')) return atEnd();
    QByteArray item;
    for (;;) {
        if (!readString(item)) return false;
        out.append(item);
        if (take(',')) continue;
        if (!take(']')) return false;
        return atEnd();
    }
}

} // namespace kx::json
