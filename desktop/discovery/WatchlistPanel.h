#pragma once
// The small watch-list panel ("⭐ 관심 종목"): the chart workspace's watch list with a field
// that adds a symbol (Enter: trimmed and upper-cased, ignored when already listed; appended
// here at once and POST /watchlist), a remove button per entry (removed here at once and
// DELETE /watchlist/{symbol}), and a click that selects the market. Server failures are
// ignored: the list is the workspace's, which reloads it from the server with the workspace.
// Every local change is reported with symbolsChanged so the owner keeps its list in step.
// GUI thread only.

#include "desktop/app/WindowContext.h"

#include <QFrame>
#include <QHash>
#include <QStringList>
#include <optional>

class QLineEdit;

namespace kx::discovery {

class MarketTableView;
class WatchTableModel;

class WatchlistPanel : public QFrame {
    Q_OBJECT
public:
    explicit WatchlistPanel(WindowContext& ctx, QWidget* parent = nullptr);
    ~WatchlistPanel() override;

    void setSymbols(const QStringList& symbols);
    QStringList symbols() const { return m_symbols; }
    void setCurrentMarket(const QString& market);
    void setTheme(const QString& theme);
    // A daily change (fraction) shown beside an entry, for example the generated change of a
    // demonstration symbol; nothing clears it.
    void setDailyChange(const QString& symbol, std::optional<double> fraction);

    // What Enter in the field does.
    void addSymbol(const QString& text);
    void removeSymbol(const QString& symbol);

signals:
    void marketSelected(const QString& market);
    void symbolsChanged(const QStringList& symbols);

private:
    void refresh();

    WindowContext& m_ctx;
    QStringList m_symbols;
    QHash<QString, double> m_changes;
    QString m_current;
    QString m_theme = QStringLiteral("dark");
    QLineEdit* m_field;
    MarketTableView* m_view;
    WatchTableModel* m_model;
};

} // namespace kx::discovery
