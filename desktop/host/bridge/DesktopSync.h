#pragma once
// The desktop synchronisation record (local-store key kx_desktop_sync, JSON
// {selectedMarket, theme, updatedAt}): the main window writes its theme and chart market
// there after every change, and widget windows follow it. The writing window gets no
// notification; every other window does (the local store's change fan-out).

#include "desktop/app/LocalStore.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace kx {

struct DesktopSyncState {
    std::optional<QString> selectedMarket;
    std::optional<QString> theme; // "dark", "light" or "blue"
    qint64 updatedAt = 0;         // epoch milliseconds of the last write

    bool operator==(const DesktopSyncState&) const = default;
};

// The record, or nothing when absent or unreadable. A theme other than the three reads as
// absent.
std::optional<DesktopSyncState> readDesktopSync(const LocalStoreView& store);
// Reads the record (or starts from updatedAt 0), overlays the fields present in `partial`,
// sets updatedAt to `nowMs` and writes it back; write failures are ignored.
void writeDesktopSync(LocalStoreView& store, const DesktopSyncState& partial, qint64 nowMs);
// Calls `callback` with the record whenever another window changes it and it is readable,
// while `context` lives. Answers the function that ends the subscription.
std::function<void()> subscribeDesktopSync(LocalStoreView& store, QObject* context,
                                           std::function<void(const DesktopSyncState&)> callback);

} // namespace kx
