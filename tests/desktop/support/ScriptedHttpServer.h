#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for tests of the client's error rules: every request
// is recorded and answered with the scripted status and body of its path (or the default
// answer), or not at all ("hang") to exercise time-outs. One request per connection.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>
#include <functional>
#include <optional>

namespace kxtest {

struct RecordedRequest {
    QByteArray method;
    QByteArray target;                     // path with query, as sent
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

struct ScriptedAnswer {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    bool hang = false;
};

class ScriptedHttpServer : public QObject {
    Q_OBJECT
public:
    explicit ScriptedHttpServer(QObject* parent = nullptr);

    bool start();
    QUrl baseUrl() const; // http://127.0.0.1:PORT

    // Answer for a path (query ignored); the default answer serves every other path.
    void script(const QByteArray& path, ScriptedAnswer answer) { m_answers.insert(path, answer); }
    void setDefault(ScriptedAnswer answer) { m_default = answer; }
    // Answers computed from the request (paging by query); asked first, and when it answers
    // nothing the scripted answers apply.
    using Responder = std::function<std::optional<ScriptedAnswer>(const RecordedRequest&)>;
    void setResponder(Responder responder) { m_responder = std::move(responder); }
    void clear() {
        m_answers.clear();
        m_requests.clear();
        m_default = {};
        m_responder = {};
    }

    const QList<RecordedRequest>& requests() const { return m_requests; }

private:
    void onConnection();

    QTcpServer m_server;
    QHash<QByteArray, ScriptedAnswer> m_answers;
    ScriptedAnswer m_default;
    Responder m_responder;
    QList<RecordedRequest> m_requests;
};

} // namespace kxtest
