// The shell window in-process: its form, the start page, F5, slow and failed
// answers of the service and the close confirmation. Needs a display and the demo service (run
// through harness.py).

#include "custompage.h"
#include "mainwindow.h"
#include "serviceretry.h"
#include "testsupport.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <algorithm>
#include <memory>

using namespace testsupport;

namespace {

// Checks the MainWindow that each test gets freshly built and maximized on startPath. It covers
// the window's names, page and profile, its normal size and colour, what F5 reloads, the close
// confirmation's Cancel and Ok, and how slow and failing answers of the demo service are shown.
// Request counts from the service's log, through requestedPaths, tell whether the shell loaded,
// reloaded or retried anything. ServiceRetry's delay table is checked on its own, without using
// the window.
const QString startPath = QStringLiteral("/dsmtoken/window-test");

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void formAndPage();
    void restoredSizeAndWhiteBackground();
    void f5ReloadsThePageShownAfterNavigation();
    void cancelInCloseConfirmationKeepsWindowAndPage();
    void slowAnswerIsWaitedFor_data();
    void slowAnswerIsWaitedFor();
    void failureThatIsNotTheServicesAbsenceShowsAsItComes_data();
    void failureThatIsNotTheServicesAbsenceShowsAsItComes();
    void retriesBackOffFromEverySecondToEveryTenSeconds();
    // Last: it runs the application's event loop to its end.
    void okInCloseConfirmationEndsEventLoop();

  private:
    // Null between tests; the last test releases it.
    std::unique_ptr<MainWindow> window;
};

void MainWindowTest::initTestCase() {
    qputenv("QT_QUICK_BACKEND", "software");
    // Windows closed by the tests must not end the test program.
    QApplication::setQuitOnLastWindowClosed(false);
}

// Shown maximized, as formAndPage expects, and loaded to the end before any test starts.
void MainWindowTest::init() {
    window = std::make_unique<MainWindow>(startPath);
    QWebEnginePage* page = pageOf(window.get());
    QVERIFY(page);
    window->showMaximized();
    QVERIFY(waitForLoad(page));
}

void MainWindowTest::cleanup() {
    window.reset();
}

void MainWindowTest::formAndPage() {
    QCOMPARE(window->objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window->windowTitle(), QStringLiteral("Vorlane"));
    QVERIFY(window->windowState() & Qt::WindowMaximized);
    QCOMPARE(window->statusBar()->objectName(), QStringLiteral("statusBar"));

    auto* view = qobject_cast<QWebEngineView*>(window->centralWidget());
    QVERIFY(view);
    // dynamic_cast proves that the view's page is the shell's CustomPage.
    QVERIFY(dynamic_cast<CustomPage*>(view->page()));
    QCOMPARE(view->page()->profile(), QWebEngineProfile::defaultProfile());
    QCOMPARE(view->url(), demoUrl(startPath));
    // The default profile's user agent must end with the shell's own suffix.
    QVERIFY(QWebEngineProfile::defaultProfile()->httpUserAgent().endsWith(" Qt-Vorlane"));
    QCOMPARE(runScript(view->page(), "document.getElementById('token').textContent").toString(),
             QStringLiteral("window-test"));
}

// Leaving the maximized state must restore a size of 960 by 616.
void MainWindowTest::restoredSizeAndWhiteBackground() {
    window->showNormal();
    QTRY_VERIFY(!(window->windowState() & Qt::WindowMaximized));
    QTRY_COMPARE(window->size(), QSize(960, 616));

    // The status bar shows no message, so it shows the window's background.
    QStatusBar* bar = window->statusBar();
    const QImage image = bar->grab().toImage();
    QVERIFY(!image.isNull());
    // The pixel at the centre of the grabbed bar must be pure white.
    QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2), QColor(Qt::white));
}

// Reaches /second by a click; F5 must then reload /second, not the start path the window was
// created with.
void MainWindowTest::f5ReloadsThePageShownAfterNavigation() {
    QWebEnginePage* page = pageOf(window.get());
    QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
    runScript(page, "document.getElementById('second').click()");
    QTRY_COMPARE_WITH_TIMEOUT(page->url(), demoUrl("/second"), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 60000);
    const int secondRequests = requestedPaths().count("/second");
    const int startRequests = requestedPaths().count(startPath);
    // Exactly one request for /second before F5, so the later count of two is the reload.
    QCOMPARE(secondRequests, 1);

    // The F5 key is sent to the central widget, so the window must be active first.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    loaded.clear();
    QTest::keyClick(window->centralWidget(), Qt::Key_F5);

    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(requestedPaths().count("/second"), secondRequests + 1, 60000);
    QCOMPARE(requestedPaths().count(startPath), startRequests);
    QCOMPARE(page->url(), demoUrl("/second"));
}

void MainWindowTest::cancelInCloseConfirmationKeepsWindowAndPage() {
    QWebEnginePage* page = pageOf(window.get());
    const int startRequests = requestedPaths().count(startPath);

    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool cancelIsDefault = false;
    // Notes the box's title, text, icon, buttons and default, then answers Cancel.
    ModalHandler<QMessageBox> cancel([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        cancelIsDefault = box->defaultButton() == box->button(QMessageBox::Cancel);
        box->button(QMessageBox::Cancel)->click();
    });
    // The page is asked first; the question follows once it has let go.
    QVERIFY(!window->close());
    QTRY_VERIFY_WITH_TIMEOUT(cancel.handled(), 60000);
    QCOMPARE(title, QStringLiteral("Alert"));
    QCOMPARE(text, QStringLiteral("Do you want to close the application?"));
    QCOMPARE(icon, QMessageBox::Warning);
    QCOMPARE(buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QVERIFY(cancelIsDefault);

    QVERIFY(window->isVisible());
    QCOMPARE(pageOf(window.get()), page);
    QCOMPARE(page->url(), demoUrl(startPath));
    QCOMPARE(runScript(page, "document.getElementById('token').textContent").toString(),
             QStringLiteral("window-test"));
    // No new request for the start path: Cancel neither reloads nor replaces the page.
    QCOMPARE(requestedPaths().count(startPath), startRequests);
}

// An empty startPage keeps the window on its start page; otherwise that page is loaded to the end
// first. path is counted in the service's log.
void MainWindowTest::slowAnswerIsWaitedFor_data() {
    QTest::addColumn<QString>("startPage");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("answerScript");
    QTest::addColumn<QString>("answer");
    // The service holds each request for 15 seconds before it answers.
    QTest::newRow("page") << ""
                          << "location.href = '/silent/slow-page?for=15'"
                          << "/silent/slow-page?for=15"
                          << "document.getElementById('flaky').textContent"
                          << "Flaky page slow-page";
    QTest::newRow("form sent (POST)") << "/form"
                                      << "document.getElementById('send').click()"
                                      << "/submit?delay=15"
                                      << "document.getElementById('submitted').textContent"
                                      << "sent once";
}

void MainWindowTest::slowAnswerIsWaitedFor() {
    QFETCH(QString, startPage);
    QFETCH(QString, action);
    QFETCH(QString, path);
    QFETCH(QString, answerScript);
    QFETCH(QString, answer);
    QWebEnginePage* page = pageOf(window.get());
    if (!startPage.isEmpty())
        QVERIFY(loadToEnd(page, demoUrl(startPage)));
    QWidget* waiting = waitingPageOf(window.get());
    bool waitingShown = false;
    QTimer watch;
    // Polled every 100 ms, so a waiting page shown even briefly is recorded.
    connect(&watch, &QTimer::timeout, this, [&] { waitingShown |= waiting->isVisible(); });
    watch.start(100);

    QElapsedTimer took;
    took.start();
    runScript(page, action);
    QTRY_COMPARE_WITH_TIMEOUT(runScript(page, answerScript).toString(), answer, 60000);
    // At least 14 of the 15 seconds the service holds the request must pass before the answer
    // appears.
    QVERIFY(took.elapsed() >= 14000);
    // Never stopped, never sent again, never covered.
    QCOMPARE(requestedPaths().count(path), 1);
    QVERIFY(!waitingShown);
}

void MainWindowTest::failureThatIsNotTheServicesAbsenceShowsAsItComes_data() {
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("shownText");
    QTest::newRow("404 with a page") << demoUrl("/missing") << "not found";
    QTest::newRow("500 with a page") << demoUrl("/status/500") << "status 500";
    QTest::newRow("404 without a body") << demoUrl("/status/404/bare") << "HTTP ERROR 404";
    QTest::newRow("503 without a body") << demoUrl("/status/503/bare") << "HTTP ERROR 503";
    // The service took the request and closed the connection without an answer.
    QTest::newRow("empty answer") << demoUrl("/empty") << "ERR_EMPTY_RESPONSE";
}

void MainWindowTest::failureThatIsNotTheServicesAbsenceShowsAsItComes() {
    QFETCH(QUrl, url);
    QFETCH(QString, shownText);
    QWebEnginePage* page = pageOf(window.get());
    // Counted before the load, so the checks below see only this load's requests.
    const int requestsBefore = requestedPaths().count(url.path());

    QVERIFY(loadToEnd(page, url));
    // The shell's look at the failure ran before this script, which it queued first.
    QString text;
    QVERIFY(QTest::qWaitFor(
        [&] {
            text = runScript(page, "document.body.innerText").toString();
            return text.contains(shownText);
        },
        60000));
    QVERIFY2(!waitingPageOf(window.get())->isVisible(), qPrintable(text));
    QCOMPARE(page->url(), url);

    // Nothing tries the page again. (On a connection that ends without an answer the engine
    // itself sends the request once more.)
    const int requests = requestedPaths().count(url.path());
    // At least one request must have reached the service.
    QVERIFY(requests > requestsBefore);
    QTest::qWait(2500);
    // No new request during 2.5 seconds, so nothing retried the page.
    QCOMPARE(requestedPaths().count(url.path()), requests);
    QVERIFY(!waitingPageOf(window.get())->isVisible());
}

// Delays for tries 0 to 29 must start at 1000 ms, stay there for at least three tries, never fall,
// and end at a cap of 10000 ms.
void MainWindowTest::retriesBackOffFromEverySecondToEveryTenSeconds() {
    QList<int> delays;
    for (int tries = 0; tries < 30; ++tries)
        delays << ServiceRetry::retryDelayMs(tries);
    QCOMPARE(delays.first(), 1000);
    QVERIFY(delays.count(1000) >= 3);
    QVERIFY(std::is_sorted(delays.begin(), delays.end()));
    QCOMPARE(*std::max_element(delays.begin(), delays.end()), 10000);
    QCOMPARE(delays.last(), 10000);
}

// Ends the application's loop through the confirmation's Ok. The window is released, and quitting
// on the last closed window is turned back on.
void MainWindowTest::okInCloseConfirmationEndsEventLoop() {
    QPointer<MainWindow> shown = window.release();
    QApplication::setQuitOnLastWindowClosed(true);

    ModalHandler<QMessageBox> ok([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
    // Queued with a delay of 0, so close() runs inside exec(), where the confirmation can open and
    // end the loop.
    QTimer::singleShot(0, shown, [shown] { shown->close(); });
    // Ends a loop that the confirmation failed to end, so that the test fails instead of hanging.
    QTimer::singleShot(120000, qApp, [] { QCoreApplication::exit(99); });

    // 0 means the confirmation ended the loop; the fallback timer's exit would give 99.
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(ok.handled());
    QVERIFY(shown.isNull());
}

QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
