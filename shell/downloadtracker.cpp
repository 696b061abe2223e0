#include "downloadtracker.h"

#include <QWebEngineDownloadItem>

namespace {

// The engine's reason for a failed download, in words. Qt 5.15's own texts lack the engine's
// newer reasons and fall back to "Download canceled by the user" for them; this one is what a
// service that closes the connection early causes.
const int serverContentLengthMismatch = 38;

QString failureReason(const QWebEngineDownloadItem* download) {
    if (download->interruptReason() == serverContentLengthMismatch)
        return QStringLiteral("The server closed the connection before the whole file arrived");
    return download->interruptReasonString();
}

} // namespace

DownloadTracker::DownloadTracker(QObject* parent) : QObject(parent) {}

// setPath() is deprecated in Qt 5.15 in favour of the folder and file name pair, but the full
// path is what the save dialog gives back.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

void DownloadTracker::follow(QWebEngineDownloadItem* download, const QString& finalPath) {
    download->setPath(finalPath);
    chosenPaths.insert(download->id(), finalPath);
    running.append(download);
    // An interrupted download is not finished for the engine, which could resume it on request;
    // for the user it has ended.
    connect(download, &QWebEngineDownloadItem::stateChanged, this,
            [this, download, finalPath](QWebEngineDownloadItem::DownloadState state) {
                if (state != QWebEngineDownloadItem::DownloadInProgress)
                    ended(download, finalPath);
            });
}

bool DownloadTracker::resumeKnown(QWebEngineDownloadItem* download) {
    const auto chosen = chosenPaths.constFind(download->id());
    if (chosen == chosenPaths.constEnd())
        return false;
    follow(download, chosen.value());
    download->accept();
    return true;
}

QT_WARNING_POP

void DownloadTracker::cancelRunning() {
    for (const QPointer<QWebEngineDownloadItem>& download : running) {
        if (download && !download->isFinished())
            download->cancel();
    }
}

void DownloadTracker::ended(QWebEngineDownloadItem* download, const QString& finalPath) {
    running.removeAll(download);
    chosenPaths.remove(download->id());
    // The items of the earlier tries of a resumed download never hear of its end and would
    // cancel it from their destructors while the profile is torn down at exit; they go now,
    // when cancelling a download that has ended does nothing.
    for (auto earlier = running.begin(); earlier != running.end();) {
        if (*earlier && (*earlier)->id() != download->id()) {
            ++earlier;
            continue;
        }
        if (*earlier)
            (*earlier)->deleteLater();
        earlier = running.erase(earlier);
    }
    if (download->state() != QWebEngineDownloadItem::DownloadInterrupted)
        return;
    emit failed(finalPath, failureReason(download));
    // The engine keeps an interrupted download open for a resumption that nobody can ask for
    // here; cancelling it ends it for the engine too.
    download->cancel();
}
