#pragma once
// The page of a widget window: the floating widget named by the window's address, drawn
// as its head ("위젯 {rows}×{cols}" and "✕", which closes the window) and its grid of
// cells with the track sizes of rowFr / colFr. The cells' contents come with the widget
// catalogue; until one is placed a cell shows "+" and "메인 위젯을 추가하세요".
//
// Start-up: the desktop back-end base is fixed, storage initialised, the query read and
// clamped (decodeWidgetWindowQuery), the synchronisation record read: its theme (else
// "dark") and market (else "KRW-BTC") are the start values, and later changes made by
// the main window are followed without reload. An address without an id shows only
// "위젯 정보를 불러올 수 없습니다.".

#include "desktop/app/WindowContext.h"
#include "desktop/host/bridge/FloatingWidgetInstance.h"

#include <QWidget>
#include <functional>
#include <optional>

class QLabel;

namespace kx {

class WidgetWindowPage : public QWidget {
    Q_OBJECT
public:
    WidgetWindowPage(WindowContext& ctx, const QString& address, QWidget* parent = nullptr);
    ~WidgetWindowPage() override;

    const std::optional<FloatingWidgetInstance>& instance() const { return m_instance; }
    QString theme() const { return m_theme; }
    QString defaultMarket() const { return m_market; }

signals:
    void themeChanged(const QString& theme);
    void defaultMarketChanged(const QString& market);

private:
    void buildGrid();
    void applyTheme(const QString& theme);

    WindowContext& m_ctx;
    std::optional<FloatingWidgetInstance> m_instance;
    QString m_theme;
    QString m_market;
    std::function<void()> m_unsubscribe;
};

} // namespace kx
