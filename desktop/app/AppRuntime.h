#pragma once
// What the whole desktop process shares: the configuration, the network allow-list, the
// local store, the session token and the HTTP access manager. Created once by the host (or
// by a test) before any WindowContext and destroyed after the last one.
//
// Readiness: back-end and exchange requests wait until the runtime is ready, which is when
// the session token has been loaded and the host has settled where the services are (it
// may start the embedded server or simulator and change the configuration first). Use
// whenReady() to run work at that moment; it runs at once when already ready.
// GUI thread only.

#include "desktop/app/AppConfig.h"
#include "desktop/app/LocalStore.h"
#include "desktop/app/NetworkAllowList.h"
#include "desktop/app/TokenStore.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <functional>

namespace kx {

class AppRuntime : public QObject {
    Q_OBJECT
public:
    struct Options {
        AppConfig config;
        QString dataDir; // the user's data directory (local store, token file)
        TokenStore::Backend tokenBackend = TokenStore::Backend::Auto;
        bool servicesSettled = true; // false: wait for setServicesSettled()
    };

    explicit AppRuntime(Options options, QObject* parent = nullptr);
    ~AppRuntime() override;

    const AppConfig& config() const { return m_config; }
    // Replaces the configuration (the host does so when it starts embedded services); the
    // allow-list follows. Emits configChanged().
    void setConfig(const AppConfig& config);

    NetworkAllowList& allowList() { return m_allowList; }
    const NetworkAllowList& allowList() const { return m_allowList; }
    LocalStore& localStore() { return *m_localStore; }
    TokenStore& tokens() { return *m_tokens; }
    QNetworkAccessManager& network() { return *m_network; }
    QString dataDir() const { return m_dataDir; }

    bool isReady() const { return m_servicesSettled && m_tokens->isLoaded(); }
    void setServicesSettled();
    // Runs `fn` once the runtime is ready (at once when it is), unless `context` is gone.
    void whenReady(QObject* context, std::function<void()> fn);

    // The user's data directory for Kestrix (QStandardPaths::AppDataLocation).
    static QString defaultDataDir();

signals:
    void configChanged();
    void ready();

private:
    void checkReady();

    AppConfig m_config;
    QString m_dataDir;
    NetworkAllowList m_allowList;
    LocalStore* m_localStore;
    TokenStore* m_tokens;
    QNetworkAccessManager* m_network;
    bool m_servicesSettled;
    bool m_readyEmitted = false;
};

} // namespace kx
