// The real kestrix-server under load from this machine's loopback:
//   - GET /api/auth/menu-permissions from 50 keep-alive connections for 10 s, as a logged-in
//     user (token check + permission map) and as a guest; requests/s and latency quantiles;
//   - POST /api/auth/login one after another with the default Argon2id parameters.
// Each client connection runs on its own thread with blocking sockets, so a slow answer
// delays only its own connection (closed-loop load, like wrk).

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char* kAdminPassword = "bench-admin-password";

struct Server {
    QProcess process;
    QTemporaryDir dir;
    int port = 0;
    std::string device = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    std::string userId;
    std::string token;
};

Server* g_server = nullptr;

int connectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// One request/answer on a keep-alive connection; answers the status (0 on failure).
int roundTrip(int fd, const std::string& request, std::string& buffer, std::string* body = nullptr) {
    size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return 0;
        sent += size_t(n);
    }
    buffer.clear();
    char chunk[16384];
    size_t headEnd = std::string::npos;
    size_t length = 0;
    for (;;) {
        if (headEnd == std::string::npos) {
            headEnd = buffer.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const size_t cl = buffer.find("Content-Length: ");
                length = cl != std::string::npos && cl < headEnd ? std::stoul(buffer.substr(cl + 16)) : 0;
            }
        }
        if (headEnd != std::string::npos && buffer.size() >= headEnd + 4 + length) break;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return 0;
        buffer.append(chunk, size_t(n));
    }
    if (body) *body = buffer.substr(headEnd + 4, length);
    return std::atoi(buffer.c_str() + 9);
}

std::string request(const std::string& method, const std::string& path, const std::string& headers,
                    const std::string& body = {}) {
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
           "Content-Type: application/json\r\n" + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

std::string identity(const Server& s, const std::string& userId, const std::string& token) {
    std::string h = "x-device-id: " + s.device + "\r\n";
    if (!userId.empty()) h += "x-user-id: " + userId + "\r\nAuthorization: Bearer " + token + "\r\n";
    return h;
}

QJsonObject callJson(const Server& s, const std::string& req, int* status) {
    const int fd = connectLoopback(s.port);
    std::string buffer;
    std::string body;
    *status = roundTrip(fd, req, buffer, &body);
    ::close(fd);
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

bool startServer(Server& s) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KESTRIX_ADMIN_PASSWORD", kAdminPassword);
    s.process.setProcessEnvironment(env);
    s.process.setProcessChannelMode(QProcess::MergedChannels);
    s.process.start(QString::fromUtf8(KX_SERVER_BIN),
                    {"--listen", "127.0.0.1:0", "--data-dir", s.dir.path()});
    QString out;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    static const QRegularExpression ready("listening on http://127\\.0\\.0\\.1:(\\d+)");
    while (Clock::now() < deadline) {
        s.process.waitForReadyRead(200);
        out += QString::fromUtf8(s.process.readAll());
        const auto m = ready.match(out);
        if (m.hasMatch()) {
            s.port = m.captured(1).toInt();
            break;
        }
    }
    if (!s.port) return false;
    // A regular user logs in; the load runs with that user's token.
    int status = 0;
    const std::string login = R"({"username":"admin","password":")" + std::string(kAdminPassword) + "\"}";
    const QJsonObject admin =
        callJson(s, request("POST", "/api/auth/login", identity(s, {}, {}), login), &status);
    const std::string adminId = std::to_string(admin.value("userId").toInteger());
    const std::string adminToken = admin.value("token").toString().toStdString();
    callJson(s,
             request("POST", "/api/admin/users", identity(s, adminId, adminToken),
                     R"({"username":"bench","password":"bench-password","role":"USER"})"),
             &status);
    const QJsonObject user = callJson(s,
                                      request("POST", "/api/auth/login", identity(s, {}, {}),
                                              R"({"username":"bench","password":"bench-password"})"),
                                      &status);
    s.userId = std::to_string(user.value("userId").toInteger());
    s.token = user.value("token").toString().toStdString();
    return status == 200;
}

void runLoad(benchmark::State& state, bool asUser) {
    Server& s = *g_server;
    const int connections = int(state.range(0));
    const auto duration = std::chrono::seconds(state.range(1));
    const std::string req = request("GET", "/api/auth/menu-permissions",
                                    asUser ? identity(s, s.userId, s.token) : identity(s, {}, {}));
    for (auto _ : state) {
        std::vector<std::vector<uint32_t>> latencies{size_t(connections)};
        std::atomic<long> errors{0};
        std::vector<std::thread> threads;
        const auto start = Clock::now();
        const auto end = start + duration;
        for (int c = 0; c < connections; ++c) {
            threads.emplace_back([&, c] {
                auto& mine = latencies[size_t(c)];
                mine.reserve(200000);
                std::string buffer;
                int fd = connectLoopback(s.port);
                while (Clock::now() < end) {
                    const auto t0 = Clock::now();
                    const int status = fd >= 0 ? roundTrip(fd, req, buffer) : 0;
                    if (status != 200) {
                        ++errors;
                        if (fd >= 0) ::close(fd);
                        fd = connectLoopback(s.port);
                        continue;
                    }
                    mine.push_back(uint32_t(
                        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count()));
                }
                if (fd >= 0) ::close(fd);
            });
        }
        for (auto& t : threads)
            t.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::vector<uint32_t> all;
        for (const auto& l : latencies)
            all.insert(all.end(), l.begin(), l.end());
        std::sort(all.begin(), all.end());
        auto quantile = [&](double q) {
            return all.empty() ? 0.0 : all[size_t(q * double(all.size() - 1))] / 1000.0;
        };
        state.SetIterationTime(seconds);
        state.counters["requests"] = double(all.size());
        state.counters["req_per_s"] = double(all.size()) / seconds;
        state.counters["p50_ms"] = quantile(0.50);
        state.counters["p99_ms"] = quantile(0.99);
        state.counters["max_ms"] = all.empty() ? 0.0 : all.back() / 1000.0;
        state.counters["errors"] = double(errors.load());
    }
}

void BM_MenuPermissionsAsUser(benchmark::State& state) {
    runLoad(state, true);
}
void BM_MenuPermissionsAsGuest(benchmark::State& state) {
    runLoad(state, false);
}

void BM_LoginOverHttp(benchmark::State& state) {
    Server& s = *g_server;
    const std::string req = request("POST", "/api/auth/login", identity(s, {}, {}),
                                    R"({"username":"bench","password":"bench-password"})");
    const int fd = connectLoopback(s.port);
    std::string buffer;
    for (auto _ : state) {
        if (roundTrip(fd, req, buffer) != 200) state.SkipWithError("log-in failed");
    }
    ::close(fd);
}

} // namespace

// Args: connections, seconds.
BENCHMARK(BM_MenuPermissionsAsUser)->Args({50, 10})->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_MenuPermissionsAsGuest)
    ->Args({50, 10})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_LoginOverHttp)->Iterations(20)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Server server;
    if (!startServer(server)) {
        fprintf(stderr, "kestrix-server did not start: %s\n", server.process.readAll().constData());
        return 1;
    }
    g_server = &server;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    server.process.terminate();
    server.process.waitForFinished(10000);
    return 0;
}
