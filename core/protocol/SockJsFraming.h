#pragma once
// SockJS framing over its websocket transport, for both ends.
//
// Server to client, one websocket text message per frame:
//   "o"                   the session is open
//   "h"                   heartbeat
//   "a[\"m1\",\"m2\"]"    one or more messages, each a JSON string
//   "c[3000,\"Go away!\"]" the session is closed with a code and reason
// Client to server: a JSON array of strings (or a single JSON string) per websocket
// message; an empty message carries nothing.
//
// Messages are UTF-8 here. The writers escape with json::appendString.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

namespace kx::sockjs {

inline constexpr QByteArrayView kOpenFrame = "o";
inline constexpr QByteArrayView kHeartbeatFrame = "h";
// The close frame a server sends to a client it refuses or stops.
inline constexpr int kGoAwayCode = 3000;
// How often a server sends "h" on an otherwise quiet session.
inline constexpr int kServerHeartbeatMs = 25000;

QByteArray closeFrame(int code, QByteArrayView reasonUtf8);
QByteArray messageFrame(const QList<QByteArray>& messages);

// Builds "a[...]" frames one message at a time, so a sender can collect what is due in
// one turn of its event loop and write a single frame.
class MessageBatch {
public:
    bool isEmpty() const { return m_count == 0; }
    int count() const { return m_count; }
    void add(QByteArrayView message);
    // Adds a message whose JSON string form is already written (with its quotes).
    void addEncoded(QByteArrayView jsonString);
    qsizetype size() const { return m_frame.size(); }
    // The finished frame; the batch is empty afterwards.
    QByteArray take();

private:
    QByteArray m_frame;
    int m_count = 0;
};

struct ServerFrame {
    enum class Type { Open, Heartbeat, Messages, Close };
    Type type = Type::Heartbeat;
    QList<QByteArray> messages; // Messages
    int closeCode = 0;          // Close
    QByteArray closeReason;     // Close
};

// Reads one frame a server sent; nothing for anything malformed.
std::optional<ServerFrame> decodeServerFrame(QByteArrayView text);

// Reads one websocket message a client sent: its messages (empty for an empty message),
// or nothing when it is not a JSON string or array of strings.
std::optional<QList<QByteArray>> decodeClientMessage(QByteArrayView text);

// A client's message as it sends it: ["m"].
QByteArray clientMessage(QByteArrayView messageUtf8);

// Whether a server or session id of a transport path is acceptable: non-empty, no dot,
// printable ASCII without "/" and of sane length.
bool isValidPathId(QStringView id);

} // namespace kx::sockjs
