#pragma once
// Where the desktop client talks to: the back end, the exchange and the update server.
//
// Precedence, lowest first: build defaults (CMake cache) < JSON config file < environment.
//   config file:  KESTRIX_CONFIG, else "kestrix.json" in the user's config directory, with
//                 the keys "apiBase", "exchangeRest", "exchangeWs", "updateBase",
//                 "updatePublicKey" (strings) and "embeddedServices" (boolean);
//   environment:  KESTRIX_API_BASE, KESTRIX_EXCHANGE_REST, KESTRIX_EXCHANGE_WS,
//                 KESTRIX_UPDATE_BASE, KESTRIX_UPDATE_PUBLIC_KEY, KESTRIX_EMBEDDED ("0"/"1").
// A value that is not an absolute address of the right scheme is ignored with one log line
// and the lower layer's value stays. Addresses are kept without a trailing "/".

#include <QString>
#include <QStringList>
#include <QUrl>

namespace kx {

struct AppConfig {
    QString apiBase;              // back end, ends in "/api", e.g. "http://127.0.0.1:8080/api"
    QString exchangeRest;         // exchange public REST base, e.g. "https://api.upbit.com/v1"
    QString exchangeWs;           // exchange WebSocket address
    QString updateBase;           // update server base
    QString updatePublicKey;      // Ed25519 public key (hex) of update signatures; may be empty
    bool embeddedServices = true; // start the bundled server / simulator when nothing answers
    QString configFile;           // the file that was read (may not exist)

    // The build defaults only.
    static AppConfig buildDefaults();
    // Build defaults, then the config file, then `env` (a process environment, NAME=value).
    static AppConfig load(const QStringList& env);
    // Same with the real process environment.
    static AppConfig load();

    // Overlays the keys present in a JSON object (the config file's content).
    void applyJson(const QByteArray& json, const QString& origin);
};

// Trims and removes trailing "/" characters; answers an empty string for blank input.
QString trimBaseAddress(const QString& value);

} // namespace kx
