#include "desktop/host/StartupStatusView.h"

#include "desktop/app/BuildDefaults.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kx {

namespace {

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

QString describe(EmbeddedServices::State s, const QString& address, const QString& reached,
                 const QString& embedded) {
    switch (s) {
    case EmbeddedServices::State::Checking:
        return QStringLiteral("확인 중…");
    case EmbeddedServices::State::Configured:
        return QStringLiteral("설정된 주소 · ") + address;
    case EmbeddedServices::State::Remote:
        return reached + QStringLiteral(" · ") + address;
    case EmbeddedServices::State::Embedded:
        return embedded + QStringLiteral(" · ") + address;
    case EmbeddedServices::State::Unavailable:
        return QStringLiteral("연결할 수 없음 · ") + address;
    }
    return QString();
}

} // namespace

StartupStatusView::StartupStatusView(QWidget* parent)
    : QWidget(parent)
    , m_backend(plainLabel(QStringLiteral("확인 중…"), this))
    , m_exchange(plainLabel(QStringLiteral("확인 중…"), this)) {
    setObjectName(QStringLiteral("startupStatus"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#startupStatus { background: #1a1b26; }"
                                 "QLabel { color: #c0caf5; font-size: 15px; }"
                                 "QLabel#brand { color: #ffffff; font-size: 40px; font-weight: 700; }"
                                 "QLabel#caption { color: #7f88a8; font-size: 14px; }"
                                 "QLabel[role=\"key\"] { color: #7f88a8; }"));

    auto* logo = new QLabel(this);
    logo->setPixmap(QPixmap(QStringLiteral(":/icons/128x128.png")));
    logo->setAlignment(Qt::AlignHCenter);
    auto* brand = plainLabel(QStringLiteral("Kestrix"), this);
    brand->setObjectName(QStringLiteral("brand"));
    brand->setAlignment(Qt::AlignHCenter);
    auto* caption = plainLabel(
        QStringLiteral("Kestrix Desktop Client · ver. ") + QString::fromLatin1(build::kVersion), this);
    caption->setObjectName(QStringLiteral("caption"));
    caption->setAlignment(Qt::AlignHCenter);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(10);
    auto* backendKey = plainLabel(QStringLiteral("백엔드 서버"), this);
    auto* exchangeKey = plainLabel(QStringLiteral("거래소"), this);
    backendKey->setProperty("role", QStringLiteral("key"));
    exchangeKey->setProperty("role", QStringLiteral("key"));
    grid->addWidget(backendKey, 0, 0);
    grid->addWidget(m_backend, 0, 1);
    grid->addWidget(exchangeKey, 1, 0);
    grid->addWidget(m_exchange, 1, 1);

    auto* col = new QVBoxLayout(this);
    col->addStretch(2);
    col->addWidget(logo);
    col->addSpacing(12);
    col->addWidget(brand);
    col->addWidget(caption);
    col->addSpacing(32);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addLayout(grid);
    row->addStretch();
    col->addLayout(row);
    col->addStretch(3);
}

void StartupStatusView::setStatus(const EmbeddedServices::Status& s) {
    m_backend->setText(
        describe(s.backend, s.backendAddress, QStringLiteral("연결됨"), QStringLiteral("내장 서버 실행 중")));
    m_exchange->setText(describe(s.exchange, s.exchangeAddress, QStringLiteral("Upbit"),
                                 QStringLiteral("시뮬레이터 거래소")));
}

QString StartupStatusView::backendText() const {
    return m_backend->text();
}
QString StartupStatusView::exchangeText() const {
    return m_exchange->text();
}

} // namespace kx
