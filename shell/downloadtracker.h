#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QWebEngineDownloadItem;

// Follows the downloads the user accepted to their end: tells when one fails, lets one that
// the engine resumes carry on into the same file, and cancels those still running when the
// program ends. The engine writes a download beside the chosen name and gives it that name
// only once it is complete.
class DownloadTracker : public QObject {
    Q_OBJECT

  public:
    explicit DownloadTracker(QObject* parent = nullptr);

    // Directs an accepted download into the file finalPath and follows it.
    void follow(QWebEngineDownloadItem* download, const QString& finalPath);

    // After a network failure the engine resumes a download by asking about it once more.
    // A download the user has already placed carries on into the same file without a second
    // question: this accepts it and says true; for any other download it does nothing.
    bool resumeKnown(QWebEngineDownloadItem* download);

    // Cancels every download still running.
    void cancelRunning();

  signals:
    // A download did not arrive at finalPath, for the reason given.
    void failed(const QString& finalPath, const QString& reason);

  private:
    void ended(QWebEngineDownloadItem* download, const QString& finalPath);

    // The chosen file of each download under way, by the engine's download id.
    QHash<quint32, QString> chosenPaths;
    QList<QPointer<QWebEngineDownloadItem>> running;
};
