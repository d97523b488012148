#pragma once
// The two indicator-defaults documents of an owner (user or device), one row per owner:
//   params  {type: {parameter: value, ...}, ...}
//   visual  {type: {plots, hlines, cloudColors?, bandBackground?}, ...}
// Documents are stored as given; every change runs in one transaction on the owner's row,
// so concurrent changes of one owner never lose each other's types. A document that would
// grow above the limit is refused with 413 and nothing changes.

#include "core/util/Result.h"
#include "server/store/Database.h"
#include "server/store/Owner.h"

#include <QJsonObject>
#include <functional>

namespace kx::server {

struct IndicatorSettingsDocs {
    QJsonObject params;
    QJsonObject visual;
};

class IndicatorSettingsRepository {
public:
    static constexpr auto kTable = "indicator_settings";

    explicit IndicatorSettingsRepository(Database& db)
        : m_db(db) {}

    // Both documents; an owner without a row reads as two empty documents.
    Result<IndicatorSettingsDocs> load(const Owner& owner);

    // Runs `change` on the stored documents under the row lock and stores the result when
    // each document stays within `maxDocBytes` of compact JSON.
    Status update(const Owner& owner, qint64 nowMs, qint64 maxDocBytes,
                  const std::function<void(IndicatorSettingsDocs&)>& change);

private:
    Database& m_db;
};

} // namespace kx::server
