#pragma once
// Shared plumbing of the endpoint families: paths, query strings, and turning the quiet and
// throwing answers into typed values with their substitutes. Every answer reaches `done`
// asynchronously on the GUI thread, also when no request was sent.

#include "desktop/backend/BackendClient.h"
#include "desktop/backend/JsonRecord.h"

#include <QList>
#include <QMetaObject>
#include <QPair>
#include <QString>
#include <functional>
#include <optional>

namespace kx::catalogue {

using QueryItems = QList<QPair<QString, QString>>;

// A value for one path segment (market codes, symbols), percent-encoded.
QString segment(const QString& value);
QString segment(qint64 id);
// `path` followed by "?k=v&…" (keys and values percent-encoded), or `path` alone.
QString withQuery(const QString& path, const QueryItems& items);

BackendRequest method(QByteArray verb);
BackendRequest json(QByteArray verb, QJsonValue body);

template <typename T> void answerLater(QObject* context, std::function<void(T)> done, T value) {
    if (!done) return;
    QMetaObject::invokeMethod(
        context, [done = std::move(done), value = std::move(value)] { done(value); }, Qt::QueuedConnection);
}
void answerLater(QObject* context, std::function<void()> done);

// Quiet form: the records of an answered array, or an empty list.
template <typename R>
void quietList(BackendClient& client, const QString& path, BackendRequest req, QObject* context,
               std::function<void(QList<R>)> done) {
    client.request(path, std::move(req), context, [done = std::move(done)](BackendValue v) {
        if (done) done(v ? recordsFrom<R>(*v) : QList<R>());
    });
}

// Quiet form: the answered object as a record, or nothing.
template <typename R>
void quietRecord(BackendClient& client, const QString& path, BackendRequest req, QObject* context,
                 std::function<void(std::optional<R>)> done) {
    client.request(path, std::move(req), context, [done = std::move(done)](BackendValue v) {
        if (!done) return;
        if (v && v->isObject()) return done(R(v->toObject()));
        done(std::nullopt);
    });
}

// Quiet form without a useful answer: `done` runs once the request finished either way.
void quietVoid(BackendClient& client, const QString& path, BackendRequest req, QObject* context,
               std::function<void()> done);

// Throwing form: the answered object as a record (an empty record for an empty answer).
template <typename R>
void throwingRecord(BackendClient& client, const QString& path, BackendRequest req, QObject* context,
                    std::function<void(Result<R>)> done) {
    client.requestOrThrow(path, std::move(req), context, [done = std::move(done)](BackendResult r) {
        if (!done) return;
        if (!r) return done(r.error());
        done(R(r->value_or(QJsonValue()).toObject()));
    });
}

// Throwing form whose answer does not matter.
void throwingVoid(BackendClient& client, const QString& path, BackendRequest req, QObject* context,
                  std::function<void(Status)> done);

// A {"deleted": n} answer; `missing` when the count is absent or not a number.
qint64 deletedCount(const BackendValue& answer, qint64 missing);

} // namespace kx::catalogue
