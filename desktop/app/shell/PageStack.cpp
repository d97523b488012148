/*
 * Chooses what the content area shows: a blank page, a loading text, a login gate or the screen of
 * the current page. Signals from the navigation, the session and the permissions all lead to
 * refresh(), which works the choice out again from their current state, so it can be called at any
 * time. Screens are built through PageRegistry, held in m_screens by page number, and dropped when
 * the user leaves them unless their options keep them alive.
 */
#include "desktop/app/shell/PageStack.h"

#include "desktop/app/shell/MenuPermissionService.h"
#include "desktop/app/shell/PageRegistry.h"
#include "desktop/app/shell/ShellNavigation.h"
#include "desktop/app/shell/ShellSession.h"
#include "desktop/ui/PlainLabel.h"

#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace kx {

using namespace Qt::StringLiterals;

LoginGate::LoginGate(MenuPage page, QWidget* parent)
    : QWidget(parent)
    , m_title(ui::plainLabel(loginGateTitle(page), this, "pageTitle")) {
    auto* outer = new QVBoxLayout(this);
    // Stretches of 2 above and 3 below put the card slightly above the middle: of 500 spare
    // pixels, 200 go on top.
    outer->addStretch(2);
    auto* card = new QWidget(this);
    card->setObjectName(u"kxLoginGate"_s);
    card->setAttribute(Qt::WA_StyledBackground);
    card->setFixedWidth(440);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(32, 30, 32, 30);
    column->setSpacing(14);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setObjectName(u"kxGateTitle"_s);
    auto* message = ui::plainLabel(FORMAL_LOGIN_REQUIRED_MSG, card, "muted");
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignCenter);
    auto* button = new QPushButton(u"로그인"_s, card);
    button->setObjectName(u"kxGateLogin"_s);
    button->setProperty("kxRole", u"primary"_s);
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, &LoginGate::loginRequested);
    column->addWidget(m_title);
    column->addWidget(message);
    column->addSpacing(6);
    column->addWidget(button);
    outer->addWidget(card, 0, Qt::AlignHCenter);
    outer->addStretch(3);
}

QString LoginGate::title() const {
    return m_title->text();
}

PageStack::PageStack(WindowContext& ctx, QWidget* parent)
    : QStackedWidget(parent)
    , m_ctx(ctx)
    , m_registry(ctx.service<PageRegistry>())
    , m_session(ctx.service<ShellSession>())
    , m_navigation(ctx.service<ShellNavigation>())
    , m_permissions(ctx.service<MenuPermissionService>())
    , m_blank(new QWidget(this))
    , m_loading(new QWidget(this)) {
    setObjectName(u"kxPageStack"_s);
    auto* loadingColumn = new QVBoxLayout(m_loading);
    auto* loadingText = ui::plainLabel(u"화면 로딩 중…"_s, m_loading);
    loadingText->setObjectName(u"kxLoadingText"_s);
    loadingText->setAlignment(Qt::AlignCenter);
    loadingColumn->addWidget(loadingText);
    // The first widget added becomes the current one, so the stack is blank until the first
    // refresh().
    addWidget(m_blank);
    addWidget(m_loading);

    connect(&m_navigation, &ShellNavigation::pageChanged, this, &PageStack::refresh);
    connect(&m_navigation, &ShellNavigation::chartActivatedChanged, this, &PageStack::refresh);
    connect(&m_session, &ShellSession::changed, this, [this] {
        // Leaving the app drops kept-alive screens as well, so no screen carries over into the
        // next entry.
        if (!m_session.appEntered()) dropScreens();
        refresh();
    });
    connect(&m_permissions, &MenuPermissionService::changed, this, &PageStack::refresh);
}

void PageStack::dropScreen(int page) {
    if (QWidget* w = m_screens.take(page)) {
        // removeWidget() only takes the widget out of the stack. Deletion waits for the event
        // loop, because the call may have been started by a signal from that very screen.
        removeWidget(w);
        w->deleteLater();
    }
}

void PageStack::dropScreens() {
    // Works on a copy of the keys, since dropScreen() removes entries from the map.
    const QList<int> pages = m_screens.keys();
    for (int page : pages)
        dropScreen(page);
    if (m_gate) {
        removeWidget(m_gate);
        m_gate->deleteLater();
        m_gate = nullptr;
    }
}

// The order of the checks matters: app entry, leftover screens, chart, login gate, permission, and
// only then an existing or new screen. An earlier check that decides the view returns at once.
void PageStack::refresh() {
    if (!m_session.appEntered()) {
        setCurrentWidget(m_blank);
        return;
    }
    const std::optional<MenuPage> page = m_navigation.currentPage();
    // Screens of pages the user left are dropped unless they are kept alive.
    const QList<int> existing = m_screens.keys();
    for (int p : existing)
        if ((!page || p != int(*page)) && !m_registry.options(MenuPage(p)).keptAlive) dropScreen(p);
    // The chart workspace lives from its first activation on, shown or not.
    if (m_navigation.chartActivated() && page != MenuPage::Chart) build(MenuPage::Chart);

    if (!page) {
        setCurrentWidget(m_blank);
        return;
    }
    const PageOptions& options = m_registry.options(*page);
    // Checked before an existing screen is reused, so a screen built during a formal login is
    // covered by the gate once that login no longer holds.
    if (options.requiresFormalLogin && !m_session.isFormalLogin()) {
        // The gate's title belongs to one page, so moving to another gated page needs a new gate;
        // repeated refreshes of the same page reuse it.
        if (m_gate && m_gatePage != *page) {
            removeWidget(m_gate);
            m_gate->deleteLater();
            m_gate = nullptr;
        }
        if (!m_gate) {
            m_gate = new LoginGate(*page, this);
            m_gatePage = *page;
            connect(m_gate, &LoginGate::loginRequested, &m_navigation, &ShellNavigation::requireFormalLogin);
            addWidget(m_gate);
        }
        setCurrentWidget(m_gate);
        return;
    }
    // Until the permissions have loaded these two pages stay blank; the service's changed signal
    // then brings control back here.
    if ((*page == MenuPage::Notifications || *page == MenuPage::Settings) && !m_permissions.can(*page)) {
        setCurrentWidget(m_blank);
        return;
    }
    if (QWidget* screen = m_screens.value(int(*page)).data()) {
        setCurrentWidget(screen);
        return;
    }
    setCurrentWidget(m_loading);
    // Several refreshes may arrive before the timer fires; they share one scheduled build.
    if (m_buildScheduled) return;
    m_buildScheduled = true;
    // One turn later, so "화면 로딩 중…" reaches the screen before a heavy page is built.
    QTimer::singleShot(0, this, [this] {
        m_buildScheduled = false;
        // The page is read again because the user may have moved on. If the stack no longer shows
        // the loading text, a gate, a blank page or a finished screen has taken over and nothing
        // is built.
        const std::optional<MenuPage> now = m_navigation.currentPage();
        if (!now || currentWidget() != m_loading) return;
        build(*now);
        refresh();
    });
}

// Does nothing when the screen already exists. A chart built in the background is only added to
// the stack; screenShown is emitted when the new screen belongs to the current page, and not when
// refresh() later reuses a screen.
void PageStack::build(MenuPage page) {
    if (m_screens.value(int(page))) return;
    QWidget* screen = m_registry.create(page, this);
    if (!screen) return;
    m_screens.insert(int(page), screen);
    addWidget(screen);
    if (m_navigation.currentPage() == page) {
        setCurrentWidget(screen);
        emit screenShown(page, screen);
    }
}

} // namespace kx
