#pragma once
// File-name parts made from outside text (market codes, symbols): only letters, digits,
// "-" and "_" survive, so a code can never add a folder, a dot-dot step or a character a
// file system refuses. The result may be empty; callers put their own fixed text around it.

#include <QString>

namespace kx {

inline QString safeFileNamePart(const QString& text, qsizetype maxLength = 64) {
    QString out;
    out.reserve(std::min(text.size(), maxLength));
    for (const QChar c : text) {
        if (out.size() >= maxLength) break;
        if (c.isLetterOrNumber() || c == u'-' || c == u'_') out.append(c);
    }
    return out;
}

} // namespace kx
