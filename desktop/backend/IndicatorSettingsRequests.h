#pragma once
// The indicator-settings calls of the back end, typed (per window; get it with
// ctx.service<kx::IndicatorSettingsRequests>()). The type is URL-encoded into the path.
//
// Quiet form (failures are logged by the request layer and answered with the substitute):
//   loadAll        GET   /indicator-settings                 → {type: params}; {} on failure
//   loadOne        GET   /indicator-settings/{type}          → params; {} on failure
//   loadVisual     GET   /indicator-settings/visual          → {type: look}; {} on failure
//   replaceAll     PUT   /indicator-settings                 (the whole parameter document)
//   mergeParams    PATCH /indicator-settings/{type}          (members written over the stored map)
//   replaceVisual  PATCH /indicator-settings/{type}/visual   (replaces the type's look)
// The quiet writes cannot tell success from failure (both answer nothing); callers that
// must know use the throwing forms (…OrThrow), which fail with the server's message.
// Callbacks run on the GUI thread, only while `context` lives.

#include "desktop/backend/BackendClient.h"

#include <QJsonObject>
#include <QObject>
#include <functional>

namespace kx {

class IndicatorSettingsRequests : public QObject {
    Q_OBJECT
public:
    explicit IndicatorSettingsRequests(WindowContext& ctx);

    using MapCallback = std::function<void(QJsonObject)>;
    using DoneCallback = std::function<void()>;
    using ResultCallback = std::function<void(Status)>;

    static QString pathOf(const QString& type, bool visual = false);

    void loadAll(QObject* context, MapCallback done);
    void loadOne(const QString& type, QObject* context, MapCallback done);
    void loadVisual(QObject* context, MapCallback done);
    void replaceAll(const QJsonObject& all, QObject* context, DoneCallback done = {});
    void mergeParams(const QString& type, const QJsonObject& params, QObject* context,
                     DoneCallback done = {});
    void replaceVisual(const QString& type, const QJsonObject& look, QObject* context,
                       DoneCallback done = {});

    void replaceAllOrThrow(const QJsonObject& all, QObject* context, ResultCallback done);
    void mergeParamsOrThrow(const QString& type, const QJsonObject& params, QObject* context,
                            ResultCallback done);
    void replaceVisualOrThrow(const QString& type, const QJsonObject& look, QObject* context,
                              ResultCallback done);

    BackendClient& client() { return m_client; }

private:
    void loadMap(const QString& path, QObject* context, MapCallback done);
    void write(const QString& path, QByteArray method, const QJsonObject& body, QObject* context,
               DoneCallback done);
    void writeOrThrow(const QString& path, QByteArray method, const QJsonObject& body, QObject* context,
                      ResultCallback done);

    BackendClient& m_client;
};

} // namespace kx
