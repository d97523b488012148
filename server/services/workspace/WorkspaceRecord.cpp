/*
 * Decides which workspace members are accepted from a client and converts them between JSON and
 * column values. Two column tables drive it: readPatch walks one to build a checked patch,
 * applyPatch lays that patch over the stored members, and toColumn and fromColumn translate them
 * for the database. Null and undefined differ throughout: in a patch, null means clear and
 * undefined means untouched, while a stored member that is unset is simply absent. A member added
 * to a table is therefore checked, stored and answered without further code here, but needs its
 * database column.
 */
#include "server/services/workspace/WorkspaceRecord.h"

#include "server/http/ApiMessages.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace kx::server::workspace {

using namespace Qt::StringLiterals;
using Kind = Column::Kind;

namespace {

// Any JSON value as compact text; QJsonDocument holds only containers, so the value is
// written inside an array and unwrapped.
QString jsonText(const QJsonValue& v) {
    // The value true is written as [true], and dropping the first and last byte leaves true.
    const QByteArray wrapped = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

QJsonValue jsonFromText(const QString& text) {
    // Written by jsonText; anything unreadable would be a damaged row and reads as unset.
    const QJsonDocument doc = QJsonDocument::fromJson(u"["_s.append(text).append(u']').toUtf8());
    // The size test catches text that is not a single value: "5" becomes [5] and reads as 5, but
    // "1,2" becomes an array of two and reads as unset.
    return doc.isArray() && doc.array().size() == 1 ? doc.array().at(0) : QJsonValue(QJsonValue::Undefined);
}

// Tests type and, for Text, length and characters. A Symbol needs only to be a string here because
// readPatch passes it on to checkSymbol; the contents of arrays and objects are not inspected.
bool fits(const Column& c, const QJsonValue& v) {
    switch (c.kind) {
    case Kind::Symbol:
        return v.isString();
    case Kind::Text:
        return v.isString() && v.toString().size() <= c.maxLength && !hasControlCharacters(v.toString());
    case Kind::Flag:
        return v.isBool();
    case Kind::JsonArray:
        return v.isArray();
    case Kind::JsonObject:
        return v.isObject();
    case Kind::JsonAny:
        return true;
    }
    return false;
}

// Stops at the first member that fails, so the caller gets either a complete patch or an error.
// Body members outside the table are never looked at and so drop out.
Result<QJsonObject> readPatch(const QList<Column>& columns, const QJsonObject& body) {
    QJsonObject patch;
    for (const Column& c : columns) {
        const QJsonValue v = body.value(c.member);
        if (v.isUndefined()) continue;
        // Null skips the type check for every kind, since it asks for the member to be cleared.
        if (v.isNull()) {
            patch.insert(c.member, v);
            continue;
        }
        if (!fits(c, v)) return badMember(c.member);
        if (c.kind == Kind::Symbol) {
            auto symbol = checkSymbol(v.toString());
            if (!symbol) return symbol.error();
            // The trimmed symbol is stored, not the text as sent: " ABC " is kept as "ABC".
            patch.insert(c.member, *symbol);
        } else {
            patch.insert(c.member, v);
        }
    }
    return patch;
}

} // namespace

// The order of entries matters: the repository uses an entry's index both for its place in a
// SELECT and for its placeholder name. The list is built once, so the reference stays valid for
// callers.
const QList<Column>& headColumns() {
    static const QList<Column> columns{
        {u"layoutId"_s, u"layout_id"_s, Kind::Text, 32, false},
        {u"syncOptions"_s, u"sync_options"_s, Kind::JsonObject, 0, false},
    };
    return columns;
}

const QList<Column>& slotColumns() {
    static const QList<Column> columns{
        {u"symbol"_s, u"symbol"_s, Kind::Symbol, 0, true},
        {u"timeframe"_s, u"timeframe"_s, Kind::Text, 16, true},
        {u"chartType"_s, u"chart_type"_s, Kind::Text, 32, false},
        {u"theme"_s, u"theme"_s, Kind::Text, 32, false},
        {u"mode"_s, u"mode"_s, Kind::Text, 32, false},
        {u"logScale"_s, u"log_scale"_s, Kind::Flag, 0, false},
        {u"drawingsLocked"_s, u"drawings_locked"_s, Kind::Flag, 0, false},
        {u"drawingsVisible"_s, u"drawings_visible"_s, Kind::Flag, 0, false},
        {u"indicators"_s, u"indicators"_s, Kind::JsonArray, 0, false},
        {u"drawings"_s, u"drawings"_s, Kind::JsonArray, 0, false},
        // Its meaning belongs to the client; whatever it sends is kept.
        {u"paneLayout"_s, u"pane_layout"_s, Kind::JsonAny, 0, true},
        {u"mainChartStyle"_s, u"main_chart_style"_s, Kind::JsonObject, 0, false},
    };
    return columns;
}

Result<QJsonObject> readHeadPatch(const QJsonObject& body) {
    return readPatch(headColumns(), body);
}

Result<QJsonObject> readSlotPatch(const QJsonObject& body) {
    return readPatch(slotColumns(), body);
}

// Accepts whole numbers from 0 to 7. 2.5 fails because its integer part is 2, 8 is past the end,
// and a value that is not a number is refused even if it is a string of digits.
std::optional<int> slotIndexOf(const QJsonValue& value) {
    const double d = value.toDouble(-1);
    if (!value.isDouble() || d != double(int(d)) || d < 0 || d >= kSlotCount) return std::nullopt;
    return int(d);
}

// Comparing with the number written back leaves one spelling per slot: "03" and "+3" both parse as
// 3 but differ from "3".
std::optional<int> slotIndexOf(const QString& pathSegment) {
    bool ok = false;
    const int i = pathSegment.toInt(&ok);
    // toInt accepts a sign and blanks; a path segment is the bare digits or nothing.
    if (!ok || i < 0 || i >= kSlotCount || pathSegment != QString::number(i)) return std::nullopt;
    return i;
}

QString badSlotIndexMessage() {
    return u"차트 슬롯 번호는 0부터 %1까지여야 합니다."_s.arg(kSlotCount - 1);
}

// Removing on null, instead of storing it, keeps the rule that an unset member is absent, which
// answerOf and toColumn depend on.
void applyPatch(QJsonObject& stored, const QJsonObject& patch) {
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        if (it.value().isNull())
            stored.remove(it.key());
        else
            stored.insert(it.key(), it.value());
    }
}

// With the slot table, an unset symbol, timeframe or paneLayout is answered as null, while an
// unset theme stays out of the answer.
QJsonObject answerOf(const QList<Column>& columns, QJsonObject stored) {
    for (const Column& c : columns)
        if (c.answerNull && !stored.contains(c.member)) stored.insert(c.member, QJsonValue::Null);
    return stored;
}

// An absent member arrives as undefined and becomes a null variant of the column's type, which
// clears the column.
QVariant toColumn(const Column& c, const QJsonValue& member) {
    switch (c.kind) {
    case Kind::Flag:
        return member.isBool() ? QVariant(member.toBool()) : QVariant(QMetaType(QMetaType::Bool));
    case Kind::Symbol:
    case Kind::Text:
        return member.isString() ? QVariant(member.toString()) : QVariant(QMetaType(QMetaType::QString));
    case Kind::JsonArray:
    case Kind::JsonObject:
    case Kind::JsonAny:
        break;
    }
    // JSON members are kept as text, so undefined becomes a null string. A JSON null would be
    // stored as the text null, but applyPatch has removed those beforehand.
    return member.isUndefined() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(jsonText(member));
}

QJsonValue fromColumn(const Column& c, const QVariant& value) {
    // Must come before the conversions, which would turn NULL into false or an empty string and
    // make an unset member look set.
    if (value.isNull()) return QJsonValue(QJsonValue::Undefined);
    switch (c.kind) {
    case Kind::Flag:
        return value.toBool();
    case Kind::Symbol:
    case Kind::Text:
        return value.toString();
    case Kind::JsonArray:
    case Kind::JsonObject:
    case Kind::JsonAny:
        break;
    }
    return jsonFromText(value.toString());
}

// Trims before measuring, so blanks around the symbol do not count towards the limit: 32
// characters pass and 33 do not.
Result<QString> checkSymbol(const QString& raw) {
    const QString symbol = raw.trimmed();
    if (symbol.isEmpty() || symbol.size() > kMaxSymbolLength || hasControlCharacters(symbol))
        return Error{400, badSymbolMessage()};
    return symbol;
}

QString badSymbolMessage() {
    return u"종목 코드가 올바르지 않습니다. (비어 있지 않은 %1자 이하의 문자)"_s.arg(kMaxSymbolLength);
}

// Format characters, such as the zero-width space, are refused as well: they are invisible, so two
// different symbols could look the same.
bool hasControlCharacters(const QString& s) {
    for (const QChar c : s)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) return true;
    return false;
}

// For the member slots, the text " (slots)" is added to the general message.
Error badMember(const QString& member) {
    return Error{400, msg::invalidBody() + u" ("_s + member + u')'};
}

} // namespace kx::server::workspace
