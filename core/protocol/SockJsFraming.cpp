#include "core/protocol/SockJsFraming.h"

#include "core/protocol/JsonStrings.h"

namespace kx::sockjs {

QByteArray closeFrame(int code, QByteArrayView reasonUtf8) {
    QByteArray out("c[");
    out.append(QByteArray::number(code)).append(',');
    json::appendString(out, reasonUtf8);
    out.append(']');
    return out;
}

QByteArray messageFrame(const QList<QByteArray>& messages) {
    MessageBatch batch;
    for (const QByteArray& m : messages)
        batch.add(m);
    return batch.take();
}

void MessageBatch::add(QByteArrayView message) {
    m_frame.append(m_count == 0 ? "a[" : ",");
    json::appendString(m_frame, message);
    ++m_count;
}

void MessageBatch::addEncoded(QByteArrayView jsonString) {
    m_frame.append(m_count == 0 ? "a[" : ",");
    m_frame.append(jsonString.data(), jsonString.size());
    ++m_count;
}

QByteArray MessageBatch::take() {
    if (m_count == 0) return QByteArray("a[]");
    m_frame.append(']');
    QByteArray out = std::move(m_frame);
    m_frame = QByteArray();
    m_count = 0;
    return out;
}

std::optional<ServerFrame> decodeServerFrame(QByteArrayView text) {
    if (text.isEmpty()) return std::nullopt;
    ServerFrame frame;
    const QByteArrayView rest = text.sliced(1);
    switch (text.front()) {
    case 'o':
        if (!rest.isEmpty()) return std::nullopt;
        frame.type = ServerFrame::Type::Open;
        return frame;
    case 'h':
        if (!rest.isEmpty()) return std::nullopt;
        frame.type = ServerFrame::Type::Heartbeat;
        return frame;
    case 'a': {
        frame.type = ServerFrame::Type::Messages;
        json::Reader reader(rest);
        if (!reader.readStringArrayToEnd(frame.messages)) return std::nullopt;
        return frame;
    }
    case 'm': { // a single message, an older form some servers still send
        frame.type = ServerFrame::Type::Messages;
        json::Reader reader(rest);
        QByteArray one;
        if (!reader.readString(one) || !reader.atEnd()) return std::nullopt;
        frame.messages.append(one);
        return frame;
    }
    case 'c': {
        frame.type = ServerFrame::Type::Close;
        json::Reader reader(rest);
        qint64 code = 0;
        if (!reader.take('[') || !reader.readInteger(code) || !reader.take(',') ||
            !reader.readString(frame.closeReason) || !reader.take(']') || !reader.atEnd())
            return std::nullopt;
        if (code < 0 || code > 65535) return std::nullopt;
        frame.closeCode = int(code);
        return frame;
    }
    default:
        return std::nullopt;
    }
}

std::optional<QList<QByteArray>> decodeClientMessage(QByteArrayView text) {
    QList<QByteArray> out;
    json::Reader reader(text);
    if (reader.atEnd()) return out;
    reader = json::Reader(text);
    reader.skipBlanks();
    if (text.trimmed().startsWith('"')) {
        QByteArray one;
        if (!reader.readString(one) || !reader.atEnd()) return std::nullopt;
        out.append(one);
        return out;
    }
    if (!reader.readStringArrayToEnd(out)) return std::nullopt;
    return out;
}

QByteArray clientMessage(QByteArrayView messageUtf8) {
    QByteArray out("[");
    json::appendString(out, messageUtf8);
    out.append(']');
    return out;
}

bool isValidPathId(QStringView id) {
    if (id.isEmpty() || id.size() > 64) return false;
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        if (u <= 0x20 || u >= 0x7F || u == '.' || u == '/' || u == '%') return false;
    }
    return true;
}

} // namespace kx::sockjs
