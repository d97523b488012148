#include "desktop/discovery/WatchlistPanel.h"

#include "desktop/backend/WatchlistRequests.h"
#include "desktop/discovery/DiscoveryFormat.h"
#include "desktop/discovery/MarketTable.h"
#include "desktop/market/UpbitApi.h"
#include "desktop/ui/PlainLabel.h"
#include "desktop/ui/ThemeStyle.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QVBoxLayout>

namespace kx::discovery {

namespace {
enum WatchColumn { WatchName, WatchChange, WatchRemove, WatchColumnCount };
}

class WatchTableModel : public QAbstractTableModel {
public:
    struct Entry {
        QString symbol;
        QString name;
        std::optional<double> change;
    };
    struct State {
        QList<Entry> entries;
        QString current;
        QString theme = QStringLiteral("dark");
    };
    using QAbstractTableModel::QAbstractTableModel;

    void setState(State s) {
        beginResetModel();
        m_s = std::move(s);
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(m_s.entries.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : WatchColumnCount;
    }
    QVariant data(const QModelIndex& mi, int role) const override {
        if (mi.row() < 0 || mi.row() >= m_s.entries.size()) return {};
        const Entry& e = m_s.entries.at(mi.row());
        const ui::ThemePalette& pal = ui::themePalette(m_s.theme);
        if (role == roles::Market) return e.symbol;
        if (role == roles::Highlight) return e.symbol == m_s.current;
        switch (mi.column()) {
        case WatchName:
            if (role == Qt::DisplayRole) return e.name;
            if (role == roles::SubText) return e.name == e.symbol ? QString() : e.symbol;
            return {};
        case WatchChange:
            if (role == Qt::DisplayRole) return e.change ? formatChangePercent(e.change) : QString();
            if (role == Qt::ForegroundRole)
                return e.change && *e.change > 0   ? pal.color(QStringLiteral("rise"))
                       : e.change && *e.change < 0 ? pal.color(QStringLiteral("fall"))
                                                   : pal.color(QStringLiteral("muted"));
            if (role == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        case WatchRemove:
            if (role == roles::Button) return true;
            if (role == Qt::DisplayRole) return QStringLiteral("✕");
            if (role == Qt::ToolTipRole) return QStringLiteral("삭제");
            if (role == Qt::ForegroundRole) return pal.color(QStringLiteral("muted"));
            return {};
        default:
            return {};
        }
    }

private:
    State m_s;
};

WatchlistPanel::WatchlistPanel(WindowContext& ctx, QWidget* parent)
    : QFrame(parent)
    , m_ctx(ctx) {
    setProperty("kxRole", QStringLiteral("discoveryPanel"));
    auto* title = ui::plainLabel(QStringLiteral("⭐ 관심 종목"), this, "panelTitle");
    m_field = new QLineEdit(this);
    m_field->setPlaceholderText(QStringLiteral("심볼 추가..."));
    m_view = new MarketTableView(this);
    m_view->setRowHeight(32);
    m_view->horizontalHeader()->hide();
    m_model = new WatchTableModel(this);
    m_view->setModel(m_model);
    QHeaderView* header = m_view->horizontalHeader();
    header->setSectionResizeMode(WatchName, QHeaderView::Stretch);
    header->setSectionResizeMode(WatchChange, QHeaderView::Fixed);
    header->resizeSection(WatchChange, 70);
    header->setSectionResizeMode(WatchRemove, QHeaderView::Fixed);
    header->resizeSection(WatchRemove, 36);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    layout->addWidget(title);
    layout->addWidget(m_field);
    layout->addWidget(m_view, 1);

    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        addSymbol(m_field->text());
        m_field->clear();
    });
    connect(m_view, &MarketTableView::cellClicked, this, [this](int row, int column) {
        if (row < 0 || row >= m_symbols.size()) return;
        const QString symbol = m_symbols.at(row);
        if (column == WatchRemove)
            removeSymbol(symbol);
        else
            emit marketSelected(symbol);
    });
    connect(&UpbitApi::of(m_ctx.runtime()), &UpbitApi::marketNamesChanged, this, &WatchlistPanel::refresh);
    setTheme(m_theme);
}

WatchlistPanel::~WatchlistPanel() = default;

void WatchlistPanel::setSymbols(const QStringList& symbols) {
    m_symbols = symbols;
    refresh();
}

void WatchlistPanel::setCurrentMarket(const QString& market) {
    m_current = market.trimmed().toUpper();
    refresh();
}

void WatchlistPanel::setTheme(const QString& theme) {
    m_theme = theme;
    setStyleSheet(discoveryStyleSheet(theme));
    m_view->setTheme(theme);
    refresh();
}

void WatchlistPanel::setDailyChange(const QString& symbol, std::optional<double> fraction) {
    if (fraction)
        m_changes.insert(symbol.trimmed().toUpper(), *fraction);
    else
        m_changes.remove(symbol.trimmed().toUpper());
    refresh();
}

void WatchlistPanel::addSymbol(const QString& text) {
    const QString symbol = text.trimmed().toUpper();
    if (symbol.isEmpty() || m_symbols.contains(symbol)) return;
    m_symbols.append(symbol);
    refresh();
    emit symbolsChanged(m_symbols);
    m_ctx.service<WatchlistRequests>().addToWatchlist(symbol, QString(), QString(), this);
}

void WatchlistPanel::removeSymbol(const QString& symbol) {
    if (m_symbols.removeAll(symbol) == 0) return;
    refresh();
    emit symbolsChanged(m_symbols);
    m_ctx.service<WatchlistRequests>().removeFromWatchlist(symbol, this);
}

void WatchlistPanel::refresh() {
    WatchTableModel::State s;
    const UpbitApi& api = UpbitApi::of(m_ctx.runtime());
    for (const QString& symbol : m_symbols) {
        WatchTableModel::Entry e;
        e.symbol = symbol;
        e.name = symbol.startsWith(u"KRW-") ? api.getKoreanName(symbol) : symbol;
        if (const auto it = m_changes.constFind(symbol); it != m_changes.constEnd()) e.change = *it;
        s.entries.append(e);
    }
    s.current = m_current;
    s.theme = m_theme;
    m_model->setState(std::move(s));
}

} // namespace kx::discovery
