#pragma once
// Strategy rows, always matched against their owner: a foreign id reads as missing.

#include "core/util/Result.h"
#include "server/store/Database.h"
#include "server/store/Owner.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace kx::server {

struct StrategyRow {
    qint64 id = 0;
    QString name;
    std::optional<QString> description;
    QByteArray buyCondition;  // compact JSON text of the tree; empty = none
    QByteArray sellCondition; // the same
    QByteArray flowLayout;    // compact JSON text of the layout; empty = none
    bool enabled = true;
    QByteArray extraJson; // compact JSON object of unknown record members; empty = none
    qint64 createdAtMs = 0;
    qint64 updatedAtMs = 0;
};

class StrategyRepository {
public:
    static constexpr auto kTable = "strategies";

    explicit StrategyRepository(Database& db)
        : m_db(db) {}

    Result<QList<StrategyRow>> list(const Owner& owner);
    Result<std::optional<StrategyRow>> find(const Owner& owner, qint64 id);
    // Answers the row with its new id and time stamps.
    Result<StrategyRow> insert(const Owner& owner, StrategyRow row, qint64 nowMs);
    // Writes every field but id and created_at; nothing when the owner has no such row.
    Result<std::optional<StrategyRow>> update(const Owner& owner, const StrategyRow& row, qint64 nowMs);
    // False when the owner has no such row.
    Result<bool> remove(const Owner& owner, qint64 id);

private:
    Database& m_db;
};

} // namespace kx::server
