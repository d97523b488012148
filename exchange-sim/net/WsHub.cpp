#include "exchange-sim/net/WsHub.h"

#include "core/util/Log.h"
#include "exchange-sim/api/Messages.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>

namespace kx::sim {

namespace {
constexpr std::int64_t kBookBucketMs = 250; // order books are streamed at most this often per market
constexpr qint64 kMaxBacklogBytes = 64 * 1024 * 1024;
constexpr int kFullBook = 30;

bool isSimple(WsHub::Format f) {
    return f == WsHub::Format::Simple || f == WsHub::Format::SimpleList;
}
bool isList(WsHub::Format f) {
    return f == WsHub::Format::JsonList || f == WsHub::Format::SimpleList;
}

// One message in every shape, each made at most once.
template <typename Make> class Shapes {
public:
    explicit Shapes(Make make)
        : m_make(std::move(make)) {}
    const QByteArray& get(WsHub::Format f) {
        const auto i = std::size_t(f);
        if (m_done[i]) return m_bytes[i];
        const std::size_t base = isSimple(f) ? 1 : 0;
        if (!m_done[base]) {
            m_bytes[base] = m_make(base == 1);
            m_done[base] = true;
        }
        if (i != base) {
            m_bytes[i] = '[' + m_bytes[base] + ']';
            m_done[i] = true;
        }
        return m_bytes[i];
    }

private:
    Make m_make;
    QByteArray m_bytes[4];
    bool m_done[4] = {false, false, false, false};
};

struct Entry {
    QString type;
    QStringList codes;
    bool snapshot = true;
    bool realtime = true;
    double level = 0;
};

struct Request {
    QString errorName;
    QString errorMessage;
    WsHub::Format format = WsHub::Format::Default;
    std::vector<Entry> entries;
};

bool flag(const QJsonObject& o, const char* camel, const char* snake) {
    return o.value(QLatin1String(camel)).toBool(false) || o.value(QLatin1String(snake)).toBool(false);
}

Request parseRequest(const QByteArray& data) {
    Request r;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray()) {
        r.errorName = QStringLiteral("WRONG_FORMAT");
        r.errorMessage = QStringLiteral("요청 형식이 올바르지 않습니다.");
        return r;
    }
    bool ticket = false;
    bool anyType = false;
    for (const QJsonValue& v : doc.array()) {
        if (!v.isObject()) {
            r.errorName = QStringLiteral("WRONG_FORMAT");
            r.errorMessage = QStringLiteral("요청 형식이 올바르지 않습니다.");
            return r;
        }
        const QJsonObject o = v.toObject();
        if (o.contains(QLatin1String("ticket")))
            ticket = !o.value(QLatin1String("ticket")).toString().isEmpty();
        if (o.contains(QLatin1String("format"))) {
            const QString f = o.value(QLatin1String("format")).toString().toUpper();
            r.format = f == u"SIMPLE"        ? WsHub::Format::Simple
                       : f == u"JSON_LIST"   ? WsHub::Format::JsonList
                       : f == u"SIMPLE_LIST" ? WsHub::Format::SimpleList
                                             : WsHub::Format::Default;
        }
        if (!o.contains(QLatin1String("type"))) continue;
        anyType = true;
        Entry e;
        e.type = o.value(QLatin1String("type")).toString();
        const QJsonValue codes = o.value(QLatin1String("codes"));
        if (!codes.isArray()) {
            r.errorName = QStringLiteral("NO_CODES");
            r.errorMessage = QStringLiteral("코드가 존재하지 않습니다.");
            return r;
        }
        for (const QJsonValue& c : codes.toArray())
            if (c.isString() && !e.codes.contains(c.toString())) e.codes.append(c.toString());
        const bool onlySnapshot = flag(o, "isOnlySnapshot", "is_only_snapshot");
        const bool onlyRealtime = flag(o, "isOnlyRealtime", "is_only_realtime");
        e.snapshot = !onlyRealtime;
        e.realtime = !onlySnapshot;
        e.level = o.value(QLatin1String("level")).toDouble(0);
        r.entries.push_back(e);
    }
    if (!ticket) {
        r.errorName = QStringLiteral("NO_TICKET");
        r.errorMessage = QStringLiteral("티켓이 존재하지 않습니다.");
    } else if (!anyType) {
        r.errorName = QStringLiteral("NO_TYPE");
        r.errorMessage = QStringLiteral("타입이 존재하지 않습니다.");
    }
    return r;
}

QByteArray wsError(const QString& name, const QString& message) {
    return errorBody(name, message);
}
} // namespace

struct WsHub::Client {
    QWebSocket* socket = nullptr;
    int id = 0;
    QString peer;
    Format format = Format::Default;
    std::vector<int> ticker;
    std::vector<int> trade;
    std::vector<std::pair<int, int>> book; // market, units
    std::int64_t lastActivity = 0;
    std::int64_t lastPing = 0;
    std::int64_t sent = 0;
    std::int64_t requests = 0;
    std::int64_t pingText = 0;
    std::int64_t pongText = 0;
    std::int64_t errors = 0;
};

WsHub::WsHub(Exchange& exchange, QWebSocketServer& server, const WsOptions& options, QObject* parent)
    : QObject(parent)
    , m_exchange(exchange)
    , m_server(server)
    , m_options(options) {
    const auto n = std::size_t(exchange.marketCount());
    m_tradeSubs.resize(n);
    m_tickerSubs.resize(n);
    m_bookSubs.resize(n);
    m_lastBookBucket.assign(n, -1);
    m_steady.start();
    connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket* s = m_server.nextPendingConnection())
            adopt(s);
    });
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    m_timer.start();
    m_exchange.setListener(this);
}

WsHub::~WsHub() {
    m_exchange.setListener(nullptr);
    for (auto& c : m_clients) {
        c->socket->disconnect(this);
        c->socket->abort();
        c->socket->deleteLater();
    }
}

void WsHub::adopt(QWebSocket* socket) {
    auto c = std::make_unique<Client>();
    c->socket = socket;
    c->id = m_nextId++;
    c->peer = socket->peerAddress().toString();
    c->lastActivity = c->lastPing = m_steady.elapsed();
    Client* raw = c.get();
    socket->setParent(this);
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, raw](const QString& m) { onMessage(*raw, m.toUtf8(), true); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, raw](const QByteArray& m) { onMessage(*raw, m, false); });
    connect(socket, &QWebSocket::pong, this, [this, raw] { raw->lastActivity = m_steady.elapsed(); });
    // Dropped later: a disconnect can be reported while a fan-out loop is running.
    connect(
        socket, &QWebSocket::disconnected, this, [this, raw] { drop(*raw); }, Qt::QueuedConnection);
    m_clients.push_back(std::move(c));
}

void WsHub::drop(Client& c) {
    QWebSocket* s = c.socket;
    s->disconnect(this);
    s->deleteLater();
    m_clients.erase(std::remove_if(m_clients.begin(), m_clients.end(),
                                   [&c](const std::unique_ptr<Client>& p) { return p.get() == &c; }),
                    m_clients.end());
    rebuildIndex();
}

void WsHub::send(Client& c, const QByteArray& bytes) {
    if (c.socket->bytesToWrite() > kMaxBacklogBytes) {
        // A client that stopped reading is cut off rather than buffered without end.
        c.socket->abort();
        return;
    }
    c.socket->sendBinaryMessage(bytes);
    ++c.sent;
}

void WsHub::onMessage(Client& c, const QByteArray& data, bool text) {
    c.lastActivity = m_steady.elapsed();
    const QByteArray trimmed = data.trimmed();
    if (text && trimmed == "PING") {
        ++c.pingText;
        send(c, QByteArrayLiteral("{\"status\":\"UP\"}"));
        return;
    }
    if (text && trimmed == "PONG") {
        ++c.pongText;
        return;
    }
    ++c.requests;
    const QString key = QString::number(c.id);
    if (m_options.limitRequests) {
        const std::int64_t now = m_steady.elapsed();
        if (!m_requestLimiter.take(key + u"s", 5, 1000, now).allowed ||
            !m_requestLimiter.take(key + u"m", 100, 60'000, now).allowed) {
            ++c.errors;
            send(c, wsError(QStringLiteral("TOO_MANY_REQUESTS"),
                            QStringLiteral("요청 수 제한을 초과했습니다.")));
            return;
        }
    }
    const Request r = parseRequest(data);
    if (!r.errorName.isEmpty()) {
        ++c.errors;
        send(c, wsError(r.errorName, r.errorMessage));
        return;
    }

    // Anything due under the old subscription goes out before the new one takes over.
    m_exchange.catchUp();
    c.format = r.format;
    c.ticker.clear();
    c.trade.clear();
    c.book.clear();
    std::vector<QByteArray> snapshots;
    const std::int64_t now = m_exchange.nowMs();
    const bool simple = isSimple(c.format);
    auto wrap = [&](QByteArray b) { return isList(c.format) ? '[' + b + ']' : b; };
    for (const Entry& e : r.entries) {
        const bool ticker = e.type == u"ticker";
        const bool trade = e.type == u"trade";
        const bool book = e.type == u"orderbook";
        if (!ticker && !trade && !book) continue; // types this exchange does not offer are ignored
        if (book && e.level != 0)
            continue; // grouped order books are not offered: no data, like an unsupported level
        for (const QString& raw : e.codes) {
            QString code = raw;
            int units = kFullBook;
            if (book) {
                const qsizetype dot = raw.lastIndexOf(QLatin1Char('.'));
                if (dot > 0) {
                    code = raw.left(dot);
                    const int u = raw.mid(dot + 1).toInt();
                    units = (u == 1 || u == 5 || u == 15 || u == 30) ? u : kFullBook;
                }
            }
            const int m = m_exchange.find(code);
            if (m < 0) continue; // unknown codes are ignored
            const MarketSpec& spec = m_exchange.spec(m);
            if (ticker) {
                if (e.realtime && std::find(c.ticker.begin(), c.ticker.end(), m) == c.ticker.end())
                    c.ticker.push_back(m);
                if (e.snapshot)
                    if (const auto t = m_exchange.ticker(m))
                        snapshots.push_back(wrap(wsTicker(spec, *t, simple, true, now)));
            } else if (trade) {
                if (e.realtime && std::find(c.trade.begin(), c.trade.end(), m) == c.trade.end())
                    c.trade.push_back(m);
                if (e.snapshot) {
                    const auto t = m_exchange.ticker(m);
                    if (t)
                        snapshots.push_back(wrap(wsTrade(spec, t->last, t->prevClose,
                                                         m_exchange.bookAfter(m, t->last, 1), simple, true)));
                }
            } else {
                if (e.realtime) c.book.emplace_back(m, units);
                if (e.snapshot)
                    snapshots.push_back(
                        wrap(wsOrderbook(spec, m_exchange.book(m, units), units, simple, true)));
            }
        }
    }
    rebuildIndex();
    for (const QByteArray& s : snapshots)
        send(c, s);
}

void WsHub::rebuildIndex() {
    for (auto& v : m_tradeSubs)
        v.clear();
    for (auto& v : m_tickerSubs)
        v.clear();
    for (auto& v : m_bookSubs)
        v.clear();
    for (const auto& c : m_clients) {
        for (int m : c->trade)
            m_tradeSubs[std::size_t(m)].push_back(c.get());
        for (int m : c->ticker)
            m_tickerSubs[std::size_t(m)].push_back(c.get());
        for (const auto& [m, units] : c->book)
            m_bookSubs[std::size_t(m)].emplace_back(c.get(), units);
    }
}

void WsHub::onTrade(int market, const Trade& t) {
    const auto i = std::size_t(market);
    auto& trades = m_tradeSubs[i];
    auto& tickers = m_tickerSubs[i];
    auto& books = m_bookSubs[i];
    if (trades.empty() && tickers.empty() && books.empty()) return;
    const MarketSpec& spec = m_exchange.spec(market);
    const auto ticker = m_exchange.ticker(market);
    if (!ticker) return;

    if (!trades.empty()) {
        const OrderBook top = m_exchange.bookAfter(market, t, 1);
        Shapes shapes([&](bool simple) { return wsTrade(spec, t, ticker->prevClose, top, simple, false); });
        for (Client* c : trades)
            send(*c, shapes.get(c->format));
    }
    if (!tickers.empty()) {
        Shapes shapes([&](bool simple) { return wsTicker(spec, *ticker, simple, false, t.timeMs); });
        for (Client* c : tickers)
            send(*c, shapes.get(c->format));
    }
    const std::int64_t bucket = t.timeMs / kBookBucketMs;
    if (!books.empty() && bucket != m_lastBookBucket[i]) {
        m_lastBookBucket[i] = bucket;
        const OrderBook book = m_exchange.bookAfter(market, t, kFullBook);
        for (int units : {1, 5, 15, 30}) {
            Shapes shapes([&](bool simple) { return wsOrderbook(spec, book, units, simple, false); });
            for (const auto& [c, u] : books)
                if (u == units) send(*c, shapes.get(c->format));
        }
    }
}

void WsHub::tick() {
    const std::int64_t now = m_steady.elapsed();
    std::vector<Client*> idle;
    for (const auto& c : m_clients) {
        if (now - c->lastActivity > m_options.idleTimeoutMs) {
            idle.push_back(c.get());
            continue;
        }
        if (now - c->lastPing >= m_options.pingIntervalMs) {
            c->lastPing = now;
            c->socket->ping();
        }
    }
    for (Client* c : idle) {
        logInfo("exchange-sim", QStringLiteral("closing idle WebSocket %1").arg(c->id));
        c->socket->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("idle timeout"));
    }
}

void WsHub::sendTextToAll(const QString& text) {
    for (const auto& c : m_clients)
        c->socket->sendTextMessage(text);
}

void WsHub::closeAll(int code, const QString& reason) {
    for (const auto& c : m_clients)
        c->socket->close(QWebSocketProtocol::CloseCode(code), reason);
}

QJsonArray WsHub::describeClients() const {
    QJsonArray out;
    for (const auto& c : m_clients) {
        auto codes = [this](const std::vector<int>& v) {
            QJsonArray a;
            for (int m : v)
                a.append(m_exchange.spec(m).code);
            return a;
        };
        QJsonArray book;
        for (const auto& [m, u] : c->book)
            book.append(
                QJsonObject{{QStringLiteral("code"), m_exchange.spec(m).code}, {QStringLiteral("units"), u}});
        out.append(QJsonObject{
            {QStringLiteral("id"), c->id},
            {QStringLiteral("peer"), c->peer},
            {QStringLiteral("ticker"), codes(c->ticker)},
            {QStringLiteral("trade"), codes(c->trade)},
            {QStringLiteral("orderbook"), book},
            {QStringLiteral("messagesSent"), qint64(c->sent)},
            {QStringLiteral("requests"), qint64(c->requests)},
            {QStringLiteral("errors"), qint64(c->errors)},
            {QStringLiteral("pingTextReceived"), qint64(c->pingText)},
            {QStringLiteral("pongTextReceived"), qint64(c->pongText)},
        });
    }
    return out;
}

} // namespace kx::sim
