/*
 * Checks a start token before it becomes part of the shell's start address. A token that fails the
 * check is reported to the user in a modal notice.
 */
#include "starttoken.h"

#include <QIcon>
#include <QMessageBox>
#include <QUrl>

bool isUsableStartToken(const QString& token) {
    // Folder separators and dot segments are refused before any parsing, whatever the parser would
    // make of them.
    if (token.contains(QLatin1Char('/')) || token.contains(QLatin1Char('\\')) ||
        token.contains(QLatin1String("..")) || token == QLatin1String("."))
        return false;
    // What the address holds once parsed as the shell parses the start URL.
    const QString path = QStringLiteral("/dsmtoken/") + token;
    const QUrl url(QStringLiteral("http://127.0.0.1") + path, QUrl::TolerantMode);
    // The token passes only if the parsed address gives back exactly the path it was built from.
    // For example, "a?b" turns into a query and "a%2F" decodes to "/dsmtoken/a/", so both fail.
    return url.isValid() && !url.hasQuery() && !url.hasFragment() &&
           url.path(QUrl::FullyDecoded) == path;
}

void showUnusableTokenNotice(const QIcon& icon) {
    QMessageBox notice;
    notice.setWindowTitle(QStringLiteral("Vorlane"));
    notice.setText(QStringLiteral("The start token cannot be used."));
    notice.setInformativeText(QStringLiteral(
        "It holds \"/\", \"..\" or characters that would change the address of the application."));
    notice.setStandardButtons(QMessageBox::Ok);
    notice.setIcon(QMessageBox::Critical);
    notice.setWindowIcon(icon);
    notice.exec();
}
