#pragma once
// The user's watch list and holdings on the back end (per window;
// ctx.service<kx::WatchlistRequests>()). Quiet form throughout; the lists answer empty on
// failure. Symbols in paths are percent-encoded.

#include "desktop/backend/BackendClient.h"
#include "desktop/backend/JsonRecord.h"

#include <QObject>
#include <functional>

namespace kx {

class WatchlistItemDto : public JsonRecord {
public:
    using JsonRecord::JsonRecord;
    qint64 id() const { return integer(u"id"); }
    QString symbol() const { return text(u"symbol"); }
    std::optional<QString> koreanName() const { return optionalText(u"koreanName"); }
    std::optional<QString> englishName() const { return optionalText(u"englishName"); }
    int displayOrder() const { return int(integer(u"displayOrder")); }
};

class HoldingDto : public WatchlistItemDto {
public:
    using WatchlistItemDto::WatchlistItemDto;
    std::optional<double> avgPrice() const { return optionalNumber(u"avgPrice"); }
    std::optional<double> quantity() const { return optionalNumber(u"quantity"); }
};

struct NewHolding {
    QString symbol;
    std::optional<QString> koreanName;
    std::optional<QString> englishName;
    std::optional<double> avgPrice;
    std::optional<double> quantity;
};

class WatchlistRequests : public QObject {
    Q_OBJECT
public:
    explicit WatchlistRequests(WindowContext& ctx);

    void watchlist(QObject* context, std::function<void(QList<WatchlistItemDto>)> done);
    // Empty names are not sent.
    void addToWatchlist(const QString& symbol, const QString& koreanName, const QString& englishName,
                        QObject* context, std::function<void(std::optional<WatchlistItemDto>)> done = {});
    void removeFromWatchlist(const QString& symbol, QObject* context, std::function<void()> done = {});
    // PUT /watchlist/order: the symbols in their new order, displayOrder 0, 1, 2, …
    void reorderWatchlist(const QStringList& symbols, QObject* context, std::function<void()> done = {});

    void holdings(QObject* context, std::function<void(QList<HoldingDto>)> done);
    void addHolding(const NewHolding& holding, QObject* context,
                    std::function<void(std::optional<HoldingDto>)> done = {});
    void removeHolding(const QString& symbol, QObject* context, std::function<void()> done = {});

private:
    BackendClient& m_client;
};

} // namespace kx
