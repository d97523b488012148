#include "desktop/app/AppConfig.h"

#include "core/util/Log.h"
#include "desktop/app/BuildDefaults.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace kx {

namespace {

enum class Kind { Http, Ws, Any };

bool schemeFits(const QUrl& url, Kind kind) {
    const QString s = url.scheme().toLower();
    switch (kind) {
    case Kind::Http:
        return s == u"http" || s == u"https";
    case Kind::Ws:
        return s == u"ws" || s == u"wss";
    case Kind::Any:
        return true;
    }
    return false;
}

// Applies one candidate address to `target` when it is a usable absolute address.
void overlayAddress(QString& target, const QString& candidate, Kind kind, const QString& name,
                    const QString& origin) {
    const QString value = trimBaseAddress(candidate);
    if (value.isEmpty()) return;
    const QUrl url(value, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !schemeFits(url, kind)) {
        logWarn("config", QStringLiteral("ignoring %1 from %2: not a usable address").arg(name, origin));
        return;
    }
    target = value;
}

QString defaultConfigFile() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    return QDir(dir).filePath(QStringLiteral("kestrix.json"));
}

} // namespace

QString trimBaseAddress(const QString& value) {
    QString v = value.trimmed();
    while (v.endsWith(QLatin1Char('/')))
        v.chop(1);
    return v;
}

AppConfig AppConfig::buildDefaults() {
    AppConfig c;
    c.apiBase = trimBaseAddress(QString::fromUtf8(build::kDefaultApiBase));
    c.exchangeRest = trimBaseAddress(QString::fromUtf8(build::kDefaultExchangeRest));
    c.exchangeWs = trimBaseAddress(QString::fromUtf8(build::kDefaultExchangeWs));
    c.updateBase = trimBaseAddress(QString::fromUtf8(build::kDefaultUpdateBase));
    c.updatePublicKey = QString::fromUtf8(build::kUpdatePublicKey).trimmed();
    return c;
}

void AppConfig::applyJson(const QByteArray& json, const QString& origin) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        logWarn("config", QStringLiteral("ignoring %1: not a JSON object").arg(origin));
        return;
    }
    const QJsonObject o = doc.object();
    overlayAddress(apiBase, o.value(u"apiBase").toString(), Kind::Http, QStringLiteral("apiBase"), origin);
    overlayAddress(exchangeRest, o.value(u"exchangeRest").toString(), Kind::Http,
                   QStringLiteral("exchangeRest"), origin);
    overlayAddress(exchangeWs, o.value(u"exchangeWs").toString(), Kind::Ws, QStringLiteral("exchangeWs"),
                   origin);
    overlayAddress(updateBase, o.value(u"updateBase").toString(), Kind::Http, QStringLiteral("updateBase"),
                   origin);
    if (o.value(u"updatePublicKey").isString())
        updatePublicKey = o.value(u"updatePublicKey").toString().trimmed();
    if (o.value(u"embeddedServices").isBool()) embeddedServices = o.value(u"embeddedServices").toBool();
}

AppConfig AppConfig::load(const QStringList& envList) {
    QProcessEnvironment env;
    for (const QString& e : envList) {
        const qsizetype eq = e.indexOf(QLatin1Char('='));
        if (eq > 0) env.insert(e.left(eq), e.mid(eq + 1));
    }

    AppConfig c = buildDefaults();
    c.configFile = env.value(QStringLiteral("KESTRIX_CONFIG"));
    if (c.configFile.isEmpty()) c.configFile = defaultConfigFile();
    QFile file(c.configFile);
    if (file.exists()) {
        if (file.open(QIODevice::ReadOnly))
            c.applyJson(file.readAll(), file.fileName());
        else
            logWarn("config", QStringLiteral("cannot read %1").arg(file.fileName()));
    }

    const QString origin = QStringLiteral("the environment");
    overlayAddress(c.apiBase, env.value(QStringLiteral("KESTRIX_API_BASE")), Kind::Http,
                   QStringLiteral("KESTRIX_API_BASE"), origin);
    overlayAddress(c.exchangeRest, env.value(QStringLiteral("KESTRIX_EXCHANGE_REST")), Kind::Http,
                   QStringLiteral("KESTRIX_EXCHANGE_REST"), origin);
    overlayAddress(c.exchangeWs, env.value(QStringLiteral("KESTRIX_EXCHANGE_WS")), Kind::Ws,
                   QStringLiteral("KESTRIX_EXCHANGE_WS"), origin);
    overlayAddress(c.updateBase, env.value(QStringLiteral("KESTRIX_UPDATE_BASE")), Kind::Http,
                   QStringLiteral("KESTRIX_UPDATE_BASE"), origin);
    if (env.contains(QStringLiteral("KESTRIX_UPDATE_PUBLIC_KEY")))
        c.updatePublicKey = env.value(QStringLiteral("KESTRIX_UPDATE_PUBLIC_KEY")).trimmed();
    const QString embedded = env.value(QStringLiteral("KESTRIX_EMBEDDED")).trimmed().toLower();
    if (embedded == u"0" || embedded == u"false" || embedded == u"off")
        c.embeddedServices = false;
    else if (embedded == u"1" || embedded == u"true" || embedded == u"on")
        c.embeddedServices = true;
    return c;
}

AppConfig AppConfig::load() {
    return load(QProcessEnvironment::systemEnvironment().toStringList());
}

} // namespace kx
