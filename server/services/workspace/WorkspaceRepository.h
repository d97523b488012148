#pragma once
// The chart workspace of an owner (user or device): one chart_workspaces row and up to
// eight chart_slots rows keyed by slot index. Every write first makes sure the workspace
// row exists and then, under that row's lock, merges its patches, so concurrent saves of
// one owner apply one after the other and a slot save never loses another slot.
// Members are patches and stored forms of server/services/workspace/WorkspaceRecord.h.

#include "core/util/Result.h"
#include "server/store/Database.h"
#include "server/store/Owner.h"

#include <QJsonObject>
#include <QList>
#include <optional>

namespace kx::server {

struct SlotPatch {
    int slotIndex = 0;
    QJsonObject members;
};

class WorkspaceRepository {
public:
    static constexpr auto kWorkspaceTable = "chart_workspaces";
    static constexpr auto kSlotTable = "chart_slots";

    explicit WorkspaceRepository(Database& db)
        : m_db(db) {}

    // The WorkspaceDto {id, layoutId?, syncOptions?, slots} with slots in index order, or
    // nothing when the owner has never saved one.
    Result<std::optional<QJsonObject>> load(const Owner& owner);

    // Applies the head patch and the slot patches (in order) in one transaction, creating
    // the workspace when missing.
    Status save(const Owner& owner, qint64 nowMs, const QJsonObject& head,
                const QList<SlotPatch>& slotPatches);

private:
    Result<qint64> lockWorkspace(const Owner& owner, qint64 nowMs);
    Status saveHead(const Owner& owner, qint64 nowMs, const QJsonObject& head);
    Status saveSlot(const Owner& owner, qint64 nowMs, const SlotPatch& patch);

    Database& m_db;
};

} // namespace kx::server
