#include "server/http/Router.h"

#include <QUrl>
#include <unordered_map>

namespace kx::server {

struct Router::Node {
    std::unordered_map<QString, std::unique_ptr<Node>> literals;
    std::unique_ptr<Node> param;
    QHash<int, std::shared_ptr<Route>> routes; // by HttpMethod
};

Router::Router()
    : m_root(std::make_unique<Node>()) {}
Router::~Router() = default;

QStringList splitPath(const QString& encodedPath) {
    QStringList out;
    for (const QStringView part : QStringView(encodedPath).split(QLatin1Char('/'), Qt::SkipEmptyParts))
        out << QUrl::fromPercentEncoding(part.toUtf8());
    return out;
}

void Router::add(HttpMethod method, const QString& pattern, RouteOptions options, Handler handler) {
    auto route = std::make_shared<Route>();
    route->method = method;
    route->pattern = pattern;
    route->options = options;
    route->handler = std::move(handler);

    Node* node = m_root.get();
    const QStringList parts = pattern.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (int i = 0; i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        if (part.startsWith(QLatin1Char('{')) && part.endsWith(QLatin1Char('}')) && part.size() > 2) {
            route->params.append({i, part.mid(1, part.size() - 2)});
            if (!node->param) node->param = std::make_unique<Node>();
            node = node->param.get();
        } else {
            if (part.contains(QLatin1Char('{')) || part.contains(QLatin1Char('}')))
                qFatal("Router: malformed pattern %s", qPrintable(pattern));
            auto& child = node->literals[part];
            if (!child) child = std::make_unique<Node>();
            node = child.get();
        }
    }
    if (node->routes.contains(int(method)))
        qFatal("Router: %s %s is registered twice", qPrintable(methodName(method)), qPrintable(pattern));
    node->routes.insert(int(method), route);
    m_largestBody = qMax(m_largestBody, options.maxBodyBytes);
    ++m_count;
}

namespace {

// Depth-first with literals before parameters; `exists` records that the path is routed
// for some other method.
const Route* find(const auto* node, const QStringList& segments, int i, HttpMethod method, bool& exists) {
    if (i == segments.size()) {
        if (node->routes.isEmpty()) return nullptr;
        exists = true;
        const auto it = node->routes.constFind(int(method));
        return it == node->routes.constEnd() ? nullptr : it.value().get();
    }
    const auto lit = node->literals.find(segments.at(i));
    if (lit != node->literals.end()) {
        if (const Route* r = find(lit->second.get(), segments, i + 1, method, exists)) return r;
    }
    if (node->param && !segments.at(i).isEmpty())
        return find(node->param.get(), segments, i + 1, method, exists);
    return nullptr;
}

} // namespace

Router::Match Router::match(HttpMethod method, const QStringList& segments) const {
    Match m;
    m.route = find(m_root.get(), segments, 0, method, m.pathExists);
    if (m.route) {
        for (const auto& [index, name] : m.route->params)
            m.params.insert(name, segments.at(index));
    }
    return m;
}

} // namespace kx::server
