#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QWebEngineDownloadItem;

// Follows the downloads the user accepted to their end. The engine writes each one into a
// file of its own beside the chosen name, which takes the chosen name only once every byte has
// arrived; a download that fails or is cancelled leaves nothing behind, and a file that was at
// the chosen name before stays as it was.
class DownloadTracker : public QObject {
    Q_OBJECT

  public:
    explicit DownloadTracker(QObject* parent = nullptr);

    // Directs an accepted download into the file finalPath, through a file of its own.
    void follow(QWebEngineDownloadItem* download, const QString& finalPath);

    // Cancels every download still running and removes what they have written.
    void cancelRunning();

  signals:
    // A download did not arrive at finalPath, for the reason given.
    void failed(const QString& finalPath, const QString& reason);

  private:
    void finished(QWebEngineDownloadItem* download, const QString& finalPath);

    QList<QPointer<QWebEngineDownloadItem>> running;
};
