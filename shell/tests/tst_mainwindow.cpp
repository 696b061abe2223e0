// The shell window in-process: its form, the start page, F5, new windows and the close
// confirmation. Needs a display and the demo service (run through harness.py).

#include "custompage.h"
#include "mainwindow.h"
#include "testsupport.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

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
