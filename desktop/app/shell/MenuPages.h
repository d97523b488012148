#pragma once
// The top-level pages of the main window (MenuPage), the menu ids of the permission maps,
// and the access rules that decide which pages a user may open.
//
// Menu ids are the permission map's keys: the page ids below, then one id per settings
// category ("settings_general", ...). A permission counts only when it is exactly true.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kx {

enum class MenuPage {
    Dashboard,
    WidgetDashboard,
    Chart,
    Paper,
    Virtual,
    TrendSearch,
    VerificationBoard,
    Strategy,
    StrategyEditor,
    StrategyEvaluation,
    Backtest,
    AnalysisReport,
    Notifications,
    Settings,
};

// "dashboard", "widget-dashboard", "chart", ... (the menu id of the page).
QString menuPageId(MenuPage page);
std::optional<MenuPage> menuPageFromId(const QString& id);
// The menu label ("대시보드", "실시간차트", ...).
QString menuPageLabel(MenuPage page);

// Every page, in the order of the menu ids.
const QList<MenuPage>& allMenuPages();
// The order of the menu bar and of firstAllowedTopMenu (no `strategy`).
const QList<MenuPage>& topMenuOrder();

// TRADING_MENU_PAGES: navigation to these is refused without a formal login.
bool isTradingMenuPage(MenuPage page);
// Pages that show a login gate in place of their screen without a formal login.
bool hasLoginGate(MenuPage page);
// The gate's title ("전략 평가", "투자관리", "가상매매", "알림목록", else "정식 로그인이 필요합니다").
QString loginGateTitle(MenuPage page);
// Pages whose first showing loads the indicator settings.
bool needsIndicatorSettings(MenuPage page);

// ALL_MENU_IDS: the page ids, then SETTINGS_MENU_IDS.
const QStringList& allMenuIds();
// "settings_general", "settings_chart", ... "settings_admin".
const QStringList& settingsMenuIds();
// "설정 · 일반" for "settings_general"; the page label for page ids; empty when unknown.
QString menuIdLabel(const QString& menuId);
// TRADING_SETTINGS_CATEGORIES: settings categories that need a formal login.
const QStringList& tradingSettingsCategories();

inline const QString FORMAL_LOGIN_REQUIRED_MSG =
    QStringLiteral("매매·모의투자·투자전략·자동매매 기능은 정식 로그인 후 이용할 수 있습니다.");

using MenuPermissionMap = QHash<QString, bool>;

// Whether a menu id may be opened. `permissions` absent (no map at all) allows only `chart`.
// `strategy` is never allowed (its flag only grants `strategy-editor`);
// `strategy-editor` falls back to the `strategy` flag; `strategy-evaluation` to `backtest`,
// then to `strategy-editor`.
bool canAccessMenu(const std::optional<MenuPermissionMap>& permissions, const QString& menuId);
// The first page of topMenuOrder() that canAccessMenu() allows; `chart` when none is (even
// when `chart` itself is refused — callers must not follow it blindly).
MenuPage firstAllowedTopMenu(const std::optional<MenuPermissionMap>& permissions);

} // namespace kx
