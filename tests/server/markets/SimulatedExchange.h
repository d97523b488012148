#pragma once
// The real kestrix-exchange-sim for market-data tests and benchmarks: a virtual clock at a
// fixed start (so every answer is repeatable), its control API, and a count of the requests
// that reach it. Counting uses the simulator's own fault rules: a rule that only delays
// matching requests by 1 ms for a huge count, whose `remaining` then tells how many came.
// A counter matches before any fault rule added after it, so remove counters before
// scripting failures on the same paths.

#include "tests/support/ProgramProcess.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QString>

namespace kxtest {

inline const QString kSimStart = QStringLiteral("2025-06-02T12:00:00Z");

class SimulatedExchange {
public:
    // False with the reason in error().
    bool start(const QStringList& extraArgs = {});
    QString error() const { return m_error; }

    QString restBase() const; // http://127.0.0.1:PORT/v1
    QString wsBase() const;   // ws://127.0.0.1:PORT/websocket/v1
    ProgramProcess& process() { return m_process; }

    // Server options that point kestrix-server at this simulator.
    QStringList serverArgs() const;

    // Blocking JSON calls; `status` gets the HTTP status (0 without an answer).
    QJsonValue control(const QByteArray& method, const QString& path, const QJsonObject& body = {},
                       int* status = nullptr);
    QByteArray getRaw(const QString& pathAndQuery, int* status = nullptr);

    // Starts counting requests whose path matches `pathPattern` ("/v1/candles/*").
    int startCounting(const QString& pathPattern);
    // Requests counted so far by the counter `id`.
    int counted(int id);
    void stopCounting(int id);
    // A fault rule; answers its id.
    int addFault(const QJsonObject& rule);
    // How many more requests the rule `id` applies to; -1 once it is used up or gone.
    int remaining(int id);
    void clearFaults();

private:
    QByteArray request(const QByteArray& method, const QString& path, const QByteArray& body, int* status);

    ProgramProcess m_process;
    QNetworkAccessManager m_nam;
    QString m_error;
};

} // namespace kxtest
