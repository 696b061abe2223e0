#include "custompage.h"

#include "newwindowrequest.h"
#include "serviceorigin.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {

// What the engine logs when it ignores window.close(): it lets a script close only a window
// whose history holds one entry or that a script opened. VN is the application's only window,
// so the application's own request to close it counts whatever the history.
const char* const refusedCloseMessage =
    "Scripts may close only the windows that were opened by them.";

QString dialogTitle(const char* kind, const QUrl& securityOrigin) {
    return QStringLiteral("Javascript %1 - %2").arg(QLatin1String(kind), securityOrigin.toString());
}

} // namespace

CustomPage::CustomPage(QObject* parent) : QWebEnginePage(parent) {
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);

    // Every permission is denied at once: an application that waits for an answer goes on.
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, Feature feature) {
                setFeaturePermission(origin, feature, PermissionDeniedByUser);
            });
    connect(this, &QWebEnginePage::fullScreenRequested, this,
            [](QWebEngineFullScreenRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
            [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::urlChanged, this, [this] { dialogs.reset(); });
}

bool CustomPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (!isMainFrame)
        return true;
    // Typed covers the shell's own loads, which go to the service, and drops on the window;
    // a form sent elsewhere would reach the browser without its data.
    const NavigationSource source =
        type == NavigationTypeTyped || type == NavigationTypeFormSubmitted ? NavigationSource::Other
                                                                           : NavigationSource::Page;
    const Destination destination = destinationOf(url, source);
    if (destination == Destination::Window)
        return true;
    sendElsewhere(url, destination);
    return false;
}

QWebEnginePage* CustomPage::createWindow(WebWindowType) {
    return new NewWindowRequest(this);
}

void CustomPage::javaScriptAlert(const QUrl& securityOrigin, const QString& message) {
    if (!dialogs.mayOpen(view()))
        return;
    QMessageBox::information(view(), dialogTitle("Alert", securityOrigin), message.toHtmlEscaped());
    dialogs.dialogEnded();
}

bool CustomPage::javaScriptConfirm(const QUrl& securityOrigin, const QString& message) {
    if (!dialogs.mayOpen(view()))
        return false;
    const bool confirmed =
        QMessageBox::information(view(), dialogTitle("Confirm", securityOrigin),
                                 message.toHtmlEscaped(),
                                 QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    dialogs.dialogEnded();
    return confirmed;
}

bool CustomPage::javaScriptPrompt(const QUrl& securityOrigin, const QString& message,
                                  const QString& defaultValue, QString* result) {
    if (!dialogs.mayOpen(view()))
        return false;
    bool ok = false;
    const QString text =
        QInputDialog::getText(view(), dialogTitle("Prompt", securityOrigin),
                              message.toHtmlEscaped(), QLineEdit::Normal, defaultValue, &ok);
    dialogs.dialogEnded();
    if (ok)
        *result = text;
    return ok;
}

void CustomPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message,
                                          int, const QString& sourceID) {
    // From the application's own scripts (or the shell's, which have no source).
    const bool fromApplication = sourceID.isEmpty() || isServiceUrl(QUrl(sourceID));
    if (message == QLatin1String(refusedCloseMessage) && fromApplication && isServiceUrl(url()))
        emit windowCloseRequested();
}
