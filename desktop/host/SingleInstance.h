#pragma once
// One desktop process per user and data directory. The first launch listens on a local
// socket in the user's runtime directory; a later launch finds it, asks it to show its
// main window and ends (the platform's "re-open" event).

#include <QObject>
#include <QString>

class QLocalServer;

namespace kx {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `key`: distinguishes profiles (the data directory).
    explicit SingleInstance(const QString& key, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when another process is running and was asked to show its window: this
    // process should end. Otherwise this process became the running one.
    bool forwardToRunningInstance(int timeoutMs = 1000);

    QString socketPath() const { return m_path; }

signals:
    void showRequested();

private:
    bool listen();
    bool tryForward(int timeoutMs);

    QString m_path;
    QLocalServer* m_server = nullptr;
};

} // namespace kx
