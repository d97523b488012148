#include "server/app/ServerApp.h"

#include "core/util/Log.h"
#include "server/realtime/RealtimeModule.h"
#include "server/services/auth/AdminModule.h"
#include "server/services/auth/AuthModule.h"
#include "server/services/auth/LoginThrottle.h"
#include "server/services/auth/MenuPermissions.h"
#include "server/services/auth/PasswordHasher.h"
#include "server/services/auth/SessionStore.h"
#include "server/services/auth/UserRepository.h"
#include "server/services/auth/UserService.h"
#include "server/services/markets/MarketModule.h"
#include "server/services/indicator_settings/IndicatorSettingsModule.h"
#include "server/services/settings/AppSettingsModule.h"
#include "server/services/settings/MobileAppModule.h"
#include "server/services/strategies/StrategyModule.h"
#include "server/services/system/HealthModule.h"
#include "server/services/workspace/MarketListModule.h"
#include "server/services/workspace/WorkspaceModule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>

namespace kx::server {

ServerApp::ServerApp(ServerConfig config, const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_clock(clock) {
    // Each Argon2id hash holds argon2MemLimitKiB of memory; two at a time bounds that.
    m_hashPool.setMaxThreadCount(2);
    m_workPool.setMaxThreadCount(qMax(1, QThread::idealThreadCount()));
    m_drainPoll.setInterval(20);
    connect(&m_drainPoll, &QTimer::timeout, this, [this] {
        if (!m_http->isIdle() && !m_drainDeadline.hasExpired()) return;
        m_drainPoll.stop();
        m_http->closeAllConnections();
        emit stopped();
    });
}

ServerApp::~ServerApp() {
    m_hashPool.waitForDone();
    m_workPool.waitForDone();
    m_http.reset();
    m_modules.clear();
}

Status ServerApp::start() {
    if (!PasswordHasher::initialise())
        return Status::failure(500, QStringLiteral("libsodium could not be initialised"));
    const bool newDataDir = !QFileInfo::exists(m_config.dataDir);
    if (!QDir().mkpath(m_config.dataDir))
        return Status::failure(500,
                               QStringLiteral("cannot create the data directory %1").arg(m_config.dataDir));
    if (newDataDir) // a folder the operator made keeps the mode they gave it
        QFile::setPermissions(m_config.dataDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    auto target = DatabaseTarget::parse(m_config.database);
    if (!target) return target.error();
    auto db = Database::open(*target);
    if (!db) return db.error();
    m_db = std::move(*db);
    if (auto st = m_db->migrate(); !st) return st;
    logInfo("server", QStringLiteral("database: %1").arg(target->describe()));

    m_hasher =
        std::make_unique<PasswordHasher>(Argon2Params{m_config.argon2OpsLimit, m_config.argon2MemLimitKiB});
    m_users = std::make_unique<UserRepository>(*m_db);
    m_sessions = std::make_unique<SessionStore>(
        *m_db, m_clock, SessionOptions{m_config.sessionIdleTimeoutSec * 1000, 60 * 1000});
    m_throttle = std::make_unique<LoginThrottle>(m_clock);
    m_permissions = std::make_unique<MenuPermissionStore>(*m_db, m_clock);
    m_userService = std::make_unique<UserService>(*m_db, *m_users, *m_sessions, m_owners, m_clock);
    m_http = std::make_unique<HttpServer>(m_router, m_sessions.get(), m_clock);

    ServiceContext ctx{*m_db, m_clock, m_config, m_owners, *m_http, *m_sessions, m_workPool};
    if (auto st = buildModules(ctx); !st) return st;
    RouteScope api(m_router, QStringLiteral("/api"));
    for (const auto& module : m_modules)
        module->registerRoutes(api);

    if (auto st = m_userService->ensureInitialAdmin(m_config.adminUsername, m_config.adminPassword,
                                                    m_config.dataDir, *m_hasher);
        !st)
        return st;

    auto port = m_http->listenOn(QHostAddress(m_config.listenHost), m_config.listenPort);
    if (!port)
        return Status::failure(500, QStringLiteral("cannot listen on %1:%2: %3")
                                        .arg(m_config.listenHost)
                                        .arg(m_config.listenPort)
                                        .arg(port.error().message));
    m_port = *port;
    return {};
}

Status ServerApp::buildModules(ServiceContext& ctx) {
    AuthDeps auth{*m_users, *m_sessions, *m_hasher, *m_throttle, *m_permissions, m_hashPool, m_clock};
    m_modules.push_back(std::make_unique<HealthModule>(ctx.db));
    m_modules.push_back(std::make_unique<AuthModule>(auth));
    m_modules.push_back(std::make_unique<AdminModule>(auth, *m_userService));
    ctx.owners.registerTable(QString::fromLatin1(StrategyRepository::kTable));
    m_modules.push_back(std::make_unique<StrategyModule>(ctx.db));

    // One relay for every module that reads the exchange, so they share its request budget.
    ExchangeRelayOptions exchange;
    exchange.client.restBase = ctx.config.exchangeRest;
    const int perSecond =
        ctx.config
            .setting(QStringLiteral("exchangeRequestsPerSecond"), QStringLiteral("KESTRIX_EXCHANGE_RPS"))
            .toInt();
    if (perSecond > 0) exchange.client.requestsPerSecond = std::min(perSecond, 100);
    auto relay = std::make_shared<ExchangeRelay>(exchange, ctx.clock);
    m_modules.push_back(std::make_unique<MarketModule>(relay, ctx.clock));

    // Live candles and the STOMP endpoint; later modules publish through realtime->broker().
    RealtimeOptions live;
    live.exchangeWs = ctx.config.exchangeWs;
    const int leaseSec = ctx.config
                             .setting(QStringLiteral("candleWatchLeaseSeconds"),
                                      QStringLiteral("KESTRIX_CANDLE_WATCH_LEASE_SECONDS"))
                             .toInt();
    if (leaseSec > 0) live.watch.leaseMs = qint64(leaseSec) * 1000;
    auto realtime = std::make_unique<RealtimeModule>(live, ctx.http, &ctx.sessions, ctx.clock, relay);
    m_modules.push_back(std::move(realtime));

    auto secrets = SecretBox::load(
        ctx.config.setting(QStringLiteral("secretsKey"), QStringLiteral("KESTRIX_SECRETS_KEY")),
        m_config.dataDir);
    if (!secrets) return secrets.error();
    ctx.owners.registerTable(QString::fromLatin1(AppSettingsRepository::kTable));
    m_modules.push_back(std::make_unique<AppSettingsModule>(ctx.db, std::move(*secrets), ctx.workPool));
    ctx.owners.registerTable(QString::fromLatin1(IndicatorSettingsRepository::kTable));
    m_modules.push_back(std::make_unique<IndicatorSettingsModule>(ctx.db, ctx.workPool));
    for (const char* table : {WorkspaceRepository::kWorkspaceTable, WorkspaceRepository::kSlotTable,
                              MarketListRepository::kWatchlistTable, MarketListRepository::kHoldingsTable})
        ctx.owners.registerTable(QString::fromLatin1(table));
    m_modules.push_back(std::make_unique<WorkspaceModule>(ctx.db, ctx.workPool));
    m_modules.push_back(std::make_unique<MarketListModule>(ctx.db, ctx.workPool));
    MobileAppOptions mobile;
    mobile.releaseDir =
        ctx.config.setting(QStringLiteral("mobileAppDir"), QStringLiteral("KESTRIX_MOBILE_APP_DIR"));
    mobile.publicBaseUrl =
        ctx.config.setting(QStringLiteral("publicBaseUrl"), QStringLiteral("KESTRIX_PUBLIC_BASE_URL"));
    mobile.installPageUrl = ctx.config.setting(QStringLiteral("mobileAppInstallPageUrl"),
                                               QStringLiteral("KESTRIX_MOBILE_APP_INSTALL_PAGE_URL"));
    mobile.listenBaseUrl = [this] { return baseUrl(); };
    m_modules.push_back(std::make_unique<MobileAppModule>(mobile, ctx.workPool));
    return {};
}

QString ServerApp::baseUrl() const {
    const QHostAddress address(m_config.listenHost);
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + m_config.listenHost + QLatin1Char(']')
                             : m_config.listenHost;
    return QStringLiteral("http://%1:%2").arg(host).arg(m_port);
}

void ServerApp::shutdown(int graceMs) {
    if (m_stopping) return;
    m_stopping = true;
    if (!m_http) {
        emit stopped();
        return;
    }
    m_http->stopListening();
    m_drainDeadline = QDeadlineTimer(graceMs);
    m_drainPoll.start();
}

} // namespace kx::server
