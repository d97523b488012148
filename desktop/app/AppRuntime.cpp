#include "desktop/app/AppRuntime.h"

#include <QDir>
#include <QStandardPaths>

namespace kx {

AppRuntime::AppRuntime(Options options, QObject* parent)
    : QObject(parent)
    , m_config(std::move(options.config))
    , m_dataDir(options.dataDir.isEmpty() ? defaultDataDir() : options.dataDir)
    , m_allowList(m_config)
    , m_localStore(new LocalStore(QDir(m_dataDir).filePath(QStringLiteral("local-store.sqlite")), this))
    , m_tokens(new TokenStore(m_dataDir, options.tokenBackend, this))
    , m_network(new QNetworkAccessManager(this))
    , m_servicesSettled(options.servicesSettled) {
    connect(m_tokens, &TokenStore::loaded, this, &AppRuntime::checkReady);
    m_tokens->load();
}

AppRuntime::~AppRuntime() {
    m_localStore->flush();
}

QString AppRuntime::defaultDataDir() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

void AppRuntime::setConfig(const AppConfig& config) {
    m_config = config;
    m_allowList.setConfig(m_config);
    emit configChanged();
}

void AppRuntime::setServicesSettled() {
    m_servicesSettled = true;
    checkReady();
}

void AppRuntime::checkReady() {
    if (!m_readyEmitted && isReady()) {
        m_readyEmitted = true;
        emit ready();
    }
}

void AppRuntime::whenReady(QObject* context, std::function<void()> fn) {
    if (isReady()) {
        fn();
        return;
    }
    auto conn = std::make_shared<QMetaObject::Connection>();
    *conn = connect(this, &AppRuntime::ready, context, [conn, fn = std::move(fn)] {
        QObject::disconnect(*conn);
        fn();
    });
}

} // namespace kx
