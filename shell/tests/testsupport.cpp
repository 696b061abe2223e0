/*
 * Gives the in-process tests the demo service's request log, the shell window's page and waiting
 * page, and bounded waits for loads and script results. ModalHandlerBase polls every 20 ms for the
 * active modal widget, so a dialog running its own event loop is answered once, from the timer.
 */
#include "testsupport.h"

#include "mainwindow.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace testsupport {

namespace {
// This one limit bounds every wait in this file.
const int loadTimeoutMs = 60000;
}

QList<QJsonObject> requestLog() {
    // VN_DEMO_LOG names the log file; if it is unset or the file is unreadable, the list is empty.
    QFile log(QString::fromLocal8Bit(qgetenv("VN_DEMO_LOG")));
    QList<QJsonObject> entries;
    if (!log.open(QIODevice::ReadOnly))
        return entries;
    // Each non-empty line is one JSON object; a line that does not parse adds an empty object.
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (!line.isEmpty())
            entries << QJsonDocument::fromJson(line).object();
    }
    return entries;
}

QStringList requestedPaths() {
    QStringList paths;
    for (const QJsonObject& entry : requestLog())
        paths << entry.value("path").toString();
    return paths;
}

QUrl demoUrl(const QString& path) {
    return QUrl(QStringLiteral("http://127.0.0.1:3000") + path);
}

QWebEnginePage* pageOf(MainWindow* window) {
    auto* view = qobject_cast<QWebEngineView*>(window->centralWidget());
    return view ? view->page() : nullptr;
}

QWidget* waitingPageOf(MainWindow* window) {
    return window->findChild<QWidget*>(QStringLiteral("waitingPage"));
}

bool loadToEnd(QWebEnginePage* page, const QUrl& url) {
    QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
    page->load(url);
    return loaded.wait(loadTimeoutMs);
}

bool waitForLoad(QWebEnginePage* page) {
    QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
    // A load that ended before the spy was made is not seen. The signal's only argument is the
    // load's success flag.
    return loaded.wait(loadTimeoutMs) && loaded.first().first().toBool();
}

QVariant runScript(QWebEnginePage* page, const QString& script) {
    QVariant result;
    bool finished = false;
    page->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        finished = true;
    });
    // On time-out this returns a null QVariant, like a script that yields nothing.
    if (!QTest::qWaitFor([&] { return finished; }, loadTimeoutMs))
        return QVariant();
    return result;
}

ModalHandlerBase::ModalHandlerBase() {
    timer.setInterval(20);
    connect(&timer, &QTimer::timeout, this, [this] {
        if (!done && tryHandle(QApplication::activeModalWidget())) {
            done = true;
            timer.stop();
        }
    });
    timer.start();
}

} // namespace testsupport
