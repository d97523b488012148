// The desktop bridge inside the real host on the offscreen platform: widget windows by
// label, the widget window's address both ways, notifications over a private session bus
// (with and without a notification service), the synchronisation record between windows,
// and the page-side functions without a host.

#include "desktop/app/StorageKeys.h"
#include "desktop/app/WindowContext.h"
#include "desktop/host/DesktopHost.h"
#include "desktop/host/WidgetWindow.h"
#include "desktop/host/bridge/DesktopNotifier.h"
#include "desktop/host/bridge/DesktopSettingsPanel.h"
#include "desktop/host/bridge/DesktopSync.h"
#include "desktop/host/bridge/NativeDesktopBridge.h"
#include "desktop/host/bridge/WidgetWindowPage.h"
#include "desktop/host/bridge/WidgetWindowQuery.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QJsonDocument>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace kx;
using namespace Qt::StringLiterals;

// Exercises the bridge between application pages and native windows by building a real host over a
// temporary data directory and driving it as a page would. Bridge calls finish through a callback,
// so the helper run() pumps the event loop until the status arrives and hands it back as a plain
// value. Address encoding and decoding are checked by tables, window handling by asking the host
// and the bridge about the same label, and notifications against a fake service on a bus the test
// starts itself. Each host is built before its bridge or main context is used, and its temporary
// directory is declared first so that it outlives the host. The registration below lets an
// instance travel through a test table as a column value.
Q_DECLARE_METATYPE(kx::FloatingWidgetInstance)

namespace {

// Keeps a host self-contained: no embedded services, no tray, and tokens in files only. The data
// directory belongs to the caller, which must keep it alive as long as the host.
DesktopHost::Options hostOptions(const QString& dataDir) {
    DesktopHost::Options o;
    o.config = AppConfig::buildDefaults();
    o.config.embeddedServices = false;
    o.dataDir = dataDir;
    o.tray = DesktopHost::Tray::Unavailable;
    o.tokenBackend = TokenStore::Backend::FileOnly;
    return o;
}

// Rows, columns, fractions and slots stay at the struct's defaults, which the address table below
// shows as one row, one column and an empty slot list. The default position is deliberately not
// the origin, so a position lost on the way through an address is noticeable.
FloatingWidgetInstance widget(const QString& id, QSize size = {500, 400}, QPoint at = {40, 50}) {
    FloatingWidgetInstance w;
    w.id = id;
    w.width = size.width();
    w.height = size.height();
    w.position = at;
    return w;
}

// Runs one bridge call to completion.
Status run(const std::function<void(DesktopBridge::Done)>& call) {
    // An empty optional means the callback has not fired yet, which a default Status could not
    // express. A call that completes at once works too, because the wait checks the condition
    // before it gives up.
    std::optional<Status> got;
    call([&](Status s) { got = s; });
    // Waiting processes events, which queued completions need in order to arrive. After five
    // seconds a missing callback turns into a failed Status, so the caller's ok() check fails
    // instead of the test hanging.
    if (!QTest::qWaitFor([&] { return got.has_value(); }, 5000)) return Status::failure(0, u"timed out"_s);
    return *got;
}

// A session bus of our own, so the test neither needs nor disturbs the desktop's.
class PrivateBus {
public:
    // A daemon that cannot be started or prints nothing leaves the address empty. The constructor
    // reports no error itself; isUp() carries the result.
    PrivateBus() {
        // Without --nofork the daemon could detach, and terminate() would no longer reach it
        // through this process object. The 1 in --print-address is the file descriptor, standard
        // output, which is where QProcess reads the address.
        m_daemon.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
        if (!m_daemon.waitForStarted(5000)) return;
        // Waiting for a complete line rather than for some output avoids reading half an address.
        if (!QTest::qWaitFor([&] { return m_daemon.canReadLine(); }, 5000)) return;
        // readLine() keeps the line break, which must not become part of the address.
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    // The named connection is dropped before the daemon stops. A test declares its PrivateBus
    // before whatever uses the bus, so this destructor runs after those users are gone.
    ~PrivateBus() {
        QDBusConnection::disconnectFromBus(u"kx-test-bus"_s);
        m_daemon.terminate();
        m_daemon.waitForFinished(3000);
    }
    bool isUp() const { return !m_address.isEmpty(); }
    // Qt keeps the connection under this name, and the destructor has to use the same one to
    // release it.
    QDBusConnection connect() const { return QDBusConnection::connectToBus(m_address, u"kx-test-bus"_s); }

private:
    QProcess m_daemon;
    QString m_address;
};

} // namespace

// What a desktop's notification daemon answers, on the private bus.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // One entry per Notify call, in order of arrival.
    QStringList received; // "summary|body"
    bool markup = false;

public slots:
    // Listing body-markup announces that the body will be parsed as markup, so a client has to
    // escape plain text. Slot names here are the D-Bus method names a client calls and cannot be
    // renamed freely.
    QStringList GetCapabilities() {
        return markup ? QStringList{u"body"_s, u"body-markup"_s} : QStringList{u"body"_s};
    }
    // The parameter types make up the D-Bus signature that an incoming call must match, so the
    // unnamed ones have to stay although their values are ignored.
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap&, int) {
        // Appending first makes the returned id start at 1; the protocol does not allow 0 as a
        // notification id.
        received << summary + u'|' + body;
        return uint(received.size());
    }
};

// The slots with a _data suffix fill the table for the slot of the same name, which then runs once
// per row. The object itself is passed as the context for bridge calls and subscriptions.
class BridgeTest : public QObject {
    Q_OBJECT
private slots:
    void encodeAddress_data();
    void encodeAddress();
    void decodeClamps_data();
    void decodeClamps();
    void openFocusCloseByLabel();
    void twoQuickOpensLeaveOneWindow();
    void notificationsWithAndWithoutService();
    void syncRecordReachesOtherWindowsOnly();
    void settingsPanelChecksForUpdates();
    void withoutHost();
};

void BridgeTest::encodeAddress_data() {
    QTest::addColumn<FloatingWidgetInstance>("instance");
    QTest::addColumn<QString>("address");

    // With no fractions set, both keys are left out altogether. The slots key is still written:
    // %5B%5D is the escaped empty array.
    FloatingWidgetInstance plain = widget(u"fw-1"_s, {640, 480});
    QTest::newRow("no fractions: no rowFr/colFr keys")
        << plain << u"widget.html?id=fw-1&rows=1&cols=1&width=640&height=480&slots=%5B%5D"_s;

    // Two rows with fractions 1 and 2 give 1%2C2, since the joining comma is itself escaped. The
    // column count stays 1 and matches the single colFr value, so the read-back keeps 0.5.
    FloatingWidgetInstance fr = plain;
    fr.rows = 2;
    fr.rowFr = {1, 2};
    fr.colFr = {0.5};
    QTest::newRow("fractions joined with a comma, rowFr before colFr")
        << fr
        << u"widget.html?id=fw-1&rows=2&cols=1&width=640&height=480&rowFr=1%2C2&colFr=0.5&slots=%5B%5D"_s;

    // The id covers three cases at once: the space becomes +, the characters & = / would otherwise
    // split the query or path, and the Korean syllable becomes its three UTF-8 bytes ED 95 9C.
    FloatingWidgetInstance odd = widget(u"a b&c=d/한"_s, {320, 240});
    odd.widgetSlots = QJsonArray{QJsonObject{{u"type"_s, u"ticker"_s}}};
    QTest::newRow("form encoding: space as +, reserved and UTF-8 escaped, *-._ kept")
        << odd
        << u"widget.html?id=a+b%26c%3Dd%2F%ED%95%9C&rows=1&cols=1&width=320&height=240"
           "&slots=%5B%7B%22type%22%3A%22ticker%22%7D%5D"_s;

    // Qt's ordinary percent-encoding would do the reverse for two of these characters, leaving ~
    // alone and escaping *. This row fails if the encoder is swapped for it.
    FloatingWidgetInstance kept = widget(u"x*-._~"_s, {320, 240});
    QTest::newRow("tilde escaped like a form does")
        << kept << u"widget.html?id=x*-._%7E&rows=1&cols=1&width=320&height=240&slots=%5B%5D"_s;
}

void BridgeTest::encodeAddress() {
    QFETCH(FloatingWidgetInstance, instance);
    QFETCH(QString, address);
    // Comparing the whole string pins the order of the keys as well as their values.
    QCOMPARE(encodeWidgetWindowAddress(instance), address);

    // What the window reads back is the instance at (0, 0) with level 1.
    const auto back = decodeWidgetWindowQuery(address, QSize(1920, 1080));
    QVERIFY(back);
    // The address carries neither position nor level, so both come back as fixed values whatever
    // the instance held; widget() had placed it at (40, 50).
    FloatingWidgetInstance expected = instance;
    expected.position = QPoint(0, 0);
    expected.zIndex = 1;
    // A fraction list whose length differs from the track count is read as ones. For the plain
    // row, an empty list against one row becomes {1.0}.
    if (expected.rowFr.size() != expected.rows) expected.rowFr = QList<double>(expected.rows, 1.0);
    if (expected.colFr.size() != expected.cols) expected.colFr = QList<double>(expected.cols, 1.0);
    QCOMPARE(*back, expected);
}

// Rows that expect nothing to be read carry empty placeholders in the remaining columns, because
// the test stops after checking the read flag.
void BridgeTest::decodeClamps_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("read");
    QTest::addColumn<QSize>("grid"); // cols × rows
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("fractions"); // rowFr / colFr
    QTest::addColumn<int>("cells");

    QTest::newRow("no id: nothing") << u"rows=2"_s << false << QSize() << QSize() << QString() << 0;
    QTest::newRow("empty id: nothing") << u"id=&rows=2"_s << false << QSize() << QSize() << QString() << 0;
    QTest::newRow("defaults") << u"id=w"_s << true << QSize(1, 1) << QSize(640, 480) << u"1/1"_s << 0;
    // The grid size is written columns first, so two rows and three columns are QSize(3, 2), while
    // the fraction text lists the rows first.
    QTest::newRow("2×3 without fractions: all ones")
        << u"id=w&rows=2&cols=3"_s << true << QSize(3, 2) << QSize(640, 480) << u"1,1/1,1,1"_s << 0;
    // Zero rows rise to 1 and nine columns fall to 3. The default fractions follow the clamped
    // counts: one for the rows, three for the columns.
    QTest::newRow("tracks clamped to 1–3")
        << u"id=w&rows=0&cols=9"_s << true << QSize(3, 1) << QSize(640, 480) << u"1/1,1,1"_s << 0;
    // Width 10 rises to the minimum of 320, and height 99999 falls to 1000, the screen height the
    // test passes in.
    QTest::newRow("sizes between the minimum and the screen")
        << u"id=w&width=10&height=99999"_s << true << QSize(1, 1) << QSize(320, 1000) << u"1/1"_s << 0;
    // Text that is no finite number takes the default instead of being clamped: an infinite height
    // gives 480, not the screen's 1000.
    QTest::newRow("non-numbers fall back")
        << u"id=w&rows=abc&width=NaN&height=inf"_s << true << QSize(1, 1) << QSize(640, 480) << u"1/1"_s << 0;
    // rowFr has one value for two rows; colFr has the right count but no positive value. Both are
    // read as 1,1.
    QTest::newRow("fractions: wrong count, zero, negative, NaN become ones")
        << u"id=w&rows=2&cols=2&rowFr=1&colFr=0,-1"_s << true << QSize(2, 2) << QSize(640, 480)
        << u"1,1/1,1"_s << 0;
    // The two lists are judged separately: rowFr keeps 1.5,2 although colFr beside it contains a
    // nan.
    QTest::newRow("fractions read when finite and positive")
        << u"id=w&rows=2&cols=2&rowFr=1.5,2&colFr=nan,1"_s << true << QSize(2, 2) << QSize(640, 480)
        << u"1.5,2/1,1"_s << 0;
    // The value decodes to [{broken, which is not JSON. The window is still read, just without
    // cells.
    QTest::newRow("unreadable slots: no cells")
        << u"id=w&slots=%5B%7Bbroken"_s << true << QSize(1, 1) << QSize(640, 480) << u"1/1"_s << 0;
    // The value decodes to [{},{}]. Both cells are kept although the grid has only one place, so
    // reading does not trim slots to the grid.
    QTest::newRow("slots read") << u"id=w&slots=%5B%7B%7D%2C%7B%7D%5D"_s << true << QSize(1, 1)
                                << QSize(640, 480) << u"1/1"_s << 2;
}

void BridgeTest::decodeClamps() {
    QFETCH(QString, query);
    QFETCH(bool, read);
    QFETCH(QSize, grid);
    QFETCH(QSize, size);
    QFETCH(QString, fractions);
    QFETCH(int, cells);
    const auto w = decodeWidgetWindowQuery(u"widget.html?"_s + query, QSize(1600, 1000));
    QCOMPARE(w.has_value(), read);
    // Without a result there is nothing to dereference below.
    if (!read) return;
    QCOMPARE(QSize(w->cols, w->rows), grid);
    QCOMPARE(QSize(w->width, w->height), size);
    // Joins the values with commas and prints whole numbers without decimals, so 1.0 and 1.5
    // appear as 1 and 1.5, as in the table.
    const auto join = [](const QList<double>& fr) {
        QStringList parts;
        for (double v : fr)
            parts << QString::number(v);
        return parts.join(u',');
    };
    QCOMPARE(join(w->rowFr) + u'/' + join(w->colFr), fractions);
    QCOMPARE(w->widgetSlots.size(), cells);
}

void BridgeTest::openFocusCloseByLabel() {
    QTemporaryDir dir;
    DesktopHost host(hostOptions(dir.path()));
    QVERIFY(host.build().ok());
    NativeDesktopBridge& bridge = *host.bridge();

    FloatingWidgetInstance w = widget(u"fw-7"_s, {500, 400}, {40, 50});
    w.rows = 2;
    w.cols = 2;
    // Two fractions for two columns; with another count the page would read ones and the check on
    // its instance below would fail.
    w.colFr = {1, 3};
    QVERIFY(run([&](auto done) { bridge.openWidgetWindow(w, this, done); }).ok());
    // The guarded pointer turns null when the window is destroyed, which is how the later checks
    // observe the deletion.
    QPointer<WidgetWindow> window = host.widgetWindow(u"fw-7"_s);
    QVERIFY(window);
    // The host finds the same window in two ways: by bare widget id and by label, which is the id
    // with the prefix widget-. The bridge's registry lists bare ids.
    QCOMPARE(host.findWindow(u"widget-fw-7"_s), window.data());
    QCOMPARE(window->windowTitle(), u"Kestrix Widget"_s);
    QCOMPARE(window->minimumSize(), QSize(320, 240));
    QCOMPARE(window->size(), QSize(500, 400));
    QCOMPARE(window->pos(), QPoint(40, 50));
    QCOMPARE(bridge.registeredWidgetIds(), QStringList{u"fw-7"_s});
    // The widget window is a desktop page of its own, with the grid of the address.
    QVERIFY(isDesktop(window->context()));
    auto* page = window->findChild<WidgetWindowPage*>();
    QVERIFY(page && page->instance());
    QCOMPARE(page->instance()->colFr, (QList<double>{1, 3}));

    // Reopening with other fields only focuses: same window, same geometry, same page.
    FloatingWidgetInstance moved = widget(u"fw-7"_s, {700, 500}, {300, 300});
    QVERIFY(run([&](auto done) { bridge.openWidgetWindow(moved, this, done); }).ok());
    QCOMPARE(host.widgetWindow(u"fw-7"_s), window.data());
    QCOMPARE(window->size(), QSize(500, 400));
    QCOMPARE(window->pos(), QPoint(40, 50));
    // The same page pointer shows that the content was not rebuilt, so the new fields were not
    // loaded either.
    QCOMPARE(window->findChild<WidgetWindowPage*>(), page);

    // Closing by id destroys it and the registry forgets it; closing again still completes.
    QVERIFY(run([&](auto done) { bridge.closeWidgetWindow(u"fw-7"_s, this, done); }).ok());
    // The window may outlive the completion of the close call, so its destruction is awaited and
    // not checked at once.
    QTRY_VERIFY(!window);
    QVERIFY(bridge.registeredWidgetIds().isEmpty());
    QVERIFY(run([&](auto done) { bridge.closeWidgetWindow(u"fw-7"_s, this, done); }).ok());
    // Focusing an id that has no window is a successful no-op, as is closing one.
    QVERIFY(run([&](auto done) { bridge.focusWidgetWindow(u"nope"_s, this, done); }).ok());

    // A window the user closes is forgotten too, and the next open creates a fresh one.
    QVERIFY(run([&](auto done) { bridge.openWidgetWindow(moved, this, done); }).ok());
    QPointer<WidgetWindow> second = host.widgetWindow(u"fw-7"_s);
    QVERIFY(second);
    // The new size shows that this window was built from the current request and not from anything
    // remembered about the first.
    QCOMPARE(second->size(), QSize(700, 500));
    // Closes the widget directly, without the bridge, so the registry has to learn of it from the
    // window.
    second->close();
    QTRY_VERIFY(!second);
    QVERIFY(bridge.registeredWidgetIds().isEmpty());
}

void BridgeTest::twoQuickOpensLeaveOneWindow() {
    QTemporaryDir dir;
    DesktopHost host(hostOptions(dir.path()));
    QVERIFY(host.build().ok());
    NativeDesktopBridge& bridge = *host.bridge();

    // Both calls are made before either completes.
    int completed = 0;
    // Accumulates over both callbacks, so one failed open is enough to fail the test; the second
    // caller must also be told of success.
    bool allOk = true;
    for (int i = 0; i < 2; ++i)
        bridge.openWidgetWindow(widget(u"twin"_s), this, [&](Status s) {
            ++completed;
            allOk = allOk && s.ok();
        });
    QTRY_COMPARE(completed, 2);
    QVERIFY(allOk);
    // Counts across the whole process, not only this host. Filtering on visibility and title
    // leaves out the main window and helper widgets.
    const QWidgetList windows = QApplication::topLevelWidgets();
    QCOMPARE(
        std::count_if(windows.cbegin(), windows.cend(),
                      [](QWidget* w) { return w->isVisible() && w->windowTitle() == u"Kestrix Widget"; }),
        1);

    // The host itself refuses a second window under a taken label.
    WindowCreateRequest req;
    // The rest of the request is valid, so the refusal with code 409 can only come from the label
    // already in use.
    req.label = u"widget-twin"_s;
    req.innerSize = QSize(400, 300);
    req.minimumSize = kWidgetWindowMinimumSize;
    QCOMPARE(host.createWindow(req).error().code, 409);
    // The main window's label is protected in the same way.
    req.label = u"main"_s;
    QVERIFY(!host.createWindow(req));
}

void BridgeTest::notificationsWithAndWithoutService() {
    PrivateBus bus;
    // A machine without dbus-daemon skips the test instead of failing it.
    if (!bus.isUp()) QSKIP("dbus-daemon is not available");
    QDBusConnection connection = bus.connect();
    QVERIFY(connection.isConnected());

    QTemporaryDir dir;
    DesktopHost host(hostOptions(dir.path()));
    QVERIFY(host.build().ok());
    // This notifier talks to the private bus, and a second bridge over the same host is built
    // around it, so the host's own notifier is not involved.
    DesktopNotifier notifier(connection);
    NativeDesktopBridge bridge(host, notifier, nullptr, u"0.1.0"_s);
    QSignalSpy shown(&notifier, &DesktopNotifier::shown);
    const auto notify = [&](const QString& title, const QString& body) {
        return run([&](auto done) { bridge.showNativeNotification(title, body, this, done); });
    };

    // No service on the bus: not granted, so nothing is shown and nothing is raised.
    QVERIFY(notify(u"Kestrix 매수 시그널"_s, u"비트코인 · ₩1"_s).ok());
    QCOMPARE(shown.count(), 0);

    // With a service: shown, and the text reaches it as plain text.
    NotificationService service;
    // Set before the notification is sent, because this is what makes escaping the body necessary.
    service.markup = true;
    // The object is registered before the name, so whoever sees the name appear finds something
    // that answers behind it.
    QVERIFY(connection.registerObject(u"/org/freedesktop/Notifications"_s, &service,
                                      QDBusConnection::ExportAllSlots));
    QVERIFY2(connection.registerService(QString::fromLatin1(DesktopNotifier::kService)),
             qPrintable(connection.lastError().message()));
    // The same notifier is used as before, so it must notice a service that appeared after it was
    // created.
    QVERIFY(notify(u"Kestrix 매도 시그널"_s, u"<b>이더리움</b> · ₩4,500,000"_s).ok());
    QCOMPARE(shown.count(), 1);
    // The signal's first argument names the route that was used.
    QCOMPARE(shown.first().at(0).toString(), u"dbus"_s);
    // The angle brackets arrive as entities, so a service that parses markup displays the tag as
    // text instead of making the word bold.
    QCOMPARE(service.received,
             QStringList{u"Kestrix 매도 시그널|&lt;b&gt;이더리움&lt;/b&gt; · ₩4,500,000"_s});

    // The service leaves: later notifications are silent again.
    QVERIFY(connection.unregisterService(QString::fromLatin1(DesktopNotifier::kService)));
    QVERIFY(notify(u"t"_s, u"b"_s).ok());
    QCOMPARE(shown.count(), 1);
    QCOMPARE(service.received.size(), 1);
}

void BridgeTest::syncRecordReachesOtherWindowsOnly() {
    QTemporaryDir dir;
    DesktopHost host(hostOptions(dir.path()));
    QVERIFY(host.build().ok());
    WindowContext& main = *host.mainContext();
    // Opened through the host by id alone, so the page starts from its defaults, including the
    // market checked below.
    host.openWidgetWindow(u"w1"_s);
    WidgetWindow* window = host.widgetWindow(u"w1"_s);
    QVERIFY(window);
    auto* page = window->findChild<WidgetWindowPage*>();
    QVERIFY(page);
    QCOMPARE(page->defaultMarket(), u"KRW-BTC"_s);

    // Each list records what one window is told; their sizes show who was called and how often.
    QList<DesktopSyncState> inMain;
    QList<DesktopSyncState> inWidget;
    const auto stopMain =
        subscribeDesktopSync(main.localStore(), this, [&](const DesktopSyncState& s) { inMain << s; });
    subscribeDesktopSync(window->context().localStore(), this,
                         [&](const DesktopSyncState& s) { inWidget << s; });

    // A partial write keeps the other field; the writer hears nothing.
    writeDesktopSync(main.localStore(), {u"KRW-ETH"_s, u"blue"_s, 0}, 1000);
    // An empty market means unchanged, so KRW-ETH from the first write survives beside the new
    // theme. No event loop runs before the checks, so delivery happens within the write.
    writeDesktopSync(main.localStore(), {std::nullopt, u"light"_s, 0}, 2000);
    QCOMPARE(inMain.size(), 0);
    QCOMPARE(inWidget.size(), 2);
    QCOMPARE(inWidget.last(), (DesktopSyncState{u"KRW-ETH"_s, u"light"_s, 2000}));
    QCOMPARE(page->theme(), u"light"_s);
    QCOMPARE(page->defaultMarket(), u"KRW-ETH"_s);

    // An unreadable record is absent and calls nobody; an unknown theme reads as none.
    main.localStore().set(keys::DESKTOP_SYNC_KEY, u"{not json"_s);
    QVERIFY(!readDesktopSync(window->context().localStore()));
    QCOMPARE(inWidget.size(), 2);
    main.localStore().set(keys::DESKTOP_SYNC_KEY, uR"({"theme":"pink","updatedAt":5})"_s);
    // A record with an unknown theme is still readable and therefore delivered, but its theme
    // field is empty. The page treats an empty field as no change and stays light.
    QCOMPARE(inWidget.size(), 3);
    QVERIFY(!inWidget.last().theme);
    QCOMPARE(page->theme(), u"light"_s);
    stopMain();
}

void BridgeTest::settingsPanelChecksForUpdates() {
    // The build's configuration has no update key: the manual check fails closed and says why.
    QTemporaryDir dir;
    DesktopHost::Options o = hostOptions(dir.path());
    // Cleared explicitly so the expected message does not depend on what the build's defaults
    // contain.
    o.config.updatePublicKey.clear();
    DesktopHost host(o);
    QVERIFY(host.build().ok());
    // create() hands ownership to the caller. The panel is declared after the host and so goes
    // away before the host whose context it was given.
    std::unique_ptr<DesktopSettingsPanel> panel(DesktopSettingsPanel::create(*host.mainContext()));
    QVERIFY(panel);
    // The version comes through a callback, so the label fills in some time after creation.
    QTRY_COMPARE(panel->versionText(), u"0.1.0"_s);
    QTest::mouseClick(panel->checkButton(), Qt::LeftButton);
    // Checked without waiting: the click itself must switch to the busy state and disable the
    // button, which prevents a second check while one is running.
    QCOMPARE(panel->statusText(), u"업데이트 확인 중…"_s);
    QCOMPARE(panel->checkButton()->text(), u"확인 중…"_s);
    QVERIFY(!panel->checkButton()->isEnabled());
    // A failed check must also restore the button and its text, or the user could not try again.
    QTRY_COMPARE(panel->statusText(), u"업데이트 서명 키가 설정되지 않았습니다."_s);
    QVERIFY(panel->checkButton()->isEnabled());
    QCOMPARE(panel->checkButton()->text(), u"업데이트 확인"_s);

    // The status rule for answers without a message.
    QCOMPARE(DesktopSettingsPanel::statusFor({true, u"0.2.0"_s, QString()}), u"새 버전 0.2.0"_s);
    QCOMPARE(DesktopSettingsPanel::statusFor({false, QString(), QString()}), u"최신 버전입니다."_s);
}

void BridgeTest::withoutHost() {
    QTemporaryDir dir;
    AppRuntime::Options o;
    o.config = AppConfig::buildDefaults();
    o.dataDir = dir.path();
    o.tokenBackend = TokenStore::Backend::FileOnly;
    // A runtime and context without a DesktopHost around them stand for the page running outside
    // the desktop application.
    AppRuntime runtime(o);
    WindowContext ctx(runtime, u"main"_s);
    QVERIFY(!isDesktop(ctx));
    QCOMPARE(runtimePlatform(ctx), u"web"_s);
    // There is no disabled panel in this case; the caller gets null and has to check for it.
    QVERIFY(!DesktopSettingsPanel::create(ctx));
    showDesktopNativeNotification(ctx, u"t"_s, u"b"_s); // nothing to call, nothing raised

    std::optional<UpdateCheckResult> update;
    checkDesktopUpdates(ctx, this, [&](UpdateCheckResult r) { update = r; });
    bool versionAnswered = false;
    // Starts with a value on purpose, so that finding it empty at the end proves the callback
    // delivered an empty answer. The separate flag is needed because an empty version alone cannot
    // show that an answer came.
    std::optional<QString> version = u"x"_s;
    getDesktopAppVersion(ctx, this, [&](std::optional<QString> v) {
        versionAnswered = true;
        version = v;
    });
    // Both functions must still call back without a host; a page waiting for either answer would
    // otherwise wait forever.
    QTRY_VERIFY(update && versionAnswered);
    QVERIFY(!update->available);
    QCOMPARE(update->message, u"데스크톱 앱에서만 사용 가능합니다."_s);
    QVERIFY(!version);
}

QTEST_MAIN(BridgeTest)
#include "BridgeTest.moc"
