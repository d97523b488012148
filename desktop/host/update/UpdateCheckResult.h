#pragma once
// The answer of an update check, as the settings screen shows it.

#include <QString>

namespace kx {

struct UpdateCheckResult {
    bool available = false;
    QString version; // the new version when one is available
    QString message; // what to show; may be empty

    bool operator==(const UpdateCheckResult&) const = default;
};

} // namespace kx
