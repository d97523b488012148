#include "tests/core/protocol/fuzz/FuzzTargets.h"

#include "core/protocol/JsonStrings.h"
#include "core/protocol/SockJsFraming.h"
#include "core/protocol/StompParser.h"

#include <QByteArray>
#include <cstdio>
#include <cstdlib>

namespace kxfuzz {

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz property violated: %s\n", what);
    std::abort();
}

struct Event {
    kx::stomp::Parser::Status status;
    kx::stomp::Frame frame;
};

QList<Event> drain(kx::stomp::Parser& parser) {
    QList<Event> events;
    for (;;) {
        Event e;
        e.status = parser.next(e.frame);
        if (e.status == kx::stomp::Parser::Status::NeedMore) break;
        events.append(e);
        if (e.status == kx::stomp::Parser::Status::Error) break;
    }
    return events;
}

bool sameFrame(const kx::stomp::Frame& a, const kx::stomp::Frame& b) {
    return a.command == b.command && a.headers == b.headers && a.body == b.body;
}

bool sameEvents(const QList<Event>& a, const QList<Event>& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].status != b[i].status) return false;
        if (a[i].status == kx::stomp::Parser::Status::Frame && !sameFrame(a[i].frame, b[i].frame))
            return false;
    }
    return true;
}

} // namespace

void stompParser(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    kx::stomp::ParserLimits limits;
    limits.maxFrameBytes = 4096;
    limits.maxHeaders = 16;
    limits.maxHeaderLineBytes = 512;

    kx::stomp::Parser whole(limits);
    whole.feed(input);
    const QList<Event> all = drain(whole);

    // The same bytes in two pieces, split where the first byte says.
    const qsizetype cut = size ? qsizetype(data[0] % (size + 1)) : 0;
    kx::stomp::Parser pieces(limits);
    pieces.feed(input.first(cut));
    QList<Event> split = drain(pieces);
    const bool failedEarly = !split.isEmpty() && split.back().status == kx::stomp::Parser::Status::Error;
    if (!failedEarly) {
        pieces.feed(input.sliced(cut));
        split += drain(pieces);
    }
    // A limit may trip earlier on a partial head than on the whole; everything else agrees.
    if (!failedEarly) require(sameEvents(all, split), "split feeding changes the events");

    for (const Event& e : all) {
        if (e.status != kx::stomp::Parser::Status::Frame) continue;
        bool raw = kx::stomp::isUnescapedCommand(e.frame.command);
        bool representable = true;
        for (const auto& h : e.frame.headers)
            if (raw && (h.first.contains('\r') || h.second.contains('\r'))) representable = false;
        if (!representable) continue;
        kx::stomp::Parser again;
        again.feed(kx::stomp::encode(e.frame));
        kx::stomp::Frame back;
        require(again.next(back) == kx::stomp::Parser::Status::Frame, "an encoded frame does not read back");
        kx::stomp::Frame expected = e.frame;
        if (!expected.body.isEmpty() && !expected.hasHeader("content-length"))
            expected.add("content-length", QByteArray::number(expected.body.size()));
        require(sameFrame(back, expected), "encode and read change a frame");
    }
}

void sockJsFraming(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));

    if (const auto frame = kx::sockjs::decodeServerFrame(input)) {
        if (frame->type == kx::sockjs::ServerFrame::Type::Messages && !frame->messages.isEmpty()) {
            const auto back = kx::sockjs::decodeServerFrame(kx::sockjs::messageFrame(frame->messages));
            require(back && back->messages == frame->messages, "server messages do not survive re-encoding");
        }
        if (frame->type == kx::sockjs::ServerFrame::Type::Close) {
            const auto back =
                kx::sockjs::decodeServerFrame(kx::sockjs::closeFrame(frame->closeCode, frame->closeReason));
            require(back && back->closeCode == frame->closeCode && back->closeReason == frame->closeReason,
                    "a close frame does not survive re-encoding");
        }
    }
    if (const auto messages = kx::sockjs::decodeClientMessage(input)) {
        for (const QByteArray& m : *messages) {
            const auto back = kx::sockjs::decodeClientMessage(kx::sockjs::clientMessage(m));
            require(back && back->size() == 1 && back->front() == m, "a client message does not survive");
        }
    }
    QByteArray encoded;
    kx::json::appendString(encoded, input);
    kx::json::Reader reader(encoded);
    QByteArray decoded;
    require(reader.readString(decoded) && reader.atEnd(), "an encoded string does not read back");
    if (input.isValidUtf8()) require(decoded == input, "valid UTF-8 changes in a JSON string round trip");
    for (const char c : encoded) {
        const auto u = static_cast<unsigned char>(c);
        require(u >= 0x20 && u != 0x7F, "an encoded string carries a raw control character");
    }
}

} // namespace kxfuzz
