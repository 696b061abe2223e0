/*
 * Cleans a suggested name in one pass over its characters, then trims its end and falls back to a
 * fixed name when nothing is left.
 */
#include "downloadname.h"

namespace {

const char* const fallbackName = "download";

bool isSeparator(QChar c) {
    return c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':');
}

bool isControl(QChar c) {
    return c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
           c == QChar::ParagraphSeparator;
}

} // namespace

QString safeDownloadName(const QString& suggestedName) {
    QString name;
    for (const QChar c : suggestedName) {
        // A separator discards everything gathered so far, so only the text after the last
        // separator stays. For example, "..\\a/b:c.txt" gives "c.txt".
        if (isSeparator(c))
            name.clear();
        else if (!isControl(c))
            name.append(c);
    }
    // Trimming turns "." and ".." into an empty name, which the fallback below then replaces.
    while (!name.isEmpty() && (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' '))))
        name.chop(1);
    if (name.isEmpty())
        return QLatin1String(fallbackName);
    return name;
}

QString fileNameExtension(const QString& fileName) {
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    // For example, "a.tar.gz" gives "gz", and a name ending in a dot gives an empty extension.
    return dot < 0 ? QString() : fileName.mid(dot + 1);
}
