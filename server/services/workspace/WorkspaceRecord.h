#pragma once
// The members of a stored chart workspace and its slots: which members a client may send,
// how each is checked, and the column that keeps it.
//
// Patches are objects holding only checked, known members; a member that is present
// overwrites the stored one and a null clears it. Unknown members of a slot are dropped.
// JSON members (indicators, drawings, paneLayout, mainChartStyle, syncOptions) are kept as
// the client sent them, unknown inner fields included.

#include "core/util/Result.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QVariant>
#include <optional>

namespace kx::server::workspace {

inline constexpr int kSlotCount = 8;
inline constexpr int kMaxSymbolLength = 32;
inline constexpr int kMaxNameLength = 100;

struct Column {
    enum class Kind { Symbol, Text, Flag, JsonArray, JsonObject, JsonAny };
    QString member; // in the DTO
    QString column; // in the table
    Kind kind;
    int maxLength;   // Text only
    bool answerNull; // answered as null when unset instead of left out
};

// layoutId and syncOptions of chart_workspaces.
const QList<Column>& headColumns();
// The SlotDto members of chart_slots (slotIndex aside).
const QList<Column>& slotColumns();

// The patch of the head members present in `body`.
Result<QJsonObject> readHeadPatch(const QJsonObject& body);
// The patch of the slot members present in `body`.
Result<QJsonObject> readSlotPatch(const QJsonObject& body);
// A slot index, 0 to kSlotCount - 1; nothing for anything else.
std::optional<int> slotIndexOf(const QJsonValue& value);
std::optional<int> slotIndexOf(const QString& pathSegment);
QString badSlotIndexMessage();

// Writes `patch` over `stored`: present members replace, nulls remove.
void applyPatch(QJsonObject& stored, const QJsonObject& patch);
// The stored members as answered: unset members with answerNull become null.
QJsonObject answerOf(const QList<Column>& columns, QJsonObject stored);

// Column value of a stored member (undefined = SQL NULL), and back.
QVariant toColumn(const Column& c, const QJsonValue& member);
QJsonValue fromColumn(const Column& c, const QVariant& value);

// Market codes and names, shared with the watch list: a symbol is trimmed, not empty, at
// most kMaxSymbolLength characters and free of control characters.
Result<QString> checkSymbol(const QString& raw);
QString badSymbolMessage();
bool hasControlCharacters(const QString& s);
// 400 with the body message naming `member`.
Error badMember(const QString& member);

} // namespace kx::server::workspace
