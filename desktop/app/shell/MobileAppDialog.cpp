/*
 * Shows the Android release in a dialog and saves its package on request. openDialog() resets the
 * view to the message page and asks the back end; present() then either changes the message or
 * fills the release page and schedules drawing of the QR code. startDownload() hands the address
 * and name held in m_info to the downloader, whose finished signal ends the cycle. m_generation
 * ties late work, both the answer and the QR drawing, to the opening that asked for it.
 */
#include "desktop/app/shell/MobileAppDialog.h"

#include "desktop/app/shell/QrCode.h"
#include "desktop/backend/BackendClient.h"
#include "desktop/ui/PlainLabel.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

namespace kx {

using namespace Qt::StringLiterals;

namespace {
// Side of the QR area in pixels; the label around it is 16 larger, 236 in all, which leaves 8 on
// each side.
constexpr int kQrSize = 220;
}

// Creates the value labels and the button up front with the dialog as parent; the layouts below
// move them to their page. No request is made here, since the content depends on openDialog().
MobileAppDialog::MobileAppDialog(WindowContext& ctx, QWidget* parent)
    : ModalDialog(u"Kestrix 앱 설치"_s, u"Android"_s, 440, parent)
    , m_ctx(ctx)
    , m_pages(new QStackedWidget(this))
    , m_message(ui::plainLabel(QString(), this, "title"))
    , m_messageNote(ui::plainLabel(QString(), this, "muted"))
    , m_version(ui::plainLabel(QString(), this))
    , m_size(ui::plainLabel(QString(), this))
    , m_updated(ui::plainLabel(QString(), this))
    , m_qr(ui::plainLabel(QString(), this))
    , m_url(ui::plainLabel(QString(), this, "muted"))
    , m_download(new QPushButton(u"Android APK 다운로드"_s, this))
    , m_downloadStatus(ui::plainLabel(QString(), this, "muted"))
    , m_downloader(new MobileAppDownload(ctx.runtime().network(), this)) {
    setObjectName(u"kxMobileAppDialog"_s);
    // The default chooser gives an empty string when the user cancels, which startDownload() takes
    // as "do nothing".
    m_chooseFolder = [this] {
        return QFileDialog::getExistingDirectory(
            this, u"저장할 폴더 선택"_s, QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    };

    // Page 0: one message (loading, failure, not uploaded yet).
    auto* messagePage = new QWidget(m_pages);
    auto* messageColumn = new QVBoxLayout(messagePage);
    messageColumn->setContentsMargins(0, 24, 0, 24);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setObjectName(u"kxMobileMessage"_s);
    m_messageNote->setAlignment(Qt::AlignCenter);
    m_messageNote->setWordWrap(true);
    messageColumn->addWidget(m_message);
    messageColumn->addWidget(m_messageNote);

    // Page 1: the release.
    auto* releasePage = new QWidget(m_pages);
    auto* column = new QVBoxLayout(releasePage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* facts = new QGridLayout;
    facts->setHorizontalSpacing(14);
    facts->setVerticalSpacing(4);
    // The row number is the list index, so a further fact needs only another pair here.
    const QList<std::pair<QString, QLabel*>> rows{
        {u"버전"_s, m_version}, {u"크기"_s, m_size}, {u"업데이트"_s, m_updated}};
    for (int i = 0; i < rows.size(); ++i) {
        facts->addWidget(ui::plainLabel(rows[i].first, releasePage, "fieldLabel"), i, 0);
        facts->addWidget(rows[i].second, i, 1);
    }
    facts->setColumnStretch(1, 1);
    column->addLayout(facts);
    m_qr->setObjectName(u"kxMobileQr"_s);
    m_qr->setFixedSize(kQrSize + 16, kQrSize + 16);
    m_qr->setAlignment(Qt::AlignCenter);
    m_qr->setStyleSheet(u"background: #ffffff; color: #111827; border-radius: 10px;"_s);
    column->addWidget(m_qr, 0, Qt::AlignHCenter);
    m_url->setObjectName(u"kxMobileUrl"_s);
    m_url->setWordWrap(true);
    m_url->setAlignment(Qt::AlignCenter);
    m_url->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_url);
    m_download->setObjectName(u"kxMobileDownload"_s);
    m_download->setProperty("kxRole", u"primary"_s);
    m_download->setCursor(Qt::PointingHandCursor);
    column->addWidget(m_download);
    m_downloadStatus->setObjectName(u"kxMobileDownloadStatus"_s);
    m_downloadStatus->setWordWrap(true);
    // Hidden until a download is tried; openDialog() hides it again so that the outcome of an
    // earlier download is not shown with a new opening.
    m_downloadStatus->hide();
    column->addWidget(m_downloadStatus);
    auto* stepsTitle = ui::plainLabel(u"설치 방법 (Android)"_s, releasePage, "fieldLabel");
    column->addSpacing(4);
    column->addWidget(stepsTitle);
    auto* steps =
        ui::plainLabel(u"1. 휴대폰 카메라로 QR 코드를 스캔하거나 위 버튼으로 APK를 받습니다.\n"
                       u"2. 처음 설치할 때는 '출처를 알 수 없는 앱 설치'를 허용해야 할 수 있습니다.\n"
                       u"3. 받은 APK 파일을 열어 설치합니다.\n"
                       u"4. 앱의 설정 › 네트워크에서 API 서버 주소를 입력합니다."_s,
                       releasePage, "hint");
    steps->setWordWrap(true);
    column->addWidget(steps);
    auto* ios = ui::plainLabel(
        u"iOS는 App Store / TestFlight 배포가 필요합니다. 현재 QR·APK 설치는 Android 전용입니다."_s,
        releasePage, "muted");
    ios->setWordWrap(true);
    column->addWidget(ios);

    // The order of these two calls fixes the page indexes: 0 is the message and 1 the release.
    // openDialog(), present() and state() rely on those numbers.
    m_pages->addWidget(messagePage);
    m_pages->addWidget(releasePage);
    body()->addWidget(m_pages);

    connect(m_download, &QPushButton::clicked, this, &MobileAppDialog::startDownload);
    // Runs for downloads that really started, whether they succeed or fail, so the button disabled
    // by startDownload() is enabled again in both cases.
    connect(m_downloader, &MobileAppDownload::finished, this, [this](bool ok, const QString& path) {
        m_download->setEnabled(true);
        m_downloadStatus->setText(ok ? u"저장했습니다: "_s + path : u"다운로드에 실패했습니다."_s);
        emit downloadFinished(ok, path);
    });
}

// Each call starts a new round: it raises the generation and clears m_info before the request goes
// out, so state() gives "loading" and not the result of the previous opening.
void MobileAppDialog::openDialog() {
    const quint64 generation = ++m_generation;
    m_info.reset();
    m_message->setText(u"앱 정보 불러오는 중…"_s);
    m_messageNote->clear();
    m_messageNote->hide();
    m_downloadStatus->hide();
    m_pages->setCurrentIndex(0);
    open();
    adjustSize();
    m_ctx.service<BackendClient>().request(u"/mobile-app/info"_s, BackendRequest::get(), this,
                                           [this, generation](BackendValue answer) {
                                               // If the dialog is opened twice quickly, the first
                                               // answer carries generation 1 while m_generation is
                                               // already 2, so it is dropped and only the second
                                               // answer is presented.
                                               if (generation != m_generation) return;
                                               present(parseMobileAppInfo(answer));
                                           });
}

// Turns the parsed answer into one of three views. Nothing means the request or its parsing
// failed; a release that is unavailable or has a refused address stays on the message page; any
// other release fills page 1. m_info is stored in each case because state() tells "failed" from
// "unavailable" by it.
void MobileAppDialog::present(const std::optional<MobileAppReleaseInfoDto>& info) {
    m_info = info;
    if (!info) {
        m_message->setText(u"앱 정보를 불러오지 못했습니다."_s);
    } else if (!info->available || !isAllowedDownloadUrl(QUrl(info->downloadUrl))) {
        m_message->setText(u"설치 파일 준비 중"_s);
        m_messageNote->setText(u"아직 Android 설치 파일이 서버에 업로드되지 않았습니다."_s);
        m_messageNote->show();
    } else {
        m_version->setText(info->version.isEmpty() ? u"—"_s : u"v"_s + info->version);
        m_size->setText(formatPackageSize(info->sizeBytes));
        m_updated->setText(info->updatedAt.isEmpty() ? u"—"_s : formatReleaseTime(info->updatedAt));
        m_url->setText(info->downloadUrl);
        m_qr->setPixmap(QPixmap());
        // A QLabel shows either text or a pixmap, so setting the pixmap later replaces this text
        // without further clean-up.
        m_qr->setText(u"QR 생성 중…"_s);
        m_download->setEnabled(true);
        m_pages->setCurrentIndex(1);
        const QString url = info->downloadUrl;
        const quint64 generation = m_generation;
        // The code is drawn one event-loop turn later, so the page can appear first. The address
        // and generation are captured by value, and a reopening in between cancels the drawing.
        QTimer::singleShot(0, this, [this, url, generation] {
            if (generation != m_generation) return;
            // The dark colour is the same #111827 that the label's style sheet uses, on the same
            // white.
            const QImage image = makeQrCode(url, QrStyle{kQrSize, 2, QColor(0x11, 0x18, 0x27), Qt::white});
            if (!image.isNull()) m_qr->setPixmap(QPixmap::fromImage(image));
        });
    }
    // The stacked pages do not hand the height their wrapped texts need at this width on to the
    // dialog, which would then lay the address over the code; reserve it here.
    QWidget* page = m_pages->currentWidget();
    // A layout with wrapped labels needs more height the narrower it is, so the height is computed
    // for the current width. The larger of this and the minimum hint is reserved below; with 620
    // and 580, for example, it is 620.
    const int needed = page->layout()->hasHeightForWidth()
                           ? page->layout()->totalHeightForWidth(m_pages->width())
                           : page->minimumSizeHint().height();
    m_pages->setMinimumHeight(std::max(needed, page->minimumSizeHint().height()));
    adjustSize();
    emit infoShown();
}

// Does nothing without a release, while a download is running, or when no folder was chosen; the
// status line appears only after these checks.
void MobileAppDialog::startDownload() {
    if (!m_info || m_downloader->isRunning()) return;
    const QString folder = m_chooseFolder ? m_chooseFolder() : QString();
    if (folder.isEmpty()) return;
    m_downloadStatus->show();
    // A refused start() emits no finished signal, so the failure is reported here, with an empty
    // path. The button has not been disabled yet and stays usable.
    if (!m_downloader->start(QUrl(m_info->downloadUrl), folder, m_info->fileName)) {
        m_downloadStatus->setText(u"다운로드에 실패했습니다."_s);
        emit downloadFinished(false, QString());
        return;
    }
    m_download->setEnabled(false);
    m_downloadStatus->setText(u"다운로드 중…"_s);
}

QString MobileAppDialog::state() const {
    if (m_pages->currentIndex() == 1) return u"available"_s;
    // Loading is recognised by the message text itself, so this literal must stay equal to the one
    // set in openDialog(); otherwise a pending request would be reported as "failed".
    if (!m_info && m_message->text() == u"앱 정보 불러오는 중…") return u"loading"_s;
    if (!m_info) return u"failed"_s;
    return u"unavailable"_s;
}

QString MobileAppDialog::messageText() const {
    return m_message->text();
}

QString MobileAppDialog::shownUrl() const {
    return m_url->text();
}

QString MobileAppDialog::downloadStatus() const {
    return m_downloadStatus->text();
}

} // namespace kx
