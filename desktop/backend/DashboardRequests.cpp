/*
 * Fetches the dashboard summary and makes the two push-message calls through the window's shared
 * BackendClient. Both classes are children of the window context and are deleted with it. The
 * summary and the token registration use the common quiet helpers, while the test push unpacks its
 * answer by hand because PushTestResult is a plain struct and not a JsonRecord.
 */
#include "desktop/backend/DashboardRequests.h"

#include "desktop/backend/CatalogueSupport.h"

namespace kx {

using namespace catalogue;

DashboardRequests::DashboardRequests(WindowContext& ctx)
    : QObject(&ctx)
    , m_client(ctx.service<BackendClient>()) {}

void DashboardRequests::summary(QObject* context,
                                std::function<void(std::optional<DashboardSummaryDto>)> done) {
    quietRecord<DashboardSummaryDto>(m_client, QStringLiteral("/dashboard/summary"), BackendRequest::get(),
                                     context, std::move(done));
}

PushRequests::PushRequests(WindowContext& ctx)
    : QObject(&ctx)
    , m_client(ctx.service<BackendClient>()) {}

void PushRequests::registerToken(const QString& token, QObject* context, std::function<void()> done) {
    quietVoid(m_client, QStringLiteral("/fcm/token"),
              json("POST", QJsonObject{{QStringLiteral("token"), token}}), context, std::move(done));
}

void PushRequests::sendTest(QObject* context, std::function<void(std::optional<PushTestResult>)> done) {
    m_client.request(QStringLiteral("/fcm/test"), method("POST"), context,
                     [done = std::move(done)](BackendValue v) {
                         if (!done) return;
                         if (!v || !v->isObject()) return done(std::nullopt);
                         const QJsonObject o = v->toObject();
                         // A missing or non-boolean member reads as false, so {} gives a result
                         // with both flags false, unlike the nullopt above.
                         done(PushTestResult{o.value(u"ok").toBool(), o.value(u"available").toBool()});
                     });
}

} // namespace kx
