#include "serviceretry.h"

#include "waitingpage.h"

#include <QPointer>
#include <QVariant>
#include <QWebEnginePage>

#include <algorithm>

namespace {

const int firstDelaysMs = 1000;
const int triesAtFirstDelay = 5;
const int longestDelayMs = 10000;
const int probeTimeoutMs = 3000;
// A page of the local service that has sent nothing back by then will not.
const int answerTimeoutMs = 10000;

// The engine commits a failed load as its own error page, whose document lives at an internal
// address and carries the network error's name. The script reads that name, and nothing from
// the service's own pages.
const char* const errorCodeScript =
    "(document.URL.startsWith('chrome-error:') && typeof loadTimeData === 'object')"
    " ? String(loadTimeData.getString('errorCode')) : ''";

// The network errors that mean nobody answers at the service's address.
bool meansServiceUnreachable(const QString& errorCode) {
    static const QStringList codes = {
        QStringLiteral("ERR_CONNECTION_REFUSED"), QStringLiteral("ERR_CONNECTION_RESET"),
        QStringLiteral("ERR_CONNECTION_CLOSED"),  QStringLiteral("ERR_CONNECTION_ABORTED"),
        QStringLiteral("ERR_CONNECTION_FAILED"),  QStringLiteral("ERR_CONNECTION_TIMED_OUT"),
        QStringLiteral("ERR_TIMED_OUT"),          QStringLiteral("ERR_EMPTY_RESPONSE"),
        QStringLiteral("ERR_ADDRESS_UNREACHABLE")};
    return codes.contains(errorCode);
}

} // namespace

ServiceRetry::ServiceRetry(QWebEnginePage* page, const QUrl& serviceOrigin,
                           WaitingPage* waitingPage, QObject* parent)
    : QObject(parent), page(page), serviceOrigin(serviceOrigin), waitingPage(waitingPage) {
    retryTimer.setSingleShot(true);
    probeTimeout.setSingleShot(true);
    answerTimer.setSingleShot(true);
    connect(page, &QWebEnginePage::loadStarted, this, &ServiceRetry::loadStarted);
    connect(page, &QWebEnginePage::loadProgress, this, &ServiceRetry::loadProgress);
    connect(page, &QWebEnginePage::loadFinished, this, &ServiceRetry::loadFinished);
    connect(waitingPage, &WaitingPage::retryRequested, this, [this] {
        failedTries = 0;
        tryNow();
    });
    connect(&retryTimer, &QTimer::timeout, this, &ServiceRetry::tryNow);
    connect(&answerTimer, &QTimer::timeout, this, &ServiceRetry::answerOverdue);
    connect(&probe, &QTcpSocket::connected, this, [this] { probeEnded(true); });
    connect(&probe, &QTcpSocket::errorOccurred, this, [this] { probeEnded(false); });
    connect(&probeTimeout, &QTimer::timeout, this, [this] { probeEnded(false); });
}

int ServiceRetry::retryDelayMs(int failedTries) {
    if (failedTries < triesAtFirstDelay)
        return firstDelaysMs;
    const int doublings = std::min(failedTries - triesAtFirstDelay + 1, 4);
    return std::min(firstDelaysMs << doublings, longestDelayMs);
}

void ServiceRetry::loadStarted() {
    ++loads;
    // The load under way decides what comes next, whoever started it.
    retryTimer.stop();
    stoppedUnanswered = false;
    answerTimer.start(answerTimeoutMs);
}

void ServiceRetry::loadProgress(int progress) {
    // The engine reports progress beyond nothing once the server's answer has come.
    if (progress > 0)
        answerTimer.stop();
}

void ServiceRetry::answerOverdue() {
    // The URL this load asked for; for a navigation that the page's script started, the engine
    // names the page it leaves, which is then the one shown again once the service answers.
    const QUrl url = page->requestedUrl();
    if (!isServiceUrl(url))
        return;
    stoppedUnanswered = true;
    waitFor(url);
    page->triggerAction(QWebEnginePage::Stop);
}

void ServiceRetry::loadFinished(bool ok) {
    answerTimer.stop();
    if (stoppedUnanswered && !ok)
        return;
    if (ok) {
        failedTries = 0;
        waitingPage->hide();
        return;
    }
    const quint64 load = loads;
    QPointer<ServiceRetry> self(this);
    page->runJavaScript(QString::fromLatin1(errorCodeScript), [self, load](const QVariant& code) {
        if (self)
            self->failureExplained(load, code.toString());
    });
}

void ServiceRetry::failureExplained(quint64 load, const QString& errorCode) {
    // A newer load has begun meanwhile; its own end decides.
    if (load != loads)
        return;
    const QUrl url = page->url();
    if (!meansServiceUnreachable(errorCode) || !isServiceUrl(url)) {
        waitingPage->hide();
        return;
    }
    waitFor(url);
}

bool ServiceRetry::isServiceUrl(const QUrl& url) const {
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment) ==
           serviceOrigin;
}

void ServiceRetry::waitFor(const QUrl& url) {
    failedUrl = url;
    waitingPage->showWaitingFor(serviceOrigin.toString());
    scheduleTry();
}

void ServiceRetry::scheduleTry() {
    retryTimer.start(retryDelayMs(failedTries));
}

void ServiceRetry::tryNow() {
    retryTimer.stop();
    if (probing)
        return;
    probing = true;
    probe.connectToHost(serviceOrigin.host(), static_cast<quint16>(serviceOrigin.port()));
    probeTimeout.start(probeTimeoutMs);
}

void ServiceRetry::probeEnded(bool connected) {
    if (!probing)
        return;
    probing = false;
    probeTimeout.stop();
    probe.abort();
    ++failedTries;
    if (connected)
        page->load(failedUrl);
    else
        scheduleTry();
}
