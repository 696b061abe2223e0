#include "downloadtracker.h"

#include "filereplace.h"
#include "stagingfolders.h"

#include <QDir>
#include <QFileInfo>
#include <QWebEngineDownloadItem>

namespace {

// How long closing waits for the engine to confirm that the downloads it cancelled have ended.
const int endTimeoutMs = 5000;

// The engine's reason for a failed download, in words. Qt 5.15's own texts lack the engine's
// newer reasons and fall back to "Download canceled by the user" for them; this one is what a
// service that closes the connection early causes.
const int serverContentLengthMismatch = 38;

QString failureReason(const QWebEngineDownloadItem* download) {
    if (download->interruptReason() == serverContentLengthMismatch)
        return QStringLiteral("The server closed the connection before the whole file arrived");
    return download->interruptReasonString();
}

// The file the engine writes for a download: the chosen file name, inside the staging folder.
QString stagedFile(const QString& stagingFolder, const QString& finalPath) {
    return QDir(stagingFolder).filePath(QFileInfo(finalPath).fileName());
}

} // namespace

DownloadTracker::DownloadTracker(QObject* parent) : QObject(parent) {
    endTimer.setSingleShot(true);
    connect(&endTimer, &QTimer::timeout, this, &DownloadTracker::endingDone);
}

DownloadTracker::~DownloadTracker() {
    // Whoever listened may be half torn down by now: nothing is reported from here on.
    isEnding = true;
    cancelAll();
    release();
}

bool DownloadTracker::follow(QWebEngineDownloadItem* download, const QString& finalPath,
                             QString* reason) {
    // Beside the chosen file, so that moving the complete download there is a rename on the
    // same drive. The folder's name is new and ours alone: nothing else is ever removed.
    const QString folder = QFileInfo(finalPath).absolutePath();
    QString failure;
    const QString staging = makeStagingFolder(folder, &failure);
    if (staging.isEmpty()) {
        *reason = QStringLiteral("Cannot write into \"%1\": %2").arg(folder, failure);
        return false;
    }
    const Placement placement{finalPath, staging};
    placements.insert(download->id(), placement);
    direct(download, placement);
    return true;
}

bool DownloadTracker::resumeKnown(QWebEngineDownloadItem* download) {
    const auto placement = placements.constFind(download->id());
    if (placement == placements.constEnd())
        return false;
    direct(download, placement.value());
    download->accept();
    return true;
}

// setPath() is deprecated in Qt 5.15 in favour of the folder and file name pair, but the full
// path is what the engine writes to without changing the name.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

void DownloadTracker::direct(QWebEngineDownloadItem* download, const Placement& placement) {
    download->setPath(stagedFile(placement.stagingFolder, placement.finalPath));
    items.append(download);
    connect(download, &QWebEngineDownloadItem::downloadProgress, this,
            [this, download, finalPath = placement.finalPath](qint64 received, qint64 total) {
                // Items report once more as they end; only a download under way progresses.
                if (!isEnding && placements.contains(download->id()) &&
                    download->state() == QWebEngineDownloadItem::DownloadInProgress)
                    emit progressed(finalPath, received, total);
            });
    // An interrupted download is not finished for the engine, which could resume it on request;
    // for the user it has ended.
    connect(download, &QWebEngineDownloadItem::stateChanged, this,
            [this, download](QWebEngineDownloadItem::DownloadState state) {
                if (state != QWebEngineDownloadItem::DownloadInProgress)
                    ended(download);
            });
}

QT_WARNING_POP

void DownloadTracker::ended(QWebEngineDownloadItem* download) {
    // Cancelling an interrupted item below reports its end once more, from inside this call.
    const auto found = placements.find(download->id());
    if (found == placements.end())
        return;
    const Placement placement = found.value();
    placements.erase(found);

    // The items of the earlier tries of a resumed download never hear of its end and would
    // cancel it from their destructors while the profile is torn down at exit; they go now,
    // when cancelling a download that has ended does nothing.
    for (auto item = items.begin(); item != items.end();) {
        if (*item && (*item)->id() != download->id()) {
            ++item;
            continue;
        }
        if (*item && *item != download)
            (*item)->deleteLater();
        item = items.erase(item);
    }

    finish(download, placement);
    if (isEnding && placements.isEmpty())
        endingDone();
}

void DownloadTracker::finish(QWebEngineDownloadItem* download, const Placement& placement) {
    switch (download->state()) {
    case QWebEngineDownloadItem::DownloadCompleted: {
        QString reason;
        const QString staged = stagedFile(placement.stagingFolder, placement.finalPath);
        const bool placed = replaceFile(staged, placement.finalPath, &reason);
        if (isEnding)
            break;
        if (placed)
            emit arrived(placement.finalPath);
        else
            emit failed(placement.finalPath, reason);
        break;
    }
    case QWebEngineDownloadItem::DownloadInterrupted:
        if (!isEnding)
            emit failed(placement.finalPath, failureReason(download));
        // The engine keeps an interrupted download open for a resumption that nobody can ask
        // for here; cancelling it ends it for the engine too.
        download->cancel();
        break;
    default:
        break;
    }
    removeStagingFolder(placement.stagingFolder);
}

void DownloadTracker::cancelAll() {
    // Cancelling may end a download at once and change the list; work on a copy.
    const QList<QPointer<QWebEngineDownloadItem>> underWay = items;
    for (const QPointer<QWebEngineDownloadItem>& item : underWay) {
        if (item && !item->isFinished())
            item->cancel();
    }
}

void DownloadTracker::endAll() {
    if (isEnding)
        return;
    isEnding = true;
    awaitingEnd = true;
    endTimer.start(endTimeoutMs);
    cancelAll();
    // Every download may have ended inside cancelAll() already.
    if (placements.isEmpty())
        endingDone();
}

void DownloadTracker::endingDone() {
    if (!awaitingEnd)
        return;
    awaitingEnd = false;
    endTimer.stop();
    release();
    emit allEnded();
}

void DownloadTracker::release() {
    const QList<QPointer<QWebEngineDownloadItem>> left = items;
    items.clear();
    for (const QPointer<QWebEngineDownloadItem>& item : left)
        delete item.data();
    for (const Placement& placement : qAsConst(placements))
        removeStagingFolder(placement.stagingFolder);
    placements.clear();
}
