#include "downloadtracker.h"

#include <QFile>
#include <QWebEngineDownloadItem>

namespace {

// A name beside finalPath that no file holds yet.
QString partialPath(const QString& finalPath) {
    QString candidate = finalPath + QStringLiteral(".part");
    for (int number = 1; QFile::exists(candidate); ++number)
        candidate = finalPath + QStringLiteral(".%1.part").arg(number);
    return candidate;
}

// The reason a complete download could not take its name, and where it stays.
QString keptAs(const QString& reason, const QString& partial) {
    return QStringLiteral("%1; the download is kept as \"%2\"").arg(reason, partial);
}

} // namespace

DownloadTracker::DownloadTracker(QObject* parent) : QObject(parent) {}

// path() and setPath() are deprecated in Qt 5.15 in favour of the folder and file name pair,
// but one full path is what the partial file is known by.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

void DownloadTracker::follow(QWebEngineDownloadItem* download, const QString& finalPath) {
    download->setPath(partialPath(finalPath));
    running.append(download);
    connect(download, &QWebEngineDownloadItem::finished, this,
            [this, download, finalPath] { finished(download, finalPath); });
}

void DownloadTracker::cancelRunning() {
    for (const QPointer<QWebEngineDownloadItem>& download : running) {
        if (!download || download->isFinished())
            continue;
        download->cancel();
        QFile::remove(download->path());
    }
}

void DownloadTracker::finished(QWebEngineDownloadItem* download, const QString& finalPath) {
    running.removeAll(download);
    const QString partial = download->path();
    switch (download->state()) {
    case QWebEngineDownloadItem::DownloadCompleted: {
        // The user agreed in the save dialog to replace a file of the chosen name.
        QFile old(finalPath);
        QFile arrived(partial);
        if (old.exists() && !old.remove())
            emit failed(finalPath, keptAs(old.errorString(), partial));
        else if (!arrived.rename(finalPath))
            emit failed(finalPath, keptAs(arrived.errorString(), partial));
        return;
    }
    case QWebEngineDownloadItem::DownloadInterrupted:
        QFile::remove(partial);
        emit failed(finalPath, download->interruptReasonString());
        return;
    default:
        QFile::remove(partial);
        return;
    }
}

QT_WARNING_POP
