#pragma once
// The small part of JSON that SockJS framing needs: strings and arrays of strings, written
// and read without building a document. Text is UTF-8 on both sides.
//
// Writing escapes what JSON requires plus the code points SockJS asks servers to escape
// because some browsers and proxies mangle them (C1 controls, zero-width and bidirectional
// marks, line/paragraph separators, U+FEFF, U+FFF0-U+FFFF) and every character beyond the
// BMP (as a surrogate pair). Malformed UTF-8 is written as U+FFFD.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace kx::json {

void appendString(QByteArray& out, QByteArrayView utf8);
// The same without the enclosing quotes, for strings written in pieces. Each piece must
// end on a character boundary.
void appendStringContent(QByteArray& out, QByteArrayView utf8);

// Reads JSON text at `pos` (after blanks): the parsers advance `pos` past what they read
// and answer false on malformed input (then `pos` is unspecified).
class Reader {
public:
    explicit Reader(QByteArrayView text)
        : m_text(text) {}

    void skipBlanks();
    bool atEnd() { return skipBlanks(), m_pos >= m_text.size(); }
    // Consumes `c` (after blanks) when it is next.
    bool take(char c);
    bool readString(QByteArray& utf8);
    bool readInteger(qint64& value);
    // [ "a", "b" ] — the whole rest of the input must be that array.
    bool readStringArrayToEnd(QList<QByteArray>& out);

private:
    QByteArrayView m_text;
    qsizetype m_pos = 0;
};

} // namespace kx::json
