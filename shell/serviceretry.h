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
// every second at first, then less and less often, up to every ten seconds. HTTP errors that
// the service sends are pages like any other and stay as they come.
class ServiceRetry : public QObject {
    Q_OBJECT

  public:
    ServiceRetry(QWebEnginePage* page, const QUrl& serviceOrigin, WaitingPage* waitingPage,
                 QObject* parent);

    // The pause before the next try, after this many tries that found the service absent.
    static int retryDelayMs(int failedTries);

  private:
    void loadStarted();
    void loadFinished(bool ok);
    void failureExplained(quint64 load, const QString& errorCode);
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
    // Checks that the service accepts connections before the page asks it for anything.
    QTcpSocket probe;
    bool probing = false;
    QTimer probeTimeout;
};
