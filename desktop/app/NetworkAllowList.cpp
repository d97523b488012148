#include "desktop/app/NetworkAllowList.h"

#include "core/util/Log.h"

#include <QHostAddress>

namespace kx {

namespace {

int defaultPort(const QString& scheme) {
    if (scheme == u"https" || scheme == u"wss") return 443;
    if (scheme == u"http" || scheme == u"ws") return 80;
    return -1;
}

bool isSecure(const QString& scheme) {
    return scheme == u"https" || scheme == u"wss";
}
bool isPlain(const QString& scheme) {
    return scheme == u"http" || scheme == u"ws";
}

} // namespace

std::optional<NetworkAllowList::Origin> NetworkAllowList::originOf(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    const int port = url.port(defaultPort(scheme));
    if (port <= 0) return std::nullopt;
    return Origin{url.host().toLower(), port};
}

bool NetworkAllowList::isLoopbackHost(const QString& host) {
    const QString h = host.toLower();
    if (h == u"localhost") return true;
    const QHostAddress addr(h);
    return !addr.isNull() && addr.isLoopback();
}

void NetworkAllowList::setConfig(const AppConfig& config) {
    m_configured.clear();
    for (const QString& address :
         {config.apiBase, config.exchangeRest, config.exchangeWs, config.updateBase}) {
        const QUrl url(address);
        if (const auto o = originOf(url)) {
            if (!m_configured.contains(*o)) m_configured.append(*o);
        }
    }
}

void NetworkAllowList::allowOrigin(const QUrl& url) {
    if (const auto o = originOf(url)) {
        if (!m_added.contains(*o)) m_added.append(*o);
    }
}

bool NetworkAllowList::allows(const QUrl& url) const {
    const auto o = originOf(url);
    if (!o) return false;
    const QString scheme = url.scheme().toLower();
    if (isPlain(scheme)) {
        if (!isLoopbackHost(o->host)) return false;
    } else if (!isSecure(scheme)) {
        return false;
    }
    return m_configured.contains(*o) || m_added.contains(*o);
}

bool NetworkAllowList::check(const QUrl& url) const {
    if (allows(url)) return true;
    logWarn("network", QStringLiteral("blocked %1://%2:%3")
                           .arg(url.scheme(), url.host())
                           .arg(url.port(defaultPort(url.scheme().toLower()))));
    return false;
}

} // namespace kx
