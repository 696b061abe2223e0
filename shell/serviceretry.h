#pragma once

#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

class QWebEnginePage;
class WaitingPage;

// Keeps a page of the local web service on screen while that service cannot be reached. When
// a load of one of the service's pages fails because nothing answers there (connection
// refused, reset or closed, timed out, or an empty response), the waiting page covers the web
// view and the failed URL is loaded again as soon as the service accepts connections: tried
// every second at first, then less and less often, up to every ten seconds. A service that
// accepts the connection but sends nothing back for ten seconds counts as absent too: the load
// is stopped and tried again in the same way. HTTP errors that the service sends are pages like
// any other and stay as they come.
class ServiceRetry : public QObject {
    Q_OBJECT

  public:
    ServiceRetry(QWebEnginePage* page, const QUrl& serviceOrigin, WaitingPage* waitingPage,
                 QObject* parent);

    // The pause before the next try, after this many tries that found the service absent.
    static int retryDelayMs(int failedTries);

  private:
    void loadStarted();
    void loadProgress(int progress);
    void loadFinished(bool ok);
    void answerOverdue();
    void failureExplained(quint64 load, const QString& errorCode);
    bool isServiceUrl(const QUrl& url) const;
    void waitFor(const QUrl& url);
    void scheduleTry();
    void tryNow();
    void probeEnded(bool connected);

    QWebEnginePage* page;
    QUrl serviceOrigin;
    WaitingPage* waitingPage;
    QUrl failedUrl;
    // Counts the page's loads, so that a late answer about an earlier load is ignored.
    quint64 loads = 0;
    int failedTries = 0;
    QTimer retryTimer;
    // Runs while a load has had no answer from the server.
    QTimer answerTimer;
    // The load under way was stopped for want of an answer; its failure is already dealt with.
    bool stoppedUnanswered = false;
    // Checks that the service accepts connections before the page asks it for anything.
    QTcpSocket probe;
    bool probing = false;
    QTimer probeTimeout;
};
