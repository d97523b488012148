#pragma once
// A screen's handle on the window's settings record (what a screen keeps as a member):
// settings() is the raw record with typed accessors, defaults() the resolved record,
// isLoaded() whether the first load of the current session has arrived (a failed load
// counts: the defaults apply), save() the cache's optimistic save. The handle follows the
// session: after a session change it reports not loaded until the new owner's record is in.
// changed() fires whenever the record or the loaded state changes. GUI thread only.

#include "desktop/app/settings/AppSettingsDto.h"

#include <QJsonObject>
#include <QObject>

namespace kx {

class AppSettingsCache;

class AppSettings : public QObject {
    Q_OBJECT
public:
    explicit AppSettings(AppSettingsCache& cache, QObject* parent = nullptr);

    const AppSettingsDto& settings() const;
    QJsonObject defaults() const;
    bool isLoaded() const { return m_loaded; }
    int sessionKey() const { return m_sessionKey; }
    void save(const QJsonObject& patch);

signals:
    void changed();

private:
    void follow(int sessionKey);
    void load();

    AppSettingsCache& m_cache;
    int m_sessionKey;
    bool m_loaded = false;
};

} // namespace kx
