// STOMP frames and SockJS framing: what peers on the wire rely on.

#include "core/protocol/JsonStrings.h"
#include "core/protocol/SockJsFraming.h"
#include "core/protocol/StompParser.h"

#include <QtTest>

using namespace kx;
using Status = stomp::Parser::Status;

namespace {

struct Events {
    QList<stomp::Frame> frames;
    int heartbeats = 0;
    QString error;
};

Events readAll(stomp::Parser& p) {
    Events e;
    stomp::Frame f;
    for (;;) {
        const Status s = p.next(f);
        if (s == Status::NeedMore) break;
        if (s == Status::Heartbeat) ++e.heartbeats;
        if (s == Status::Frame) e.frames.append(f);
        if (s == Status::Error) {
            e.error = p.error();
            break;
        }
    }
    return e;
}

} // namespace

class ProtocolTest : public QObject {
    Q_OBJECT
private slots:
    void headersRoundTripWithEscapes_data() {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("wire"); // how the value appears on the wire
        QTest::newRow("colon, newline, backslash escaped")
            << QByteArray("MESSAGE") << QByteArray("a:b\nc\\d\re") << QByteArray("a\\cb\\nc\\\\d\\re");
        QTest::newRow("CONNECT keeps colons raw")
            << QByteArray("CONNECT") << QByteArray("Bearer x:y") << QByteArray("Bearer x:y");
        QTest::newRow("CONNECTED keeps backslash raw")
            << QByteArray("CONNECTED") << QByteArray("a\\b") << QByteArray("a\\b");
        QTest::newRow("Korean text passes as UTF-8")
            << QByteArray("ERROR") << QString("권한 없음").toUtf8() << QString("권한 없음").toUtf8();
    }
    void headersRoundTripWithEscapes() {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, wire);
        stomp::Frame f(command);
        f.add("h", value);
        const QByteArray bytes = stomp::encode(f);
        QVERIFY2(bytes.contains(QByteArray("\nh:" + wire + "\n")), bytes.constData());
        stomp::Parser p;
        p.feed(bytes);
        const Events e = readAll(p);
        QCOMPARE(e.frames.size(), 1);
        QCOMPARE(e.frames[0].header("h"), value);
    }

    void connectHeadersCannotForgeLines() {
        // A value with a line break must not become a second header of a CONNECT frame.
        stomp::Frame f("CONNECT");
        f.add("x-device-id", "abc\nAuthorization:Bearer forged");
        stomp::Parser p;
        p.feed(stomp::encode(f));
        const Events e = readAll(p);
        QCOMPARE(e.frames.size(), 1);
        QVERIFY(!e.frames[0].hasHeader("Authorization"));
    }

    void bodiesFramesAndHeartbeatsInAnySplit() {
        // Two frames (one with a NUL in its body, framed by content-length), EOL heart-beats
        // in both forms, a repeated header; fed whole and byte by byte.
        stomp::Frame a("MESSAGE");
        a.add("destination", "/sub/charts/KRW-BTC/1m").add("destination", "/ignored");
        a.body = QByteArray("{\"x\":1}\0tail", 12);
        stomp::Frame b("RECEIPT");
        b.add("receipt-id", "77");
        const QByteArray wire = QByteArray("\n") + stomp::encode(a) + "\r\n\n" + stomp::encode(b) + "\n";

        for (const bool byteByByte : {false, true}) {
            stomp::Parser p;
            Events all;
            if (byteByByte) {
                for (const char c : wire) {
                    p.feed(QByteArrayView(&c, 1));
                    const Events e = readAll(p);
                    all.frames += e.frames;
                    all.heartbeats += e.heartbeats;
                }
            } else {
                p.feed(wire);
                all = readAll(p);
            }
            QCOMPARE(all.frames.size(), 2);
            QCOMPARE(all.heartbeats, 4);
            QCOMPARE(all.frames[0].body, a.body);
            QCOMPARE(all.frames[0].header("destination"), QByteArray("/sub/charts/KRW-BTC/1m"));
            QCOMPARE(all.frames[1].command, QByteArray("RECEIPT"));
            QCOMPARE(p.buffered(), 0);
        }
    }

    void malformedStreamsFail_data() {
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("undefined escape") << QByteArray("SEND\nh:\\t\n\n\0", 12);
        QTest::newRow("escape at line end") << QByteArray("SEND\nh:x\\\n\n\0", 12);
        QTest::newRow("header without colon") << QByteArray("SEND\nnocolon\n\n\0", 15);
        QTest::newRow("empty header name") << QByteArray("SEND\n:v\n\n\0", 10);
        QTest::newRow("lower-case command") << QByteArray("send\n\n\0", 7);
        QTest::newRow("stray CR between frames") << QByteArray("\rX");
        QTest::newRow("content-length too short") << QByteArray("SEND\ncontent-length:1\n\nab\0", 26);
        QTest::newRow("negative content-length") << QByteArray("SEND\ncontent-length:-1\n\n\0", 25);
        QTest::newRow("oversized declared body") << QByteArray("SEND\ncontent-length:99999999\n\n");
        QTest::newRow("endless body") << QByteArray("SEND\n\n") + QByteArray(2000, 'x');
        QTest::newRow("endless header line") << QByteArray("SEND\nh:") + QByteArray(2000, 'x');
        QTest::newRow("too many headers") << QByteArray("SEND\n") + QByteArray("h:v\n").repeated(20);
    }
    void malformedStreamsFail() {
        QFETCH(QByteArray, wire);
        stomp::ParserLimits limits;
        limits.maxFrameBytes = 1024;
        limits.maxHeaders = 16;
        limits.maxHeaderLineBytes = 512;
        stomp::Parser p(limits);
        p.feed(wire);
        const Events e = readAll(p);
        QVERIFY2(!e.error.isEmpty(), wire.left(40).constData());
        QVERIFY(p.failed());
        // A failed reader stays failed and keeps nothing.
        p.feed(stomp::encode(stomp::Frame("SEND")));
        stomp::Frame f;
        QCOMPARE(p.next(f), Status::Error);
        QCOMPARE(p.buffered(), 0);
    }

    void heartbeatNegotiation_data() {
        QTest::addColumn<QByteArray>("theirs");
        QTest::addColumn<int>("send");
        QTest::addColumn<int>("expect");
        // Ours: can send every 10 s, want to hear every 10 s.
        QTest::newRow("equal") << QByteArray("10000,10000") << 10000 << 10000;
        QTest::newRow("slower peer wins") << QByteArray("20000,30000") << 30000 << 20000;
        QTest::newRow("peer sends nothing") << QByteArray("0,5000") << 10000 << 0;
        QTest::newRow("peer wants nothing") << QByteArray("4000,0") << 0 << 10000;
        QTest::newRow("blanks allowed") << QByteArray(" 1000 , 1000 ") << 10000 << 10000;
    }
    void heartbeatNegotiation() {
        QFETCH(QByteArray, theirs);
        QFETCH(int, send);
        QFETCH(int, expect);
        int ts = -1, tr = -1;
        QVERIFY(stomp::parseHeartbeatHeader(theirs, ts, tr));
        const auto plan = stomp::negotiateHeartbeat(10000, 10000, ts, tr);
        QCOMPARE(plan.sendEveryMs, send);
        QCOMPARE(plan.expectEveryMs, expect);
    }
    void heartbeatHeaderRejects() {
        int a = 0, b = 0;
        for (const char* bad : {"", "10", "a,b", "-1,5", "5,-1", "+5,5", "1,99999999999"})
            QVERIFY2(!stomp::parseHeartbeatHeader(bad, a, b), bad);
    }

    void jsonStringsEscapeWhatSockJsAsks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("STOMP frame with NUL")
            << QString::fromUtf8("A\nb:c\n\n", 7) + QChar(0) << QByteArray("\"A\\nb:c\\n\\n\\u0000\"");
        QTest::newRow("quotes and backslash") << QStringLiteral("\"\\") << QByteArray("\"\\\"\\\\\"");
        QTest::newRow("Korean stays raw")
            << QStringLiteral("비트코인") << QStringLiteral("\"비트코인\"").toUtf8();
        QTest::newRow("line separator escaped") << QString(QChar(0x2028)) << QByteArray("\"\\u2028\"");
        QTest::newRow("zero-width joiner escaped") << QString(QChar(0x200D)) << QByteArray("\"\\u200d\"");
        QTest::newRow("BOM escaped") << QString(QChar(0xFEFF)) << QByteArray("\"\\ufeff\"");
        QTest::newRow("C1 control escaped") << QString(QChar(0x85)) << QByteArray("\"\\u0085\"");
        QTest::newRow("astral as surrogate pair")
            << QString::fromUtf8("\xF0\x9F\x98\x80") << QByteArray("\"\\ud83d\\ude00\"");
    }
    void jsonStringsEscapeWhatSockJsAsks() {
        QFETCH(QString, text);
        QFETCH(QByteArray, json);
        QByteArray out;
        json::appendString(out, text.toUtf8());
        QCOMPARE(out, json);
        json::Reader r(out);
        QByteArray back;
        QVERIFY(r.readString(back));
        QCOMPARE(back, text.toUtf8());
    }
    void malformedUtf8BecomesReplacement() {
        QByteArray out;
        json::appendString(out, QByteArray("a\xC0\xAF"
                                           "b\xED\xA0\x80"));
        QCOMPARE(out, QByteArray("\"a\\ufffd\\ufffdb\\ufffd\\ufffd\\ufffd\""));
    }

    void serverFrames_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("type"); // -1: malformed
        QTest::addColumn<QList<QByteArray>>("messages");
        using T = sockjs::ServerFrame::Type;
        QTest::newRow("open") << QByteArray("o") << int(T::Open) << QList<QByteArray>{};
        QTest::newRow("heartbeat") << QByteArray("h") << int(T::Heartbeat) << QList<QByteArray>{};
        QTest::newRow("array") << QByteArray("a[\"x\\u0000\",\"\\ud55c\"]") << int(T::Messages)
                               << QList<QByteArray>{QByteArray("x\0", 2), QStringLiteral("한").toUtf8()};
        QTest::newRow("single message form")
            << QByteArray("m\"x\"") << int(T::Messages) << QList<QByteArray>{"x"};
        QTest::newRow("close") << QByteArray("c[3000,\"Go away!\"]") << int(T::Close) << QList<QByteArray>{};
        QTest::newRow("open with trailer") << QByteArray("ox") << -1 << QList<QByteArray>{};
        QTest::newRow("array of numbers") << QByteArray("a[1]") << -1 << QList<QByteArray>{};
        QTest::newRow("unterminated array") << QByteArray("a[\"x\"") << -1 << QList<QByteArray>{};
        QTest::newRow("bad escape") << QByteArray("a[\"\\q\"]") << -1 << QList<QByteArray>{};
        QTest::newRow("raw control char") << QByteArray("a[\"\x01\"]") << -1 << QList<QByteArray>{};
        QTest::newRow("close without reason") << QByteArray("c[3000]") << -1 << QList<QByteArray>{};
        QTest::newRow("unknown letter") << QByteArray("z") << -1 << QList<QByteArray>{};
        QTest::newRow("empty") << QByteArray() << -1 << QList<QByteArray>{};
    }
    void serverFrames() {
        QFETCH(QByteArray, text);
        QFETCH(int, type);
        QFETCH(QList<QByteArray>, messages);
        const auto frame = sockjs::decodeServerFrame(text);
        if (type < 0) {
            QVERIFY(!frame);
            return;
        }
        QVERIFY(frame);
        QCOMPARE(int(frame->type), type);
        QCOMPARE(frame->messages, messages);
        if (frame->type == sockjs::ServerFrame::Type::Close) {
            QCOMPARE(frame->closeCode, 3000);
            QCOMPARE(frame->closeReason, QByteArray("Go away!"));
        }
    }

    void clientMessages_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QList<QByteArray>>("messages");
        QTest::newRow("array") << QByteArray(" [\"a\",\"b\"] ") << true << QList<QByteArray>{"a", "b"};
        QTest::newRow("single string") << QByteArray("\"a\"") << true << QList<QByteArray>{"a"};
        QTest::newRow("empty message") << QByteArray("") << true << QList<QByteArray>{};
        QTest::newRow("empty array") << QByteArray("[]") << true << QList<QByteArray>{};
        QTest::newRow("object") << QByteArray("{\"a\":1}") << false << QList<QByteArray>{};
        QTest::newRow("trailing garbage") << QByteArray("[\"a\"]x") << false << QList<QByteArray>{};
        QTest::newRow("bare text") << QByteArray("CONNECT") << false << QList<QByteArray>{};
    }
    void clientMessages() {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QFETCH(QList<QByteArray>, messages);
        const auto got = sockjs::decodeClientMessage(text);
        QCOMPARE(got.has_value(), valid);
        if (valid) QCOMPARE(*got, messages);
    }

    void batchesBuildOneArrayFrame() {
        sockjs::MessageBatch batch;
        batch.add("a");
        QByteArray pre;
        json::appendString(pre, "b\n");
        batch.addEncoded(pre);
        QCOMPARE(batch.count(), 2);
        QCOMPARE(batch.take(), QByteArray("a[\"a\",\"b\\n\"]"));
        QVERIFY(batch.isEmpty());
        batch.add("c");
        QCOMPARE(batch.take(), QByteArray("a[\"c\"]"));
    }
};

QTEST_GUILESS_MAIN(ProtocolTest)
#include "ProtocolTest.moc"
