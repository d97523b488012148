#pragma once
// A record the back end answers, kept as its raw JSON object so members this version does
// not know survive a load-and-save. Typed accessors read one member with a default for a
// missing, null or mistyped value; numbers also accept numeric text, because some answers
// carry decimals as strings. Records of a family derive from it and add named accessors.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace kx {

class JsonRecord {
public:
    JsonRecord() = default;
    explicit JsonRecord(QJsonObject raw)
        : m_raw(std::move(raw)) {}

    const QJsonObject& raw() const { return m_raw; }
    QJsonObject toJson() const { return m_raw; }
    bool isEmpty() const { return m_raw.isEmpty(); }
    // Present and not null.
    bool has(QStringView key) const;
    QJsonValue value(QStringView key) const { return m_raw.value(key); }
    void set(const QString& key, const QJsonValue& value) { m_raw.insert(key, value); }
    void remove(const QString& key) { m_raw.remove(key); }

    QString text(QStringView key, const QString& fallback = {}) const;
    std::optional<QString> optionalText(QStringView key) const;
    double number(QStringView key, double fallback = 0) const;
    std::optional<double> optionalNumber(QStringView key) const;
    // Whole numbers only (a fractional value counts as missing).
    std::optional<qint64> optionalInteger(QStringView key) const;
    qint64 integer(QStringView key, qint64 fallback = 0) const {
        return optionalInteger(key).value_or(fallback);
    }
    bool flag(QStringView key, bool fallback = false) const;
    QJsonArray array(QStringView key) const { return m_raw.value(key).toArray(); }
    QJsonObject object(QStringView key) const { return m_raw.value(key).toObject(); }

    bool operator==(const JsonRecord&) const = default;

private:
    QJsonObject m_raw;
};

// The objects of a JSON array as records (other elements are skipped); anything that is not
// an array gives an empty list.
template <typename R> QList<R> recordsFrom(const QJsonValue& value) {
    QList<R> out;
    const QJsonArray items = value.toArray();
    out.reserve(items.size());
    for (const QJsonValue& item : items) {
        if (item.isObject()) out.append(R(item.toObject()));
    }
    return out;
}

template <typename R> QJsonArray recordsToJson(const QList<R>& records) {
    QJsonArray out;
    for (const R& r : records)
        out.append(r.raw());
    return out;
}

} // namespace kx
