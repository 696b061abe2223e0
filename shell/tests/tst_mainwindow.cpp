// The shell window in-process: its form, the start page, F5, new windows, the waiting page
// and the close confirmation. Needs a display and the demo service (run through harness.py).

#include "custompage.h"
#include "mainwindow.h"
#include "serviceretry.h"
#include "testsupport.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTcpServer>
#include <QTest>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <algorithm>
#include <memory>

using namespace testsupport;

namespace {

const QString startPath = QStringLiteral("/dsmtoken/window-test");

// A page that counts the new windows the engine asks it for and gives none. It shows that the
// demo page's new-window link and script really reach the engine's window request.
class WindowCountingPage : public QWebEnginePage {
  public:
    int requests = 0;

  protected:
    QWebEnginePage* createWindow(WebWindowType) override {
        ++requests;
        return nullptr;
    }
};

int visibleTopLevelWindows() {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        count += widget->isVisible() ? 1 : 0;
    return count;
}

const char* const openTwoWindows = "document.getElementById('newwin').click();"
                                   "document.getElementById('openwin').click();";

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
    void newWindowRequestOpensNothing();
    void cancelInCloseConfirmationKeepsWindowAndPage();
    void lostServiceIsWaitedForAndRetried_data();
    void lostServiceIsWaitedForAndRetried();
    void failureThatIsNotTheServicesAbsenceShowsAsItComes_data();
    void failureThatIsNotTheServicesAbsenceShowsAsItComes();
    void retriesBackOffFromEverySecondToEveryTenSeconds();
    // Last: it runs the application's event loop to its end.
    void okInCloseConfirmationEndsEventLoop();

  private:
    std::unique_ptr<MainWindow> window;
};

void MainWindowTest::initTestCase() {
    qputenv("QT_QUICK_BACKEND", "software");
    // Windows closed by the tests must not end the test program.
    QApplication::setQuitOnLastWindowClosed(false);
}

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
    QVERIFY(dynamic_cast<CustomPage*>(view->page()));
    QCOMPARE(view->page()->profile(), QWebEngineProfile::defaultProfile());
    QCOMPARE(view->url(), demoUrl(startPath));
    QVERIFY(QWebEngineProfile::defaultProfile()->httpUserAgent().endsWith(" Qt-Vorlane"));
    QCOMPARE(runScript(view->page(), "document.getElementById('token').textContent").toString(),
             QStringLiteral("window-test"));
}

void MainWindowTest::restoredSizeAndWhiteBackground() {
    window->showNormal();
    QTRY_VERIFY(!(window->windowState() & Qt::WindowMaximized));
    QTRY_COMPARE(window->size(), QSize(960, 616));

    // The status bar shows no message, so it shows the window's background.
    QStatusBar* bar = window->statusBar();
    const QImage image = bar->grab().toImage();
    QVERIFY(!image.isNull());
    QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2), QColor(Qt::white));
}

void MainWindowTest::f5ReloadsThePageShownAfterNavigation() {
    QWebEnginePage* page = pageOf(window.get());
    QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
    runScript(page, "document.getElementById('second').click()");
    QTRY_COMPARE_WITH_TIMEOUT(page->url(), demoUrl("/second"), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 60000);
    const int secondRequests = requestedPaths().count("/second");
    const int startRequests = requestedPaths().count(startPath);
    QCOMPARE(secondRequests, 1);

    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    loaded.clear();
    QTest::keyClick(window->centralWidget(), Qt::Key_F5);

    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(requestedPaths().count("/second"), secondRequests + 1, 60000);
    QCOMPARE(requestedPaths().count(startPath), startRequests);
    QCOMPARE(page->url(), demoUrl("/second"));
}

void MainWindowTest::newWindowRequestOpensNothing() {
    // The same clicks on a page that counts window requests: the engine does ask.
    WindowCountingPage counting;
    counting.load(demoUrl("/dsmtoken/counting"));
    QVERIFY(waitForLoad(&counting));
    runScript(&counting, openTwoWindows);
    QTRY_COMPARE_WITH_TIMEOUT(counting.requests, 2, 60000);

    QWebEnginePage* page = pageOf(window.get());
    const int windowsBefore = visibleTopLevelWindows();
    runScript(page, openTwoWindows);
    // A request made after the clicks: once it has arrived, any window would have asked for
    // its page.
    runScript(page, "fetch('/event/after-new-window')");
    QTRY_VERIFY_WITH_TIMEOUT(requestedPaths().contains("/event/after-new-window"), 60000);

    QVERIFY(!requestedPaths().contains("/popup"));
    QCOMPARE(visibleTopLevelWindows(), windowsBefore);
    QCOMPARE(page->url(), demoUrl(startPath));
}

void MainWindowTest::cancelInCloseConfirmationKeepsWindowAndPage() {
    QWebEnginePage* page = pageOf(window.get());
    const int startRequests = requestedPaths().count(startPath);

    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    ModalHandler<QMessageBox> cancel([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        box->button(QMessageBox::Cancel)->click();
    });
    QVERIFY(!window->close());
    QVERIFY(cancel.handled());
    QCOMPARE(title, QStringLiteral("Alert"));
    QCOMPARE(text, QStringLiteral("Do you want to close the application?"));
    QCOMPARE(icon, QMessageBox::Warning);
    QCOMPARE(buttons, QMessageBox::Ok | QMessageBox::Cancel);

    QVERIFY(window->isVisible());
    QCOMPARE(pageOf(window.get()), page);
    QCOMPARE(page->url(), demoUrl(startPath));
    QCOMPARE(runScript(page, "document.getElementById('token').textContent").toString(),
             QStringLiteral("window-test"));
    QCOMPARE(requestedPaths().count(startPath), startRequests);
}

void MainWindowTest::lostServiceIsWaitedForAndRetried_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("query");
    QTest::newRow("empty response") << "/flaky/empty-response"
                                    << "";
    QTest::newRow("connection reset") << "/flaky/connection-reset"
                                      << "reset";
    // The connection is accepted and held open, and nothing comes back for eleven seconds.
    QTest::newRow("no answer") << "/silent/no-answer"
                               << "for=11";
}

void MainWindowTest::lostServiceIsWaitedForAndRetried() {
    QFETCH(QString, path);
    QFETCH(QString, query);
    QWebEnginePage* page = pageOf(window.get());
    QWidget* waiting = waitingPageOf(window.get());
    QVERIFY(waiting);
    QVERIFY(!waiting->isVisible());

    // The demo drops the first requests for the page without an answer and serves later ones.
    QUrl url = demoUrl(path);
    if (!query.isEmpty())
        url.setQuery(query);
    page->load(url);
    QTRY_VERIFY_WITH_TIMEOUT(waiting->isVisible(), 60000);
    QCOMPARE(waiting->geometry(), window->centralWidget()->geometry());
    QCOMPARE(waiting->findChild<QLabel*>("waitingText")->text(),
             QStringLiteral("Waiting for the Vorlane service\u2026"));
    QCOMPARE(waiting->findChild<QLabel*>("waitingAddress")->text(),
             QStringLiteral("http://127.0.0.1:3000"));
    QCOMPARE(waiting->findChild<QPushButton*>("retryNowButton")->text(),
             QStringLiteral("Retry now"));

    // Tried again without anyone's help, the page arrives and the waiting page goes.
    QTRY_VERIFY_WITH_TIMEOUT(!waiting->isVisible(), 60000);
    QCOMPARE(page->url(), url);
    QCOMPARE(runScript(page, "document.getElementById('flaky').textContent").toString(),
             QStringLiteral("Flaky page ") + path.section(QLatin1Char('/'), -1));
    // The start page and the page that was retried: neither the engine's error page nor the
    // waiting page left an entry of its own.
    QCOMPARE(page->history()->count(), 2);
}

void MainWindowTest::failureThatIsNotTheServicesAbsenceShowsAsItComes_data() {
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("shownText");
    QTest::newRow("404 with a page") << demoUrl("/missing") << "not found";
    QTest::newRow("500 with a page") << demoUrl("/status/500") << "status 500";
    QTest::newRow("404 without a body") << demoUrl("/status/404/bare") << "HTTP ERROR 404";
    QTest::newRow("503 without a body") << demoUrl("/status/503/bare") << "HTTP ERROR 503";

    // A port that was free a moment ago refuses connections: another address than the service.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QUrl elsewhere(QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort()));
    closed.close();
    QTest::newRow("another address refuses") << elsewhere << "ERR_CONNECTION_REFUSED";
}

void MainWindowTest::failureThatIsNotTheServicesAbsenceShowsAsItComes() {
    QFETCH(QUrl, url);
    QFETCH(QString, shownText);
    QWebEnginePage* page = pageOf(window.get());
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

    // Nothing tries the page again: the one request is all the service sees.
    QTest::qWait(2500);
    QCOMPARE(requestedPaths().count(url.path()), requestsBefore + (url.port() == 3000 ? 1 : 0));
    QVERIFY(!waitingPageOf(window.get())->isVisible());
}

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

void MainWindowTest::okInCloseConfirmationEndsEventLoop() {
    QPointer<MainWindow> shown = window.release();
    QApplication::setQuitOnLastWindowClosed(true);

    ModalHandler<QMessageBox> ok([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
    QTimer::singleShot(0, shown, [shown] { shown->close(); });
    // Ends a loop that the confirmation failed to end, so that the test fails instead of hanging.
    QTimer::singleShot(120000, qApp, [] { QCoreApplication::exit(99); });

    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(ok.handled());
    QVERIFY(shown.isNull());
}

QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
