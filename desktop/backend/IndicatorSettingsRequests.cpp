#include "desktop/backend/IndicatorSettingsRequests.h"

#include <QUrl>

namespace kx {

IndicatorSettingsRequests::IndicatorSettingsRequests(WindowContext& ctx)
    : QObject(&ctx)
    , m_client(ctx.service<BackendClient>()) {}

QString IndicatorSettingsRequests::pathOf(const QString& type, bool visual) {
    // The type is encoded before the suffix is added, so a slash inside it becomes %2F while the
    // one in /visual still separates: "A/B" with `visual` set gives
    // /indicator-settings/A%2FB/visual.
    QString path =
        QStringLiteral("/indicator-settings/") + QString::fromLatin1(QUrl::toPercentEncoding(type));
    if (visual) path += QStringLiteral("/visual");
    return path;
}

void IndicatorSettingsRequests::loadMap(const QString& path, QObject* context, MapCallback done) {
    // Without a context the callback is bound to this object, so it can run for as long as this
    // object lives. Pass a context if the callback captures something shorter-lived.
    m_client.request(path, BackendRequest::get(), context ? context : this,
                     [done = std::move(done)](BackendValue v) {
                         // An answer of another shape is as good as none.
                         if (done) done(v && v->isObject() ? v->toObject() : QJsonObject());
                     });
}

void IndicatorSettingsRequests::loadAll(QObject* context, MapCallback done) {
    loadMap(QStringLiteral("/indicator-settings"), context, std::move(done));
}

void IndicatorSettingsRequests::loadOne(const QString& type, QObject* context, MapCallback done) {
    loadMap(pathOf(type), context, std::move(done));
}

void IndicatorSettingsRequests::loadVisual(QObject* context, MapCallback done) {
    loadMap(QStringLiteral("/indicator-settings/visual"), context, std::move(done));
}

void IndicatorSettingsRequests::write(const QString& path, QByteArray method, const QJsonObject& body,
                                      QObject* context, DoneCallback done) {
    // The answer is ignored and `done` runs either way, so it marks the end of the request and not
    // a stored change.
    m_client.request(path, BackendRequest::withJson(std::move(method), body), context ? context : this,
                     [done = std::move(done)](BackendValue) {
                         if (done) done();
                     });
}

void IndicatorSettingsRequests::writeOrThrow(const QString& path, QByteArray method, const QJsonObject& body,
                                             QObject* context, ResultCallback done) {
    m_client.requestOrThrow(path, BackendRequest::withJson(std::move(method), body), context ? context : this,
                            [done = std::move(done)](BackendResult r) {
                                if (!done) return;
                                // A default Status stands for success; the answered value itself
                                // is dropped.
                                done(r ? Status() : Status(r.error()));
                            });
}

void IndicatorSettingsRequests::replaceAll(const QJsonObject& all, QObject* context, DoneCallback done) {
    write(QStringLiteral("/indicator-settings"), "PUT", all, context, std::move(done));
}

void IndicatorSettingsRequests::mergeParams(const QString& type, const QJsonObject& params, QObject* context,
                                            DoneCallback done) {
    write(pathOf(type), "PATCH", params, context, std::move(done));
}

void IndicatorSettingsRequests::replaceVisual(const QString& type, const QJsonObject& look, QObject* context,
                                              DoneCallback done) {
    // Uses the same verb as mergeParams. Only the /visual suffix, from the `true` argument, keeps
    // a look from being written over the parameters.
    write(pathOf(type, true), "PATCH", look, context, std::move(done));
}

void IndicatorSettingsRequests::replaceAllOrThrow(const QJsonObject& all, QObject* context,
                                                  ResultCallback done) {
    // Same path, verb and body as replaceAll, differing only in how failure is reported; keep each
    // such pair in step.
    writeOrThrow(QStringLiteral("/indicator-settings"), "PUT", all, context, std::move(done));
}

void IndicatorSettingsRequests::mergeParamsOrThrow(const QString& type, const QJsonObject& params,
                                                   QObject* context, ResultCallback done) {
    writeOrThrow(pathOf(type), "PATCH", params, context, std::move(done));
}

void IndicatorSettingsRequests::replaceVisualOrThrow(const QString& type, const QJsonObject& look,
                                                     QObject* context, ResultCallback done) {
    // As in the quiet form, `true` selects the look and not the parameters.
    writeOrThrow(pathOf(type, true), "PATCH", look, context, std::move(done));
}

} // namespace kx
