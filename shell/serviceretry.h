#pragma once

#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

class QWebEnginePage;
class WaitingPage;

// Keeps a page of the local web service on screen while that service is not there. When a
// load of one of the service's pages fails because nobody accepts the connection, the waiting
// page covers the web view and the failed URL is loaded again as soon as the service accepts
// connections: tried every second at first, then less and less often, up to every ten seconds.
// Until the first page has arrived, a service that is still starting counts as absent too: an
// answer that ends before anything was received is tried again in the same way, and a start
// page that has received nothing for a while shows the waiting page over the load, which goes
// on. A request that the service has accepted is never stopped and never sent again; what a
// running service answers, an error or nothing, is the application's business and stays as
// the engine shows it.
class ServiceRetry : public QObject {
    Q_OBJECT

  public:
    ServiceRetry(QWebEnginePage* page, WaitingPage* waitingPage, QObject* parent);

    // The pause before the next try, after this many tries that found the service absent.
    static int retryDelayMs(int failedTries);

  private:
    void loadStarted();
    void loadFinished(bool ok);
    void startUpOverdue();
    void failureExplained(quint64 load, const QString& errorCode);
    bool meansServiceAbsent(const QString& errorCode) const;
    void waitFor(const QUrl& url);
    void scheduleTry();
    void tryNow();
    void probeEnded(bool connected);

    QWebEnginePage* page;
    WaitingPage* waitingPage;
    QUrl failedUrl;
    // Counts the page's loads, so that a late answer about an earlier load is ignored.
    quint64 loads = 0;
    int failedTries = 0;
    // A page of the service has arrived: the service has started.
    bool startedUp = false;
    QTimer retryTimer;
    // Runs while a load of the start page has received nothing.
    QTimer startUpTimer;
    // Checks that the service accepts connections before the page asks it for anything.
    QTcpSocket probe;
    bool probing = false;
    QTimer probeTimeout;
};
