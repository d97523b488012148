/*
 * Builds the bar at the top of the main window and keeps it in step with the window's services.
 * Clicks change nothing in the bar itself: they go to a service or leave as a signal, and the bar
 * follows when the service reports a change. Three refresh methods each re-read the current state
 * in full, so they can run in any order and as often as needed. BadgeButton adds a painted count
 * to a normal push button and reports when the pointer enters it.
 */
#include "desktop/app/shell/TopMenuBar.h"

#include "desktop/app/shell/AuthSession.h"
#include "desktop/app/shell/MenuBarModel.h"
#include "desktop/app/shell/MenuPermissionService.h"
#include "desktop/app/shell/PageRegistry.h"
#include "desktop/app/shell/ShellIcons.h"
#include "desktop/app/shell/ShellNavigation.h"
#include "desktop/app/shell/ShellSession.h"
#include "desktop/app/shell/ThemeService.h"
#include "desktop/ui/CountBadge.h"
#include "desktop/ui/PlainLabel.h"
#include "desktop/ui/ThemeStyle.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QToolButton>
#include <QWheelEvent>

namespace kx {

using namespace Qt::StringLiterals;

namespace {

constexpr int kBadgeHeight = 16;

// Turns the wheel into sideways scrolling for the page strip of a narrow window.
class SidewaysWheel : public QObject {
public:
    using QObject::QObject;

protected:
    // The filter must be installed on the viewport of a scroll area, because the cast below relies
    // on the watched object's parent being that area.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        auto* area = static_cast<QScrollArea*>(watched->parent());
        auto* wheel = static_cast<QWheelEvent*>(event);
        // Vertical movement wins; the horizontal value is used only when there is none, as with a
        // sideways swipe on a touchpad.
        const int delta = wheel->angleDelta().y() != 0 ? wheel->angleDelta().y() : wheel->angleDelta().x();
        // A usual wheel notch of 120 moves the strip 60 pixels, to the left when the wheel turns
        // up. The scroll bar clamps the value at both ends.
        area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->value() - delta / 2);
        return true;
    }
};

QToolButton* toolButton(const QString& tip, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setToolTip(tip);
    // The tip doubles as the accessible name, since a button with only an icon has no text to read
    // out.
    b->setAccessibleName(tip);
    b->setProperty("kxRole", u"tool"_s);
    b->setCursor(Qt::PointingHandCursor);
    b->setIconSize(QSize(18, 18));
    // A click then leaves the keyboard focus with the page the user is working in.
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

} // namespace

// ---- BadgeButton ------------------------------------------------------------------------

void BadgeButton::setBadge(const QString& text) {
    if (text == m_badge) return;
    m_badge = text;
    // The badge is part of sizeHint(), so the layout has to ask for the width again; a repaint
    // alone would keep the old size.
    updateGeometry();
    update();
}

void BadgeButton::setBadgeColors(const QColor& background, const QColor& text) {
    m_background = background;
    m_text = text;
    // Colours do not affect the size, so a repaint is enough.
    update();
}

QSize BadgeButton::sizeHint() const {
    QSize s = QPushButton::sizeHint();
    // Makes room for the bubble beside the label; without a badge the button keeps its normal
    // width.
    if (!m_badge.isEmpty()) s.rwidth() += fontMetrics().horizontalAdvance(m_badge) + 14;
    return s;
}

void BadgeButton::paintEvent(QPaintEvent* event) {
    // Without a badge the standard painting does the whole job.
    if (m_badge.isEmpty()) return QPushButton::paintEvent(event);
    QFont f = font();
    f.setPixelSize(10);
    f.setBold(true);
    // Never narrower than it is high: a 5 pixel digit gives a 16 pixel circle, an 18 pixel text a
    // 28 pixel pill.
    const int w = std::max(kBadgeHeight, QFontMetrics(f).horizontalAdvance(m_badge) + 10);
    // On a 100 x 30 button a 16 pixel bubble sits at x 78, y 7, and the label area below ends at
    // 76.
    const QRect bubble(width() - w - 6, (height() - kBadgeHeight) / 2, w, kBadgeHeight);

    // Frame over the whole button, label left of the bubble.
    QStylePainter sp(this);
    QStyleOptionButton opt;
    // Copies the button's text, icon, and hover and pressed state, so the two controls drawn
    // separately look like an ordinary button.
    initStyleOption(&opt);
    sp.drawControl(QStyle::CE_PushButtonBevel, opt);
    QStyleOptionButton label = opt;
    label.rect.setRight(bubble.left() - 2);
    sp.drawControl(QStyle::CE_PushButtonLabel, label);

    sp.setRenderHint(QPainter::Antialiasing);
    sp.setFont(f);
    sp.setPen(Qt::NoPen);
    sp.setBrush(m_background);
    sp.drawRoundedRect(bubble, kBadgeHeight / 2.0, kBadgeHeight / 2.0);
    sp.setPen(m_text);
    sp.drawText(bubble, Qt::AlignCenter, m_badge);
}

void BadgeButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    emit hovered();
}

// ---- TopMenuBar -------------------------------------------------------------------------

TopMenuBar::TopMenuBar(WindowContext& ctx, QWidget* parent)
    : QWidget(parent)
    , m_ctx(ctx)
    , m_session(ctx.service<ShellSession>())
    , m_navigation(ctx.service<ShellNavigation>())
    , m_permissions(ctx.service<MenuPermissionService>())
    , m_themes(ctx.service<ThemeService>())
    , m_model(ctx.service<MenuBarModel>())
    , m_registry(ctx.service<PageRegistry>())
    , m_floating(new BadgeButton(this))
    , m_mobile(toolButton(u"Kestrix 모바일 앱 다운로드"_s, this))
    , m_fullScreen(toolButton(u"전체화면"_s, this))
    , m_theme(toolButton(QString(), this))
    , m_user(ui::plainLabel(QString(), this))
    , m_role(ui::plainLabel(QString(), this, "chip"))
    , m_guest(ui::plainLabel(u"게스트"_s, this, "chip"))
    , m_login(new QPushButton(u"로그인"_s, this))
    , m_logout(new QPushButton(u"로그아웃"_s, this)) {
    setObjectName(u"kxMenuBar"_s);
    // A plain QWidget subclass does not paint a style sheet background unless this attribute is
    // set.
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(52);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 12, 0);
    row->setSpacing(6);

    auto* mark = new QLabel(this);
    mark->setPixmap(brandMark(26));
    auto* brand = ui::plainLabel(u"Kestrix"_s, this);
    brand->setObjectName(u"kxBrandText"_s);
    row->addWidget(mark);
    row->addWidget(brand);
    row->addSpacing(14);

    auto* strip = new QWidget;
    strip->setObjectName(u"kxMenuStrip"_s);
    auto* stripRow = new QHBoxLayout(strip);
    stripRow->setContentsMargins(0, 0, 0, 0);
    stripRow->setSpacing(2);
    for (MenuPage page : topMenuOrder()) {
        auto* b = new BadgeButton(menuPageLabel(page), strip);
        b->setObjectName(u"kxMenu_"_s + menuPageId(page));
        b->setProperty("kxRole", u"menu"_s);
        b->setCursor(Qt::PointingHandCursor);
        b->setFocusPolicy(Qt::NoFocus);
        // Stays hidden until refreshPages() has checked the permission.
        b->hide();
        // Navigation applies the access rules; the active mark moves only when pageChanged() comes
        // back, so a refused click leaves it where it was.
        connect(b, &QPushButton::clicked, this, [this, page] { m_navigation.guardedSetMenuPage(page); });
        if (page == MenuPage::Chart)
            connect(b, &BadgeButton::hovered, this, [this] { m_registry.preload(MenuPage::Chart); });
        // Indexed by the enum value, not by the position in the menu, so reordering the menu does
        // not disturb lookups.
        m_pages[std::size_t(page)] = b;
        stripRow->addWidget(b);
    }
    // Takes up the spare width so that the buttons stay together on the left.
    stripRow->addStretch(1);
    auto* scroller = new QScrollArea(this);
    scroller->setObjectName(u"kxMenuScroller"_s);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The strip fills the viewport when there is room and keeps its minimum width when there is
    // not, which is what makes it scrollable.
    scroller->setWidgetResizable(true);
    // The scroll area becomes the owner of the strip, which was created without a parent.
    scroller->setWidget(strip);
    scroller->setStyleSheet(u"QScrollArea, #kxMenuStrip { background: transparent; }"_s);
    scroller->viewport()->setAutoFillBackground(false);
    // With both scroll bars switched off, this filter is how the wheel reaches the hidden pages.
    // The scroll area owns it.
    scroller->viewport()->installEventFilter(new SidewaysWheel(scroller));
    scroller->setFixedHeight(40);
    // The only stretching item of the row: it pushes the tools and the user area to the right edge
    // and gives way first in a narrow window.
    row->addWidget(scroller, 1);

    m_floating->setObjectName(u"kxFloatingWidgets"_s);
    m_floating->setToolTip(u"플로팅 위젯 추가"_s);
    m_floating->setAccessibleName(u"플로팅 위젯 추가"_s);
    m_floating->setProperty("kxRole", u"tool"_s);
    m_floating->setCursor(Qt::PointingHandCursor);
    m_floating->setFocusPolicy(Qt::NoFocus);
    m_floating->setIconSize(QSize(18, 18));
    m_mobile->setObjectName(u"kxMobileApp"_s);
    m_fullScreen->setObjectName(u"kxFullScreen"_s);
    m_theme->setObjectName(u"kxThemeButton"_s);
    m_theme->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_user->setObjectName(u"kxUserName"_s);
    m_role->setObjectName(u"kxUserRole"_s);
    m_guest->setObjectName(u"kxGuestBadge"_s);
    m_guest->setToolTip(u"게스트 권한으로 실행 중"_s);
    m_login->setObjectName(u"kxMenuLogin"_s);
    m_login->setProperty("kxRole", u"primary"_s);
    m_login->setStyleSheet(u"padding: 6px 14px; font-size: 13px;"_s);
    m_login->setCursor(Qt::PointingHandCursor);
    m_logout->setObjectName(u"kxMenuLogout"_s);
    m_logout->setProperty("kxRole", u"tool"_s);
    m_logout->setCursor(Qt::PointingHandCursor);

    auto* separator = new QFrame(this);
    separator->setProperty("kxRole", u"separator"_s);
    separator->setFixedHeight(22);

    row->addWidget(m_floating);
    row->addWidget(m_mobile);
    row->addWidget(m_fullScreen);
    row->addWidget(m_theme);
    row->addSpacing(4);
    row->addWidget(separator);
    row->addSpacing(4);
    row->addWidget(m_user);
    row->addWidget(m_role, 0, Qt::AlignVCenter);
    row->addWidget(m_guest, 0, Qt::AlignVCenter);
    row->addWidget(m_logout);
    row->addWidget(m_login);

    connect(m_floating, &QPushButton::clicked, this, [this] { m_model.openFloatingWidgetPicker(); });
    connect(m_mobile, &QToolButton::clicked, this, &TopMenuBar::mobileAppRequested);
    connect(m_fullScreen, &QToolButton::clicked, this, &TopMenuBar::fullScreenToggled);
    connect(m_theme, &QToolButton::clicked, this, [this] { m_themes.cycle(); });
    connect(m_login, &QPushButton::clicked, this, &TopMenuBar::loginRequested);
    connect(m_logout, &QPushButton::clicked, this, &TopMenuBar::logoutRequested);

    // Each source is tied to the refresh that reads it. Passing `this` as receiver ends the
    // connections when the bar is destroyed.
    connect(&m_permissions, &MenuPermissionService::changed, this, &TopMenuBar::refreshPages);
    connect(&m_navigation, &ShellNavigation::pageChanged, this, &TopMenuBar::refreshPages);
    connect(&m_model, &MenuBarModel::changed, this, &TopMenuBar::refreshPages);
    connect(&m_session, &ShellSession::changed, this, &TopMenuBar::refreshUser);
    connect(&m_themes, &ThemeService::themeChanged, this, &TopMenuBar::refreshTheme);

    // The signals above report only later changes, so the initial state is read once by hand.
    refreshTheme();
    refreshPages();
    refreshUser();
    setFullScreen(false);
}

QList<MenuPage> TopMenuBar::visiblePages() const {
    QList<MenuPage> out;
    // isHidden() reflects the button's own setting, so the answer is right even while the window
    // itself is not on screen.
    for (MenuPage page : topMenuOrder())
        if (!pageButton(page)->isHidden()) out << page;
    return out;
}

void TopMenuBar::refreshPages() {
    for (MenuPage page : topMenuOrder()) {
        BadgeButton* b = pageButton(page);
        b->setVisible(m_permissions.can(page));
        ui::setStyleRole(b, "active", m_navigation.isCurrent(page) ? u"true"_s : u"false"_s);
    }
    pageButton(MenuPage::Notifications)->setBadge(ui::formatBadgeCount(m_model.unreadSignals(), 99));
    // Needs both a registered action and the permission for the widget dashboard; the page buttons
    // depend on permission alone.
    m_floating->setVisible(m_model.hasFloatingWidgetAction() && m_permissions.can(MenuPage::WidgetDashboard));
    m_floating->setBadge(ui::formatBadgeCount(m_model.floatingWidgets(), 9));
}

void TopMenuBar::refreshUser() {
    const auto& user = m_session.authUser();
    const bool formal = m_session.isFormalLogin();
    const bool guest = m_session.guestMode();
    // Three states result: a formal user sees name, role and log-out; a guest sees the guest chip
    // and log-in; with neither, only log-in remains.
    m_user->setVisible(formal);
    m_role->setVisible(formal);
    m_logout->setVisible(formal);
    m_guest->setVisible(!formal && guest);
    m_login->setVisible(!formal);
    // The texts are replaced only for a formal user; otherwise the old ones remain in labels that
    // are hidden.
    if (formal && user) {
        m_user->setText(user->displayName);
        m_role->setText(roleLabel(user->role));
        m_user->setToolTip(user->displayName + u" ("_s + user->username + u") · "_s + roleLabel(user->role));
    }
}

void TopMenuBar::refreshTheme() {
    const QString theme = m_themes.theme();
    const ui::ThemePalette& palette = ui::themePalette(theme);
    const QColor ink = palette.color(u"text"_s);
    // Icons are finished pixmaps in one ink colour, so a style sheet cannot recolour them and each
    // has to be drawn again for the new palette.
    m_theme->setIcon(themeIcon(theme, ink));
    m_theme->setText(ThemeService::label(theme));
    m_theme->setToolTip(ThemeService::toolTip(theme));
    m_floating->setIcon(shellIcon(ShellIcon::Widgets, ink));
    m_mobile->setIcon(shellIcon(ShellIcon::Phone, ink));
    m_fullScreen->setIcon(shellIcon(m_isFullScreen ? ShellIcon::Collapse : ShellIcon::Expand, ink));
    // Slots of pages that have no button in the menu may be empty.
    for (BadgeButton* b : m_pages)
        if (b) b->setBadgeColors(palette.color(u"badge"_s), palette.color(u"badgeText"_s));
    m_floating->setBadgeColors(palette.color(u"badge"_s), palette.color(u"badgeText"_s));
}

// Only adjusts the button to the window's state. A click just emits fullScreenToggled(), so
// whoever switches the window must call this afterwards, also when full screen ends in another
// way.
void TopMenuBar::setFullScreen(bool on) {
    m_isFullScreen = on;
    const QString tip = on ? u"전체화면 종료 (Esc)"_s : u"전체화면"_s;
    m_fullScreen->setToolTip(tip);
    m_fullScreen->setAccessibleName(tip);
    // Swaps the expand and collapse icon, which is chosen there from the flag set above.
    refreshTheme();
}

} // namespace kx
