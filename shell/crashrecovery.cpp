#include "crashrecovery.h"

#include "serviceorigin.h"
#include "waitingpage.h"

#include <QTimer>

namespace {
// A page that stops again within this time of its automatic reload is not reloaded again.
const qint64 settleMs = 60000;
} // namespace

CrashRecovery::CrashRecovery(QWebEnginePage* page, WaitingPage* notice, QObject* parent)
    : QObject(parent), page(page), notice(notice) {
    connect(
        page, &QWebEnginePage::renderProcessTerminated, this,
        [this](QWebEnginePage::RenderProcessTerminationStatus status, int) { terminated(status); });
    connect(page, &QWebEnginePage::loadFinished, notice, [notice](bool ok) {
        if (ok)
            notice->hide();
    });
    connect(notice, &WaitingPage::retryRequested, this, &CrashRecovery::reload);
}

void CrashRecovery::terminated(QWebEnginePage::RenderProcessTerminationStatus status) {
    if (status == QWebEnginePage::NormalTerminationStatus)
        return;
    notice->showFor(serviceOrigin().toString());
    if (sinceAutomaticReload.isValid() && sinceAutomaticReload.elapsed() < settleMs)
        return;
    sinceAutomaticReload.start();
    // Once the engine has finished reporting the end of the old process.
    QTimer::singleShot(0, this, &CrashRecovery::reload);
}

void CrashRecovery::reload() {
    // A load of the address shown, never a repeat of the request that produced it: a page
    // that answered a form is asked for afresh, without sending the form again.
    page->load(page->url());
}
