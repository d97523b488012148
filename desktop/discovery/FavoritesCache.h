#pragma once
// The user's favourite markets (their watch list on the back end) and the markets they
// marked as held, shared by every view of the process: the market panel, the search panel,
// the chart workspace and the watch-list widget.
//
// FavoritesCache: nothing before the first load (getFavorites() is empty, isLoaded() false).
// Every change is announced with the new list: the signal favoritesChanged, and on the event
// bus of every window that asked for the cache with forWindow() the event
// events::FAVORITES_CHANGED ("kx-favorites-changed") with the list as a QStringList payload.
// toggleFavorite asks the server first (DELETE /watchlist/{code} for a favourite, else POST
// /watchlist with the names) through the window's back-end client in the throwing form, so a
// refusal or a network failure is known: the list then stays as it was and `done` receives
// the error. While a toggle of a code is under way, another toggle of it is refused.
//
// HoldingsCache: codes in process memory for this run only; the back end's holdings records
// are not read or written.
// Codes are kept trimmed and upper-cased. GUI thread only.

#include "desktop/app/AppRuntime.h"
#include "desktop/app/WindowContext.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace kx::discovery {

class FavoritesCache : public QObject {
    Q_OBJECT
public:
    // The process-wide cache, made on first use as a child of the runtime.
    static FavoritesCache& of(AppRuntime& runtime);
    // The same cache; the window's event bus also receives the change event from now on.
    static FavoritesCache& forWindow(WindowContext& ctx);

    // A separate cache (tests); of() does not return it.
    explicit FavoritesCache(QObject* parent = nullptr);

    // Replaces the list after the watch list was loaded, and announces it.
    void initFavoritesFromDb(const QStringList& codes);
    QStringList getFavorites() const { return m_codes; }
    QSet<QString> favoriteSet() const { return m_set; }
    bool isLoaded() const { return m_loaded; }
    bool isFavorite(const QString& code) const;
    // Replaces the list without a server call (repeats dropped); announces it when `notify`.
    void saveFavorites(const QStringList& codes, bool notify = true);

    // Removes `code` on the server and from the list when it is a favourite, else adds it on
    // the server (with the non-empty names) and appends it. `done` gets ok = true and the new
    // list, or ok = false and the unchanged list when the server refused or did not answer;
    // it runs only while `context` lives.
    void toggleFavorite(WindowContext& ctx, const QString& code, const QString& koreanName,
                        const QString& englishName, QObject* context,
                        std::function<void(bool ok, const QStringList& codes)> done = {});
    bool isToggling(const QString& code) const { return m_pending.contains(code); }

signals:
    void favoritesChanged(const QStringList& codes);

private:
    void setList(QStringList codes, bool notify);

    QStringList m_codes;
    QSet<QString> m_set;
    QSet<QString> m_pending;
    bool m_loaded = false;
};

class HoldingsCache : public QObject {
    Q_OBJECT
public:
    static HoldingsCache& of(AppRuntime& runtime);
    explicit HoldingsCache(QObject* parent = nullptr);

    QStringList getHoldings() const { return m_codes; }
    bool isHolding(const QString& code) const;
    // Answer the new list; adding a held code or removing another changes nothing.
    QStringList addHolding(const QString& code);
    QStringList removeHolding(const QString& code);

signals:
    void holdingsChanged(const QStringList& codes);

private:
    QStringList m_codes;
};

} // namespace kx::discovery
