#pragma once
// The one-time move of older local-store keys into the preferences document, run by the
// settings cache after every load of the record.
//
// Flag rules (local key kx_ui_prefs_migrated_v1):
//  - flag "1" and the loaded record already holds a document: nothing happens;
//  - otherwise the older keys are read (each only when present and valid; a value that
//    cannot be parsed counts as absent);
//  - nothing found: the flag is set only when the record already held a document, so a
//    device whose server record has none looks again after the next load;
//  - something found: the older keys are removed, the flag is set and the loaded document
//    with the collected values over it is answered, for the cache to save and adopt.
// kx_se_flow_layout_v1 is left in place: the strategy editor still reads it strategy by
// strategy and deletes each entry itself.

#include <QJsonObject>
#include <QStringList>
#include <optional>

namespace kx {

class LocalStoreView;

// `loadedRecord`: the settings record as loaded (its `uiPreferences` already reconciled).
std::optional<QJsonObject> migrateLegacyUiPreferences(LocalStoreView& store, const QJsonObject& loadedRecord);

// The older keys the move removes.
const QStringList& legacyUiPreferenceKeys();

} // namespace kx
