/*
 * Builds paths and requests for the endpoint families and adapts the client's answers to simpler
 * callbacks. The quiet helper drops the outcome, while the throwing one turns it into a Status.
 * Both accept an empty `done`, which would throw if it were called.
 */
#include "desktop/backend/CatalogueSupport.h"

#include <QUrl>

namespace kx::catalogue {

QString segment(const QString& value) {
    // Percent-encoding leaves ASCII only, so Latin-1 loses nothing. A slash becomes %2F and can't
    // split the segment.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString segment(qint64 id) {
    return QString::number(id);
}

QString withQuery(const QString& path, const QueryItems& items) {
    if (items.isEmpty()) return path;
    QString out = path;
    QChar sep = u'?';
    for (const auto& [key, value] : items) {
        // The separator changes after the first pair: a=1 and b="x y" give ?a=1&b=x%20y.
        out += sep + segment(key) + u'=' + segment(value);
        sep = u'&';
    }
    return out;
}

BackendRequest method(QByteArray verb) {
    BackendRequest r;
    r.method = std::move(verb);
    return r;
}

BackendRequest json(QByteArray verb, QJsonValue body) {
    return BackendRequest::withJson(std::move(verb), std::move(body));
}

void answerLater(QObject* context, std::function<void()> done) {
    if (!done) return;
    // Queued, so `done` runs from the event loop and not inside the caller's own call.
    QMetaObject::invokeMethod(context, std::move(done), Qt::QueuedConnection);
}

void quietVoid(BackendClient& client, const QString& path, BackendRequest req, QObject* context,
               std::function<void()> done) {
    client.request(path, std::move(req), context, [done = std::move(done)](BackendValue) {
        if (done) done();
    });
}

void throwingVoid(BackendClient& client, const QString& path, BackendRequest req, QObject* context,
                  std::function<void(Status)> done) {
    client.requestOrThrow(path, std::move(req), context, [done = std::move(done)](BackendResult r) {
        if (!done) return;
        done(r ? Status::success() : Status(r.error()));
    });
}

qint64 deletedCount(const BackendValue& answer, qint64 missing) {
    if (!answer || !answer->isObject()) return missing;
    // A count of "3" gives 3, while 2.5 gives `missing`.
    const auto n = JsonRecord(answer->toObject()).optionalInteger(u"deleted");
    return n.value_or(missing);
}

} // namespace kx::catalogue
