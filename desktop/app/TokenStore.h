#pragma once
// Keeps the back end's session token of the logged-in user. The token lives in the OS
// keyring; where no keyring runs, in a file readable only by the user (0600) in the data
// directory. It is never written to the local store and never logged.
//
// Loading is asynchronous (the keyring answers over D-Bus): until loaded() has been
// emitted, token() is empty; requests that need it wait for isLoaded() (AppRuntime does).
// GUI thread only.

#include <QObject>
#include <QString>

namespace kx {

class TokenStore : public QObject {
    Q_OBJECT
public:
    enum class Backend { Auto, FileOnly };

    // `dataDir`: where the fallback file goes. `Backend::FileOnly` skips the keyring (for
    // machines where it is known to be absent, and for tests that must not touch it).
    TokenStore(const QString& dataDir, Backend backend, QObject* parent = nullptr);

    // Starts reading the stored token; emits loaded() once (also when nothing is stored).
    void load();
    bool isLoaded() const { return m_loaded; }

    QString token() const { return m_token; }
    // Stores a new token (after a log-in); an empty token clears it.
    void setToken(const QString& token);
    void clear() { setToken(QString()); }

    QString fallbackFile() const;

signals:
    void loaded();

private:
    void finishLoad(const QString& token);
    QString readFile() const;
    bool writeFile(const QString& token) const;
    QString keyName() const;

    QString m_dataDir;
    Backend m_backend;
    bool m_useKeyring;
    bool m_loaded = false;
    bool m_loading = false;
    QString m_token;
};

} // namespace kx
