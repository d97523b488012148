#pragma once
// Turns SIGTERM, SIGINT and SIGHUP (the end of the desktop session, a service manager, a
// terminal) into a Qt signal on the GUI thread, so the process can flush its stores and
// stop its children before it ends.

#include <QObject>

class QSocketNotifier;

namespace kx {

class UnixSignals : public QObject {
    Q_OBJECT
public:
    explicit UnixSignals(QObject* parent = nullptr);
    ~UnixSignals() override;

signals:
    void terminationRequested(int signalNumber);

private:
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace kx
