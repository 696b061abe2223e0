#pragma once

// Helpers for VN's in-process tests: the demo service's request log, dialogs answered from a
// timer while they run modally, and a shell window that has loaded its start page.

#include <QApplication>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <functional>

class MainWindow;
class QWebEnginePage;

namespace testsupport {

// The requests that the demo service has received so far, oldest first, each with its
// "method", "path", "ua" (User-Agent) and "referer".
QList<QJsonObject> requestLog();

// The paths of those requests.
QStringList requestedPaths();

// A URL of the demo service.
QUrl demoUrl(const QString& path);

// The page that a shell window shows.
QWebEnginePage* pageOf(MainWindow* window);

// The page that a shell window shows over its web view while it waits for the service.
QWidget* waitingPageOf(MainWindow* window);

// Waits until a page has finished loading, up to a generous time. False on time-out or when
// the load failed.
bool waitForLoad(QWebEnginePage* page);

// Loads a URL into a page and waits until that load has ended, successfully or not. False on
// time-out.
bool loadToEnd(QWebEnginePage* page, const QUrl& url);

// Runs a script in a page and waits for its result.
QVariant runScript(QWebEnginePage* page, const QString& script);

// Calls a handler for the next modal widget of type T that becomes active, from a timer that
// polls while the widget runs its own event loop. handled() tells whether it has run.
class ModalHandlerBase : public QObject {
  public:
    bool handled() const { return done; }

  protected:
    ModalHandlerBase();
    virtual bool tryHandle(QWidget* modal) = 0;

  private:
    QTimer timer;
    bool done = false;
};

template <typename T> class ModalHandler : public ModalHandlerBase {
  public:
    explicit ModalHandler(std::function<void(T*)> handler) : handler(std::move(handler)) {}

  protected:
    bool tryHandle(QWidget* modal) override {
        T* widget = qobject_cast<T*>(modal);
        if (!widget || !widget->isVisible())
            return false;
        handler(widget);
        return true;
    }

  private:
    std::function<void(T*)> handler;
};

} // namespace testsupport
