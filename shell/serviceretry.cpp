#include "serviceretry.h"

#include "serviceorigin.h"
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
// A start page that has received nothing by then shows the waiting page over its load.
const int startUpWaitMs = 10000;

// The engine commits a failed load as its own error page, whose document lives at an internal
// address and carries the network error's name. The script reads that name, and nothing from
// the service's own pages.
const char* const errorCodeScript =
    "(document.URL.startsWith('chrome-error:') && typeof loadTimeData === 'object')"
    " ? String(loadTimeData.getString('errorCode')) : ''";

// Nobody accepted the connection at the service's address.
bool meansNotListening(const QString& errorCode) {
    static const QStringList codes = {
        QStringLiteral("ERR_CONNECTION_REFUSED"), QStringLiteral("ERR_CONNECTION_FAILED"),
        QStringLiteral("ERR_CONNECTION_TIMED_OUT"), QStringLiteral("ERR_ADDRESS_UNREACHABLE")};
    return codes.contains(errorCode);
}

// The connection was accepted and ended before an answer came.
bool meansNoAnswer(const QString& errorCode) {
    static const QStringList codes = {
        QStringLiteral("ERR_EMPTY_RESPONSE"), QStringLiteral("ERR_CONNECTION_RESET"),
        QStringLiteral("ERR_CONNECTION_CLOSED"), QStringLiteral("ERR_CONNECTION_ABORTED")};
    return codes.contains(errorCode);
}

} // namespace

ServiceRetry::ServiceRetry(QWebEnginePage* page, WaitingPage* waitingPage, QObject* parent)
    : QObject(parent), page(page), waitingPage(waitingPage) {
    retryTimer.setSingleShot(true);
    probeTimeout.setSingleShot(true);
    startUpTimer.setSingleShot(true);
    connect(page, &QWebEnginePage::loadStarted, this, &ServiceRetry::loadStarted);
    connect(page, &QWebEnginePage::loadProgress, this, [this](int progress) {
        // The engine reports progress beyond nothing once the server's answer has come.
        if (progress > 0)
            startUpTimer.stop();
    });
    connect(page, &QWebEnginePage::loadFinished, this, &ServiceRetry::loadFinished);
    connect(waitingPage, &WaitingPage::retryRequested, this, [this] {
        failedTries = 0;
        tryNow();
    });
    connect(&retryTimer, &QTimer::timeout, this, &ServiceRetry::tryNow);
    connect(&startUpTimer, &QTimer::timeout, this, &ServiceRetry::startUpOverdue);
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
    if (!startedUp)
        startUpTimer.start(startUpWaitMs);
}

void ServiceRetry::startUpOverdue() {
    // The service holds the request: it is shown the time it needs.
    if (!startedUp && isServiceUrl(page->requestedUrl()))
        waitingPage->showFor(serviceOrigin().toString());
}

void ServiceRetry::loadFinished(bool ok) {
    startUpTimer.stop();
    if (ok) {
        startedUp = startedUp || isServiceUrl(page->url());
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
    if (!meansServiceAbsent(errorCode) || !isServiceUrl(url)) {
        waitingPage->hide();
        return;
    }
    waitFor(url);
}

bool ServiceRetry::meansServiceAbsent(const QString& errorCode) const {
    return meansNotListening(errorCode) || (!startedUp && meansNoAnswer(errorCode));
}

void ServiceRetry::waitFor(const QUrl& url) {
    failedUrl = url;
    waitingPage->showFor(serviceOrigin().toString());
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
    const QUrl origin = serviceOrigin();
    probe.connectToHost(origin.host(), static_cast<quint16>(origin.port()));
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
