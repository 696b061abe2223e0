// The window stays with the application: where each navigation ends, the Referer that other
// origins see, permissions, printing, a killed renderer, a dialog flood and the page's own
// close guards. Needs a display and the demo service (run through harness.py); a second origin
// is served in-process and the system's browser is stood in for by a URL handler.

#include "mainwindow.h"
#include "testsupport.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>
#include <signal.h>

using namespace testsupport;

namespace {

// Drives a shown MainWindow against the demo service and checks what it lets the page do. Each
// test runs JavaScript in the page, prefixed with the helpers, or loads an address directly. It
// then watches where the page ends up, what BrowserStandIn was handed, what OtherOrigin was asked
// and which modal boxes appear. OtherOrigin is a loopback server whose address replaces "%1" in
// scripts and expected values. BrowserStandIn is installed as the http and https URL handler, so
// addresses given to QDesktopServices are recorded instead of opened. init builds a fresh window
// on startPath for every test, and cleanup drops it and clears both records, so no row sees
// another row's requests.
const QString startPath = QStringLiteral("/dsmtoken/guard-token");
// Upper bound, in milliseconds, for every QTRY wait and for each run of an external PDF tool.
const int timeoutMs = 60000;

// Another origin: answers every request with a small page and remembers what it was asked.
class OtherOrigin : public QObject {
  public:
    // One record per answered request: the path from the request line and the Referer header's
    // value, which stays empty when the request sent none.
    struct Request {
        QString path;
        QString referer;
    };
    // Kept in arrival order and cleared by cleanup after each test.
    QList<Request> requests;

    // Accepts connections and answers each one on readyRead. No port is given, so the system picks
    // a free one on the loopback address; origin() is only meaningful after this has returned
    // true.
    bool listen() {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            // The loop drains every connection queued before the signal was handled, so several
            // connections arriving at once are all served.
            while (QTcpSocket* socket = server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
        });
        return server.listen(QHostAddress::LocalHost);
    }
    QString origin() const {
        return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
    }
    // Matches the path exactly as it appeared in the request line, query included.
    bool asked(const QString& path) const {
        for (const Request& request : requests)
            if (request.path == path)
                return true;
        return false;
    }
    // The first matching request wins. The sentinel text makes a failed QCOMPARE show that the
    // path never arrived, rather than an empty Referer.
    QString refererOf(const QString& path) const {
        for (const Request& request : requests)
            if (request.path == path)
                return request.referer;
        return QStringLiteral("(not asked)");
    }

  private:
    // Collects bytes per socket until the blank line that ends the headers, then records and
    // answers once. A body after the headers is not waited for.
    void answer(QTcpSocket* socket) {
        // operator[] creates an empty buffer on the first chunk from this socket.
        QByteArray& head = heads[socket];
        head += socket->readAll();
        if (!head.contains("\r\n\r\n"))
            return;
        Request request;
        const QList<QByteArray> lines = head.split('\n');
        // The request line "GET /link HTTP/1.1", split on spaces, gives "/link" at index 1.
        // value() yields an empty path instead of failing on a malformed line.
        request.path = QString::fromLatin1(lines.first().split(' ').value(1));
        for (const QByteArray& line : lines) {
            if (line.toLower().startsWith("referer:"))
                request.referer = QString::fromLatin1(line.mid(8).trimmed());
        }
        requests << request;
        // The buffer is dropped once answered, so nothing is left behind for a socket that is
        // about to close.
        heads.remove(socket);
        const QByteArray body = "<html><body>other origin</body></html>";
        // Content-Length matches the body, and Connection: close keeps the engine from reusing the
        // connection.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                      "Content-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    QTcpServer server;
    QHash<QTcpSocket*, QByteArray> heads;
};

// Stands in for the system's browser: remembers the addresses it is asked to open.
class BrowserStandIn : public QObject {
    Q_OBJECT

  public:
    // Full address strings in the order the handler was called. They are compared as a whole list,
    // so an address opened twice fails a test.
    QStringList opened;

  public slots:
    // Found by name through QDesktopServices::setUrlHandler, so it has to stay a slot.
    void open(const QUrl& url) { opened << url.toString(); }
};

// Makes an element, sets its attributes and clicks it (a link, a form's button).
const char* const helpers =
    "function link(href, target) { var a = document.createElement('a'); a.href = href;"
    "  if (target) a.target = target; document.body.appendChild(a); a.click(); }"
    "function postTo(action) { var f = document.createElement('form'); f.method = 'post';"
    "  f.action = action; document.body.appendChild(f); f.submit(); }";

} // namespace

// QTEST_MAIN runs each private slot as a test in declaration order, with init before and cleanup
// after every one. Each _data slot feeds rows to the test of the same name.
class GuardTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void navigationEndsWhereItMay_data();
    void navigationEndsWhereItMay();
    void otherOriginsSeeNoToken_data();
    void otherOriginsSeeNoToken();
    void permissionsAreDenied_data();
    void permissionsAreDenied();
    void printsToPdf();
    void killedRendererIsReloadedOnce();
    void dialogFloodCanBeStopped();
    void pageGuardRunsBeforeTheCloseQuestion();
    // Last: it runs the application's event loop to its end.
    void windowCloseAfterNavigationEndsProgram();

  private:
    // Always the current window's page, so a pointer from it must not be kept across init.
    QWebEnginePage* page() const { return pageOf(window.get()); }
    // Prepends the helpers, so every script can call link() and postTo().
    void run(const QString& script) { runScript(page(), QLatin1String(helpers) + script); }
    // The text with "%1" standing for the other origin.
    QString withOrigin(QString text) const { return text.replace("%1", other.origin()); }

    // Rebuilt for each test; the last test releases it to the event loop.
    std::unique_ptr<MainWindow> window;
    OtherOrigin other;
    BrowserStandIn browser;
};

void GuardTest::initTestCase() {
    qputenv("QT_QUICK_BACKEND", "software");
    // Closing or resetting a window must not end the QApplication before later tests run.
    QApplication::setQuitOnLastWindowClosed(false);
    // Every http and https address the shell hands to QDesktopServices now lands in
    // browser.opened. The slot is named as a string.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    // Fails the whole run if no loopback port can be bound.
    QVERIFY(other.listen());
}

void GuardTest::init() {
    window = std::make_unique<MainWindow>(startPath);
    window->show();
    // Every test starts from a fully loaded start page.
    QVERIFY(waitForLoad(page()));
}

void GuardTest::cleanup() {
    // The window goes first, then both records are emptied for the next test.
    window.reset();
    browser.opened.clear();
    other.requests.clear();
}

void GuardTest::navigationEndsWhereItMay_data() {
    // "%1" stands for the other origin. A load is the shell's own (as a drop would be).
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("load");
    QTest::addColumn<QString>("shownPath");
    QTest::addColumn<QString>("inBrowser");

    const QString start = startPath;
    QTest::newRow("link, same origin") << "link('/second')"
                                       << ""
                                       << "/second"
                                       << "";
    QTest::newRow("link elsewhere") << "link('%1/link')"
                                    << "" << start << "%1/link";
    QTest::newRow("script elsewhere") << "location.href = '%1/script'"
                                      << "" << start << "%1/script";
    QTest::newRow("redirect elsewhere")
        << "location.href = '/redirect?to=' + encodeURIComponent('%1/redirected')"
        << "" << start << "%1/redirected";
    QTest::newRow("link to mail") << "link('mailto:someone@example.com')"
                                  << "" << start << "";
    // A POST to another origin is dropped without being opened externally.
    QTest::newRow("form sent elsewhere") << "postTo('%1/form')"
                                         << "" << start << "";
    // Loads started by the shell itself, for other schemes or origins, are refused and not handed
    // out either.
    QTest::newRow("data: page") << ""
                                << "data:text/html,<p>replaced</p>" << start << "";
    QTest::newRow("file: page") << ""
                                << "file:///etc/hostname" << start << "";
    QTest::newRow("page elsewhere") << ""
                                    << "%1/typed" << start << "";
    // A same-origin window.open is expected to replace the current page, which ends on /second.
    QTest::newRow("window.open, same origin") << "window.open('/second')"
                                              << ""
                                              << "/second"
                                              << "";
    QTest::newRow("window.open elsewhere") << "window.open('%1/opened')"
                                           << "" << start << "%1/opened";
    QTest::newRow("target=_blank, same origin") << "link('/popup', '_blank')"
                                                << ""
                                                << "/popup"
                                                << "";
    QTest::newRow("target=_blank elsewhere") << "link('%1/blank', '_blank')"
                                             << "" << start << "%1/blank";
}

void GuardTest::navigationEndsWhereItMay() {
    QFETCH(QString, script);
    QFETCH(QString, load);
    QFETCH(QString, shownPath);
    QFETCH(QString, inBrowser);
    const QStringList expectedInBrowser =
        inBrowser.isEmpty() ? QStringList() : QStringList{withOrigin(inBrowser)};

    if (!script.isEmpty())
        run(withOrigin(script));
    else
        page()->load(QUrl(withOrigin(load)));

    QTRY_COMPARE_WITH_TIMEOUT(page()->url().path(), shownPath, timeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(browser.opened, expectedInBrowser, timeoutMs);
    // Whatever was refused stays refused, and nothing from VN's window reached the other origin.
    QTest::qWait(1500);
    // Compares the whole URL, so the origin and query must also be the service's.
    QCOMPARE(page()->url(), demoUrl(shownPath));
    QCOMPARE(browser.opened, expectedInBrowser);
    QCOMPARE(other.requests.size(), 0);
    QCOMPARE(window->windowTitle(), QStringLiteral("Vorlane"));
}

// Each row makes the page load a resource. referer is what the receiving server must see.
void GuardTest::otherOriginsSeeNoToken_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("referer");

    // The service's origin with a trailing slash and no path: the start path carrying the token
    // must be cut from any Referer sent elsewhere.
    const QString origin = QStringLiteral("http://127.0.0.1:3000/");
    QTest::newRow("image elsewhere") << "new Image().src = '%1/image'"
                                     << "/image" << origin;
    QTest::newRow("fetch elsewhere") << "fetch('%1/fetch', {mode: 'no-cors'})"
                                     << "/fetch" << origin;
    QTest::newRow("frame elsewhere")
        << "var f = document.createElement('iframe'); f.src = '%1/frame';"
           "document.body.appendChild(f)"
        << "/frame" << origin;
    // The service itself may see its own addresses.
    QTest::newRow("image at the service") << "new Image().src = '/event/image'"
                                          << "/event/image"
                                          << "http://127.0.0.1:3000" + startPath;
}

// Rows for the service's own /event/ paths are checked in its request log; every other row is
// checked in OtherOrigin.
void GuardTest::otherOriginsSeeNoToken() {
    QFETCH(QString, script);
    QFETCH(QString, path);
    QFETCH(QString, referer);

    run(withOrigin(script));
    if (path.startsWith("/event/")) {
        QTRY_VERIFY_WITH_TIMEOUT(requestedPaths().contains(path), timeoutMs);
        // Every logged request for the path must carry the expected Referer, not only the first
        // one.
        for (const QJsonObject& entry : requestLog()) {
            if (entry.value("path").toString() == path)
                QCOMPARE(entry.value("referer").toString(), referer);
        }
        return;
    }
    // Waits for the request to arrive before its Referer is compared.
    QTRY_VERIFY_WITH_TIMEOUT(other.asked(path), timeoutMs);
    QCOMPARE(other.refererOf(path), referer);
}

void GuardTest::permissionsAreDenied_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("answer");
    QTest::newRow("geolocation")
        << "navigator.geolocation.getCurrentPosition(function () { window.answer = 'granted'; },"
           " function (e) { window.answer = 'error ' + e.code; })"
        << "error 1";
    QTest::newRow("notifications")
        << "Notification.requestPermission().then(function (p) { window.answer = p; })"
        << "denied";
}

// The row's callback sets window.answer. Reading "" until then keeps the wait polling.
void GuardTest::permissionsAreDenied() {
    QFETCH(QString, script);
    QFETCH(QString, answer);
    run(script);
    // Answered without a question: no dialog opens while the page waits.
    QTRY_COMPARE_WITH_TIMEOUT(runScript(page(), "window.answer || ''").toString(), answer,
                              timeoutMs);
    // No modal widget at all, so no permission prompt is open.
    QVERIFY(!QApplication::activeModalWidget());
}

// Prints the page through the shell's print dialog to a PDF, then checks the file with the poppler
// tools pdfinfo, pdftoppm and pdfimages, which must be on PATH.
void GuardTest::printsToPdf() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString pdf = folder.filePath("printed.pdf");
    // Eighty paragraphs make the page long enough to need at least two printed pages.
    run("for (var i = 0; i < 80; ++i) document.body.appendChild(document.createElement('p'))"
        ".textContent = 'line ' + i;");

    // Answers the print dialog when it opens: the file field, the printer's format and its file
    // name all point at the temporary PDF before accept().
    ModalHandler<QPrintDialog> printTo([&pdf](QPrintDialog* dialog) {
        // The dialog's own file field decides where a PDF goes.
        if (auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("filename")))
            file->setText(pdf);
        dialog->printer()->setOutputFormat(QPrinter::PdfFormat);
        dialog->printer()->setOutputFileName(pdf);
        dialog->accept();
    });
    // setTimeout lets this script return before window.print() opens the modal dialog.
    run("setTimeout(function () { window.print(); }, 0)");
    QTRY_VERIFY_WITH_TIMEOUT(printTo.handled(), timeoutMs);
    // Complete once it reads as a PDF.
    QString details;
    // An accepted dialog does not mean the file is finished, so pdfinfo is rerun until it exits
    // with 0 and prints something.
    QVERIFY(QTest::qWaitFor(
        [&] {
            QProcess info;
            info.start("pdfinfo", {pdf});
            info.waitForFinished(timeoutMs);
            details = QString::fromUtf8(info.readAllStandardOutput());
            return info.exitCode() == 0 && !details.isEmpty();
        },
        timeoutMs));
    // From pdfinfo's "Pages: 3" line the capture gives 3. A missing line gives 0, which fails the
    // check below.
    const QRegularExpression pages(QStringLiteral("Pages:\\s+(\\d+)"));
    const int pageCount = pages.match(details).captured(1).toInt();
    QVERIFY2(pageCount >= 2, qPrintable(details));

    // The first page shows the application's page: some of it is printed dark.
    QProcess render;
    // Renders only page 1 at 30 dpi, written as page-1.png in the temporary folder.
    render.start("pdftoppm",
                 {"-r", "30", "-f", "1", "-l", "1", "-png", pdf, folder.filePath("page")});
    QVERIFY(render.waitForFinished(timeoutMs));
    const QImage first(folder.filePath("page-1.png"));
    QVERIFY(!first.isNull());
    int dark = 0;
    for (int y = 0; y < first.height(); ++y)
        for (int x = 0; x < first.width(); ++x)
            dark += qGray(first.pixel(x, y)) < 128 ? 1 : 0;
    QVERIFY2(dark > 100, qPrintable(QString::number(dark)));

    // The pages are images at no more than 300 dots an inch, not the 1200 that the printer
    // offers, which would cost some 550 MB and seconds of work a page.
    QProcess images;
    images.start("pdfimages", {"-list", pdf});
    QVERIFY(images.waitForFinished(timeoutMs));
    const QStringList rows = QString::fromUtf8(images.readAllStandardOutput()).split('\n');
    int pageImages = 0;
    // pdfimages -list starts with a header line and a dashed rule, hence mid(2). simplified()
    // collapses the column padding so the split yields one field per column.
    for (const QString& row : rows.mid(2)) {
        const QStringList columns = row.simplified().split(' ');
        // Skips short lines and images of other types; column 12 is x-ppi, and 301 allows for
        // rounding above 300.
        if (columns.size() < 14 || columns[2] != QStringLiteral("image"))
            continue;
        ++pageImages;
        QVERIFY2(columns[12].toInt() <= 301, qPrintable(row));
    }
    // At least one page image for every page.
    QVERIFY2(pageImages >= pageCount, qPrintable(rows.join('\n')));
}

// Kills the renderer twice. The first stop is reloaded by the shell on its own; the second, soon
// after, waits for "Retry now".
void GuardTest::killedRendererIsReloadedOnce() {
    QWidget* notice = window->findChild<QWidget*>(QStringLiteral("crashPage"));
    QVERIFY(notice);
    QVERIFY(!notice->isVisible());

    for (int crash = 1; crash <= 2; ++crash) {
        // Counted anew in each round, so each round checks only the requests it caused.
        const int startRequests = requestedPaths().count(startPath);
        const qint64 renderer = page()->renderProcessPid();
        QVERIFY(renderer > 0);
        // SIGKILL ends the renderer at once, without letting it shut down.
        QCOMPARE(::kill(pid_t(renderer), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(notice->isVisible(), timeoutMs);
        QCOMPARE(notice->findChild<QLabel*>("waitingText")->text(),
                 QStringLiteral("The Vorlane page stopped unexpectedly."));
        QCOMPARE(notice->findChild<QLabel*>("waitingAddress")->text(),
                 QStringLiteral("http://127.0.0.1:3000"));
        if (crash == 1) {
            // Loaded once more by itself: the notice goes and the application is back.
            QTRY_VERIFY_WITH_TIMEOUT(!notice->isVisible(), timeoutMs);
            QCOMPARE(requestedPaths().count(startPath), startRequests + 1);
            QCOMPARE(runScript(page(), "document.getElementById('token').textContent").toString(),
                     QStringLiteral("guard-token"));
        } else {
            // Soon after, a second stop is not reloaded by itself; "Retry now" brings it back.
            QTest::qWait(3000);
            QVERIFY(notice->isVisible());
            // No request for the start path during three seconds shows that no automatic reload
            // happened.
            QCOMPARE(requestedPaths().count(startPath), startRequests);
            notice->findChild<QPushButton*>("retryNowButton")->click();
            QTRY_VERIFY_WITH_TIMEOUT(!notice->isVisible(), timeoutMs);
            QCOMPARE(requestedPaths().count(startPath), startRequests + 1);
        }
    }
}

// A 20 ms timer answers the boxes from outside. It keeps firing while each box runs its own modal
// loop.
void GuardTest::dialogFloodCanBeStopped() {
    int alerts = 0;
    int questions = 0;
    QTimer answering;
    connect(&answering, &QTimer::timeout, this, [&] {
        // Ticks with no visible message box do nothing.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (box->objectName() == QLatin1String("dialogFloodQuestion")) {
            ++questions;
            for (QAbstractButton* button : box->buttons())
                if (button->text() == QLatin1String("Stop dialogs"))
                    button->click();
        } else {
            ++alerts;
            // Any other box counts as an alert and is closed with Ok, so the page's loop goes on.
            box->button(QMessageBox::Ok)->click();
        }
    });
    answering.start(20);

    // The loop runs from a timer, so runScript returns before the first alert blocks.
    // window.flooded is set only after all 1000 calls have returned.
    run("setTimeout(function () { for (var i = 0; i < 1000; ++i) alert('flood ' + i);"
        " window.flooded = true; }, 0)");
    QTRY_VERIFY_WITH_TIMEOUT(runScript(page(), "window.flooded === true").toBool(), timeoutMs);
    // One alert, then the offer to stop, taken: the other 999 never open.
    QCOMPARE(alerts, 1);
    QCOMPARE(questions, 1);
}

void GuardTest::pageGuardRunsBeforeTheCloseQuestion() {
    // The engine runs a page's beforeunload guard only after the user has touched the page.
    run("window.addEventListener('beforeunload', function (e) { e.preventDefault();"
        " e.returnValue = 'unsaved'; });");
    auto* view = qobject_cast<QWebEngineView*>(window->centralWidget());
    // A click at (5, 5) in the view's focus proxy is the user's touch the guard needs; the 500 ms
    // give the engine time to register it.
    QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::qWait(500);

    QStringList seen;
    // The page's guard, answered "stay": no question of the shell follows.
    ModalHandler<QMessageBox> stay([&](QMessageBox* box) {
        seen << box->windowTitle();
        box->reject();
    });
    // close() returns false at once: the window stays open while the page is asked.
    QVERIFY(!window->close());
    QTRY_VERIFY_WITH_TIMEOUT(stay.handled(), timeoutMs);
    QTest::qWait(1500);
    QCOMPARE(seen.size(), 1);
    // The page's prompt must carry a title other than that of the shell's "Alert" question.
    QVERIFY(seen.first() != QLatin1String("Alert"));
    QVERIFY(window->isVisible());

    // Closed again: the page has had its say; now the shell's own question, Cancel its
    // default.
    QString title;
    QString text;
    bool cancelIsDefault = false;
    // Ignores every box but the shell's question titled "Alert", notes its text and default
    // button, then clicks Cancel.
    ModalHandler<QMessageBox> question([&](QMessageBox* box) {
        if (box->windowTitle() != QLatin1String("Alert"))
            return;
        title = box->windowTitle();
        text = box->text();
        cancelIsDefault = box->defaultButton() == box->button(QMessageBox::Cancel);
        box->button(QMessageBox::Cancel)->click();
    });
    QVERIFY(!window->close());
    QTRY_VERIFY_WITH_TIMEOUT(!title.isEmpty(), timeoutMs);
    // The first handler's record is expected unchanged by the second close.
    QCOMPARE(seen.size(), 1);
    QCOMPARE(text, QStringLiteral("Do you want to close the application?"));
    QVERIFY(cancelIsDefault);
    QVERIFY(window->isVisible());
}

// Closes the window from a page script after a navigation and expects the application's loop to
// end with code 0.
void GuardTest::windowCloseAfterNavigationEndsProgram() {
    run("link('/second')");
    QTRY_COMPARE_WITH_TIMEOUT(page()->url(), demoUrl("/second"), timeoutMs);
    // Two history entries: the close comes from a page reached by navigation, not from the first
    // page loaded.
    QTRY_COMPARE_WITH_TIMEOUT(page()->history()->count(), 2, timeoutMs);

    // The window now owns itself. The QPointer turns null once it is deleted, and cleanup's reset
    // has nothing left to delete.
    QPointer<MainWindow> shown = window.release();
    // From a script of the page, as the application's own Exit would call it.
    pageOf(shown)->runJavaScript("var s = document.createElement('script');"
                                 "s.textContent = 'window.close()'; document.body.appendChild(s);");
    // Exits with 99 after two minutes, so the compare below fails instead of hanging.
    QTimer::singleShot(120000, qApp, [] { QCoreApplication::exit(99); });
    QCOMPARE(QApplication::exec(), 0);
    // Deletion may come after exec returns; QTRY keeps processing events until it has happened.
    QTRY_VERIFY(shown.isNull());
}

QTEST_MAIN(GuardTest)
#include "tst_guards.moc"
