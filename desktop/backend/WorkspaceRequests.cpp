/*
 * Reads and writes the stored chart workspace through the window's client: one call loads it, one
 * posts it whole, and two put just the layout part or a single slot, so a small change needs no
 * full save.
 */
#include "desktop/backend/WorkspaceRequests.h"

#include "desktop/backend/CatalogueSupport.h"

namespace kx {

using namespace catalogue;

// The context becomes the QObject parent and so deletes this object; the client is held by
// reference and must live at least as long.
WorkspaceRequests::WorkspaceRequests(WindowContext& ctx)
    : QObject(&ctx)
    , m_client(ctx.service<BackendClient>()) {}

void WorkspaceRequests::load(QObject* context, std::function<void(std::optional<WorkspaceDto>)> done) {
    quietRecord<WorkspaceDto>(m_client, QStringLiteral("/chart/workspace"), BackendRequest::get(), context,
                              std::move(done));
}

void WorkspaceRequests::save(const QString& layoutId, const QJsonObject& syncOptions,
                             const QList<SlotDto>& slotList, QObject* context,
                             std::function<void(std::optional<WorkspaceDto>)> done) {
    const QJsonObject body{{QStringLiteral("layoutId"), layoutId},
                           {QStringLiteral("syncOptions"), syncOptions},
                           {QStringLiteral("slots"), recordsToJson(slotList)}};
    quietRecord<WorkspaceDto>(m_client, QStringLiteral("/chart/workspace"), json("POST", body), context,
                              std::move(done));
}

void WorkspaceRequests::saveLayout(const QString& layoutId, const QJsonObject& syncOptions, QObject* context,
                                   std::function<void()> done) {
    // Unlike the body in save(), this one has no slots key, so the slot list is not sent.
    const QJsonObject body{{QStringLiteral("layoutId"), layoutId},
                           {QStringLiteral("syncOptions"), syncOptions}};
    quietVoid(m_client, QStringLiteral("/chart/workspace/layout"), json("PUT", body), context,
              std::move(done));
}

void WorkspaceRequests::saveSlot(int slotIndex, const QJsonObject& fields, QObject* context,
                                 std::function<void()> done) {
    // The path alone names the slot, as in /chart/slot/2 for index 2; fields goes out as given.
    quietVoid(m_client, QStringLiteral("/chart/slot/") + segment(slotIndex), json("PUT", fields), context,
              std::move(done));
}

} // namespace kx
