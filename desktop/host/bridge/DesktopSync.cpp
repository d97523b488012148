/*
 * Keeps a small JSON record of theme and chart market in the local store so that windows can
 * follow each other. Writing merges the given fields into the stored record, and reading and
 * change notifications go through the same parse(), so both apply the same checks.
 */
#include "desktop/host/bridge/DesktopSync.h"

#include "desktop/app/StorageKeys.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace kx {

using namespace Qt::StringLiterals;

namespace {

// Text that is not a JSON object gives nothing, while a bad field is only left unset and the rest
// still counts.
std::optional<DesktopSyncState> parse(const QString& text) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    DesktopSyncState s;
    const QJsonValue market = o.value(u"selectedMarket"_s);
    if (market.isString() && !market.toString().isEmpty()) s.selectedMarket = market.toString();
    const QString theme = o.value(u"theme"_s).toString();
    if (theme == u"dark" || theme == u"light" || theme == u"blue") s.theme = theme;
    // JSON numbers are doubles, which hold epoch milliseconds exactly. A missing or non-numeric
    // value reads as 0.
    s.updatedAt = qint64(o.value(u"updatedAt"_s).toDouble());
    return s;
}

} // namespace

std::optional<DesktopSyncState> readDesktopSync(const LocalStoreView& store) {
    const std::optional<QString> text = store.get(keys::DESKTOP_SYNC_KEY);
    if (!text) return std::nullopt;
    return parse(*text);
}

void writeDesktopSync(LocalStoreView& store, const DesktopSyncState& partial, qint64 nowMs) {
    // With theme "dark" and market "KRW-BTC" stored, a partial holding only theme "light" keeps
    // the market. An unset field means "unchanged", so a partial cannot clear one. An unreadable
    // record is replaced by a fresh one.
    DesktopSyncState next = readDesktopSync(store).value_or(DesktopSyncState{});
    if (partial.selectedMarket) next.selectedMarket = partial.selectedMarket;
    if (partial.theme) next.theme = partial.theme;
    next.updatedAt = nowMs;
    QJsonObject o{{u"updatedAt"_s, double(next.updatedAt)}};
    if (next.selectedMarket) o.insert(u"selectedMarket"_s, *next.selectedMarket);
    if (next.theme) o.insert(u"theme"_s, *next.theme);
    store.set(keys::DESKTOP_SYNC_KEY, QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

std::function<void()> subscribeDesktopSync(LocalStoreView& store, QObject* context,
                                           std::function<void(const DesktopSyncState&)> callback) {
    const QMetaObject::Connection c = QObject::connect(
        &store, &LocalStoreView::changed, context,
        [callback = std::move(callback)](const QString& key, const std::optional<QString>& value) {
            // The signal covers every key of the store, and a removed record arrives without a
            // value. Neither other keys nor removal reach the callback.
            if (key != keys::DESKTOP_SYNC_KEY || !value) return;
            if (const auto state = parse(*value)) callback(*state);
        });
    // The connection handle is captured by value. Calling the function again, or after the context
    // has died, does nothing.
    return [c] { QObject::disconnect(c); };
}

} // namespace kx
