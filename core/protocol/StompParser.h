#pragma once
// Incremental STOMP 1.2 reader. Bytes go in as they arrive (a frame may be split over
// several transport messages, and one message may hold several frames and heart-beats);
// complete frames and heart-beats come out in order.
//
// Rules applied: EOL is LF or CR LF; end-of-lines between frames are heart-beats; header
// lines split at their first colon; escapes (\\ \r \n \c) are decoded in every frame but
// CONNECT, STOMP and CONNECTED, and any other escape is an error; `content-length` (its
// first occurrence) fixes the body length and the byte after the body must be NUL;
// without it the body ends at the first NUL.
//
// After an error the reader stays failed: the peer's stream can no longer be trusted, and
// the connection that fed it should end. Limits keep a hostile peer from making it buffer
// without bound.
//
// Not thread-safe; one reader per connection.

#include "core/protocol/StompFrame.h"

#include <QByteArray>
#include <QString>

namespace kx::stomp {

struct ParserLimits {
    qsizetype maxFrameBytes = 1 << 20; // command + headers + body
    int maxHeaders = 64;
    qsizetype maxHeaderLineBytes = 8192;
};

class Parser {
public:
    enum class Status { NeedMore, Frame, Heartbeat, Error };

    explicit Parser(ParserLimits limits = {})
        : m_limits(limits) {}

    // Adds received bytes; then call next() until it answers NeedMore or Error.
    void feed(QByteArrayView bytes);
    // The next event. For Frame the frame is in `out`.
    Status next(Frame& out);

    bool failed() const { return !m_error.isEmpty(); }
    // Why the stream was refused (English, for ERROR frames and logs).
    QString error() const { return m_error; }
    // Bytes buffered and not yet part of a returned frame.
    qsizetype buffered() const { return m_buffer.size() - m_pos; }

private:
    Status fail(const QString& why);
    // Reads one line starting at `from`; the end index (at '\n') or -1 for an incomplete line.
    qsizetype lineEnd(qsizetype from) const;
    bool unescape(QByteArrayView in, QByteArray& out);

    ParserLimits m_limits;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    QString m_error;
};

} // namespace kx::stomp
