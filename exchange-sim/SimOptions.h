#pragma once
// Command line of kestrix-exchange-sim.

#include "core/util/Result.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <utility>
#include <vector>

namespace kx::sim {

struct SimOptions {
    QHostAddress host = QHostAddress::LocalHost;
    quint16 port = 0;
    std::uint64_t seed = 1;
    bool virtualClock = false;
    std::int64_t startMs = 0; // 0: now
    double tradeRate = 2.0;   // natural trades per second per market
    std::vector<std::pair<QString, double>> marketRates;
    int syntheticMarkets = 0;
    bool rateLimit = true;
    bool control = true;
    int wsPingIntervalMs = 30'000;
    int wsIdleTimeoutMs = 120'000;
};

// `args` includes the program name. Errors carry a message for the user.
Result<SimOptions> parseSimOptions(const QStringList& args);

} // namespace kx::sim
