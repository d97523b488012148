#pragma once
// The widget window's address: "widget.html?" and the query keys id, rows, cols, width,
// height (decimal texts), then rowFr and colFr (fractions joined with ",") only when the
// list is not empty, then slots (the cells as JSON). Values are encoded the way HTML forms
// encode queries: letters, digits and "*-._" stay, a space becomes "+", everything else
// is percent-encoded UTF-8.
//
// Reading clamps what it finds: rows and cols to 1–3 (1 when missing), width and height
// between the window minimum and the screen (640 × 480 when missing), fraction lists that
// are not one finite positive number per track become all ones, unreadable slots become
// no cells. The instance is at position (0, 0) with stacking level 1. Nothing without an id.

#include "desktop/host/bridge/FloatingWidgetInstance.h"

#include <QSize>
#include <QString>
#include <optional>

namespace kx {

inline constexpr QSize kWidgetWindowMinimumSize{320, 240};

QString encodeWidgetWindowAddress(const FloatingWidgetInstance& instance);
// `address`: the whole address or just its query. `screen`: the largest size allowed.
std::optional<FloatingWidgetInstance> decodeWidgetWindowQuery(const QString& address, const QSize& screen);

// The form encoding of one value, and its reverse.
QString formEncode(const QString& value);
QString formDecode(const QString& value);

} // namespace kx
