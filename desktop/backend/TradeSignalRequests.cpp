#include "desktop/backend/TradeSignalRequests.h"

#include "desktop/backend/CatalogueSupport.h"

namespace kx {

using namespace catalogue;

TradeSignalRequests::TradeSignalRequests(WindowContext& ctx)
    : QObject(&ctx)
    , m_client(ctx.service<BackendClient>()) {}

void TradeSignalRequests::signalHistory(const QString& market, QObject* context,
                                        std::function<void(QList<TradeSignalDto>)> done) {
    QueryItems query;
    if (!market.isEmpty()) query.append({QStringLiteral("market"), market});
    quietList<TradeSignalDto>(m_client, withQuery(QStringLiteral("/trade-signals"), query),
                              BackendRequest::get(), context, std::move(done));
}

void TradeSignalRequests::deleteSignal(qint64 id, QObject* context, std::function<void(Status)> done) {
    throwingVoid(m_client, QStringLiteral("/trade-signals/") + segment(id), BackendRequest::del(), context,
                 std::move(done));
}

void TradeSignalRequests::deleteSignals(const QList<qint64>& ids, QObject* context,
                                        std::function<void(Result<qint64>)> done) {
    QObject* ctx = context ? context : this;
    if (ids.isEmpty()) return answerLater(ctx, std::move(done), Result<qint64>(qint64(0)));
    QJsonArray body;
    for (qint64 id : ids)
        body.append(id);
    const qint64 sent = ids.size();
    m_client.requestOrThrow(QStringLiteral("/trade-signals/delete-batch"), json("POST", body), ctx,
                            [sent, done = std::move(done)](BackendResult r) {
                                if (!done) return;
                                if (!r) return done(r.error());
                                done(deletedCount(*r, sent));
                            });
}

void TradeSignalRequests::deleteAllSignals(QObject* context, std::function<void(Result<qint64>)> done) {
    m_client.requestOrThrow(QStringLiteral("/trade-signals"), BackendRequest::del(), context,
                            [done = std::move(done)](BackendResult r) {
                                if (!done) return;
                                if (!r) return done(r.error());
                                done(deletedCount(*r, 0));
                            });
}

} // namespace kx
