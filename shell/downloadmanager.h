#pragma once

#include "downloadtracker.h"

#include <QObject>
#include <QString>

class DialogGuard;
class QWebEngineDownloadItem;
class QWidget;

// Decides each download the web application starts: asks where to save it with a save dialog
// limited to the suggested file's extension, adds that extension to a chosen name that lacks
// it, and starts or cancels the download. It reports in status lines: the download ignored,
// its progress, the file in place, or the failure.
class DownloadManager : public QObject {
    Q_OBJECT

  public:
    // window: the parent of the dialogs. dialogs: the guard of the page that starts downloads.
    DownloadManager(QWidget* window, DialogGuard& dialogs);

    // Decides a download before returning, as the engine requires.
    void decide(QWebEngineDownloadItem* download);

    bool running() const { return tracker.running(); }

    // Cancels every download under way; allEnded() once they have ended.
    void endAll() { tracker.endAll(); }

  signals:
    // A status line in a colour ("" for the usual one), for a time (0: until the next one).
    void status(const QString& colour, const QString& message, int timeoutMs);
    void allEnded();

  private:
    void ignore(QWebEngineDownloadItem* download);
    // Asks whether a file that exists may be replaced, as the save dialog asks for the names
    // typed into it.
    bool confirmReplace(const QString& path);
    void showProgress(const QString& finalPath, qint64 received, qint64 total);

    QWidget* window;
    DialogGuard& dialogs;
    DownloadTracker tracker;
};
