/*
 * Loads the market list when the panel is shown, polls tickers while it stays visible, and offers
 * the filtered, sorted result for picking. m_index owns the rows; rebuild() asks it for an order
 * and passes that to the table model, which reads the row values straight from the index. The open
 * functions work out a rectangle and meet in open(), showing leads to load(), and its reply starts
 * the ticker cycle. m_generation ties replies to the latest load, so late answers from an earlier
 * one are dropped. Picks, additions and removals leave as signals.
 */
#include "desktop/discovery/MarketSearchPanel.h"

#include "core/market/PriceFormat.h"
#include "core/util/Log.h"
#include "desktop/discovery/DiscoveryFormat.h"
#include "desktop/discovery/FavoritesCache.h"
#include "desktop/discovery/MarketTable.h"
#include "desktop/market/UpbitApi.h"
#include "desktop/ui/PlainLabel.h"
#include "desktop/ui/ThemeStyle.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace kx::discovery {

namespace {

constexpr int ColValue = ColLast;
constexpr int ColumnCount = MarketColumnCount;

SortKey sortKeyOf(int column) {
    return columnSortKey(column, true);
}

// The way back from a sort key to its column, for the header's sort arrow. Without a sort it
// answers -1, which hides the arrow.
int columnOf(SortKey key) {
    switch (key) {
    case SortKey::Name:
        return ColName;
    case SortKey::Price:
        return ColPrice;
    case SortKey::Change:
        return ColChange;
    case SortKey::Value:
        return ColValue;
    case SortKey::None:
        break;
    }
    return -1;
}

} // namespace

// Rows of the panel in their shown order; the rows themselves live in the panel's index.
class SearchTableModel : public QAbstractTableModel {
public:
    // The index is held by reference, so new ticker values are visible to data() at once, but the
    // view learns of them through the reset in setState().
    SearchTableModel(MarketSearchPanel* panel, const MarketSearchIndex& index)
        : QAbstractTableModel(panel)
        , m_panel(panel)
        , m_index(index) {}

    // `order` holds positions in the panel's index. After the index takes a new market list these
    // may be stale, so a rebuild has to follow directly.
    struct State {
        QList<qsizetype> order;
        QSet<QString> favorites;
        QSet<QString> added;
        QString current;
        QString theme = QStringLiteral("dark");
        bool addMode = false;
        bool maxReached = false;
    };

    void setState(State s) {
        beginResetModel();
        m_state = std::move(s);
        endResetModel();
    }
    const State& state() const { return m_state; }
    // Turns a table row into a position in the index, or -1 when the row is not shown.
    qsizetype indexAt(int row) const { return m_state.order.value(row, -1); }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(m_state.order.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : ColumnCount;
    }

    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (o != Qt::Horizontal) return {};
        const SortKey key = sortKeyOf(section);
        if (role == Qt::DisplayRole) return key == SortKey::None ? QString() : m_panel->headerTitle(key);
        if (role == Qt::ToolTipRole) return key == SortKey::None ? QVariant() : m_panel->headerToolTip(key);
        if (role == Qt::TextAlignmentRole)
            return int((section == ColName ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
        return {};
    }

    QVariant data(const QModelIndex& mi, int role) const override {
        const qsizetype i = indexAt(mi.row());
        if (i < 0) return {};
        const SearchRow& r = m_index.row(i);
        const ui::ThemePalette& pal = ui::themePalette(m_state.theme);
        // A missing rate counts as 0 here just to have a colour; the price and change cells use
        // the muted colour when their own value is missing.
        const QColor moveColor = changeColor(r.changeRate.value_or(0.0), m_state.theme);
        switch (role) {
        case roles::Market:
            return r.market;
        case roles::Highlight:
            return r.market == m_state.current;
        default:
            break;
        }
        switch (mi.column()) {
        case ColAction: {
            // In add mode the column adds or removes instead of starring. Reaching the maximum
            // blocks markets not yet added, while added ones can still be removed, which is the
            // way to make room again.
            if (m_state.addMode) {
                const bool added = m_state.added.contains(r.market);
                const bool blocked = !added && m_state.maxReached;
                if (role == roles::Button) return true;
                if (role == roles::Disabled) return blocked;
                if (role == Qt::DisplayRole) return added ? QStringLiteral("−") : QStringLiteral("+");
                if (role == Qt::ToolTipRole)
                    return added     ? QStringLiteral("투자대상에서 제거")
                           : blocked ? QStringLiteral("투자대상 최대 개수에 도달했습니다")
                                     : QStringLiteral("투자대상에 추가");
                if (role == Qt::ForegroundRole)
                    return added ? pal.color(QStringLiteral("fall")) : pal.color(QStringLiteral("accent"));
                return {};
            }
            return starCellData(m_state.favorites.contains(r.market), role, m_state.theme,
                                QStringLiteral("즐겨찾기 해제"), QStringLiteral("즐겨찾기 추가"));
        }
        case ColName:
            if (role == Qt::DisplayRole) return r.koreanName;
            if (role == roles::SubText) return r.symbol;
            if (role == Qt::ToolTipRole) return r.englishName.isEmpty() ? r.market : r.englishName;
            return {};
        case ColPrice:
            if (role == Qt::DisplayRole) return formatUpbitKrwPrice(r.tradePrice, u"-");
            if (role == Qt::ForegroundRole)
                return r.tradePrice ? moveColor : pal.color(QStringLiteral("muted"));
            if (role == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        case ColChange:
            if (role == Qt::DisplayRole) return formatChangePercent(r.changeRate);
            if (role == Qt::ForegroundRole)
                return r.changeRate ? moveColor : pal.color(QStringLiteral("muted"));
            if (role == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        case ColValue:
            if (role == Qt::DisplayRole)
                return r.accTradePrice24h ? formatTradedValue(r.accTradePrice24h) : QStringLiteral("-");
            if (role == Qt::ForegroundRole) return pal.color(QStringLiteral("muted"));
            if (role == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        default:
            return {};
        }
    }

private:
    MarketSearchPanel* m_panel;
    const MarketSearchIndex& m_index;
    State m_state;
};

// The model and the widgets are made before setTheme() near the end, because that call runs the
// first rebuild(). No market is requested here; loading waits until the panel is shown.
MarketSearchPanel::MarketSearchPanel(WindowContext& ctx, MarketSearchOptions options, QWidget* parent)
    : QFrame(parent)
    , m_ctx(ctx)
    , m_options(options) {
    setProperty("kxRole", QStringLiteral("discoveryPanel"));
    setFocusPolicy(Qt::StrongFocus);

    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(QStringLiteral("종목명 또는 심볼 검색"));
    m_search->setClearButtonEnabled(false);
    // The filter sees Enter and Escape before the line edit does, so both act on the panel while
    // the user types.
    m_search->installEventFilter(this);
    m_clear = new QPushButton(QStringLiteral("초기화"), this);
    m_clear->setCursor(Qt::PointingHandCursor);
    m_clear->setVisible(false);

    m_view = new MarketTableView(this);
    m_model = new SearchTableModel(this, m_index);
    m_view->setModel(m_model);
    QHeaderView* header = m_view->horizontalHeader();
    header->setSectionResizeMode(ColAction, QHeaderView::Fixed);
    header->resizeSection(ColAction, m_options.addMode ? 44 : 34);
    header->setSectionResizeMode(ColName, QHeaderView::Stretch);
    // An embedded panel hides price, change and traded value, leaving the action and name columns.
    for (int c : {int(ColPrice), int(ColChange), ColValue}) {
        header->setSectionResizeMode(c, QHeaderView::Fixed);
        header->resizeSection(c, c == ColPrice ? 104 : 76);
        m_view->setColumnHidden(c, m_options.embedded);
    }
    m_status = ui::plainLabel(QString(), this, "muted");
    m_status->setAlignment(Qt::AlignCenter);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(8, 8, 8, 4);
    top->setSpacing(6);
    top->addWidget(m_search, 1);
    top->addWidget(m_clear);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addLayout(top);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_status, 1);

    // The rebuild comes before the signal, so a listener that asks for visibleMarkets() gets the
    // rows for the new text.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_clear->setVisible(!text.isEmpty());
        rebuild();
        emit queryChanged(text);
    });
    connect(m_clear, &QPushButton::clicked, this, [this] {
        m_search->clear();
        m_search->setFocus();
    });
    connect(header, &QHeaderView::sectionClicked, this, [this](int section) {
        if (sortKeyOf(section) != SortKey::None) clickSort(sortKeyOf(section));
    });
    connect(m_view, &MarketTableView::cellClicked, this, &MarketSearchPanel::onCellClicked);
    connect(&FavoritesCache::forWindow(m_ctx), &FavoritesCache::favoritesChanged, this,
            [this] { rebuild(); });

    // Single shot on purpose: the next round is armed when a reply has arrived, so slow replies do
    // not let requests pile up.
    m_tickerTimer.setSingleShot(true);
    connect(&m_tickerTimer, &QTimer::timeout, this, &MarketSearchPanel::refreshTickers);

    applyRowHeight();
    setTheme(m_theme);
    updateStatus();
}

MarketSearchPanel::~MarketSearchPanel() {
    // On shutdown the application object may be gone already, hence the check. Removing a filter
    // that is not installed does nothing.
    if (qApp) qApp->removeEventFilter(this);
}

// Depends on the placement, so open() calls it again. Embedded wins over placement: 34 pixels
// there and in a drop-down, 36 over a slot, 38 otherwise.
void MarketSearchPanel::applyRowHeight() {
    // Denser rows where the panel is small.
    int px = 38;
    if (m_options.embedded || m_placement == SearchPlacement::DropDown)
        px = 34;
    else if (m_placement == SearchPlacement::OverSlot)
        px = 36;
    m_view->setRowHeight(px);
}

// In a 1000 by 800 parent the panel is 640 by 640 at x 180 and y 53, a third of the free height.
// The minimum of 320 by 240 is applied after the position is worked out, so it can reach beyond a
// small parent.
void MarketSearchPanel::openDefault() {
    QRect g;
    if (QWidget* p = parentWidget()) {
        const int w = qMin(640, p->width() - 40);
        const int h = qMin(640, p->height() - 80);
        g = QRect((p->width() - w) / 2, qMax(20, (p->height() - h) / 3), qMax(w, 320), qMax(h, 240));
    } else {
        g = QRect(geometry().topLeft(), QSize(560, 560));
    }
    open(SearchPlacement::Default, g);
}

// Covers the slot below its header strip. The position goes through the window's coordinates
// because the slot need not be a child of this panel's parent, but the slot must lie in the same
// window for mapTo() to work.
void MarketSearchPanel::openOverSlot(QWidget* slot) {
    QWidget* p = parentWidget();
    const QPoint topLeft = p ? slot->mapTo(p->window(), QPoint(0, kSlotHeaderPx)) : QPoint(0, kSlotHeaderPx);
    const QPoint local = p ? p->mapFrom(p->window(), topLeft) : topLeft;
    m_anchor = slot;
    open(SearchPlacement::OverSlot,
         QRect(local, QSize(slot->width(), qMax(0, slot->height() - kSlotHeaderPx))));
}

// Places the panel 4 pixels below the anchor and shifts it left if it would stick out. With a
// parent 1000 wide and an anchor at x 700, 292 pixels remain, the width becomes the minimum of
// 420, and x moves to 580.
void MarketSearchPanel::openDropDown(QWidget* anchor) {
    QWidget* p = parentWidget();
    QPoint at(0, 0);
    if (p)
        at = p->mapFrom(anchor->window(), anchor->mapTo(anchor->window(), QPoint(0, anchor->height() + 4)));
    const int availW = p ? p->width() - at.x() - 8 : 520;
    const int availH = p ? p->height() - at.y() - 8 : 480;
    const int w = qBound(420, availW, 520);
    const int h = qBound(320, availH, 480);
    if (p) at.setX(qMax(0, qMin(at.x(), p->width() - w)));
    m_anchor = anchor;
    open(SearchPlacement::DropDown, QRect(at, QSize(w, h)));
}

// The placement is stored first, since both the row height and the title of the name column are
// derived from it.
void MarketSearchPanel::open(SearchPlacement placement, const QRect& geometry) {
    m_placement = placement;
    applyRowHeight();
    emit m_model->headerDataChanged(Qt::Horizontal, ColName, ColName);
    setGeometry(geometry);
    if (isVisible()) load(); // showEvent loads otherwise
    show();
    raise();
    // A click elsewhere closes a floating panel.
    if (!m_options.embedded && placement != SearchPlacement::Default && qApp) qApp->installEventFilter(this);
}

// An embedded panel stays on screen, yet closed() is emitted all the same so that its host can
// react. Hiding a floating one also stops the ticker polling through hideEvent().
void MarketSearchPanel::close() {
    if (qApp) qApp->removeEventFilter(this);
    if (!m_options.embedded) hide();
    emit closed();
}

void MarketSearchPanel::showEvent(QShowEvent* e) {
    QFrame::showEvent(e);
    load();
}

// Also covers hiding that does not come through close(), such as a hidden parent: polling stops
// and clicks elsewhere are no longer watched.
void MarketSearchPanel::hideEvent(QHideEvent* e) {
    m_tickerTimer.stop();
    if (qApp) qApp->removeEventFilter(this);
    QFrame::hideEvent(e);
}

void MarketSearchPanel::load() {
    // Two loads in quick succession get numbers such as 4 and 5; when the reply to 4 arrives the
    // counter is already 5 and the reply is ignored.
    const quint64 gen = ++m_generation;
    m_loading = true;
    updateStatus();
    UpbitApi::of(m_ctx.runtime()).fetchAllMarkets(this, [this, gen](Result<QList<MarketInfo>> r) {
        if (gen != m_generation) return;
        m_loading = false;
        // Set on failure as well, so the status can leave the loading text. A failed load keeps
        // whatever rows the index already had.
        m_loadedOnce = true;
        if (r)
            m_index.setMarkets(*r);
        else
            logWarn("MarketSearchPanel", QStringLiteral("market list failed: ") + r.error().message);
        // Has to come right after the index changed, since the model's old order may refer to
        // positions that no longer exist.
        rebuild();
        refreshTickers();
    });
    if (!m_options.embedded) {
        // Focus is delayed until the panel has been shown, and skipped if it is hidden again by
        // then. An embedded panel leaves the focus where it is.
        QTimer::singleShot(50, this, [this] {
            if (isVisible()) m_search->setFocus(Qt::PopupFocusReason);
        });
    }
}

// Evaluated whenever the timer is armed, so a resized window takes effect from the next round.
int MarketSearchPanel::tickerIntervalMs() const {
    return window()->width() <= kNarrowWindowPx ? kNarrowTickerMs : kTickerMs;
}

// One round of the ticker cycle: request, apply, arm the timer. A hidden panel or an empty index
// ends the cycle, and the next load starts it again. Stopping the timer first keeps a direct call
// from running beside a round that is already waiting.
void MarketSearchPanel::refreshTickers() {
    m_tickerTimer.stop();
    if (!isVisible() || m_index.size() == 0) return;
    const quint64 gen = m_generation;
    UpbitApi::of(m_ctx.runtime())
        .fetchTickersThrottled(m_index.markets(), this, [this, gen](QList<UpbitTickerRaw> tickers) {
            // A stale reply is neither applied nor allowed to arm the timer, because the newer
            // load starts a cycle of its own.
            if (gen != m_generation) return;
            // Rounds without a changed value skip the rebuild and with it a full model reset.
            if (m_index.applyTickers(tickers)) rebuild();
            scheduleTickers();
        });
}

void MarketSearchPanel::scheduleTickers() {
    if (isVisible()) m_tickerTimer.start(tickerIntervalMs());
}

// Combines query, sort, favourites and the panel's flags into a fresh model state. It reads ticker
// values from the index, so it also reorders rows when a refresh changes what they are sorted by.
void MarketSearchPanel::rebuild() {
    SearchTableModel::State s;
    const FavoritesCache& favs = FavoritesCache::of(m_ctx.runtime());
    s.favorites = favs.favoriteSet();
    s.order = m_index.view(m_search->text(), m_sort, s.favorites);
    s.added = m_added;
    s.current = m_current;
    s.theme = m_theme;
    s.addMode = m_options.addMode;
    s.maxReached = m_maxReached;
    // The model reset can lose the scroll position, which would make the list jump on a ticker
    // refresh while the user is reading.
    const int scroll = m_view->verticalScrollBar()->value();
    m_model->setState(std::move(s));
    m_view->verticalScrollBar()->setValue(scroll);
    QHeaderView* header = m_view->horizontalHeader();
    // The arrow merely mirrors m_sort; the rows have already been ordered by the index.
    const int col = columnOf(m_sort.key);
    header->setSortIndicatorShown(col >= 0);
    if (col >= 0) header->setSortIndicator(col, m_sort.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    updateStatus();
}

// Text and table replace each other. With no rows, loading into an empty index shows the loading
// text; after a finished load, or with something typed, it says nothing was found. Before the
// first load with an empty field there is no text, and the empty table stays.
void MarketSearchPanel::updateStatus() {
    QString text;
    if (m_model->rowCount() == 0) {
        if (m_loading && m_index.size() == 0)
            text = QStringLiteral("마켓 목록 로딩 중...");
        else if (m_loadedOnce || !m_search->text().trimmed().isEmpty())
            text = QStringLiteral("검색 결과가 없습니다");
    }
    m_status->setText(text);
    m_status->setVisible(!text.isEmpty());
    m_view->setVisible(text.isEmpty());
}

void MarketSearchPanel::setCurrentMarket(const QString& market) {
    m_current = market.trimmed().toUpper();
    rebuild();
}

void MarketSearchPanel::setTheme(const QString& theme) {
    m_theme = theme;
    setStyleSheet(discoveryStyleSheet(theme));
    m_view->setTheme(theme);
    rebuild();
}

void MarketSearchPanel::setQuery(const QString& text) {
    // Setting equal text would still move the cursor and clear the undo history, which would
    // disturb typing if a host passes queryChanged() back in.
    if (m_search->text() != text) m_search->setText(text);
}

QString MarketSearchPanel::query() const {
    return m_search->text();
}

// The panel never changes this set itself. It reports requests as signals and shows what the owner
// sets here.
void MarketSearchPanel::setAddedMarkets(const QSet<QString>& markets) {
    m_added = markets;
    rebuild();
}

void MarketSearchPanel::setMaxReached(bool reached) {
    m_maxReached = reached;
    rebuild();
}

QStringList MarketSearchPanel::visibleMarkets() const {
    QStringList out;
    for (qsizetype i : m_model->state().order)
        out.append(m_index.row(i).market);
    return out;
}

void MarketSearchPanel::clickSort(SortKey key) {
    m_sort = nextSort(m_sort, key);
    // The header's tool tips depend on the sort as well, so all columns are announced as changed,
    // not just the clicked one.
    emit m_model->headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    rebuild();
}

QString MarketSearchPanel::headerTitle(SortKey key) const {
    switch (key) {
    case SortKey::Name:
        return m_placement == SearchPlacement::DropDown ? QStringLiteral("종목명") : QStringLiteral("한글명");
    case SortKey::Price:
        return QStringLiteral("현재가");
    case SortKey::Change:
        return QStringLiteral("전일대비");
    case SortKey::Value:
        return QStringLiteral("거래대금");
    case SortKey::None:
        break;
    }
    return {};
}

// The sorted column names its direction; the others say what a click would sort by.
QString MarketSearchPanel::headerToolTip(SortKey key) const {
    if (m_sort.key == key && key != SortKey::None)
        return m_sort.descending ? QStringLiteral("내림차순 정렬") : QStringLiteral("오름차순 정렬");
    return headerTitle(key) + QStringLiteral(" 정렬");
}

void MarketSearchPanel::onCellClicked(int row, int column) {
    // From here on the row is named by its position in the index, which stays the same when a
    // rebuild reorders the table.
    const qsizetype i = m_model->indexAt(row);
    if (i < 0) return;
    if (column == ColAction) {
        if (m_options.addMode)
            onAction(i);
        else
            toggleStar(i);
        return;
    }
    choose(i);
}

void MarketSearchPanel::choose(qsizetype index) {
    const QString market = m_index.row(index).market;
    // Read before the signal, since a listener may answer it with setAddedMarkets(). A floating
    // panel closes after any pick; an embedded one does so in add mode when the market had already
    // been added.
    const bool wasAdded = m_added.contains(market);
    emit marketSelected(market);
    if (!m_options.embedded || (m_options.addMode && wasAdded)) close();
}

void MarketSearchPanel::onAction(qsizetype index) {
    const SearchRow& r = m_index.row(index);
    if (m_added.contains(r.market)) {
        emit removeRequested(r.market);
        return;
    }
    // Tested after the removal branch, so a full list still allows removing.
    if (m_maxReached) return;
    emit addRequested(r.market, r.koreanName, r.englishName);
    // For an embedded panel this just emits closed(). A floating one stays open, so several
    // markets can be added in a row.
    if (m_options.embedded) close();
}

void MarketSearchPanel::toggleStar(qsizetype index) {
    // Works on a copy of the row, so the names stay valid whatever the toggle sets off. The star
    // is redrawn once the cache reports favouritesChanged, not here.
    const SearchRow r = m_index.row(index);
    FavoritesCache::forWindow(m_ctx).toggleFavorite(
        m_ctx, r.market, r.koreanName, r.englishName, this, [](bool ok, const QStringList&) {
            if (!ok) logWarn("MarketSearchPanel", QStringLiteral("watchlist toggle failed"));
        });
}

// Handles Escape when the focus is outside the search field; inside it, eventFilter() takes the
// key first.
void MarketSearchPanel::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        close();
        e->accept();
        return;
    }
    QFrame::keyPressEvent(e);
}

// Serves two installations: on the search field for its keys, and on the whole application while a
// floating panel watches for clicks elsewhere.
bool MarketSearchPanel::eventFilter(QObject* watched, QEvent* e) {
    if (watched == m_search && e->type() == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(e);
        if (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) {
            // Enter picks the top row, so typing a name and pressing Enter is enough. The key is
            // consumed even when no row matches.
            if (m_model->rowCount() > 0) choose(m_model->indexAt(0));
            return true;
        }
        if (ke->key() == Qt::Key_Escape) {
            close();
            return true;
        }
    }
    // An application-wide filter also sees events for objects that are not widgets, such as native
    // windows, so the type is tested before the cast.
    if (e->type() == QEvent::MouseButtonPress && isVisible() && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        // The anchor counts as inside, so pressing the button that opened the panel is left to
        // that button's own handler.
        const bool inside =
            w == this || isAncestorOf(w) || (m_anchor && (w == m_anchor || m_anchor->isAncestorOf(w)));
        // Pop-ups of our own (tooltips, menus) live in other windows and do not count.
        if (!inside && w->window() == window()) close();
    }
    // The click is not consumed, so the same press that closes the panel still reaches the widget
    // under it.
    return QFrame::eventFilter(watched, e);
}

} // namespace kx::discovery
