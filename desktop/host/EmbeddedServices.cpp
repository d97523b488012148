#include "desktop/host/EmbeddedServices.h"

#include "core/util/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

namespace kx {

namespace {
constexpr const char* kModule = "host";

// "HOST:PORT" of an http(s) address, with the scheme's default port when none is written.
QString listenAddressOf(const QString& address) {
    const QUrl url(address);
    return url.host() + u':' + QString::number(url.port(url.scheme() == u"https" ? 443 : 80));
}
} // namespace

EmbeddedServices::EmbeddedServices(AppRuntime& runtime, Options options, QObject* parent)
    : QObject(parent)
    , m_runtime(runtime)
    , m_options(std::move(options)) {
    m_status.backendAddress = runtime.config().apiBase;
    m_status.exchangeAddress = runtime.config().exchangeRest;
}

EmbeddedServices::~EmbeddedServices() {
    stop();
}

QString EmbeddedServices::locateBinary(const char* envVar, const QString& fileName,
                                       const QString& buildSubdir) {
    const QString fromEnv = qEnvironmentVariable(envVar);
    if (!fromEnv.isEmpty()) return fromEnv;
    const QDir appDir(QCoreApplication::applicationDirPath());
    const QString beside = appDir.filePath(fileName);
    if (QFileInfo(beside).isExecutable()) return beside;
    // Build tree: <build>/desktop/host/kestrix-desktop next to <build>/<subdir>/<file>.
    const QString inTree =
        QDir::cleanPath(appDir.filePath(QStringLiteral("../../") + buildSubdir + u'/' + fileName));
    if (QFileInfo(inTree).isExecutable()) return inTree;
    return QString();
}

void EmbeddedServices::start() {
    if (!m_runtime.config().embeddedServices) {
        m_status.backend = State::Configured;
        m_status.exchange = State::Configured;
        emit statusChanged();
        finish();
        return;
    }
    m_pendingProbes = 2;
    probeExchange();
    probeBackend();
}

void EmbeddedServices::probeExchange() {
    const QUrl url(m_runtime.config().exchangeRest + QStringLiteral("/market/all"));
    if (!m_runtime.allowList().check(url)) {
        m_exchangeAnswers = false;
        QTimer::singleShot(0, this, &EmbeddedServices::afterProbes);
        return;
    }
    QNetworkRequest req(url);
    req.setTransferTimeout(m_options.exchangeProbeMs);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = m_runtime.network().get(req);
    auto answered = std::make_shared<bool>(false);
    auto conclude = [this, reply, answered] {
        if (*answered) return;
        *answered = true;
        // Any HTTP answer, even an error status, means the exchange is there.
        m_exchangeAnswers = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        afterProbes();
    };
    // The status line is enough; the body is not waited for.
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, conclude] {
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) conclude();
    });
    connect(reply, &QNetworkReply::finished, this, conclude);
}

void EmbeddedServices::probeBackend() {
    const QUrl url(m_runtime.config().apiBase);
    if (!NetworkAllowList::isLoopbackHost(url.host())) {
        m_backendAnswers = true; // a remote back end is the user's business
        QTimer::singleShot(0, this, &EmbeddedServices::afterProbes);
        return;
    }
    auto* socket = new QTcpSocket(this);
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    auto done = [this, socket](bool connected) {
        if (socket->property("kxDone").toBool()) return;
        socket->setProperty("kxDone", true);
        m_backendAnswers = connected;
        socket->abort();
        socket->deleteLater();
        afterProbes();
    };
    connect(socket, &QTcpSocket::connected, this, [done] { done(true); });
    connect(socket, &QTcpSocket::errorOccurred, this, [done] { done(false); });
    connect(timer, &QTimer::timeout, this, [done] { done(false); });
    timer->start(m_options.backendProbeMs);
    socket->connectToHost(url.host(), quint16(url.port(url.scheme() == u"https" ? 443 : 80)));
}

void EmbeddedServices::afterProbes() {
    if (--m_pendingProbes > 0) return;
    m_status.exchange = m_exchangeAnswers ? State::Remote : State::Checking;
    m_status.backend = m_backendAnswers ? State::Remote : State::Checking;
    emit statusChanged();
    if (!m_exchangeAnswers)
        startSimulator();
    else if (!m_backendAnswers)
        startServer(listenAddressOf(m_runtime.config().apiBase), true);
    else
        finish();
}

void EmbeddedServices::startSimulator() {
    const QString unanswered = m_runtime.config().exchangeRest;
    auto next = [this] {
        if (!m_backendAnswers)
            startServer(listenAddressOf(m_runtime.config().apiBase), true);
        else
            finish();
    };
    if (m_options.simulatorBinary.isEmpty()) {
        logWarn(kModule, QStringLiteral("the exchange at %1 does not answer and no simulated exchange is "
                                        "installed (KX_SIM_BIN)")
                             .arg(unanswered));
        m_status.exchange = State::Unavailable;
        emit statusChanged();
        next();
        return;
    }
    launch(
        m_sim, m_options.simulatorBinary, {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")},
        [this, unanswered, next](const QString& base) {
            const QUrl b(base);
            AppConfig config = m_runtime.config();
            config.exchangeRest = base + QStringLiteral("/v1");
            config.exchangeWs = QStringLiteral("ws://%1:%2/websocket/v1").arg(b.host()).arg(b.port());
            m_runtime.setConfig(config);
            logInfo(kModule,
                    QStringLiteral("the exchange at %1 does not answer; using the simulated exchange at %2")
                        .arg(unanswered, config.exchangeRest));
            m_status.exchange = State::Embedded;
            m_status.exchangeAddress = config.exchangeRest;
            emit statusChanged();
            next();
        },
        [this, next] {
            m_status.exchange = State::Unavailable;
            emit statusChanged();
            next();
        });
}

void EmbeddedServices::startServer(const QString& listen, bool retryEphemeral) {
    if (m_options.serverBinary.isEmpty()) {
        logWarn(kModule,
                QStringLiteral("nothing answers at %1 and no kestrix-server is installed (KX_SERVER_BIN)")
                    .arg(m_runtime.config().apiBase));
        m_status.backend = State::Unavailable;
        emit statusChanged();
        finish();
        return;
    }
    const QString dataDir = QDir(m_options.dataDir).filePath(QStringLiteral("server"));
    QDir().mkpath(dataDir);
    const AppConfig& config = m_runtime.config();
    const QStringList args{QStringLiteral("--listen"),        listen,
                           QStringLiteral("--data-dir"),      dataDir,
                           QStringLiteral("--exchange-rest"), config.exchangeRest,
                           QStringLiteral("--exchange-ws"),   config.exchangeWs};
    launch(
        m_server, m_options.serverBinary, args,
        [this](const QString& base) {
            AppConfig c = m_runtime.config();
            const QUrl configured(c.apiBase);
            const QUrl actual(base);
            if (configured.port() != actual.port() || configured.host() != actual.host()) {
                QUrl moved = configured;
                moved.setHost(actual.host());
                moved.setPort(actual.port());
                c.apiBase = moved.toString();
                m_runtime.setConfig(c);
            }
            logInfo(kModule, QStringLiteral("started the local server at %1").arg(c.apiBase));
            m_status.backend = State::Embedded;
            m_status.backendAddress = c.apiBase;
            emit statusChanged();
            finish();
        },
        [this, retryEphemeral] {
            if (retryEphemeral) {
                // The configured port may be taken by something that is not our server.
                startServer(QStringLiteral("127.0.0.1:0"), false);
                return;
            }
            m_status.backend = State::Unavailable;
            emit statusChanged();
            finish();
        });
}

void EmbeddedServices::launch(Child& child, const QString& binary, const QStringList& args,
                              std::function<void(const QString&)> onReady, std::function<void()> onFailed) {
    if (child.process) {
        child.process->disconnect(this);
        child.process->kill();
        child.process->waitForFinished(2000);
        delete child.process;
    }
    auto* proc = new QProcess(this);
    child.process = proc;
    child.buffer.clear();
    child.ready = false;
    proc->setProcessChannelMode(QProcess::MergedChannels);
#ifdef Q_OS_LINUX
    proc->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    const QString name = QFileInfo(binary).fileName();
    auto failed = std::make_shared<bool>(false);
    auto fail = [this, failed, onFailed, name, proc](const QString& why) {
        if (*failed) return;
        *failed = true;
        logWarn(kModule, QStringLiteral("%1 did not start: %2").arg(name, why));
        proc->disconnect(this);
        if (proc->state() != QProcess::NotRunning) {
            proc->kill();
            proc->waitForFinished(2000);
        }
        onFailed();
    };
    auto* timer = new QTimer(proc);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [fail] { fail(QStringLiteral("no ready line in time")); });
    connect(proc, &QProcess::readyRead, this, [this, &child, proc, onReady, timer] {
        child.buffer += proc->readAll();
        qsizetype nl;
        while ((nl = child.buffer.indexOf('\n')) >= 0) {
            const QByteArray line = child.buffer.left(nl);
            child.buffer.remove(0, nl + 1);
            // The children's own log lines go to our console.
            std::fprintf(stderr, "%s\n", line.constData());
            if (child.ready) continue;
            static const QRegularExpression ready(QStringLiteral("listening on (https?://[^\\s/]+)"));
            const auto m = ready.match(QString::fromUtf8(line));
            if (m.hasMatch()) {
                child.ready = true;
                timer->stop();
                onReady(m.captured(1));
            }
        }
    });
    connect(proc, &QProcess::errorOccurred, this, [fail, proc](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) fail(proc->errorString());
    });
    connect(proc, &QProcess::finished, this, [this, &child, fail, name](int code) {
        if (!child.ready)
            fail(QStringLiteral("exited with code %1").arg(code));
        else
            logWarn(kModule, QStringLiteral("%1 stopped (exit code %2)").arg(name).arg(code));
    });
    timer->start(m_options.readyTimeoutMs);
    proc->start(binary, args);
}

void EmbeddedServices::finish() {
    if (m_settled) return;
    m_settled = true;
    m_status.backendAddress = m_runtime.config().apiBase;
    m_status.exchangeAddress = m_runtime.config().exchangeRest;
    emit statusChanged();
    m_runtime.setServicesSettled();
    emit settled();
}

void EmbeddedServices::stop() {
    for (Child* child : {&m_server, &m_sim}) {
        QProcess* proc = child->process;
        if (!proc || proc->state() == QProcess::NotRunning) continue;
        proc->disconnect(this);
        proc->terminate();
        if (!proc->waitForFinished(5000)) {
            proc->kill();
            proc->waitForFinished(2000);
        }
    }
}

} // namespace kx
