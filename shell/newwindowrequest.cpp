/*
 * Routes the first main-frame address a new-window page is sent to: to the window's page, the
 * system browser or nowhere. It then deletes the page.
 */
#include "newwindowrequest.h"

#include "serviceorigin.h"

#include <QWebEngineProfile>

NewWindowRequest::NewWindowRequest(QWebEnginePage* windowPage)
    : QWebEnginePage(windowPage->profile(), windowPage), windowPage(windowPage) {}

bool NewWindowRequest::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
    if (!isMainFrame)
        return false;
    const Destination destination = destinationOf(url, NavigationSource::Page);
    if (destination == Destination::Window)
        windowPage->load(url);
    else
        sendElsewhere(url, destination);
    deleteLater();
    // False keeps this page empty.
    return false;
}
