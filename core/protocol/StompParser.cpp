#include "core/protocol/StompParser.h"

#include <cstring>

namespace kx::stomp {

namespace {

QByteArrayView stripCr(QByteArrayView line) {
    return !line.isEmpty() && line.back() == '\r' ? line.chopped(1) : line;
}

bool validCommand(QByteArrayView command) {
    if (command.isEmpty() || command.size() > 32) return false;
    for (const char c : command)
        if (c < 'A' || c > 'Z') return false;
    return true;
}

} // namespace

void Parser::feed(QByteArrayView bytes) {
    if (failed()) return;
    // Compact once the consumed part dominates, so a long-lived connection does not grow.
    if (m_pos > 0 && m_pos >= m_buffer.size() / 2) {
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
    m_buffer.append(bytes.data(), bytes.size());
}

Parser::Status Parser::fail(const QString& why) {
    m_error = why;
    m_buffer.clear();
    m_pos = 0;
    return Status::Error;
}

qsizetype Parser::lineEnd(qsizetype from) const {
    const char* start = m_buffer.constData() + from;
    const void* hit = std::memchr(start, '\n', size_t(m_buffer.size() - from));
    return hit ? qsizetype(static_cast<const char*>(hit) - m_buffer.constData()) : -1;
}

bool Parser::unescape(QByteArrayView in, QByteArray& out) {
    out.clear();
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c != '\\') {
            out.append(c);
            continue;
        }
        if (++i >= in.size()) return false;
        switch (in[i]) {
        case '\\':
            out.append('\\');
            break;
        case 'r':
            out.append('\r');
            break;
        case 'n':
            out.append('\n');
            break;
        case 'c':
            out.append(':');
            break;
        default:
            return false;
        }
    }
    return true;
}

Parser::Status Parser::next(Frame& out) {
    if (failed()) return Status::Error;
    const qsizetype size = m_buffer.size();
    if (m_pos >= size) return Status::NeedMore;

    // End-of-lines between frames are heart-beats.
    if (m_buffer[m_pos] == '\n') {
        ++m_pos;
        return Status::Heartbeat;
    }
    if (m_buffer[m_pos] == '\r') {
        if (m_pos + 1 >= size) return Status::NeedMore;
        if (m_buffer[m_pos + 1] != '\n') return fail(QStringLiteral("stray carriage return between frames"));
        m_pos += 2;
        return Status::Heartbeat;
    }

    // Command line.
    qsizetype cursor = m_pos;
    qsizetype end = lineEnd(cursor);
    if (end < 0) {
        if (size - m_pos > 64) return fail(QStringLiteral("command line too long"));
        return Status::NeedMore;
    }
    const QByteArrayView command = stripCr(QByteArrayView(m_buffer).sliced(cursor, end - cursor));
    if (!validCommand(command)) return fail(QStringLiteral("malformed command"));
    const bool escaped = !isUnescapedCommand(command);
    cursor = end + 1;

    // Header lines up to the blank line. Nothing is kept until the whole head is here, so
    // an incomplete head is simply read again when more bytes come.
    QList<Header> headers;
    QByteArray name, value;
    for (;;) {
        end = lineEnd(cursor);
        if (end < 0) {
            if (size - m_pos > m_limits.maxFrameBytes || size - cursor > m_limits.maxHeaderLineBytes)
                return fail(QStringLiteral("frame too large"));
            return Status::NeedMore;
        }
        if (end - cursor > m_limits.maxHeaderLineBytes) return fail(QStringLiteral("header line too long"));
        const QByteArrayView line = stripCr(QByteArrayView(m_buffer).sliced(cursor, end - cursor));
        cursor = end + 1;
        if (line.isEmpty()) break;
        if (headers.size() >= m_limits.maxHeaders) return fail(QStringLiteral("too many headers"));
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) return fail(QStringLiteral("malformed header line"));
        if (escaped) {
            if (!unescape(line.first(colon), name) || !unescape(line.sliced(colon + 1), value))
                return fail(QStringLiteral("undefined escape sequence in a header"));
        } else {
            name = line.first(colon).toByteArray();
            value = line.sliced(colon + 1).toByteArray();
        }
        headers.append({name, value});
    }

    // Body.
    qsizetype bodyLength = -1;
    for (const Header& h : headers) {
        if (h.first != "content-length") continue;
        bool ok = false;
        const qlonglong n = h.second.trimmed().toLongLong(&ok);
        if (!ok || n < 0 || h.second.trimmed().startsWith('+'))
            return fail(QStringLiteral("malformed content-length"));
        if (n > m_limits.maxFrameBytes) return fail(QStringLiteral("frame too large"));
        bodyLength = qsizetype(n);
        break;
    }
    qsizetype nul;
    if (bodyLength >= 0) {
        if (cursor - m_pos + bodyLength > m_limits.maxFrameBytes)
            return fail(QStringLiteral("frame too large"));
        if (size - cursor < bodyLength + 1) return Status::NeedMore;
        nul = cursor + bodyLength;
        if (m_buffer[nul] != '\0') return fail(QStringLiteral("body longer than its content-length"));
    } else {
        const void* hit = std::memchr(m_buffer.constData() + cursor, '\0', size_t(size - cursor));
        if (!hit) {
            if (size - m_pos > m_limits.maxFrameBytes) return fail(QStringLiteral("frame too large"));
            return Status::NeedMore;
        }
        nul = qsizetype(static_cast<const char*>(hit) - m_buffer.constData());
        if (nul - m_pos > m_limits.maxFrameBytes) return fail(QStringLiteral("frame too large"));
    }

    out.command = command.toByteArray();
    out.headers = std::move(headers);
    out.body = m_buffer.sliced(cursor, nul - cursor);
    m_pos = nul + 1;
    if (m_pos == m_buffer.size()) {
        m_buffer.clear();
        m_pos = 0;
    }
    return Status::Frame;
}

} // namespace kx::stomp
