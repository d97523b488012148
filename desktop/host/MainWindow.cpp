#include "desktop/host/MainWindow.h"

#include "desktop/host/WindowVisibility.h"

#include <QAction>
#include <QCloseEvent>
#include <QPainter>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace kx {

MainWindow::MainWindow(WindowContext& ctx, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_ctx(ctx)
    , m_pages(new QStackedWidget(this))
    , m_visibility(std::make_unique<WindowVisibility>(ctx, this)) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Kestrix"));
    setMinimumSize(kMinimumSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages);

    auto* quit = new QAction(this);
    quit->setShortcut(QKeySequence::Quit);
    quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit, &QAction::triggered, this, &MainWindow::quitRequested);
    addAction(quit);

    const QScreen* screen = this->screen();
    setGeometry(initialGeometry(screen ? screen->availableGeometry() : QRect(QPoint(0, 0), kInitialSize)));
}

MainWindow::~MainWindow() = default;

QRect MainWindow::initialGeometry(const QRect& available) {
    const QSize size(qMax(kMinimumSize.width(), qMin(kInitialSize.width(), available.width())),
                     qMax(kMinimumSize.height(), qMin(kInitialSize.height(), available.height())));
    QRect r(QPoint(0, 0), size);
    r.moveCenter(available.center());
    return r;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The window is never destroyed while the process runs; its pages keep working.
    event->ignore();
    if (m_closeBehaviour == CloseBehaviour::Hide)
        hide();
    else
        showMinimized();
}

void MainWindow::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!m_painted) {
        m_painted = true;
        // After the backing store reached the screen, not in the middle of painting.
        QTimer::singleShot(0, this, &MainWindow::firstPainted);
    }
}

} // namespace kx
