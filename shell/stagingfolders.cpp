/*
 * Creates download staging folders that carry a mark file, and records each one in a list file
 * written whole through QSaveFile. It removes this copy's folders at exit, and at the next single
 * start it removes those a killed copy left in the list. A listed folder is removed only when its
 * name fits the pattern and it holds the mark, so a list entry naming some other folder is
 * skipped.
 */
#include "stagingfolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

namespace {

const char* const folderPattern = ".vn-download-XXXXXX";
const char* const markName = ".vn-staging";

// The list of staging folders not yet removed, one path a line. Its place is taken while the
// application object lives and kept for the clean-up at exit.
QString listPath() {
    static const QString path =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
        QStringLiteral("/staging-folders");
    return path;
}

QStringList listed() {
    QFile list(listPath());
    if (!list.open(QIODevice::ReadOnly))
        return {};
    // A missing or unreadable list counts as empty, and blank lines are dropped.
    return QString::fromUtf8(list.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool writeList(const QStringList& folders) {
    // The data folder may not exist yet on first use.
    QDir().mkpath(QFileInfo(listPath()).absolutePath());
    QSaveFile list(listPath());
    if (!list.open(QIODevice::WriteOnly))
        return false;
    for (const QString& folder : folders)
        list.write(folder.toUtf8() + '\n');
    return list.commit();
}

// The staging folders this copy made.
QStringList& madeHere() {
    static QStringList folders;
    return folders;
}

bool isMarkedStagingFolder(const QString& path) {
    const QFileInfo folder(path);
    // Both the prefix ".vn-download-" and the full length of 19 must match, so only the six random
    // characters may differ. Symbolic links are rejected, so removal never follows one.
    const QString prefix = QString::fromLatin1(folderPattern).remove(QStringLiteral("XXXXXX"));
    return folder.fileName().startsWith(prefix) &&
           folder.fileName().size() == int(qstrlen(folderPattern)) && folder.isDir() &&
           !folder.isSymLink() && QFileInfo(QDir(path).filePath(QLatin1String(markName))).isFile();
}

} // namespace

QString makeStagingFolder(const QString& folder, QString* reason) {
    // QTemporaryDir fills the XXXXXX with random characters.
    QTemporaryDir staging(QDir(folder).filePath(QLatin1String(folderPattern)));
    QFile mark(QDir(staging.path()).filePath(QLatin1String(markName)));
    if (!staging.isValid() || !mark.open(QIODevice::WriteOnly)) {
        *reason = staging.isValid() ? mark.errorString() : staging.errorString();
        return QString();
    }
    mark.close();
    // Listed before the engine writes anything into it.
    if (!writeList(listed() << staging.path())) {
        *reason = QStringLiteral("Cannot keep the list of download folders");
        return QString();
    }
    // Only once listing has succeeded does the folder outlive this function. On each earlier
    // failure QTemporaryDir deletes it.
    staging.setAutoRemove(false);
    madeHere().append(staging.path());
    return staging.path();
}

void removeStagingFolder(const QString& stagingFolder) {
    QDir(stagingFolder).removeRecursively();
}

void removeLeftoverStagingFolders() {
    const QStringList folders = listed();
    for (const QString& folder : folders) {
        if (isMarkedStagingFolder(folder))
            QDir(folder).removeRecursively();
    }
    // With nothing listed, the list is not rewritten.
    if (!folders.isEmpty())
        writeList({});
}

void removeOwnStagingFolders() {
    for (const QString& folder : qAsConst(madeHere()))
        QDir(folder).removeRecursively();
    if (!madeHere().isEmpty())
        writeList({});
    madeHere().clear();
}
