#include "core/strategy/StrategyJsonText.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kx::strategy {

namespace {

// Member order of the records we write; anything not listed follows alphabetically.
const char* const kKeyOrder[] = {
    // files
    "version",
    "source",
    "exportedAt",
    "totalCount",
    "strategies",
    // record
    "id",
    "name",
    "description",
    "buyCondition",
    "sellCondition",
    "enabled",
    "flowLayout",
    "editorMode",
    "createdAt",
    "updatedAt",
    // node
    "type",
    "candleType",
    "candleTypes",
    "condition",
    "children",
    "stochPair",
    "priceExtremePair",
    "inflection33Pair",
    "stableStrategyPair",
    // condition
    "indicatorType",
    "conditionType",
    "leftField",
    "rightField",
    "targetValue",
    "period",
    "composite",
    "leftPeriod",
    "rightPeriod",
    "leftCandleType",
    "rightCandleType",
    "compareValue",
    "slopePeriod",
    "holdDays",
    "lookbackPeriod",
    "candleRangeMode",
    "candleRange",
    "valuePeriodOverride",
    "rightPeriodOverride",
    "thresholdOverride",
    // layout
    "buy",
    "sell",
    "positions",
    "edgeHandles",
    "orphans",
    "startMeta",
    "extraStartIds",
    "extraRoots",
    "startCombineOp",
    "x",
    "y",
};

int keyRank(const QString& key) {
    static const QHash<QString, int> ranks = [] {
        QHash<QString, int> h;
        int i = 0;
        for (const char* k : kKeyOrder)
            h.insert(QString::fromLatin1(k), i++);
        return h;
    }();
    return ranks.value(key, 1 << 20);
}

void writeString(QByteArray& out, const QString& s) {
    out += '"';
    qsizetype plainFrom = 0; // start of the run of characters written as they are
    auto flush = [&](qsizetype upTo) {
        if (upTo > plainFrom) out += QStringView(s).mid(plainFrom, upTo - plainFrom).toUtf8();
    };
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s.at(i).unicode();
        const char* escape = nullptr;
        switch (c) {
        case u'"':
            escape = "\\\"";
            break;
        case u'\\':
            escape = "\\\\";
            break;
        case u'\b':
            escape = "\\b";
            break;
        case u'\f':
            escape = "\\f";
            break;
        case u'\n':
            escape = "\\n";
            break;
        case u'\r':
            escape = "\\r";
            break;
        case u'\t':
            escape = "\\t";
            break;
        default:
            break;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < s.size() && QChar::isLowSurrogate(s.at(i + 1).unicode())) {
            ++i; // a valid pair stays in the run
            continue;
        }
        // Control characters and lone surrogates are escaped so the text stays valid UTF-8.
        const bool unicodeEscape = !escape && (c < 0x20 || QChar::isSurrogate(c));
        if (!escape && !unicodeEscape) continue;
        flush(i);
        plainFrom = i + 1;
        if (escape) {
            out += escape;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
            out += buf;
        }
    }
    flush(s.size());
    out += '"';
}

void newline(QByteArray& out, int indent, int level) {
    if (indent <= 0) return;
    out += '\n';
    out.append(QByteArray(indent * level, ' '));
}

void writeValue(QByteArray& out, const QJsonValue& v, int indent, int level) {
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out += "null";
        return;
    case QJsonValue::Bool:
        out += v.toBool() ? "true" : "false";
        return;
    case QJsonValue::Double:
        out += formatJsonNumber(v.toDouble());
        return;
    case QJsonValue::String:
        writeString(out, v.toString());
        return;
    case QJsonValue::Array: {
        const auto arr = v.toArray();
        if (arr.isEmpty()) {
            out += "[]";
            return;
        }
        out += '[';
        for (qsizetype i = 0; i < arr.size(); ++i) {
            if (i) out += ',';
            newline(out, indent, level + 1);
            writeValue(out, arr.at(i), indent, level + 1);
        }
        newline(out, indent, level);
        out += ']';
        return;
    }
    case QJsonValue::Object: {
        const auto obj = v.toObject();
        if (obj.isEmpty()) {
            out += "{}";
            return;
        }
        // Ranks are looked up once per member, not once per comparison.
        std::vector<std::pair<int, QString>> keys;
        keys.reserve(size_t(obj.size()));
        for (const auto& k : obj.keys())
            keys.emplace_back(keyRank(k), k);
        std::sort(keys.begin(), keys.end());
        out += '{';
        bool first = true;
        for (const auto& [rank, k] : keys) {
            if (!first) out += ',';
            first = false;
            newline(out, indent, level + 1);
            writeString(out, k);
            out += indent > 0 ? ": " : ":";
            writeValue(out, obj.value(k), indent, level + 1);
        }
        newline(out, indent, level);
        out += '}';
        return;
    }
    }
}

} // namespace

QByteArray formatJsonNumber(double value) {
    if (!std::isfinite(value)) return "null";
    if (value == 0) return "0"; // also -0
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string sci(buf, res.ptr);
    // sci is "[-]d[.ddd]e[+-]xx": split into the digit string and the decimal exponent.
    const bool negative = sci.front() == '-';
    const auto ePos = sci.find('e');
    std::string digits;
    for (size_t i = negative ? 1 : 0; i < ePos; ++i)
        if (sci[i] != '.') digits += sci[i];
    const int exp10 = std::atoi(sci.c_str() + ePos + 1);
    const int k = int(digits.size());
    const int n = exp10 + 1; // value = 0.digits × 10^n
    std::string out = negative ? "-" : "";
    if (k <= n && n <= 21) {
        out += digits + std::string(size_t(n - k), '0');
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, size_t(n)) + "." + digits.substr(size_t(n));
    } else if (-6 < n && n <= 0) {
        out += "0." + std::string(size_t(-n), '0') + digits;
    } else {
        out += digits.substr(0, 1);
        if (k > 1) out += "." + digits.substr(1);
        out += (n - 1 >= 0 ? "e+" : "e-") + std::to_string(std::abs(n - 1));
    }
    return QByteArray::fromStdString(out);
}

QByteArray writeJsonText(const QJsonValue& value, int indent) {
    QByteArray out;
    writeValue(out, value, indent, 0);
    return out;
}

} // namespace kx::strategy
