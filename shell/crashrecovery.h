#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QWebEnginePage>

class WaitingPage;

// Brings the application back when the engine's process that renders its page ends
// abnormally (a crash, killed, out of memory): a notice covers the blank view and the page is
// loaded once more by itself. A page that stops again soon after that reload stays behind the
// notice until the user asks for it again, so that a page that always fails is not loaded
// over and over.
class CrashRecovery : public QObject {
  public:
    CrashRecovery(QWebEnginePage* page, WaitingPage* notice, QObject* parent);

  private:
    void terminated(QWebEnginePage::RenderProcessTerminationStatus status);
    void reload();

    QWebEnginePage* page;
    WaitingPage* notice;
    // Runs from the last reload this made by itself.
    QElapsedTimer sinceAutomaticReload;
};
