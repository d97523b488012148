/*
 * Builds a filterable, sortable market table and keeps it current. A tab change, typed text,
 * header click, ticker update, theme change or a change in the favourites or holdings cache ends
 * in rebuild(), which takes rows from sourceRows(), filters and sorts them through panelView(),
 * and hands the table model one complete snapshot. The model answers cell queries from that
 * snapshot, while header titles are read live from the panel. Clicks run the other way:
 * onCellClicked() changes a cache or emits a signal, and the cache's own change signal brings the
 * new state back. Price flashes depend on a running clock and on the last price remembered per
 * market.
 */
#include "desktop/discovery/MarketPanel.h"

#include "core/market/MarketCodes.h"
#include "core/util/Log.h"
#include "desktop/discovery/DiscoveryFormat.h"
#include "desktop/discovery/FavoritesCache.h"
#include "desktop/discovery/MarketTable.h"
#include "desktop/market/UpbitApi.h"
#include "desktop/market/realtime/UpbitMarketFeeds.h"
#include "desktop/ui/PlainLabel.h"
#include "desktop/ui/ThemeStyle.h"

#include <QAbstractTableModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

namespace kx::discovery {

namespace {

// The shared table layout's action column carries the star here, and its last column the holdings
// button.
constexpr int ColStar = ColAction;
constexpr int ColHolding = ColLast;
constexpr int ColumnCount = MarketColumnCount;

// Both the header titles and the header click handler ask this, so a column without a sort key
// stays untitled and ignores clicks.
SortKey sortKeyOf(int column) {
    return columnSortKey(column, false);
}

} // namespace

// Table rows are positions in `order`, which in turn index `rows`. Filtering and sorting therefore
// never move the row data itself.
class PanelTableModel : public QAbstractTableModel {
public:
    PanelTableModel(MarketPanel* panel)
        : QAbstractTableModel(panel)
        , m_panel(panel) {}

    // Everything data() needs, replaced as one value. `order` holds indices into `rows`, so the
    // two must come from the same rebuild; pairing an old order with new rows would show the wrong
    // markets or run past the end.
    struct State {
        QList<PanelRow> rows;
        QList<qsizetype> order;
        QSet<QString> favorites;
        QSet<QString> holdings;
        QHash<QString, QColor> flashes;
        QString current;
        QString theme = QStringLiteral("dark");
        bool usd = false;
        bool holdingsTab = false;
        double usdRate = 0;
    };
    // A full reset, because rows can appear, vanish and move all at once. The swap has to sit
    // between the begin and end calls so that views drop their old indexes first.
    void setState(State s) {
        beginResetModel();
        m_s = std::move(s);
        endResetModel();
    }
    const State& state() const { return m_s; }
    // Answers null for a row outside the shown ones, negative numbers included. The pointer leads
    // into the snapshot and dies with the next setState().
    const PanelRow* rowAt(int row) const {
        const qsizetype i = m_s.order.value(row, -1);
        return i < 0 ? nullptr : &m_s.rows.at(i);
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(m_s.order.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : ColumnCount;
    }

    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (o != Qt::Horizontal) return {};
        const SortKey key = sortKeyOf(section);
        if (role == Qt::DisplayRole) return key == SortKey::None ? QString() : m_panel->headerText(key);
        if (role == Qt::TextAlignmentRole)
            return int((section == ColName ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
        return {};
    }

    QVariant data(const QModelIndex& mi, int role) const override {
        const PanelRow* r = rowAt(mi.row());
        if (!r) return {};
        const ui::ThemePalette& pal = ui::themePalette(m_s.theme);
        const QColor moveColor = changeColor(r->changeRate, m_s.theme);
        switch (role) {
        case roles::Market:
            return r->market;
        case roles::Highlight:
            return r->market == m_s.current;
        // An empty variant means no flash. Entries are keyed by market rather than by row, so a
        // flash follows its market when the order changes.
        case roles::Flash: {
            const auto it = m_s.flashes.constFind(r->market);
            return it == m_s.flashes.constEnd() ? QVariant() : QVariant(*it);
        }
        default:
            break;
        }
        switch (mi.column()) {
        case ColStar: {
            return starCellData(m_s.favorites.contains(r->market), role, m_s.theme,
                                QStringLiteral("관심 해제"), QStringLiteral("관심 등록"));
        }
        case ColName:
            if (role == Qt::DisplayRole) return r->koreanName;
            if (role == Qt::ToolTipRole) return r->market;
            // Without a rise or fall the mark is a full-width space, which keeps the names of
            // unchanged markets in line with the marked ones. The colour chosen below for that
            // case has nothing to paint.
            if (role == roles::LeadMark)
                return r->change == u"RISE"   ? QStringLiteral("▲")
                       : r->change == u"FALL" ? QStringLiteral("▼")
                                              : QStringLiteral("　");
            if (role == roles::LeadColor)
                return r->change == u"RISE" ? pal.color(QStringLiteral("rise"))
                                            : pal.color(QStringLiteral("fall"));
            return {};
        case ColPrice:
            if (role == Qt::DisplayRole) return formatMarketPanelPrice(r->tradePrice, m_s.usd, m_s.usdRate);
            if (role == Qt::ForegroundRole) return moveColor;
            if (role == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        case ColChange:
            // `changeRate` is a plain number that stays 0 without a ticker, so the presence of a
            // price decides whether this is a real 0% or a missing value.
            if (role == Qt::DisplayRole)
                return formatChangePercent(r->tradePrice ? std::optional<double>(r->changeRate)
                                                         : std::nullopt);
            if (role == Qt::ForegroundRole) return moveColor;
            if (role == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        case ColHolding: {
            const bool held = m_s.holdings.contains(r->market);
            if (role == roles::Button) return true;
            // On the holdings tab the button shows removal for every row, matching
            // onCellClicked(), which removes there without asking whether the market is held.
            if (m_s.holdingsTab) {
                if (role == Qt::DisplayRole) return QStringLiteral("✕");
                if (role == Qt::ToolTipRole) return QStringLiteral("보유 해제");
                if (role == Qt::ForegroundRole) return pal.color(QStringLiteral("muted"));
                return {};
            }
            if (role == Qt::DisplayRole) return held ? QStringLiteral("₩") : QStringLiteral("+₩");
            if (role == Qt::ToolTipRole)
                return held ? QStringLiteral("보유 해제") : QStringLiteral("보유 등록");
            if (role == Qt::ForegroundRole)
                return held ? pal.color(QStringLiteral("accent")) : pal.color(QStringLiteral("muted"));
            return {};
        }
        default:
            return {};
        }
    }

private:
    MarketPanel* m_panel;
    State m_s;
};

// The widgets must all exist before setTheme() at the end, since it runs the first rebuild(), and
// that touches the search field, view, model and empty label. The clock starts first for the same
// reason: rebuild() reads it.
MarketPanel::MarketPanel(WindowContext& ctx, MarketTicker& ticker, QWidget* parent)
    : QFrame(parent)
    , m_ctx(ctx)
    , m_ticker(ticker) {
    setProperty("kxRole", QStringLiteral("discoveryPanel"));
    m_clock.start();

    auto* tabs = new QHBoxLayout;
    tabs->setSpacing(4);
    // The order must match the MarketPanelTab enumerators, because updateTabs() finds the active
    // button by comparing its position with the enum value.
    const std::pair<MarketPanelTab, QString> tabDefs[] = {
        {MarketPanelTab::Krw, QStringLiteral("원화")},
        {MarketPanelTab::Usd, QStringLiteral("BTC")},
        {MarketPanelTab::Holdings, QStringLiteral("보유")},
        {MarketPanelTab::Favorites, QStringLiteral("관심")},
    };
    for (const auto& [tab, label] : tabDefs) {
        auto* b = new QPushButton(label, this);
        b->setCursor(Qt::PointingHandCursor);
        connect(b, &QPushButton::clicked, this, [this, t = tab] { setTab(t); });
        tabs->addWidget(b, 1);
        m_tabButtons.append(b);
    }

    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(QStringLiteral("코인명/심볼검색"));

    m_addHolding = new QPushButton(QStringLiteral("+ 보유 종목 추가"), this);
    m_addHolding->setCursor(Qt::PointingHandCursor);
    m_holdingBox = new QWidget(this);
    m_holdingSearch = new QLineEdit(m_holdingBox);
    m_holdingSearch->setPlaceholderText(QStringLiteral("종목 검색..."));
    m_holdingResults = new QListWidget(m_holdingBox);
    // Room for ten entries of 28 pixels plus 4, so 284 pixels; ten is also kHoldingSearchLimit.
    m_holdingResults->setMaximumHeight(10 * 28 + 4);
    auto* holdingLayout = new QVBoxLayout(m_holdingBox);
    holdingLayout->setContentsMargins(0, 0, 0, 0);
    holdingLayout->setSpacing(4);
    holdingLayout->addWidget(m_holdingSearch);
    holdingLayout->addWidget(m_holdingResults);
    m_holdingBox->hide();

    m_view = new MarketTableView(this);
    m_view->setRowHeight(34);
    m_model = new PanelTableModel(this);
    m_view->setModel(m_model);
    QHeaderView* header = m_view->horizontalHeader();
    header->setSectionResizeMode(ColStar, QHeaderView::Fixed);
    header->resizeSection(ColStar, 28);
    header->setSectionResizeMode(ColName, QHeaderView::Stretch);
    header->setSectionResizeMode(ColPrice, QHeaderView::Fixed);
    header->resizeSection(ColPrice, 96);
    header->setSectionResizeMode(ColChange, QHeaderView::Fixed);
    header->resizeSection(ColChange, 78);
    header->setSectionResizeMode(ColHolding, QHeaderView::Fixed);
    header->resizeSection(ColHolding, 44);

    m_empty = ui::plainLabel(QString(), this, "muted");
    m_empty->setAlignment(Qt::AlignCenter);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    layout->addLayout(tabs);
    layout->addWidget(m_search);
    layout->addWidget(m_addHolding);
    layout->addWidget(m_holdingBox);
    // The table and the empty text have the same stretch and rebuild() shows one of them at a
    // time, so whichever is visible fills the space.
    layout->addWidget(m_view, 1);
    layout->addWidget(m_empty, 1);

    connect(m_search, &QLineEdit::textChanged, this, [this] { rebuild(); });
    connect(header, &QHeaderView::sectionClicked, this, [this](int section) {
        if (sortKeyOf(section) != SortKey::None) clickSort(sortKeyOf(section));
    });
    connect(m_view, &MarketTableView::cellClicked, this, &MarketPanel::onCellClicked);
    connect(&m_ticker, &MarketTicker::changed, this, &MarketPanel::onTickerChanged);
    connect(&FavoritesCache::forWindow(m_ctx), &FavoritesCache::favoritesChanged, this,
            [this] { rebuild(); });
    connect(&HoldingsCache::of(m_ctx.runtime()), &HoldingsCache::holdingsChanged, this,
            [this] { rebuild(); });
    // Opening starts with an empty search. The list is filled explicitly because clearing a field
    // that is already empty emits no textChanged.
    connect(m_addHolding, &QPushButton::clicked, this, [this] {
        m_holdingBox->setVisible(!m_holdingBox->isVisible());
        if (m_holdingBox->isVisible()) {
            m_holdingSearch->clear();
            updateHoldingResults();
            m_holdingSearch->setFocus();
        }
    });
    connect(m_holdingSearch, &QLineEdit::textChanged, this, [this] { updateHoldingResults(); });
    connect(m_holdingResults, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { chooseHoldingSearchResult(m_holdingResults->row(item)); });

    // One timer serves all flashes: it fires when the nearest one ends, and rebuild() arms it
    // again if others are still running.
    m_flashTimer.setSingleShot(true);
    connect(&m_flashTimer, &QTimer::timeout, this, [this] { rebuild(); });

    // Prices already known are remembered up front, so the very next update can flash. Otherwise
    // that update would merely record the prices.
    for (auto it = m_ticker.tickers().begin(); it != m_ticker.tickers().end(); ++it)
        m_lastPrice.insert(it.key(), it->tradePrice);
    setTheme(m_theme);
    updateTabs();
}

MarketPanel::~MarketPanel() = default;

// Focus moves 250 ms after showing, and the panel may be hidden again by then, hence the second
// visibility check. With `this` as context the call is dropped if the panel is destroyed
// meanwhile.
void MarketPanel::showEvent(QShowEvent* e) {
    QFrame::showEvent(e);
    QTimer::singleShot(250, this, [this] {
        if (isVisible()) m_search->setFocus(Qt::OtherFocusReason);
    });
}

// The highlight compares codes exactly, so the code is normalised before it is stored.
void MarketPanel::setCurrentMarket(const QString& market) {
    m_current = normalizeMarketCode(market);
    rebuild();
}

// The rebuild is needed besides the style sheet, because cell and flash colours are taken from the
// palette named in the snapshot.
void MarketPanel::setTheme(const QString& theme) {
    m_theme = theme;
    setStyleSheet(discoveryStyleSheet(theme));
    m_view->setTheme(theme);
    rebuild();
}

// Signals are blocked while the field is cleared so that the change of tab causes one rebuild, the
// one in updateTabs(), instead of two. The chosen sort survives the switch.
void MarketPanel::setTab(MarketPanelTab tab) {
    m_tab = tab;
    m_holdingBox->hide();
    m_search->blockSignals(true);
    m_search->clear();
    m_search->blockSignals(false);
    updateTabs();
}

void MarketPanel::setSearchText(const QString& text) {
    m_search->setText(text);
}

void MarketPanel::updateTabs() {
    for (qsizetype i = 0; i < m_tabButtons.size(); ++i)
        ui::setStyleRole(m_tabButtons.at(i), "active",
                         qsizetype(m_tab) == i ? QStringLiteral("true") : QStringLiteral("false"));
    m_addHolding->setVisible(m_tab == MarketPanelTab::Holdings);
    rebuild();
}

// Builds the rows of the open tab before any text filter: collect the codes, join them with
// tickers and names, order them by traded value, then narrow them to the holdings or favourites if
// such a tab is open. The result depends on m_tab, which updateHoldingResults() relies on.
QList<PanelRow> MarketPanel::sourceRows() const {
    const auto& tickers = m_ticker.tickers();
    QStringList codes;
    QHash<QString, QString> names;
    for (const MarketInfo& m : m_ticker.marketInfos()) {
        // `names` doubles as the set of codes already taken, so a market listed twice gives one
        // row, with the first name.
        if (!m.market.startsWith(u"KRW-") || names.contains(m.market)) continue;
        codes.append(m.market);
        names.insert(m.market, m.koreanName);
    }
    // Until a market list is there, the tickers supply the codes. Sorting them gives rows with
    // equal traded value a fixed order.
    if (codes.isEmpty()) {
        for (auto it = tickers.begin(); it != tickers.end(); ++it)
            if (it.key().startsWith(u"KRW-")) codes.append(it.key());
        codes.sort();
    }
    const auto& upbit = UpbitApi::of(m_ctx.runtime());
    // The name comes from the market list, then from the ticker, then from UpbitApi. A code
    // without a ticker still gives a row, with no price and with zeros for the rate and traded
    // value.
    const auto rowOf = [&](const QString& code) {
        PanelRow r;
        r.market = code;
        const auto t = tickers.constFind(code);
        r.koreanName = names.value(code);
        if (t != tickers.constEnd()) {
            r.tradePrice = t->tradePrice;
            r.changeRate = t->changeRate;
            r.accTradePrice24 = t->accTradePrice24;
            r.change = t->change;
            if (r.koreanName.isEmpty()) r.koreanName = t->koreanName;
        }
        if (r.koreanName.isEmpty()) r.koreanName = upbit.getKoreanName(code);
        return r;
    };
    QList<PanelRow> rows;
    rows.reserve(codes.size());
    for (const QString& c : codes)
        rows.append(rowOf(c));
    // Stability matters for ties, such as the rows without a ticker, which all count as 0: traded
    // values A 5, B 0, C 9, D 0 come out as C, A, B, D.
    std::stable_sort(rows.begin(), rows.end(), [](const PanelRow& a, const PanelRow& b) {
        return a.accTradePrice24 > b.accTradePrice24;
    });

    // The dollar tab uses the same rows; its prices are converted when the cell is formatted.
    if (m_tab == MarketPanelTab::Krw || m_tab == MarketPanelTab::Usd) return rows;
    const QStringList wanted = m_tab == MarketPanelTab::Holdings
                                   ? HoldingsCache::of(m_ctx.runtime()).getHoldings()
                                   : FavoritesCache::of(m_ctx.runtime()).getFavorites();
    const QSet<QString> wantedSet(wanted.begin(), wanted.end());
    QList<PanelRow> picked;
    QSet<QString> seen;
    // Walking the sorted rows, not the wanted codes, keeps the traded value order among the picked
    // markets.
    for (const PanelRow& r : rows)
        if (wantedSet.contains(r.market)) {
            picked.append(r);
            seen.insert(r.market);
        }
    // Kept markets the list does not know (yet) still show, after the known ones.
    for (const QString& code : wanted)
        if (!seen.contains(code)) picked.append(rowOf(code));
    return picked;
}

// Makes the whole snapshot anew from the panel's fields, the ticker service and the two caches, so
// callers just change their own piece of state and call this. It also retires finished flashes and
// schedules the next call for those still running.
void MarketPanel::rebuild() {
    PanelTableModel::State s;
    s.rows = sourceRows();
    s.order = panelView(s.rows, m_search->text(), m_sort);
    s.favorites = FavoritesCache::of(m_ctx.runtime()).favoriteSet();
    const QStringList held = HoldingsCache::of(m_ctx.runtime()).getHoldings();
    s.holdings = QSet<QString>(held.begin(), held.end());
    const qint64 now = m_clock.elapsed();
    qint64 nextExpiry = -1;
    const ui::ThemePalette& pal = ui::themePalette(m_theme);
    // Erasing while iterating has to continue from the iterator that erase() returns, so the loop
    // advances by itself in the branch that keeps an entry.
    for (auto it = m_flash.begin(); it != m_flash.end();) {
        if (it->until <= now) {
            it = m_flash.erase(it);
            continue;
        }
        s.flashes.insert(it.key(), pal.color(it->up ? QStringLiteral("rise") : QStringLiteral("fall")));
        if (nextExpiry < 0 || it->until < nextExpiry) nextExpiry = it->until;
        ++it;
    }
    // The extra millisecond puts the wake-up past the end: at 1000 with a flash until 1700 the
    // timer runs 701 ms. Should it fire early, the flash is still alive and the timer is armed
    // again.
    if (nextExpiry >= 0) m_flashTimer.start(int(nextExpiry - now) + 1);
    s.current = m_current;
    s.theme = m_theme;
    s.usd = m_tab == MarketPanelTab::Usd;
    s.usdRate = m_ticker.usdRate();
    s.holdingsTab = m_tab == MarketPanelTab::Holdings;
    // Resetting the model can lose the scroll position, so it is read before and put back after;
    // the scroll bar limits it if there are fewer rows now.
    const int scroll = m_view->verticalScrollBar()->value();
    m_model->setState(std::move(s));
    m_view->verticalScrollBar()->setValue(scroll);
    emit m_model->headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);

    // Must follow setState(), because emptyText() looks at the model's row count.
    const QString empty = emptyText();
    m_empty->setText(empty);
    m_empty->setVisible(!empty.isEmpty());
    m_view->setVisible(empty.isEmpty());
}

// The checks run from specific to general: still loading, nothing kept on this tab, and finally no
// match. An empty holdings tab thus says so even while a search text is typed.
QString MarketPanel::emptyText() const {
    if (m_model->rowCount() > 0) return {};
    if (m_ticker.loading() && m_ticker.marketInfos().isEmpty() && m_ticker.tickers().isEmpty())
        return QStringLiteral("마켓 정보 로딩 중...");
    if (m_tab == MarketPanelTab::Holdings && HoldingsCache::of(m_ctx.runtime()).getHoldings().isEmpty())
        return QStringLiteral("보유 종목이 없습니다");
    if (m_tab == MarketPanelTab::Favorites && FavoritesCache::of(m_ctx.runtime()).getFavorites().isEmpty())
        return QStringLiteral("관심 종목이 없습니다");
    return QStringLiteral("검색 결과 없음");
}

// Starts a flash for each price that differs from the remembered one: 100 to 101 flashes as
// rising, 101 to 100 as falling. A market seen for the first time, or a price of 0 on either side,
// does not flash. Another move during a flash replaces it and restarts its time.
void MarketPanel::onTickerChanged() {
    const qint64 until = m_clock.elapsed() + kFlashMs;
    const auto& tickers = m_ticker.tickers();
    for (auto it = tickers.begin(); it != tickers.end(); ++it) {
        const auto last = m_lastPrice.constFind(it.key());
        if (last != m_lastPrice.constEnd() && *last != it->tradePrice && *last > 0 && it->tradePrice > 0)
            m_flash.insert(it.key(), Flash{until, it->tradePrice > *last});
        // Stored after the comparison; inserting may also invalidate `last`.
        m_lastPrice.insert(it.key(), it->tradePrice);
    }
    rebuild();
}

// Ended flashes stay in the hash until the next rebuild(), so finding an entry is not enough and
// its end time is compared too.
bool MarketPanel::isFlashing(const QString& market) const {
    const auto it = m_flash.constFind(market);
    return it != m_flash.constEnd() && it->until > m_clock.elapsed();
}

QStringList MarketPanel::visibleMarkets() const {
    QStringList out;
    for (int i = 0; i < m_model->rowCount(); ++i)
        out.append(m_model->rowAt(i)->market);
    return out;
}

void MarketPanel::clickSort(SortKey key) {
    m_sort = nextSort(m_sort, key);
    rebuild();
}

QString MarketPanel::headerText(SortKey key) const {
    QString name;
    switch (key) {
    case SortKey::Name:
        name = QStringLiteral("한글명");
        break;
    case SortKey::Price:
        name = QStringLiteral("현재가");
        break;
    case SortKey::Change:
        name = QStringLiteral("전일대비");
        break;
    default:
        return {};
    }
    // Sorted by price, highest first, the price header reads "현재가 ▼" while the name header keeps
    // the neutral "한글명 ⇅".
    const QString mark = m_sort.key != key   ? QStringLiteral("⇅")
                         : m_sort.descending ? QStringLiteral("▼")
                                             : QStringLiteral("▲");
    return name + u' ' + mark;
}

// The code is copied out because `r` points into the model's snapshot, which a rebuild set off by
// the cache calls below replaces.
void MarketPanel::onCellClicked(int row, int column) {
    const PanelRow* r = m_model->rowAt(row);
    if (!r) return;
    const QString market = r->market;
    if (column == ColStar) {
        // Panel rows carry no English name, so it is looked up in the market list; it stays empty
        // for a market that is not listed.
        const QString english = [&] {
            for (const MarketInfo& m : m_ticker.marketInfos())
                if (m.market == market) return m.englishName;
            return QString();
        }();
        FavoritesCache::forWindow(m_ctx).toggleFavorite(
            m_ctx, market, r->koreanName, english, this, [](bool ok, const QStringList&) {
                if (!ok) logWarn("MarketPanel", QStringLiteral("watchlist toggle failed"));
            });
        return;
    }
    if (column == ColHolding) {
        HoldingsCache& holdings = HoldingsCache::of(m_ctx.runtime());
        if (m_tab == MarketPanelTab::Holdings || holdings.isHolding(market))
            holdings.removeHolding(market);
        else
            holdings.addHolding(market);
        return;
    }
    emit marketSelected(market);
}

// The explicit update covers the case where the field already holds `text` and setText() emits
// nothing.
QStringList MarketPanel::holdingSearch(const QString& text) {
    m_holdingBox->show();
    m_holdingSearch->setText(text);
    updateHoldingResults();
    QStringList out;
    for (int i = 0; i < m_holdingResults->count(); ++i)
        out.append(m_holdingResults->item(i)->data(Qt::UserRole).toString());
    return out;
}

void MarketPanel::updateHoldingResults() {
    m_holdingResults->clear();
    const QString text = m_holdingSearch->text();
    // The search covers every market, whatever tab is open.
    const MarketPanelTab tab = m_tab;
    // sourceRows() chooses by m_tab, so the tab is switched for this one call and put back before
    // anything else runs.
    m_tab = MarketPanelTab::Krw;
    const QList<PanelRow> all = sourceRows();
    m_tab = tab;
    for (const PanelRow& r : all) {
        // Rows arrive ordered by traded value, so the limit keeps the ten highest matches.
        if (m_holdingResults->count() >= kHoldingSearchLimit) break;
        if (!panelMatches(r, text)) continue;
        // Constructing the item with the list as parent appends it and gives the list ownership.
        // The label drops the first four characters, "KRW-BTC" becoming "BTC", while the full code
        // is kept as item data.
        auto* item =
            new QListWidgetItem(r.koreanName + QStringLiteral("  ") + r.market.mid(4), m_holdingResults);
        item->setData(Qt::UserRole, r.market);
    }
}

void MarketPanel::chooseHoldingSearchResult(int row) {
    QListWidgetItem* item = m_holdingResults->item(row);
    if (!item) return;
    // The code must be read before the field is cleared: clearing it refills the result list,
    // which deletes `item`.
    HoldingsCache::of(m_ctx.runtime()).addHolding(item->data(Qt::UserRole).toString());
    m_holdingSearch->clear();
    m_holdingBox->hide();
}

} // namespace kx::discovery
