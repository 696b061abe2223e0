#pragma once

#include <QWebEnginePage>

// The page that the engine is given when the application asks for a new window (window.open,
// a target=_blank link, a middle click). It never shows anything: the first address it is sent
// to is shown in VN's own window when it is the service's (a download then simply starts),
// handed to the system's browser when it is a web page elsewhere, and dropped otherwise.
// It then goes.
class NewWindowRequest : public QWebEnginePage {
  public:
    // The page of VN's window, which also owns this one.
    explicit NewWindowRequest(QWebEnginePage* windowPage);

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

  private:
    QWebEnginePage* windowPage;
};
