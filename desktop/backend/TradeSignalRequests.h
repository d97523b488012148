#pragma once
// The stored trade-signal history (per window; ctx.service<kx::TradeSignalRequests>()).
// Deletions use the throwing form so the user reads the server's reason.

#include "desktop/backend/BackendClient.h"
#include "desktop/backend/JsonRecord.h"

#include <QObject>
#include <functional>

namespace kx {

class TradeSignalDto : public JsonRecord {
public:
    using JsonRecord::JsonRecord;
    qint64 id() const { return integer(u"id"); }
    QString market() const { return text(u"market"); }
    std::optional<qint64> strategyId() const { return optionalInteger(u"strategyId"); }
    std::optional<QString> strategyName() const { return optionalText(u"strategyName"); }
    QString signalType() const { return text(u"signalType"); }
    double price() const { return number(u"price"); }
    qint64 candleTime() const { return integer(u"candleTime"); } // seconds, start of the bar
    QString candleType() const { return text(u"candleType"); }
    QString executionType() const { return text(u"executionType"); }
    QString createdAt() const { return text(u"createdAt"); }
};

class TradeSignalRequests : public QObject {
    Q_OBJECT
public:
    explicit TradeSignalRequests(WindowContext& ctx);

    // GET /trade-signals[?market=…]; empty on failure.
    void signalHistory(const QString& market, QObject* context,
                       std::function<void(QList<TradeSignalDto>)> done);
    void deleteSignal(qint64 id, QObject* context, std::function<void(Status)> done);
    // POST /trade-signals/delete-batch; answers the deleted count. An empty selection answers
    // 0 without a request; an answer without a count counts as every id sent.
    void deleteSignals(const QList<qint64>& ids, QObject* context, std::function<void(Result<qint64>)> done);
    // DELETE /trade-signals; an answer without a count counts as 0.
    void deleteAllSignals(QObject* context, std::function<void(Result<qint64>)> done);

private:
    BackendClient& m_client;
};

} // namespace kx
