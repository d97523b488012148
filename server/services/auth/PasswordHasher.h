#pragma once
// Password hashing with Argon2id (libsodium), in the self-describing encoded form
// ("$argon2id$v=19$m=...,t=...,p=1$salt$hash"), so stored hashes keep working when the
// parameters change and are upgraded at the next log-in.
//
// Hashing is slow on purpose (about 100 ms with the defaults: 3 passes over 19 MiB); call hash() and verify()
// off the server thread. Thread-safe.

#include "core/util/Result.h"

#include <QByteArray>

namespace kx::server {

struct Argon2Params {
    quint64 opsLimit = 3; // passes over memory
    quint64 memLimitKiB = 19 * 1024;
};

class PasswordHasher {
public:
    // Initialises libsodium; false when it cannot (the service must not start then).
    static bool initialise();
    // The parameters are raised to libsodium's minimums.
    explicit PasswordHasher(Argon2Params params);

    const Argon2Params& params() const { return m_params; }
    Result<QByteArray> hash(const QByteArray& password) const;
    bool verify(const QByteArray& encoded, const QByteArray& password) const;
    // True when `encoded` was made with other parameters than the current ones.
    bool needsRehash(const QByteArray& encoded) const;
    // A hash of a random password. Log-ins for unknown names verify against it, so that
    // they take as long as log-ins for real accounts and do not reveal which names exist.
    const QByteArray& decoyHash() const { return m_decoy; }

private:
    Argon2Params m_params;
    QByteArray m_decoy;
};

// Random bytes from the system's secure source.
QByteArray secureRandomBytes(int count);

} // namespace kx::server
