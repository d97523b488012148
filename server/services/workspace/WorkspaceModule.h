#pragma once
// The caller's chart workspace (the user when logged in, else the device):
//   GET  /chart/workspace          WorkspaceDto {id, layoutId, syncOptions, slots}; JSON null
//                                  (status 200) when none was ever saved
//   POST /chart/workspace          {layoutId, syncOptions, slots}: writes the layout members it
//                                  carries and merges each slot it carries by slotIndex; other
//                                  slots stay. Answers the whole stored WorkspaceDto
//   PUT  /chart/workspace/layout   {layoutId, syncOptions}; 204
//   PUT  /chart/slot/{slotIndex}   members of a SlotDto, merged into that slot; 204
// Writes create the workspace when missing; one that only a slot save created has no
// layoutId or syncOptions until a client sends them. Members follow
// server/services/workspace/WorkspaceRecord.h (present: overwrite, null: clear). Slot
// indexes are 0 to 7 (400 otherwise); a body slotIndex that disagrees with the path is a 400.

#include "server/http/ApiModule.h"
#include "server/services/workspace/WorkspaceRepository.h"

#include <QThreadPool>

namespace kx::server {

class WorkspaceModule : public ApiModule {
public:
    // Eight slots of drawings fit; a single slot gets half.
    static constexpr qint64 kMaxWorkspaceBodyBytes = 8 * 1024 * 1024;
    static constexpr qint64 kMaxSlotBodyBytes = 4 * 1024 * 1024;

    WorkspaceModule(Database& db, QThreadPool& pool);
    QString name() const override { return QStringLiteral("workspace"); }
    void registerRoutes(RouteScope& api) override;

private:
    Reply get(RequestContext& ctx);
    Reply saveWorkspace(RequestContext& ctx);
    Reply saveLayout(RequestContext& ctx);
    Reply saveSlot(RequestContext& ctx);
    Reply write(RequestContext& ctx, QJsonObject head, QList<SlotPatch> slotPatches, bool answerWorkspace);

    WorkspaceRepository m_repo;
    QThreadPool& m_pool;
};

} // namespace kx::server
