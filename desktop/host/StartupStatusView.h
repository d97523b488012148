#pragma once
// The main window's first page until the application shell takes its place: the brand and
// where the back end and the exchange are (checking, reached, started here, unreachable).

#include "desktop/host/EmbeddedServices.h"

#include <QWidget>

class QLabel;

namespace kx {

class StartupStatusView : public QWidget {
    Q_OBJECT
public:
    explicit StartupStatusView(QWidget* parent = nullptr);

    void setStatus(const EmbeddedServices::Status& status);
    QString backendText() const;
    QString exchangeText() const;

private:
    QLabel* m_backend;
    QLabel* m_exchange;
};

} // namespace kx
