#pragma once
// Turns SIGTERM and SIGINT into a Qt signal on the main thread (self-pipe), so shutdown
// runs as ordinary event-loop code instead of inside a signal handler.

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace kx::server {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; one instance per process.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void terminationRequested(int signalNumber);

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace kx::server
