#pragma once
// Which page the main window shows, and the rules for changing it. One per window
// (ctx.service<kx::ShellNavigation>()); the menu bar, the notifications and the dashboards
// all navigate through guardedSetMenuPage().
//
// guardedSetMenuPage(page):
//   1. not formally logged in and `page` is a trading page: formalLoginRequired() (the
//      shell shows FORMAL_LOGIN_REQUIRED_MSG in a blocking alert, then the log-in dialog);
//      the page stays;
//   2. `notifications` without its permission: ignored;
//   3. any other page without its permission: go to firstAllowedTopMenu() instead;
//   4. otherwise go to `page`.
// "Go to" changes the page only when it really changes: it stores the id under
// kx_last_menu, makes it current (pageChanged()) and, for `chart`, marks the chart
// workspace as activated (it is created then and kept for the rest of the run).
//
// Permission follow-up: each time the permissions finish loading, and on every later page
// change, a current page the permissions refuse is replaced by firstAllowedTopMenu().
// Since that answers `chart` even when `chart` is refused, a refused `chart` stays put
// instead of looping.
//
// Start: the page stored under kx_last_menu (not checked here: gated pages show their
// gate, and refused or unknown values are replaced by the follow-up), else `chart`.
// GUI thread only.

#include "desktop/app/WindowContext.h"
#include "desktop/app/shell/MenuPages.h"

#include <QObject>
#include <QString>
#include <optional>

namespace kx {

class MenuPermissionService;
class ShellSession;

class ShellNavigation : public QObject {
    Q_OBJECT
public:
    explicit ShellNavigation(WindowContext& ctx);

    // Nothing while the stored start page is unknown (until the follow-up replaces it).
    std::optional<MenuPage> currentPage() const { return m_page; }
    bool isCurrent(MenuPage page) const { return m_page == page; }

    void guardedSetMenuPage(MenuPage page);
    // The access rule alone: shows the alert and the log-in dialog.
    void requireFormalLogin() { emit formalLoginRequired(); }

    // Records `market` as the pending chart market, goes to `chart` (stored) and makes sure
    // the chart workspace exists; the workspace takes the market with takePendingChartMarket().
    void goToMarketChart(const QString& market);
    std::optional<QString> pendingChartMarket() const { return m_pendingMarket; }
    std::optional<QString> takePendingChartMarket() { return std::exchange(m_pendingMarket, std::nullopt); }

    // The chart workspace was asked for (the first time `chart` became current).
    bool chartActivated() const { return m_chartActivated; }

    // The market the chart workspace shows; set by the workspace. Published to widget
    // windows together with the theme.
    QString currentChartMarket() const { return m_chartMarket; }
    void setCurrentChartMarket(const QString& market);

    // Whether a page that needs the indicator settings has been shown in this run.
    bool indicatorSettingsRequested() const { return m_indicatorsRequested; }

signals:
    void pageChanged(std::optional<kx::MenuPage> page);
    void formalLoginRequired();
    void chartActivatedChanged();
    void pendingChartMarketChanged(const QString& market);
    void currentChartMarketChanged(const QString& market);
    // Once: the first page that needs the indicator settings became current.
    void indicatorSettingsWanted();

private:
    void goTo(MenuPage page);
    void setPage(std::optional<MenuPage> page);
    void followPermissions();

    WindowContext& m_ctx;
    ShellSession& m_session;
    MenuPermissionService& m_permissions;
    std::optional<MenuPage> m_page;
    std::optional<QString> m_pendingMarket;
    QString m_chartMarket;
    bool m_chartActivated = false;
    bool m_indicatorsRequested = false;
    bool m_permissionsSeen = false;
};

} // namespace kx
