#pragma once
// The back-end base address.
//
// The REST client always sends to the configured base (AppConfig::apiBase). The resolver
// below is what a page uses to decide which address to remember under
// kx::keys::API_BASE_URL; in the desktop client it always answers the desktop base.

#include "desktop/app/StorageAdapter.h"

#include <QString>

namespace kx {

// Empty for blank input and for any address that names the loopback host ("localhost",
// "127.0.0.1", any letter case); otherwise trimmed with one trailing "/" removed.
QString normalizeApiBase(const QString& value);

struct ApiBaseInputs {
    bool desktop = true;     // running inside the desktop host
    QString desktopBase;     // the configured desktop base
    QString stored;          // the value under kx_api_base_url
    QString buildConfigured; // a build-time configured address (non-desktop builds)
    bool mobileOrProduction = false;
    QString productionBase; // used when mobileOrProduction and nothing else applies
};

// Desktop: the desktop base. Otherwise: the stored address normalised, else the build-time
// address normalised, else the production base on mobile or in production, else the local
// development address "http://127.0.0.1:8080/api".
QString resolveApiBase(const ApiBaseInputs& in);

// setApiBase: removes a trailing "/" and stores the value under kx_api_base_url through the
// adapter. refreshApiBaseFromStorage: resolves again with the stored value.
void setApiBase(StorageAdapter& storage, const QString& value);
QString refreshApiBaseFromStorage(StorageAdapter& storage, ApiBaseInputs in);

} // namespace kx
