#pragma once

#include "dialogguard.h"

#include <QWebEnginePage>

// The web page that shows the Vorlane web application. Its main frame stays at the local
// service's origin: links and scripts that lead elsewhere open the system's browser for web
// pages and nothing otherwise, and new windows are shown in this page or sent elsewhere in the
// same way. Permission requests are denied without a question, local content reads no files,
// dialogs in quick succession can be stopped, and what scripts write to the console is dropped.
class CustomPage : public QWebEnginePage {
  public:
    explicit CustomPage(QObject* parent = nullptr);

    // Shared with the downloads this page starts, whose save dialogs count as its dialogs.
    DialogGuard& dialogGuard() { return dialogs; }

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptAlert(const QUrl& securityOrigin, const QString& message) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& message) override;
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& message,
                          const QString& defaultValue, QString* result) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int lineNumber, const QString& sourceID) override;

  private:
    DialogGuard dialogs;
};
