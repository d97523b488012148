/*
 * Keeps the current page and moves every change through setPage(), which raises the one-time chart
 * and indicator requests before it announces the page. Requests from outside are checked first and
 * stored by goTo(); the start page skips both steps. Once permissions have loaded,
 * followPermissions() runs after each change and may start another one.
 */
#include "desktop/app/shell/ShellNavigation.h"

#include "desktop/app/StorageKeys.h"
#include "desktop/app/shell/MenuPermissionService.h"
#include "desktop/app/shell/ShellSession.h"

namespace kx {

using namespace Qt::StringLiterals;

ShellNavigation::ShellNavigation(WindowContext& ctx)
    : QObject(&ctx)
    , m_ctx(ctx)
    , m_session(ctx.service<ShellSession>())
    , m_permissions(ctx.service<MenuPermissionService>()) {
    const std::optional<QString> stored = ctx.localStore().get(keys::LAST_MENU);
    setPage(stored ? menuPageFromId(*stored) : std::optional<MenuPage>(MenuPage::Chart));
    connect(&m_permissions, &MenuPermissionService::changed, this, [this] {
        // A change signal can also arrive while nothing is loaded, for instance after an
        // invalidation; judging the page then would move the user away wrongly.
        if (!m_permissions.isLoaded()) return;
        m_permissionsSeen = true;
        followPermissions();
    });
}

void ShellNavigation::guardedSetMenuPage(MenuPage page) {
    if (!m_session.isFormalLogin() && isTradingMenuPage(page)) {
        requireFormalLogin();
        return;
    }
    if (page == MenuPage::Notifications) {
        if (!m_permissions.can(page)) return;
    } else if (!m_permissions.can(page)) {
        goTo(firstAllowedTopMenu(m_permissions.permissions()));
        return;
    }
    goTo(page);
}

void ShellNavigation::goToMarketChart(const QString& market) {
    // Set before the page changes, so a workspace created in response to the signals already finds
    // its market.
    m_pendingMarket = market;
    emit pendingChartMarketChanged(market);
    goTo(MenuPage::Chart);
    if (!m_chartActivated) {
        m_chartActivated = true;
        emit chartActivatedChanged();
    }
}

void ShellNavigation::setCurrentChartMarket(const QString& market) {
    if (market == m_chartMarket) return;
    m_chartMarket = market;
    emit currentChartMarketChanged(market);
}

void ShellNavigation::goTo(MenuPage page) {
    if (m_page == page) return;
    m_ctx.localStore().set(keys::LAST_MENU, menuPageId(page));
    setPage(page);
}

void ShellNavigation::setPage(std::optional<MenuPage> page) {
    // Assigned before any signal, so handlers that read currentPage() see the new page.
    m_page = page;
    if (page == MenuPage::Chart && !m_chartActivated) {
        m_chartActivated = true;
        emit chartActivatedChanged();
    }
    if (page && needsIndicatorSettings(*page) && !m_indicatorsRequested) {
        m_indicatorsRequested = true;
        emit indicatorSettingsWanted();
    }
    emit pageChanged(page);
    if (m_permissionsSeen) followPermissions();
}

void ShellNavigation::followPermissions() {
    if (!m_permissions.isLoaded()) return;
    if (m_page && m_permissions.can(*m_page)) return;
    // goTo() re-enters this method through setPage(); the nesting ends when the page is allowed or
    // already equals the fallback.
    goTo(firstAllowedTopMenu(m_permissions.permissions()));
}

} // namespace kx
