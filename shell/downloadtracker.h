#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QWebEngineDownloadItem;

// Follows the downloads the user accepted to their end. The engine writes each one into a
// private staging folder beside the chosen file; only a complete download is moved to the
// chosen name, and whatever a failed, cancelled or interrupted one wrote goes with its staging
// folder, so a file that had the chosen name before stays as it was. It tells when a download
// progresses, arrives or fails, lets one that the engine resumes carry on into the same file,
// and ends every download before the program ends.
class DownloadTracker : public QObject {
    Q_OBJECT

  public:
    explicit DownloadTracker(QObject* parent = nullptr);
    ~DownloadTracker() override;

    // Directs an accepted download towards the file finalPath and follows it. False, with the
    // reason, when no staging folder can be made beside finalPath; the download is then not
    // touched.
    bool follow(QWebEngineDownloadItem* download, const QString& finalPath, QString* reason);

    // After a network failure the engine resumes a download by asking about it once more.
    // A download the user has already placed carries on into the same file without a second
    // question: this accepts it and says true; for any other download it does nothing.
    bool resumeKnown(QWebEngineDownloadItem* download);

    // Whether any download is under way.
    bool running() const { return !placements.isEmpty(); }

    // Cancels every download under way and, once the engine has ended them (or a bounded time
    // has passed), removes what they wrote and says allEnded(). Afterwards no item of theirs is
    // left running for the profile to tear down at exit.
    void endAll();

    // True from the moment endAll() has begun: no new download should start.
    bool ending() const { return isEnding; }

  signals:
    // A download under way has received this much of its size (total is -1 when unknown).
    void progressed(const QString& finalPath, qint64 received, qint64 total);
    // A download is complete and in place at finalPath.
    void arrived(const QString& finalPath);
    // A download did not arrive at finalPath, for the reason given.
    void failed(const QString& finalPath, const QString& reason);
    // endAll() has ended every download.
    void allEnded();

  private:
    struct Placement {
        QString finalPath;
        QString stagingFolder;
    };

    void direct(QWebEngineDownloadItem* download, const Placement& placement);
    void ended(QWebEngineDownloadItem* download);
    void finish(QWebEngineDownloadItem* download, const Placement& placement);
    void cancelAll();
    // Deletes the items still followed, while the profile is alive, and the staging folders
    // of the downloads that have not ended.
    void release();
    void endingDone();

    // Where each download under way goes, by the engine's download id.
    QHash<quint32, Placement> placements;
    // The engine's items of those downloads, the earlier tries of a resumed one included.
    QList<QPointer<QWebEngineDownloadItem>> items;
    bool isEnding = false;
    // endAll() waits for the engine, for a bounded time.
    bool awaitingEnd = false;
    QTimer endTimer;
};
