/*
 * Turns a widget window's address into a page with a head and a grid of placeholder cells. The
 * constructor fixes the API base, decodes the address, takes theme and market from the
 * synchronisation record and subscribes to its changes, then builds either the grid or a message.
 * After that the page changes only through the subscription, which restyles it or announces a new
 * market.
 */
#include "desktop/host/bridge/WidgetWindowPage.h"

#include "desktop/backend/ApiBase.h"
#include "desktop/host/bridge/DesktopSync.h"
#include "desktop/host/bridge/WidgetWindowQuery.h"
#include "desktop/ui/PlainLabel.h"
#include "desktop/ui/ThemeStyle.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

namespace kx {

using namespace Qt::StringLiterals;

namespace {

// Grid stretch factors are integers; fractions keep three decimals of precision.
int stretchOf(double fraction) {
    // Fractions 1.0 and 2.5 become 1000 and 2500. The floor of 0.05 gives a tiny fraction such as
    // 0.01 a stretch of 50, so its track keeps a share of the space.
    return std::max(1, int(std::lround(std::max(0.05, fraction) * 1000)));
}

} // namespace

WidgetWindowPage::WidgetWindowPage(WindowContext& ctx, const QString& address, QWidget* parent)
    : QWidget(parent)
    , m_ctx(ctx) {
    setProperty("kxRole", u"windowRoot"_s);
    setAttribute(Qt::WA_StyledBackground);

    const QString desktopBase = ctx.runtime().config().apiBase;
    // The base is set on both sides of initStorage(): it is in place while storage initialises,
    // and it is the last value written whatever initialisation does.
    setApiBase(ctx.storage(), desktopBase);
    ctx.storage().initStorage();
    setApiBase(ctx.storage(), desktopBase);

    const QScreen* screen = QGuiApplication::primaryScreen();
    // The size is the upper limit for the decoded width and height, so a fixed one stands in when
    // there is no screen.
    const QSize available = screen ? screen->availableGeometry().size() : QSize(1920, 1080);
    m_instance = decodeWidgetWindowQuery(address, available);

    const std::optional<DesktopSyncState> sync = readDesktopSync(ctx.localStore());
    m_theme = sync && sync->theme ? *sync->theme : u"dark"_s;
    m_market = sync && sync->selectedMarket ? *sync->selectedMarket : u"KRW-BTC"_s;
    m_unsubscribe = subscribeDesktopSync(ctx.localStore(), this, [this](const DesktopSyncState& s) {
        // Values equal to the current ones are skipped, so a write that changes only the theme
        // does not announce the market again.
        if (s.theme && *s.theme != m_theme) applyTheme(*s.theme);
        if (s.selectedMarket && *s.selectedMarket != m_market) {
            // Stored before the signal, so a slot that calls defaultMarket() gets the new value.
            m_market = *s.selectedMarket;
            emit defaultMarketChanged(m_market);
        }
    });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (!m_instance) {
        auto* message = ui::plainLabel(u"위젯 정보를 불러올 수 없습니다."_s, this, "muted");
        message->setObjectName(u"kxWidgetMissing"_s);
        message->setAlignment(Qt::AlignCenter);
        column->addWidget(message);
    } else {
        buildGrid();
    }
    // The start theme is applied without themeChanged; users of the page read it from theme().
    setStyleSheet(ui::themeStyleSheet(m_theme));
}

WidgetWindowPage::~WidgetWindowPage() {
    // The page is the connection's context, but QObject would cut the connection only after this
    // class's members are gone. Ending it here keeps the callback away from them.
    if (m_unsubscribe) m_unsubscribe();
}

// Needs m_instance to be set and the page's column layout to be installed. The decoder has already
// limited rows and cols to 1 to 3.
void WidgetWindowPage::buildGrid() {
    const FloatingWidgetInstance& w = *m_instance;
    auto* head = new QWidget(this);
    head->setObjectName(u"kxWidgetHead"_s);
    head->setAttribute(Qt::WA_StyledBackground);
    auto* headRow = new QHBoxLayout(head);
    headRow->setContentsMargins(12, 6, 6, 6);
    auto* title = ui::plainLabel(u"위젯 %1×%2"_s.arg(w.rows).arg(w.cols), head, "title");
    title->setObjectName(u"kxWidgetTitle"_s);
    auto* close = new QToolButton(head);
    close->setObjectName(u"kxWidgetClose"_s);
    close->setText(u"✕"_s);
    close->setToolTip(u"위젯 창 닫기"_s);
    close->setProperty("kxRole", u"tool"_s);
    // Closes the top-level window around the page, not just the page.
    connect(close, &QToolButton::clicked, this, [this] { window()->close(); });
    headRow->addWidget(title);
    headRow->addStretch(1);
    headRow->addWidget(close);

    auto* gridHost = new QWidget(this);
    gridHost->setObjectName(u"kxWidgetGrid"_s);
    gridHost->setAttribute(Qt::WA_StyledBackground);
    auto* grid = new QGridLayout(gridHost);
    grid->setContentsMargins(0, 0, 0, 0);
    // The one-pixel gap lets the grid's own background show between cells as dividing lines.
    grid->setSpacing(1);
    for (int r = 0; r < w.rows; ++r) {
        // A missing entry counts as 1.0, so a short or empty list still gives each row a stretch.
        grid->setRowStretch(r, stretchOf(w.rowFr.value(r, 1.0)));
        for (int c = 0; c < w.cols; ++c) {
            // Column stretches do not depend on the row, so one pass during the first row is
            // enough.
            if (r == 0) grid->setColumnStretch(c, stretchOf(w.colFr.value(c, 1.0)));
            auto* cell = new QWidget(gridHost);
            cell->setProperty("kxRole", u"widgetCell"_s);
            cell->setAttribute(Qt::WA_StyledBackground);
            cell->setMinimumSize(60, 40);
            auto* inner = new QVBoxLayout(cell);
            inner->addStretch(1);
            auto* plus = ui::plainLabel(u"+"_s, cell, "cellPlus");
            plus->setAlignment(Qt::AlignCenter);
            auto* hint = ui::plainLabel(u"메인 위젯을 추가하세요"_s, cell, "muted");
            hint->setAlignment(Qt::AlignCenter);
            inner->addWidget(plus);
            inner->addWidget(hint);
            inner->addStretch(1);
            grid->addWidget(cell, r, c);
        }
    }
    // The cast relies on the constructor having installed a QVBoxLayout before calling this
    // method.
    auto* column = static_cast<QVBoxLayout*>(layout());
    column->addWidget(head);
    column->addWidget(gridHost, 1);
}

// The member and the style sheet are updated before the signal, so listeners see the page in its
// new theme.
void WidgetWindowPage::applyTheme(const QString& theme) {
    m_theme = theme;
    setStyleSheet(ui::themeStyleSheet(theme));
    emit themeChanged(theme);
}

} // namespace kx
