// The desktop's workspace and watch-list requests against the real kestrix-server: the
// answer for "no workspace" is read as nothing without a logged failure, the slot-0 save
// keeps grid slots, and symbols that need encoding reach the server intact.

#include "desktop/backend/WatchlistRequests.h"
#include "desktop/backend/WorkspaceRequests.h"
#include "tests/server/support/ServerUnderTest.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace kx;
using namespace kxtest;
using namespace Qt::StringLiterals;

namespace {

// One guest window of a desktop process pointed at the server.
struct GuestWindow {
    explicit GuestWindow(const QUrl& server) {
        AppRuntime::Options o;
        o.config = AppConfig::buildDefaults();
        o.config.apiBase = server.toString() + u"/api"_s;
        o.dataDir = dir.path();
        o.tokenBackend = TokenStore::Backend::FileOnly;
        rt = std::make_unique<AppRuntime>(o);
        ctx = std::make_unique<WindowContext>(*rt, u"main"_s);
    }
    WorkspaceRequests& workspace() { return ctx->service<WorkspaceRequests>(); }
    WatchlistRequests& watchlist() { return ctx->service<WatchlistRequests>(); }

    // Starts one call with (context, done) and waits for its answer.
    template <typename T, typename Start> T wait(Start start) {
        std::optional<T> out;
        QObject guard;
        start(&guard, [&](T v) { out = std::move(v); });
        if (!QTest::qWaitFor([&] { return out.has_value(); }, 15000)) qFatal("no answer");
        return std::move(*out);
    }
    template <typename Start> void waitDone(Start start) {
        wait<bool>([&](QObject* o, auto done) { start(o, [done] { done(true); }); });
    }

    QTemporaryDir dir;
    std::unique_ptr<AppRuntime> rt;
    std::unique_ptr<WindowContext> ctx;
};

QStringList symbolsOf(const auto& items) {
    QStringList out;
    for (const auto& item : items)
        out << item.symbol();
    return out;
}

} // namespace

class WorkspaceClientTest : public QObject {
    Q_OBJECT
    ServerUnderTest server;

private slots:
    void initTestCase() { KX_START_SERVER(server); }
    void init() {
        // Every answer here is a success: a logged back-end failure is a fault.
        QTest::failOnWarning(QRegularExpression(u"backendApi"_s));
    }

    void workspaceRoundTrip() {
        GuestWindow w(server.base());
        using Answer = std::optional<WorkspaceDto>;
        QVERIFY(!w.wait<Answer>([&](QObject* o, auto done) { w.workspace().load(o, done); }));

        const QJsonArray indicators{QJsonObject{{u"id"_s, u"ind_1_1"_s},
                                                {u"type"_s, u"RSI"_s},
                                                {u"params"_s, QJsonObject{{u"length"_s, 9}}},
                                                {u"laterField"_s, QJsonArray{1, u"x"_s}}}};
        const SlotDto slot0(QJsonObject{{u"slotIndex"_s, 0},
                                        {u"symbol"_s, u"KRW-BTC"_s},
                                        {u"timeframe"_s, u"1h"_s},
                                        {u"indicators"_s, indicators},
                                        {u"drawingsVisible"_s, false}});
        w.waitDone([&](QObject* o, auto done) {
            w.workspace().saveSlot(3, QJsonObject{{u"slotIndex"_s, 3}, {u"symbol"_s, u"KRW-ETH"_s}}, o, done);
        });
        const Answer saved = w.wait<Answer>([&](QObject* o, auto done) {
            w.workspace().save(u"4"_s, QJsonObject{{u"crosshair"_s, true}}, {slot0}, o, done);
        });
        QVERIFY(saved && saved->id());
        w.waitDone([&](QObject* o, auto done) {
            w.workspace().saveLayout(u"2h"_s, QJsonObject{{u"crosshair"_s, false}}, o, done);
        });

        const Answer loaded = w.wait<Answer>([&](QObject* o, auto done) { w.workspace().load(o, done); });
        QVERIFY(loaded);
        QCOMPARE(loaded->id(), saved->id());
        QCOMPARE(loaded->layoutId(), u"2h"_s);
        QCOMPARE(loaded->syncOptions().value(u"crosshair"_s), QJsonValue(false));
        const QList<SlotDto> slotList = loaded->slotList();
        QCOMPARE(slotList.size(), 2);
        QCOMPARE(slotList.at(0).symbol(), std::optional<QString>(u"KRW-BTC"_s));
        QCOMPARE(slotList.at(0).indicators(), indicators);
        QCOMPARE(slotList.at(0).drawingsVisible(), false);
        QCOMPARE(slotList.at(1).slotIndex(), 3);
        QCOMPARE(slotList.at(1).symbol(), std::optional<QString>(u"KRW-ETH"_s));
        QCOMPARE(slotList.at(1).drawingsVisible(), true); // never sent: the client's default
        QCOMPARE(slotList.at(1).timeframe(), std::optional<QString>());
    }

    void watchlistAndHoldings() {
        GuestWindow w(server.base());
        using Item = std::optional<WatchlistItemDto>;
        const QString demo = u"DEMO 1/가#?"_s;
        const Item first = w.wait<Item>(
            [&](QObject* o, auto done) { w.watchlist().addToWatchlist(demo, u"데모"_s, {}, o, done); });
        QVERIFY(first);
        QCOMPARE(first->symbol(), demo);
        QCOMPARE(first->koreanName(), std::optional<QString>(u"데모"_s));
        QCOMPARE(first->englishName(), std::optional<QString>());
        const Item again =
            w.wait<Item>([&](QObject* o, auto done) { w.watchlist().addToWatchlist(demo, {}, {}, o, done); });
        QVERIFY(again && again->id() == first->id());
        QVERIFY(w.wait<Item>(
            [&](QObject* o, auto done) { w.watchlist().addToWatchlist(u"KRW-BTC"_s, {}, {}, o, done); }));

        w.waitDone([&](QObject* o, auto done) {
            w.watchlist().reorderWatchlist({u"KRW-BTC"_s, demo}, o, done);
        });
        using List = QList<WatchlistItemDto>;
        QCOMPARE(symbolsOf(w.wait<List>([&](QObject* o, auto done) { w.watchlist().watchlist(o, done); })),
                 (QStringList{u"KRW-BTC"_s, demo}));
        w.waitDone([&](QObject* o, auto done) { w.watchlist().removeFromWatchlist(demo, o, done); });
        QCOMPARE(symbolsOf(w.wait<List>([&](QObject* o, auto done) { w.watchlist().watchlist(o, done); })),
                 QStringList{u"KRW-BTC"_s});

        using Holding = std::optional<HoldingDto>;
        const Holding held = w.wait<Holding>([&](QObject* o, auto done) {
            w.watchlist().addHolding({demo, u"데모"_s, {}, 1250.5, 3.0}, o, done);
        });
        QVERIFY(held);
        QCOMPARE(held->avgPrice(), std::optional<double>(1250.5));
        QCOMPARE(held->quantity(), std::optional<double>(3.0));
        w.waitDone([&](QObject* o, auto done) { w.watchlist().removeHolding(demo, o, done); });
        QCOMPARE(
            w.wait<QList<HoldingDto>>([&](QObject* o, auto done) { w.watchlist().holdings(o, done); }).size(),
            0);
    }
};

QTEST_GUILESS_MAIN(WorkspaceClientTest)
#include "WorkspaceClientTest.moc"
