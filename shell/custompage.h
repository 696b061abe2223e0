#pragma once

#include <QWebEnginePage>

// The web page that shows the Vorlane web application. It behaves like any QWebEnginePage
// except that it drops what the application's scripts write to the console.
class CustomPage : public QWebEnginePage {
  public:
    explicit CustomPage(QObject* parent = nullptr);

  protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int lineNumber, const QString& sourceID) override;
};
