/*
 * Builds the log-in form and paints a generated candle chart behind its card. A click or the
 * Return key reaches submit(), which passes the field texts to LoginController; the controller's
 * signals come back to lock the inputs, show an error or clear the password. The guest button
 * skips that path and goes straight to ShellSession. reset() prepares the form for another use,
 * dropping a pending answer along with the old texts.
 */
#include "desktop/app/shell/EntryScreen.h"

#include "desktop/app/shell/LoginController.h"
#include "desktop/app/shell/ShellIcons.h"
#include "desktop/app/shell/ShellSession.h"
#include "desktop/ui/PlainLabel.h"
#include "desktop/ui/ThemeStyle.h"

#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace kx {

using namespace Qt::StringLiterals;

namespace {

// A quiet candle chart behind the card: deterministic, so every start looks the same.
void paintBackdrop(QPainter& p, const QRect& area, const ui::ThemePalette& palette) {
    QLinearGradient bg(area.topLeft(), area.bottomRight());
    bg.setColorAt(0, palette.color(u"bg"_s));
    bg.setColorAt(1, palette.color(u"bgDeep"_s));
    p.fillRect(area, bg);

    QColor grid = palette.color(u"border"_s);
    grid.setAlphaF(0.35);
    p.setPen(QPen(grid, 1));
    for (int y = area.top() + 80; y < area.bottom(); y += 80)
        p.drawLine(area.left(), y, area.right(), y);
    for (int x = area.left() + 120; x < area.right(); x += 120)
        p.drawLine(x, area.top(), x, area.bottom());

    QColor rise = palette.color(u"rise"_s);
    QColor fall = palette.color(u"fall"_s);
    rise.setAlphaF(0.16);
    fall.setAlphaF(0.16);
    const double step = 22;
    // One candle more than fits whole, so the right edge is covered: a width of 1000 gives 45 + 1
    // = 46 candles, the last centred 1001 px from the left.
    const int count = int(area.width() / step) + 1;
    // A y offset in pixels from the top of the area, so a smaller value is drawn higher and stands
    // for a higher price.
    double price = area.height() * 0.62;
    QPainterPath trend;
    for (int i = 0; i < count; ++i) {
        // Two sine waves of different periods make the swings, and the constant 1.1 pulls the
        // chart slowly downwards. A positive drift moves the candle up. For i = 0 and a height of
        // 1000, open is 620, drift is -1.1 and close is 621.1, which is coloured as a fall.
        const double drift = std::sin(i * 0.21) * 9 + std::sin(i * 0.057) * 14 - 1.1;
        const double open = price;
        const double close = price - drift;
        const double high = std::min(open, close) - 6 - std::fmod(i * 7.3, 11.0);
        const double low = std::max(open, close) + 6 + std::fmod(i * 5.1, 9.0);
        // The clamp limits where the next candle opens, keeping the chart between 25% and 85% of
        // the height. This candle is still drawn to its unclamped close.
        price = std::clamp(close, area.height() * 0.25, area.height() * 0.85);
        const double x = area.left() + i * step + step / 2;
        const QColor c = close < open ? rise : fall;
        p.setPen(QPen(c, 1.2));
        p.drawLine(QPointF(x, area.top() + high), QPointF(x, area.top() + low));
        // A body is at least 2 px high, so a candle whose open and close nearly meet stays
        // visible; the first one would otherwise be 1.1 px.
        p.fillRect(
            QRectF(x - 6, area.top() + std::min(open, close), 12, std::max(2.0, std::abs(close - open))), c);
        const QPointF mid(x, area.top() + (open + close) / 2);
        if (i == 0)
            trend.moveTo(mid);
        else
            trend.lineTo(mid);
    }
    QColor line = palette.color(u"accent"_s);
    line.setAlphaF(0.22);
    p.setPen(QPen(line, 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(trend);
}

} // namespace

EntryScreen::EntryScreen(WindowContext& ctx, QWidget* parent)
    : QWidget(parent)
    , m_ctx(ctx)
    , m_login(new LoginController(ctx, LoginController::Form::EntryScreen, this))
    , m_username(new QLineEdit(this))
    , m_password(new QLineEdit(this))
    , m_error(ui::plainLabel(QString(), this, "error"))
    , m_submit(new QPushButton(u"로그인"_s, this))
    , m_guest(new QPushButton(u"게스트로 체험하기"_s, this))
    , m_status(ui::plainLabel(QString(), this)) {
    setObjectName(u"kxEntryScreen"_s);

    auto* card = new QWidget(this);
    card->setObjectName(u"kxEntryCard"_s);
    card->setAttribute(Qt::WA_StyledBackground);
    card->setFixedWidth(400);

    auto* logo = new QLabel(card);
    logo->setPixmap(brandMark(64));
    logo->setAlignment(Qt::AlignCenter);
    auto* brand = ui::plainLabel(u"Kestrix"_s, card);
    brand->setObjectName(u"kxEntryBrand"_s);
    brand->setAlignment(Qt::AlignCenter);
    auto* tagline = ui::plainLabel(u"원화 마켓 실시간 차트 · 전략 · 백테스팅 · 모의투자"_s, card);
    tagline->setObjectName(u"kxEntryTagline"_s);
    tagline->setAlignment(Qt::AlignCenter);

    m_username->setObjectName(u"kxEntryUsername"_s);
    m_username->setPlaceholderText(u"아이디"_s);
    m_username->setAccessibleName(u"아이디"_s);
    m_password->setObjectName(u"kxEntryPassword"_s);
    m_password->setPlaceholderText(u"비밀번호"_s);
    m_password->setAccessibleName(u"비밀번호"_s);
    m_password->setEchoMode(QLineEdit::Password);
    m_error->setObjectName(u"kxEntryError"_s);
    m_error->setWordWrap(true);
    m_error->setMinimumHeight(18);
    m_submit->setObjectName(u"kxEntrySubmit"_s);
    m_submit->setProperty("kxRole", u"primary"_s);
    m_submit->setCursor(Qt::PointingHandCursor);
    m_submit->setDefault(true);
    m_guest->setObjectName(u"kxEntryGuest"_s);
    m_guest->setProperty("kxRole", u"link"_s);
    m_guest->setCursor(Qt::PointingHandCursor);
    auto* version = ui::plainLabel(u"ver. "_s + QLatin1String(kUiVersion), card);
    version->setObjectName(u"kxEntryVersion"_s);
    version->setAlignment(Qt::AlignCenter);

    // Adding the inputs to this layout makes the card their parent in place of the screen, so they
    // move with it and are deleted with it.
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(36, 34, 36, 24);
    column->setSpacing(10);
    column->addWidget(logo);
    column->addWidget(brand);
    column->addWidget(tagline);
    column->addSpacing(18);
    column->addWidget(m_username);
    column->addWidget(m_password);
    column->addWidget(m_error);
    column->addWidget(m_submit);
    column->addSpacing(2);
    column->addWidget(m_guest, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    column->addWidget(version);

    m_status->setObjectName(u"kxServiceStatus"_s);
    m_status->setAlignment(Qt::AlignCenter);
    m_status->hide();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 18);
    // Stretches of 3 and 4 set the card a little above the middle: of 700 spare pixels, about 300
    // go above it and 400 below.
    outer->addStretch(3);
    outer->addWidget(card, 0, Qt::AlignHCenter);
    outer->addStretch(4);
    outer->addWidget(m_status);

    connect(m_submit, &QPushButton::clicked, this, &EntryScreen::submit);
    connect(m_username, &QLineEdit::returnPressed, this, &EntryScreen::submit);
    connect(m_password, &QLineEdit::returnPressed, this, &EntryScreen::submit);
    connect(m_guest, &QPushButton::clicked, this, [this] { m_ctx.service<ShellSession>().enterAsGuest(); });
    connect(m_login, &LoginController::runningChanged, this, &EntryScreen::setBusy);
    // The controller reports that it stopped running before it emits failed, so setBusy(false) has
    // already enabled the password field; a disabled field could not take the focus. Selecting the
    // text lets the next key press replace it.
    connect(m_login, &LoginController::failed, this, [this](const QString& message) {
        m_error->setText(message);
        m_password->setFocus();
        m_password->selectAll();
    });
    connect(m_login, &LoginController::succeeded, this, [this] { m_password->clear(); });
}

void EntryScreen::reset() {
    // Cancelling also enables the inputs again if a request was running, which the setFocus()
    // below depends on.
    m_login->cancel();
    m_username->clear();
    m_password->clear();
    m_error->clear();
    m_username->setFocus();
}

void EntryScreen::setServiceStatus(const QString& text) {
    m_status->setText(text);
    m_status->setVisible(!text.isEmpty());
}

QString EntryScreen::serviceStatus() const {
    return m_status->text();
}

void EntryScreen::setTheme(const QString& theme) {
    m_theme = theme;
    update();
}

QString EntryScreen::errorText() const {
    return m_error->text();
}

void EntryScreen::submit() {
    if (m_login->isRunning()) return;
    m_error->clear();
    m_login->submit(m_username->text(), m_password->text());
}

void EntryScreen::setBusy(bool busy) {
    m_submit->setText(busy ? u"로그인 중…"_s : u"로그인"_s);
    // The casts give the braced list a single element type, without which the loop would not
    // compile. The guest button is locked too, so it cannot start a guest session while a log-in
    // is pending.
    for (QWidget* w : {static_cast<QWidget*>(m_username), static_cast<QWidget*>(m_password),
                       static_cast<QWidget*>(m_submit), static_cast<QWidget*>(m_guest)})
        w->setEnabled(!busy);
}

void EntryScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintBackdrop(p, rect(), ui::themePalette(m_theme));
    // The flag is set on the first paint, so later paints do not emit the signal again. The zero
    // timer puts the signal off until control is back in the event loop, so its receivers do not
    // run inside the paint event.
    if (!m_painted) {
        m_painted = true;
        QTimer::singleShot(0, this, &EntryScreen::firstPainted);
    }
}

} // namespace kx
