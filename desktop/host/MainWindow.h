#pragma once
// The main window, labelled "main": "Kestrix", 1440 x 900 (never larger than the screen's
// available area), at least 960 x 640, centred. Pages live in a QStackedWidget and are
// never destroyed, so hiding the window keeps everything in it running.
//
// Closing it never destroys it: with a system tray it hides (the tray brings it back);
// without one it minimises, since a hidden window could not be reached again.

#include <QWidget>
#include <memory>

class QStackedWidget;

namespace kx {

class WindowContext;
class WindowVisibility;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    enum class CloseBehaviour { Hide, Minimise };

    static constexpr QSize kInitialSize{1440, 900};
    static constexpr QSize kMinimumSize{960, 640};

    explicit MainWindow(WindowContext& ctx, QWidget* parent = nullptr);
    ~MainWindow() override;

    QString label() const { return QStringLiteral("main"); }
    WindowContext& context() const { return m_ctx; }
    QStackedWidget* pages() const { return m_pages; }

    void setCloseBehaviour(CloseBehaviour b) { m_closeBehaviour = b; }
    CloseBehaviour closeBehaviour() const { return m_closeBehaviour; }

    // Size and position for a screen whose available area is `available`.
    static QRect initialGeometry(const QRect& available);

signals:
    // Emitted once, after the window painted for the first time.
    void firstPainted();
    // The application menu's quit command (Ctrl+Q).
    void quitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    WindowContext& m_ctx;
    QStackedWidget* m_pages;
    CloseBehaviour m_closeBehaviour = CloseBehaviour::Hide;
    bool m_painted = false;
    std::unique_ptr<WindowVisibility> m_visibility;
};

} // namespace kx
