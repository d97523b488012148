#include "server/http/Router.h"

#include <QtTest>

using namespace kx::server;

class RouterTest : public QObject {
    Q_OBJECT
    Router router;

    void route(HttpMethod m, const QString& pattern) {
        router.add(m, pattern, {},
                   [pattern](RequestContext&) -> Reply { return HttpResponse::json(pattern); });
    }

private slots:
    void initTestCase() {
        route(HttpMethod::Get, "/api/indicator-settings");
        route(HttpMethod::Get, "/api/indicator-settings/visual");
        route(HttpMethod::Patch, "/api/indicator-settings/{indicatorType}");
        route(HttpMethod::Patch, "/api/indicator-settings/{indicatorType}/visual");
        route(HttpMethod::Get, "/api/strategies/{id}");
        route(HttpMethod::Delete, "/api/strategies/{id}");
        route(HttpMethod::Get, "/api/strategies/{id}/timeframes");
        route(HttpMethod::Get, "/api/markets/{market}/history");
    }

    void match_data() {
        QTest::addColumn<int>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("pattern"); // empty: no route
        QTest::addColumn<bool>("pathExists");
        QTest::addColumn<QString>("param"); // "name=value" of one parameter

        QTest::newRow("literal beats parameter") << int(HttpMethod::Get) << "/api/indicator-settings/visual"
                                                 << "/api/indicator-settings/visual" << true << "";
        QTest::newRow("parameter when the literal lacks the method")
            << int(HttpMethod::Patch) << "/api/indicator-settings/visual"
            << "/api/indicator-settings/{indicatorType}" << true << "indicatorType=visual";
        QTest::newRow("deeper pattern")
            << int(HttpMethod::Patch) << "/api/indicator-settings/MACD/visual"
            << "/api/indicator-settings/{indicatorType}/visual" << true << "indicatorType=MACD";
        QTest::newRow("encoded slash stays in the segment")
            << int(HttpMethod::Patch) << "/api/indicator-settings/A%2FB"
            << "/api/indicator-settings/{indicatorType}" << true << "indicatorType=A/B";
        QTest::newRow("encoded Korean") << int(HttpMethod::Get) << "/api/markets/%EB%B9%84%ED%8A%B8/history"
                                        << "/api/markets/{market}/history" << true << "market=비트";
        QTest::newRow("empty segments ignored") << int(HttpMethod::Get) << "/api//strategies/5/"
                                                << "/api/strategies/{id}" << true << "id=5";
        QTest::newRow("method not allowed") << int(HttpMethod::Put) << "/api/strategies/5"
                                            << "" << true << "";
        QTest::newRow("unknown path") << int(HttpMethod::Get) << "/api/strategies/5/other"
                                      << "" << false << "";
        QTest::newRow("prefix only") << int(HttpMethod::Get) << "/api"
                                     << "" << false << "";
    }
    void match() {
        QFETCH(int, method);
        QFETCH(QString, path);
        QFETCH(QString, pattern);
        QFETCH(bool, pathExists);
        QFETCH(QString, param);
        const Router::Match m = router.match(HttpMethod(method), splitPath(path));
        QCOMPARE(m.route ? m.route->pattern : QString(), pattern);
        QCOMPARE(m.pathExists, pathExists);
        if (!param.isEmpty()) {
            const QStringList kv = param.split('=');
            QCOMPARE(m.params.value(kv[0]), kv[1]);
        }
    }

    void bodyLimitIsTheLargestOfAnyRoute() {
        Router r;
        r.add(HttpMethod::Post, "/a", {Access::Public, 1024}, {});
        QCOMPARE(r.largestBodyLimit(), kDefaultMaxBodyBytes);
        r.add(HttpMethod::Post, "/b", {Access::Public, 10 * kDefaultMaxBodyBytes}, {});
        QCOMPARE(r.largestBodyLimit(), 10 * kDefaultMaxBodyBytes);
    }
};

QTEST_GUILESS_MAIN(RouterTest)
#include "RouterTest.moc"
