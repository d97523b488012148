#pragma once
// The stored chart workspace (per window; ctx.service<kx::WorkspaceRequests>()). All calls use
// the quiet form: a workspace that cannot be loaded or saved must not stop the chart.

#include "desktop/backend/BackendClient.h"
#include "desktop/backend/JsonRecord.h"

#include <QObject>
#include <functional>

namespace kx {

class SlotDto : public JsonRecord {
public:
    using JsonRecord::JsonRecord;
    int slotIndex() const { return int(integer(u"slotIndex")); }
    std::optional<QString> symbol() const { return optionalText(u"symbol"); }
    std::optional<QString> timeframe() const { return optionalText(u"timeframe"); }
    QString chartType() const { return text(u"chartType"); }
    QString mode() const { return text(u"mode"); }
    bool logScale() const { return flag(u"logScale"); }
    bool drawingsLocked() const { return flag(u"drawingsLocked"); }
    bool drawingsVisible() const { return flag(u"drawingsVisible", true); }
    QJsonArray indicators() const { return array(u"indicators"); }
    QJsonArray drawings() const { return array(u"drawings"); }
    QJsonObject mainChartStyle() const { return object(u"mainChartStyle"); }
};

class WorkspaceDto : public JsonRecord {
public:
    using JsonRecord::JsonRecord;
    std::optional<qint64> id() const { return optionalInteger(u"id"); }
    QString layoutId() const { return text(u"layoutId"); }
    QJsonObject syncOptions() const { return object(u"syncOptions"); }
    QList<SlotDto> slotList() const { return recordsFrom<SlotDto>(value(u"slots")); }
};

class WorkspaceRequests : public QObject {
    Q_OBJECT
public:
    explicit WorkspaceRequests(WindowContext& ctx);

    // GET /chart/workspace; nothing when none is stored or on failure.
    void load(QObject* context, std::function<void(std::optional<WorkspaceDto>)> done);
    // POST /chart/workspace with {layoutId, syncOptions, slots}; the stored workspace or nothing.
    void save(const QString& layoutId, const QJsonObject& syncOptions, const QList<SlotDto>& slotList,
              QObject* context, std::function<void(std::optional<WorkspaceDto>)> done);
    // PUT /chart/workspace/layout.
    void saveLayout(const QString& layoutId, const QJsonObject& syncOptions, QObject* context,
                    std::function<void()> done = {});
    // PUT /chart/slot/{slotIndex} with the given fields of the slot.
    void saveSlot(int slotIndex, const QJsonObject& fields, QObject* context,
                  std::function<void()> done = {});

private:
    BackendClient& m_client;
};

} // namespace kx
