#include "core/protocol/StompFrame.h"

#include <algorithm>

namespace kx::stomp {

QByteArray Frame::header(QByteArrayView name, const QByteArray& fallback) const {
    for (const Header& h : headers)
        if (QByteArrayView(h.first) == name) return h.second;
    return fallback;
}

bool Frame::hasHeader(QByteArrayView name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [name](const Header& h) { return QByteArrayView(h.first) == name; });
}

bool isUnescapedCommand(QByteArrayView command) {
    return command == "CONNECT" || command == "CONNECTED" || command == "STOMP";
}

void appendEscaped(QByteArray& out, QByteArrayView text) {
    for (const char c : text) {
        switch (c) {
        case '\\':
            out.append("\\\\");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\n':
            out.append("\\n");
            break;
        case ':':
            out.append("\\c");
            break;
        default:
            out.append(c);
        }
    }
}

QByteArray encode(const Frame& frame) {
    const bool raw = isUnescapedCommand(frame.command);
    const bool needLength = !frame.body.isEmpty() && !frame.hasHeader("content-length");
    QByteArray out;
    out.reserve(frame.command.size() + 64 * (frame.headers.size() + 1) + frame.body.size());
    out.append(frame.command).append('\n');
    for (const Header& h : frame.headers) {
        if (raw) {
            // CONNECT headers cannot carry escapes; a line break would forge a header.
            const QByteArray line = QByteArray(h.first).append(':').append(h.second);
            for (const char c : line)
                if (c != '\n' && c != '\r') out.append(c);
        } else {
            appendEscaped(out, h.first);
            out.append(':');
            appendEscaped(out, h.second);
        }
        out.append('\n');
    }
    if (needLength) out.append("content-length:").append(QByteArray::number(frame.body.size())).append('\n');
    out.append('\n').append(frame.body).append('\0');
    return out;
}

HeartbeatPlan negotiateHeartbeat(int ourSend, int ourReceive, int theirSend, int theirReceive) {
    HeartbeatPlan plan;
    if (ourSend > 0 && theirReceive > 0) plan.sendEveryMs = std::max(ourSend, theirReceive);
    if (ourReceive > 0 && theirSend > 0) plan.expectEveryMs = std::max(ourReceive, theirSend);
    return plan;
}

bool parseHeartbeatHeader(QByteArrayView value, int& send, int& receive) {
    const qsizetype comma = value.indexOf(',');
    if (comma < 0) return false;
    bool ok1 = false, ok2 = false;
    const QByteArrayView a = value.first(comma).trimmed();
    const QByteArrayView b = value.sliced(comma + 1).trimmed();
    if (a.isEmpty() || b.isEmpty() || a.front() == '-' || b.front() == '-' || a.front() == '+' ||
        b.front() == '+')
        return false;
    const qlonglong x = a.toLongLong(&ok1);
    const qlonglong y = b.toLongLong(&ok2);
    if (!ok1 || !ok2 || x > 86'400'000 || y > 86'400'000) return false;
    send = int(x);
    receive = int(y);
    return true;
}

} // namespace kx::stomp
