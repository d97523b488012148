#pragma once
// Build-time settings, taken from the CMake cache (KX_DEFAULT_API_BASE and friends).
// Read them through AppConfig, which applies the config file and the environment on top.

namespace kx::build {

extern const char* const kDefaultApiBase;
extern const char* const kDefaultExchangeRest;
extern const char* const kDefaultExchangeWs;
extern const char* const kDefaultUpdateBase;
extern const char* const kUpdatePublicKey; // Ed25519, hex; empty means updates are refused
extern const char* const kBundleId;
extern const char* const kVersion;

} // namespace kx::build
