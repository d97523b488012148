#pragma once
// STOMP 1.2 frames as both ends of our STOMP connections build and read them.
//
// A frame is a command, an ordered list of headers and a body of bytes. When a header is
// repeated only its first occurrence counts (lookups return it); encoding keeps every
// occurrence. Header names and values are kept unescaped in memory; encode() escapes them
// (backslash, CR, LF and colon) in every frame but CONNECT and CONNECTED, whose headers
// the protocol leaves unescaped for 1.0 compatibility.
//
// Thread-agnostic value types.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

namespace kx::stomp {

using Header = QPair<QByteArray, QByteArray>;

struct Frame {
    QByteArray command;
    QList<Header> headers;
    QByteArray body;

    Frame() = default;
    explicit Frame(QByteArray cmd)
        : command(std::move(cmd)) {}

    // The first header of that name, or `fallback`.
    QByteArray header(QByteArrayView name, const QByteArray& fallback = {}) const;
    bool hasHeader(QByteArrayView name) const;
    // Appends a header (does not replace an earlier one of the same name).
    Frame& add(QByteArray name, QByteArray value) {
        headers.append({std::move(name), std::move(value)});
        return *this;
    }
};

// Whether the command's headers are written without escapes (CONNECT, STOMP, CONNECTED).
bool isUnescapedCommand(QByteArrayView command);

// The wire form: command, headers, blank line, body, NUL. A `content-length` header is
// added when the frame has a body and does not carry one, so bodies may contain NUL.
QByteArray encode(const Frame& frame);

// Escapes a header name or value for frames that use escapes.
void appendEscaped(QByteArray& out, QByteArrayView text);

// A heart-beat is a single end-of-line between frames.
inline constexpr char kHeartbeat = '\n';

// Heart-beat negotiation. `ours` and `theirs` are the (can send, want to receive) pairs of
// the "heart-beat" headers in milliseconds, 0 meaning "not at all". Answers the interval
// at which we must send (0: never) and the interval we may expect from the peer (0: do not
// check).
struct HeartbeatPlan {
    int sendEveryMs = 0;
    int expectEveryMs = 0;
};
HeartbeatPlan negotiateHeartbeat(int ourSend, int ourReceive, int theirSend, int theirReceive);
// Reads "cx,cy"; false for anything else (negative, non-numeric, missing comma).
bool parseHeartbeatHeader(QByteArrayView value, int& send, int& receive);

} // namespace kx::stomp
