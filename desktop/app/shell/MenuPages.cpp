/*
 * Keeps the menu pages and settings categories in two constant tables and answers questions about
 * ids, labels, login rules and permissions from them. Page lookups go through row(), and the id
 * lists are built from the tables on first use and then shared. canAccessMenu applies the
 * permission map with its fallbacks, and firstAllowedTopMenu runs it over the menu bar order to
 * pick a page.
 */
#include "desktop/app/shell/MenuPages.h"

#include <array>

namespace kx {

using namespace Qt::StringLiterals;

namespace {

struct PageRow {
    MenuPage page;
    const char16_t* id;
    const char16_t* label;
    // Independent of gate: strategy is a trading page without a gate, while analysis-report has a
    // gate but is not a trading page.
    bool trading;
    bool gate;
    bool indicators;
};

// In the order of the menu ids.
constexpr std::array<PageRow, 14> kPages{{
    {MenuPage::Dashboard, u"dashboard", u"대시보드", false, false, false},
    {MenuPage::WidgetDashboard, u"widget-dashboard", u"위젯", false, false, false},
    {MenuPage::Chart, u"chart", u"실시간차트", false, false, true},
    {MenuPage::Paper, u"paper", u"투자관리", true, true, false},
    {MenuPage::Virtual, u"virtual", u"가상매매", true, true, false},
    {MenuPage::TrendSearch, u"trend-search", u"추세검색", false, false, false},
    {MenuPage::VerificationBoard, u"verification-board", u"검증게시판", false, false, false},
    {MenuPage::Strategy, u"strategy", u"투자전략", true, false, true},
    {MenuPage::StrategyEditor, u"strategy-editor", u"전략편집기", true, true, true},
    {MenuPage::StrategyEvaluation, u"strategy-evaluation", u"전략 평가", true, true, true},
    {MenuPage::Backtest, u"backtest", u"백테스팅", true, true, true},
    {MenuPage::AnalysisReport, u"analysis-report", u"분석레포트", false, true, true},
    {MenuPage::Notifications, u"notifications", u"알림목록", true, true, true},
    {MenuPage::Settings, u"settings", u"설정", false, false, true},
}};

// The enum value is the index, so kPages must list the pages in exactly the order of MenuPage.
// Chart has value 2 and finds the third row; a page added or moved in one place only would give
// wrong rows for others.
const PageRow& row(MenuPage page) {
    return kPages[std::size_t(page)];
}

struct SettingsRow {
    // Stored without the "settings_" prefix, which settingsMenuIds() and menuIdLabel() put in
    // front.
    const char16_t* category;
    const char16_t* label;
};
constexpr std::array<SettingsRow, 11> kSettings{{
    {u"general", u"설정 · 일반"},
    {u"chart", u"설정 · 차트"},
    {u"indicators", u"설정 · 보조지표"},
    {u"backtest", u"설정 · 백테스팅"},
    {u"strategy", u"설정 · 전략"},
    {u"trading", u"설정 · 매매설정"},
    {u"live", u"설정 · 실거래"},
    {u"trend-search", u"설정 · 추세검색"},
    {u"alert", u"설정 · 알림"},
    {u"network", u"설정 · 네트워크"},
    {u"admin", u"설정 · 관리자"},
}};

// An id that is absent and one stored as false both give false; has() tells them apart where a
// fallback depends on it.
bool flag(const MenuPermissionMap& map, const QString& id) {
    const auto it = map.constFind(id);
    return it != map.cend() && *it;
}

bool has(const MenuPermissionMap& map, const QString& id) {
    return map.contains(id);
}

} // namespace

QString menuPageId(MenuPage page) {
    return QString::fromUtf16(row(page).id);
}

std::optional<MenuPage> menuPageFromId(const QString& id) {
    for (const PageRow& r : kPages)
        if (id == QStringView(r.id)) return r.page;
    return std::nullopt;
}

QString menuPageLabel(MenuPage page) {
    return QString::fromUtf16(row(page).label);
}

const QList<MenuPage>& allMenuPages() {
    static const QList<MenuPage> pages = [] {
        QList<MenuPage> out;
        for (const PageRow& r : kPages)
            out << r.page;
        return out;
    }();
    return pages;
}

// Written out by hand because it differs from the table: strategy is left out and the verification
// board comes last. A new page does not appear here by itself.
const QList<MenuPage>& topMenuOrder() {
    static const QList<MenuPage> order{MenuPage::Dashboard,
                                       MenuPage::WidgetDashboard,
                                       MenuPage::Chart,
                                       MenuPage::Paper,
                                       MenuPage::Virtual,
                                       MenuPage::TrendSearch,
                                       MenuPage::StrategyEditor,
                                       MenuPage::StrategyEvaluation,
                                       MenuPage::Backtest,
                                       MenuPage::AnalysisReport,
                                       MenuPage::Notifications,
                                       MenuPage::Settings,
                                       MenuPage::VerificationBoard};
    return order;
}

bool isTradingMenuPage(MenuPage page) {
    return row(page).trading;
}

bool hasLoginGate(MenuPage page) {
    return row(page).gate;
}

// The pages listed use their own label as the title. The other gated pages, strategy-editor,
// backtest and analysis-report, get the general text.
QString loginGateTitle(MenuPage page) {
    switch (page) {
    case MenuPage::StrategyEvaluation:
    case MenuPage::Paper:
    case MenuPage::Virtual:
    case MenuPage::Notifications:
        return menuPageLabel(page);
    default:
        return u"정식 로그인이 필요합니다"_s;
    }
}

bool needsIndicatorSettings(MenuPage page) {
    return row(page).indicators;
}

const QStringList& settingsMenuIds() {
    static const QStringList ids = [] {
        QStringList out;
        for (const SettingsRow& s : kSettings)
            out << u"settings_"_s + QString::fromUtf16(s.category);
        return out;
    }();
    return ids;
}

const QStringList& allMenuIds() {
    static const QStringList ids = [] {
        QStringList out;
        for (const PageRow& r : kPages)
            out << QString::fromUtf16(r.id);
        return out + settingsMenuIds();
    }();
    return ids;
}

QString menuIdLabel(const QString& menuId) {
    if (const auto page = menuPageFromId(menuId)) return menuPageLabel(*page);
    for (const SettingsRow& s : kSettings)
        if (menuId == u"settings_"_s + QString::fromUtf16(s.category)) return QString::fromUtf16(s.label);
    return QString();
}

// These are bare category names, so a menu id such as "settings_live" must lose its prefix before
// it is looked up here.
const QStringList& tradingSettingsCategories() {
    static const QStringList ids{u"strategy"_s, u"trading"_s, u"paper"_s,
                                 u"virtual"_s,  u"live"_s,    u"backtest"_s};
    return ids;
}

bool canAccessMenu(const std::optional<MenuPermissionMap>& permissions, const QString& menuId) {
    // Comes before the map is read, so even a stored true for strategy does not open that page.
    if (menuId == u"strategy") return false;
    if (!permissions) return menuId == u"chart";
    const MenuPermissionMap& map = *permissions;
    if (menuId == u"strategy-editor") {
        if (has(map, menuId)) return flag(map, menuId);
        return flag(map, u"strategy"_s);
    }
    if (menuId == u"strategy-evaluation") {
        // An entry of its own settles the matter even when it is false: with strategy-evaluation
        // false and backtest true, the page is refused.
        if (has(map, menuId)) return flag(map, menuId);
        if (has(map, u"backtest"_s)) return flag(map, u"backtest"_s);
        // Reads the strategy-editor entry itself, not that page's own fallback. A map holding just
        // strategy = true therefore opens the editor but not the evaluation page.
        return flag(map, u"strategy-editor"_s);
    }
    return flag(map, menuId);
}

MenuPage firstAllowedTopMenu(const std::optional<MenuPermissionMap>& permissions) {
    // Fallbacks count here too: a map holding just backtest = true gives StrategyEvaluation, which
    // precedes Backtest in the order and inherits its flag.
    for (MenuPage page : topMenuOrder())
        if (canAccessMenu(permissions, menuPageId(page))) return page;
    return MenuPage::Chart;
}

} // namespace kx
