// Downloads in-process: the save dialog's filter, the extension rule, the status bar's red and
// green messages, where the file lands, and what a failed or cancelled download leaves. Needs a
// display and the demo service (run through harness.py); the save dialogs are answered from a
// timer.

#include "mainwindow.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QWebEngineDownloadItem>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <algorithm>
#include <memory>

using namespace testsupport;

namespace {

const int downloadTimeoutMs = 60000;
// More than the time within which the next dialog counts as one of a flood.
const int floodIntervalMs = 1100;

// Typed into the save dialog, this answer accepts the name the dialog suggests.
const QString keepSuggestedName = QStringLiteral("<keep>");

// What the save dialog showed, and the name typed into it (an empty name cancels it).
struct DialogAnswer {
    QString typedName;
    QStringList filters;
    QString folder;
    QString suggestedName;
};

QLineEdit* nameEditOf(QFileDialog* dialog) {
    return dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

// Types a file name into the save dialog and accepts it.
void typeAndSave(QFileDialog* dialog, const QString& name) {
    if (QLineEdit* nameEdit = nameEditOf(dialog))
        nameEdit->setText(name);
    static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides it
}

// Everything in a folder, hidden entries and folders included.
QStringList allEntries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// Whether any of them has received data.
bool anyReceiving(const QSignalSpy& asked) {
    for (const QList<QVariant>& arguments : asked) {
        if (arguments.first().value<QWebEngineDownloadItem*>()->receivedBytes() > 0)
            return true;
    }
    return false;
}

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

} // namespace

class DownloadTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();

    void savedPath_data();
    void savedPath();
    void cancelThenAcceptThenCancel();
    void messageClearsAfterTenSeconds();
    void extensionRuleAsksBeforeReplacing_data();
    void extensionRuleAsksBeforeReplacing();
    void serverNameStaysInDownloadFolder_data();
    void serverNameStaysInDownloadFolder();
    void unwritableFolderIsReported();
    void slowAnswerIsNoSilentService();
    void slowDownloadShowsProgressAndArrives();
    void brokenDownloadIsReportedAndLeavesNoPartialFile_data();
    void brokenDownloadIsReportedAndLeavesNoPartialFile();
    // Last: it closes the window, which ends the event loop.
    void closingWindowCancelsRunningDownload();

  private:
    // Starts a download of /files/<name> from the demo service into the profile's download
    // folder, answers the save dialog, and returns the item once the shell has decided it.
    QWebEngineDownloadItem* download(const QString& name, const QString& downloadFolder,
                                     DialogAnswer& answer);
    // The same for a download from any address.
    QWebEngineDownloadItem* download(const QUrl& url, const QString& downloadFolder,
                                     DialogAnswer& answer);
    QString statusMessage() const { return window->statusBar()->currentMessage(); }
    QString statusStyle() const { return window->statusBar()->styleSheet(); }

    std::unique_ptr<MainWindow> window;
    QTemporaryDir scratch;
};

void DownloadTest::initTestCase() {
    qputenv("QT_QUICK_BACKEND", "software");
    // Closing the window must not end the test program.
    QApplication::setQuitOnLastWindowClosed(false);
    qRegisterMetaType<QWebEngineDownloadItem*>();
    QVERIFY(scratch.isValid());
    window = std::make_unique<MainWindow>(QStringLiteral("/dsmtoken/download-test"));
    QWebEnginePage* page = pageOf(window.get());
    window->show();
    QVERIFY(waitForLoad(page));
}

void DownloadTest::cleanupTestCase() {
    window.reset();
}

QWebEngineDownloadItem* DownloadTest::download(const QString& name, const QString& downloadFolder,
                                               DialogAnswer& answer) {
    return download(demoUrl(QStringLiteral("/files/") + name), downloadFolder, answer);
}

QWebEngineDownloadItem* DownloadTest::download(const QUrl& url, const QString& downloadFolder,
                                               DialogAnswer& answer) {
    // Further apart than a flood of dialogs, which the shell would offer to stop.
    QTest::qWait(floodIntervalMs);
    QDir().mkpath(downloadFolder);
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    profile->setDownloadPath(downloadFolder);

    ModalHandler<QFileDialog> handler([&answer](QFileDialog* dialog) {
        answer.filters = dialog->nameFilters();
        answer.folder = dialog->directory().absolutePath();
        if (QLineEdit* nameEdit = nameEditOf(dialog))
            answer.suggestedName = nameEdit->text();
        if (answer.typedName.isEmpty()) {
            dialog->reject();
            return;
        }
        typeAndSave(dialog, answer.typedName == keepSuggestedName ? answer.suggestedName
                                                                  : answer.typedName);
    });
    // Connected after the shell's slot, so it sees each request once the shell has decided it.
    QSignalSpy decided(profile, &QWebEngineProfile::downloadRequested);
    pageOf(window.get())->download(url);
    if (!decided.wait(downloadTimeoutMs) || !handler.handled())
        return nullptr;
    return decided.first().first().value<QWebEngineDownloadItem*>();
}

void DownloadTest::savedPath_data() {
    QTest::addColumn<QString>("served");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("saved");

    QTest::newRow("extension added") << "labels.csv"
                                     << "plain"
                                     << "export"
                                     << "Files (*.csv)"
                                     << "export.csv";
    QTest::newRow("extension kept") << "labels.csv"
                                    << "plain"
                                    << "export.csv"
                                    << "Files (*.csv)"
                                    << "export.csv";
    QTest::newRow("case differs") << "labels.csv"
                                  << "plain"
                                  << "export.CSV"
                                  << "Files (*.csv)"
                                  << "export.CSV.csv";
    QTest::newRow("last extension only") << "backup.tar.gz"
                                         << "plain"
                                         << "archive.tar"
                                         << "Files (*.gz)"
                                         << "archive.tar.gz";
    QTest::newRow("chosen folder holds a dot") << "labels.csv"
                                               << "first.last"
                                               << "export"
                                               << "Files (*.csv)"
                                               << "export.csv";
    QTest::newRow("no extension") << "README"
                                  << "plain"
                                  << "notes"
                                  << "Files (*)"
                                  << "notes";
    QTest::newRow("no extension, dot in folder") << "README"
                                                 << "first.last"
                                                 << "notes"
                                                 << "Files (*)"
                                                 << "notes";
}

void DownloadTest::savedPath() {
    QFETCH(QString, served);
    QFETCH(QString, folder);
    QFETCH(QString, typed);
    QFETCH(QString, filter);
    QFETCH(QString, saved);

    const QString downloadFolder =
        scratch.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_')) + '/' +
        folder;
    DialogAnswer answer{typed, {}, {}, {}};
    QWebEngineDownloadItem* item = download(served, downloadFolder, answer);
    QVERIFY(item);

    // The dialog opened in the suggested folder with only the suggested file's filter.
    QCOMPARE(answer.filters, QStringList{filter});
    QCOMPARE(answer.folder, QDir(downloadFolder).absolutePath());

    const QString savedPath = QDir(downloadFolder).absoluteFilePath(saved);
    QTRY_VERIFY_WITH_TIMEOUT(item->isFinished(), downloadTimeoutMs);
    QCOMPARE(item->state(), QWebEngineDownloadItem::DownloadCompleted);
    // Green once the file is in place.
    QTRY_COMPARE_WITH_TIMEOUT(statusMessage(),
                              QStringLiteral("Downloaded into \"%1\"").arg(savedPath),
                              downloadTimeoutMs);
    QCOMPARE(statusStyle(), QStringLiteral("color: green"));
    QFile file(savedPath);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(savedPath));
    const QByteArray expectedStart = served.endsWith(".csv")
                                         ? QByteArray("name,width,height\n")
                                         : "Vorlane demo download " + served.toUtf8();
    QVERIFY(file.readAll().startsWith(expectedStart));
    QCOMPARE(allEntries(downloadFolder), QStringList{saved});
}

void DownloadTest::cancelThenAcceptThenCancel() {
    const QString folder = scratch.filePath("sequence");

    DialogAnswer cancelled{QString(), {}, {}, {}};
    QWebEngineDownloadItem* first = download("labels.csv", folder, cancelled);
    QVERIFY(first);
    QCOMPARE(statusStyle(), QStringLiteral("color: red"));
    QCOMPARE(statusMessage(), QStringLiteral("Download Ignored "));
    QTRY_COMPARE_WITH_TIMEOUT(first->state(), QWebEngineDownloadItem::DownloadCancelled,
                              downloadTimeoutMs);

    DialogAnswer accepted{QStringLiteral("kept"), {}, {}, {}};
    QWebEngineDownloadItem* second = download("labels.csv", folder, accepted);
    QVERIFY(second);
    QTRY_COMPARE_WITH_TIMEOUT(
        statusMessage(),
        QStringLiteral("Downloaded into \"%1\"").arg(QDir(folder).absoluteFilePath("kept.csv")),
        downloadTimeoutMs);
    QCOMPARE(statusStyle(), QStringLiteral("color: green"));
    QVERIFY(second->isFinished());

    QWebEngineDownloadItem* third = download("labels.csv", folder, cancelled);
    QVERIFY(third);
    QCOMPARE(statusStyle(), QStringLiteral("color: red"));
    QCOMPARE(statusMessage(), QStringLiteral("Download Ignored "));
    QTRY_COMPARE_WITH_TIMEOUT(third->state(), QWebEngineDownloadItem::DownloadCancelled,
                              downloadTimeoutMs);

    // Only the accepted download wrote a file.
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"kept.csv"});
}

void DownloadTest::messageClearsAfterTenSeconds() {
    DialogAnswer cancelled{QString(), {}, {}, {}};
    QVERIFY(download("labels.csv", scratch.filePath("clearing"), cancelled));
    QElapsedTimer shown;
    shown.start();
    QCOMPARE(statusMessage(), QStringLiteral("Download Ignored "));

    QTRY_VERIFY_WITH_TIMEOUT(statusMessage().isEmpty(), 60000);
    // The message was shown just before the slot returned and stays for ten seconds (its
    // timer is a coarse one, which may fire up to 5 % early).
    QVERIFY2(shown.elapsed() >= 9000, qPrintable(QString::number(shown.elapsed())));
}

void DownloadTest::extensionRuleAsksBeforeReplacing_data() {
    QTest::addColumn<QString>("answer");
    QTest::newRow("replaced") << "Yes";
    QTest::newRow("kept") << "No";
}

void DownloadTest::extensionRuleAsksBeforeReplacing() {
    QFETCH(QString, answer);
    const QString folder = scratch.filePath(QStringLiteral("replace-") + answer);
    QDir().mkpath(folder);
    const QString savedPath = QDir(folder).absoluteFilePath("export.csv");
    writeFile(savedPath, "earlier content\n");

    // "export" does not exist, so the dialog asks nothing; the shell adds ".csv" and asks.
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    ModalHandler<QMessageBox> question([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        buttons = box->standardButtons();
        box->button(answer == "Yes" ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    DialogAnswer typed{QStringLiteral("export"), {}, {}, {}};
    QWebEngineDownloadItem* item = download("labels.csv", folder, typed);
    QVERIFY(item);
    QVERIFY(question.handled());
    QCOMPARE(title, QStringLiteral("Select a Directory"));
    QCOMPARE(text, QStringLiteral("export.csv already exists.\nDo you want to replace it?"));
    QCOMPARE(buttons, QMessageBox::Yes | QMessageBox::No);

    if (answer == "Yes") {
        QTRY_VERIFY_WITH_TIMEOUT(item->isFinished(), downloadTimeoutMs);
        QCOMPARE(item->state(), QWebEngineDownloadItem::DownloadCompleted);
        QTRY_COMPARE_WITH_TIMEOUT(statusMessage(),
                                  QStringLiteral("Downloaded into \"%1\"").arg(savedPath),
                                  downloadTimeoutMs);
        QCOMPARE(statusStyle(), QStringLiteral("color: green"));
        QVERIFY(contentOf(savedPath).startsWith("name,width,height\n"));
    } else {
        QCOMPARE(statusStyle(), QStringLiteral("color: red"));
        QCOMPARE(statusMessage(), QStringLiteral("Download Ignored "));
        QTRY_COMPARE_WITH_TIMEOUT(item->state(), QWebEngineDownloadItem::DownloadCancelled,
                                  downloadTimeoutMs);
        QCOMPARE(contentOf(savedPath), QByteArray("earlier content\n"));
    }
    QCOMPARE(allEntries(folder), QStringList{"export.csv"});
}

void DownloadTest::serverNameStaysInDownloadFolder_data() {
    QTest::addColumn<QString>("disposition");
    QTest::addColumn<QString>("offered");

    QTest::newRow("../ encoded") << "attachment; filename*=UTF-8''..%2F..%2Fevil.csv"
                                 << "evil.csv";
    QTest::newRow("../ plain") << "attachment; filename=\"../evil2.csv\""
                               << "evil2.csv";
    QTest::newRow("..\\") << "attachment; filename*=UTF-8''..%5C..%5Cevil3.csv"
                          << "evil3.csv";
    QTest::newRow("absolute") << "attachment; filename*=UTF-8''%2Ftmp%2Fevil4.csv"
                              << "evil4.csv";
    QTest::newRow("drive") << "attachment; filename*=UTF-8''C%3A%5CUsers%5Cevil5.csv"
                           << "evil5.csv";
    QTest::newRow("NUL") << "attachment; filename*=UTF-8''ev%00il6.csv"
                         << "evil6.csv";
    QTest::newRow("newlines") << "attachment; filename*=UTF-8''ev%0D%0Ail7.csv"
                              << "evil7.csv";
    QTest::newRow("dot dot only") << "attachment; filename*=UTF-8''.."
                                  << "download";
}

void DownloadTest::serverNameStaysInDownloadFolder() {
    QFETCH(QString, disposition);
    QFETCH(QString, offered);
    static int row = 0;
    const QString folder = scratch.filePath(QStringLiteral("hostile/%1/downloads").arg(++row));
    QDir().mkpath(folder);

    QUrl url = demoUrl("/named");
    QUrlQuery query;
    query.addQueryItem("disposition", QString::fromLatin1(QUrl::toPercentEncoding(disposition)));
    url.setQuery(query);
    DialogAnswer answer{keepSuggestedName, {}, {}, {}};
    QWebEngineDownloadItem* item = download(url, folder, answer);
    QVERIFY(item);

    // The dialog opens in the downloads folder, offering a plain file name.
    QCOMPARE(answer.folder, QDir(folder).absolutePath());
    QCOMPARE(answer.suggestedName, offered);

    // Accepted as offered, the file lands in the downloads folder and nowhere else.
    QTRY_VERIFY_WITH_TIMEOUT(item->isFinished(), downloadTimeoutMs);
    QCOMPARE(item->state(), QWebEngineDownloadItem::DownloadCompleted);
    QCOMPARE(allEntries(folder), QStringList{offered});
    QCOMPARE(allEntries(folder + "/.."), QStringList{"downloads"});
}

void DownloadTest::unwritableFolderIsReported() {
    const QString folder = scratch.filePath("read-only");
    QDir().mkpath(folder);
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    if (QDir(folder).mkdir("probe")) {
        QDir(folder).rmdir("probe");
        QSKIP("this user writes into read-only folders (root)");
    }

    DialogAnswer answer{QStringLiteral("export"), {}, {}, {}};
    QWebEngineDownloadItem* item = download("labels.csv", folder, answer);
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(item);
    QCOMPARE(statusStyle(), QStringLiteral("color: red"));
    QVERIFY2(
        statusMessage().startsWith(
            QStringLiteral("Download failed: \"%1\": Cannot write into \"%2\": ")
                .arg(QDir(folder).absoluteFilePath("export.csv"), QDir(folder).absolutePath())),
        qPrintable(statusMessage()));
    QTRY_COMPARE_WITH_TIMEOUT(item->state(), QWebEngineDownloadItem::DownloadCancelled,
                              downloadTimeoutMs);
    QCOMPARE(allEntries(folder), QStringList());
}

void DownloadTest::slowAnswerIsNoSilentService() {
    const QString folder = scratch.filePath("slow-answer");
    QDir().mkpath(folder);
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    profile->setDownloadPath(folder);
    QWidget* waiting = waitingPageOf(window.get());
    QVERIFY(waiting);

    // A navigation of the page turns into a download, and the user takes longer over the save
    // dialog than the shell waits for a service that sends nothing back.
    QTest::qWait(floodIntervalMs);
    bool waitingShown = true;
    ModalHandler<QFileDialog> handler([&](QFileDialog* dialog) {
        QTest::qWait(12000);
        waitingShown = waiting->isVisible();
        typeAndSave(dialog, QStringLiteral("slow"));
    });
    QSignalSpy decided(profile, &QWebEngineProfile::downloadRequested);
    runScript(pageOf(window.get()), QStringLiteral("location.href = '/files/labels.csv'"));
    QVERIFY(decided.wait(downloadTimeoutMs));
    QVERIFY(handler.handled());
    QVERIFY(!waitingShown);

    auto* item = decided.first().first().value<QWebEngineDownloadItem*>();
    QTRY_VERIFY_WITH_TIMEOUT(item->isFinished(), downloadTimeoutMs);
    QCOMPARE(item->state(), QWebEngineDownloadItem::DownloadCompleted);
    QCOMPARE(allEntries(folder), QStringList{"slow.csv"});
    QVERIFY(!waiting->isVisible());
}

void DownloadTest::slowDownloadShowsProgressAndArrives() {
    const QString folder = scratch.filePath("slow-download");
    QWidget* waiting = waitingPageOf(window.get());
    bool waitingShown = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] { waitingShown |= waiting->isVisible(); });
    watch.start(100);
    QSignalSpy messages(window->statusBar(), &QStatusBar::messageChanged);

    // The service answers 15 seconds after the request, then sends 8 MB.
    QElapsedTimer took;
    took.start();
    DialogAnswer answer{QStringLiteral("slow"), {}, {}, {}};
    QWebEngineDownloadItem* item =
        download(demoUrl("/files/slow.bin?delay=15&size=8000000"), folder, answer);
    QVERIFY(item);
    QVERIFY(took.elapsed() >= 14000);
    const QString savedPath = QDir(folder).absoluteFilePath("slow.bin");
    QTRY_COMPARE_WITH_TIMEOUT(statusMessage(),
                              QStringLiteral("Downloaded into \"%1\"").arg(savedPath),
                              downloadTimeoutMs);
    QCOMPARE(statusStyle(), QStringLiteral("color: green"));
    QCOMPARE(QFileInfo(savedPath).size(), 8000000);
    QCOMPARE(requestedPaths().count("/files/slow.bin?delay=15&size=8000000"), 1);
    QVERIFY(!waitingShown);

    // Progress was shown while the file came, ending at its full size.
    QStringList progress;
    for (const QList<QVariant>& message : messages) {
        if (message.first().toString().startsWith("Downloading into"))
            progress << message.first().toString();
    }
    QVERIFY(!progress.isEmpty());
    QVERIFY2(progress.last().endsWith("(100 %)"), qPrintable(progress.join('\n')));
}

void DownloadTest::brokenDownloadIsReportedAndLeavesNoPartialFile_data() {
    QTest::addColumn<QByteArray>("earlierContent");
    QTest::newRow("new file") << QByteArray();
    QTest::newRow("earlier file of the chosen name") << QByteArray("earlier content\n");
}

void DownloadTest::brokenDownloadIsReportedAndLeavesNoPartialFile() {
    QFETCH(QByteArray, earlierContent);
    const QString folder =
        scratch.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
    QDir().mkpath(folder);
    const QString savedPath = QDir(folder).absoluteFilePath("broken.bin");
    if (!earlierContent.isEmpty())
        writeFile(savedPath, earlierContent);

    // The engine resumes a broken download a few times, asking about it each time; the shell
    // asks the user only once. An earlier file is replaced only by a complete download.
    QSignalSpy asked(QWebEngineProfile::defaultProfile(), &QWebEngineProfile::downloadRequested);
    ModalHandler<QMessageBox> replace(
        [](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
    DialogAnswer answer{QStringLiteral("broken"), {}, {}, {}};
    QVERIFY(download(demoUrl("/broken/labels.bin"), folder, answer));
    QCOMPARE(replace.handled(), !earlierContent.isEmpty());
    QCOMPARE(asked.count(), 1);
    // Accepting says where the file goes, in the usual colour.
    QCOMPARE(statusStyle(), QString());
    QVERIFY2(statusMessage().startsWith(QStringLiteral("Downloading into \"%1\"").arg(savedPath)),
             qPrintable(statusMessage()));

    QTRY_COMPARE_WITH_TIMEOUT(statusStyle(), QStringLiteral("color: red"), downloadTimeoutMs);
    QCOMPARE(statusMessage(), QStringLiteral("Download failed: \"%1\": The server closed the "
                                             "connection before the whole file arrived")
                                  .arg(savedPath));
    QVERIFY(asked.count() > 1);

    // Nothing of the broken download is left; a file that was there stays as it was. The
    // engine may still be ending a later try of the download, whose staging folder goes when
    // that try ends.
    const QStringList expected =
        earlierContent.isEmpty() ? QStringList() : QStringList{"broken.bin"};
    QTRY_VERIFY2_WITH_TIMEOUT(allEntries(folder) == expected,
                              qPrintable(allEntries(folder).join(QStringLiteral(", "))),
                              downloadTimeoutMs);
    QCOMPARE(contentOf(savedPath), earlierContent);
}

void DownloadTest::closingWindowCancelsRunningDownload() {
    const QString folder = scratch.filePath("closing");
    QSignalSpy asked(QWebEngineProfile::defaultProfile(), &QWebEngineProfile::downloadRequested);
    DialogAnswer answer{QStringLiteral("stalled"), {}, {}, {}};
    QVERIFY(download(demoUrl("/stalled/labels.bin"), folder, answer));
    // The engine is writing the download, into a staging folder beside the chosen name.
    QTRY_VERIFY_WITH_TIMEOUT(anyReceiving(asked), downloadTimeoutMs);
    const QStringList writing = allEntries(folder);
    QCOMPARE(writing.size(), 1);
    QVERIFY2(writing.first().startsWith(".vn-download-"), qPrintable(writing.first()));
    QVERIFY(!QFile::exists(QDir(folder).absoluteFilePath("stalled.bin")));
    QList<QPointer<QWebEngineDownloadItem>> items;
    for (const QList<QVariant>& arguments : asked)
        items << arguments.first().value<QWebEngineDownloadItem*>();

    QPointer<MainWindow> shown = window.release();
    // The close question says that the download would be cancelled.
    QString warning;
    ModalHandler<QMessageBox> ok([&warning](QMessageBox* box) {
        warning = box->informativeText();
        box->button(QMessageBox::Ok)->click();
    });
    shown->close();
    QTRY_VERIFY_WITH_TIMEOUT(ok.handled(), downloadTimeoutMs);
    QCOMPARE(warning, QStringLiteral("A download is still running. Closing cancels it."));

    // The window goes only once the download has ended and its files are gone.
    QTRY_VERIFY_WITH_TIMEOUT(shown.isNull(), downloadTimeoutMs);
    // The engine ends a cancelled download on its own thread: its file may go a moment later.
    QTRY_VERIFY2_WITH_TIMEOUT(allEntries(folder).isEmpty(),
                              qPrintable(allEntries(folder).join(QStringLiteral(", "))),
                              downloadTimeoutMs);
    for (const QPointer<QWebEngineDownloadItem>& item : items)
        QVERIFY(!item || item->state() == QWebEngineDownloadItem::DownloadCancelled);
    // Nothing appears later either, once the engine has dealt with the cancellation.
    QTest::qWait(1000);
    QCOMPARE(allEntries(folder), QStringList());
}

QTEST_MAIN(DownloadTest)
#include "tst_downloads.moc"
