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
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineDownloadItem>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <algorithm>
#include <memory>

using namespace testsupport;

namespace {

const int downloadTimeoutMs = 60000;

// What the save dialog showed, and the name typed into it (an empty name cancels it).
struct DialogAnswer {
    QString typedName;
    QStringList filters;
    QString folder;
};

// Types a file name into the save dialog and accepts it.
void typeAndSave(QFileDialog* dialog, const QString& name) {
    auto* nameEdit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (nameEdit)
        nameEdit->setText(name);
    static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides it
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
    void completedDownloadReplacesEarlierFile();
    void brokenDownloadIsReportedAndLeavesNoPartialFile_data();
    void brokenDownloadIsReportedAndLeavesNoPartialFile();
    // Last: it closes the window.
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
    QDir().mkpath(downloadFolder);
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    profile->setDownloadPath(downloadFolder);

    ModalHandler<QFileDialog> handler([&answer](QFileDialog* dialog) {
        answer.filters = dialog->nameFilters();
        answer.folder = dialog->directory().absolutePath();
        if (answer.typedName.isEmpty()) {
            dialog->reject();
            return;
        }
        typeAndSave(dialog, answer.typedName);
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
    DialogAnswer answer{typed, {}, {}};
    QWebEngineDownloadItem* item = download(served, downloadFolder, answer);
    QVERIFY(item);

    // The dialog opened in the suggested folder with only the suggested file's filter.
    QCOMPARE(answer.filters, QStringList{filter});
    QCOMPARE(answer.folder, QDir(downloadFolder).absolutePath());

    const QString savedPath = QDir(downloadFolder).absoluteFilePath(saved);
    QCOMPARE(statusStyle(), QStringLiteral("color: green"));
    QCOMPARE(statusMessage(), QStringLiteral("Downloaded into \"%1\"").arg(savedPath));

    QTRY_VERIFY_WITH_TIMEOUT(item->isFinished(), downloadTimeoutMs);
    QCOMPARE(item->state(), QWebEngineDownloadItem::DownloadCompleted);
    QFile file(savedPath);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(savedPath));
    const QByteArray expectedStart = served.endsWith(".csv")
                                         ? QByteArray("name,width,height\n")
                                         : "Vorlane demo download " + served.toUtf8();
    QVERIFY(file.readAll().startsWith(expectedStart));
    QCOMPARE(QDir(downloadFolder).entryList(QDir::Files), QStringList{saved});
}

void DownloadTest::cancelThenAcceptThenCancel() {
    const QString folder = scratch.filePath("sequence");

    DialogAnswer cancelled{QString(), {}, {}};
    QWebEngineDownloadItem* first = download("labels.csv", folder, cancelled);
    QVERIFY(first);
    QCOMPARE(statusStyle(), QStringLiteral("color: red"));
    QCOMPARE(statusMessage(), QStringLiteral("Download Ignored "));
    QTRY_COMPARE_WITH_TIMEOUT(first->state(), QWebEngineDownloadItem::DownloadCancelled,
                              downloadTimeoutMs);

    DialogAnswer accepted{QStringLiteral("kept"), {}, {}};
    QWebEngineDownloadItem* second = download("labels.csv", folder, accepted);
    QVERIFY(second);
    QCOMPARE(statusStyle(), QStringLiteral("color: green"));
    QCOMPARE(
        statusMessage(),
        QStringLiteral("Downloaded into \"%1\"").arg(QDir(folder).absoluteFilePath("kept.csv")));
    QTRY_VERIFY_WITH_TIMEOUT(second->isFinished(), downloadTimeoutMs);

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
    DialogAnswer cancelled{QString(), {}, {}};
    QVERIFY(download("labels.csv", scratch.filePath("clearing"), cancelled));
    QElapsedTimer shown;
    shown.start();
    QCOMPARE(statusMessage(), QStringLiteral("Download Ignored "));

    QTRY_VERIFY_WITH_TIMEOUT(statusMessage().isEmpty(), 60000);
    // The message was shown just before the slot returned and stays for ten seconds (its
    // timer is a coarse one, which may fire up to 5 % early).
    QVERIFY2(shown.elapsed() >= 9000, qPrintable(QString::number(shown.elapsed())));
}

void DownloadTest::completedDownloadReplacesEarlierFile() {
    const QString folder = scratch.filePath("replaced");
    QDir().mkpath(folder);
    const QString savedPath = QDir(folder).absoluteFilePath("export.csv");
    writeFile(savedPath, "earlier content\n");

    DialogAnswer answer{QStringLiteral("export"), {}, {}};
    QWebEngineDownloadItem* item = download("labels.csv", folder, answer);
    QVERIFY(item);
    QTRY_VERIFY_WITH_TIMEOUT(item->isFinished(), downloadTimeoutMs);
    QCOMPARE(item->state(), QWebEngineDownloadItem::DownloadCompleted);
    QCOMPARE(statusStyle(), QStringLiteral("color: green"));
    QVERIFY(contentOf(savedPath).startsWith("name,width,height\n"));
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"export.csv"});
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
    // asks the user only once.
    QSignalSpy asked(QWebEngineProfile::defaultProfile(), &QWebEngineProfile::downloadRequested);
    DialogAnswer answer{QStringLiteral("broken"), {}, {}};
    QVERIFY(download(demoUrl("/broken/labels.bin"), folder, answer));
    QCOMPARE(asked.count(), 1);
    // Accepting says where the file goes, in green.
    QCOMPARE(statusStyle(), QStringLiteral("color: green"));
    QCOMPARE(statusMessage(), QStringLiteral("Downloaded into \"%1\"").arg(savedPath));

    QTRY_COMPARE_WITH_TIMEOUT(statusStyle(), QStringLiteral("color: red"), downloadTimeoutMs);
    QCOMPARE(statusMessage(), QStringLiteral("Download failed: \"%1\": The server closed the "
                                             "connection before the whole file arrived")
                                  .arg(savedPath));
    QVERIFY(asked.count() > 1);

    // Nothing of the broken download is left; a file that was there stays as it was.
    const QStringList expected =
        earlierContent.isEmpty() ? QStringList() : QStringList{"broken.bin"};
    QCOMPARE(QDir(folder).entryList(QDir::Files), expected);
    QCOMPARE(contentOf(savedPath), earlierContent);
}

void DownloadTest::closingWindowCancelsRunningDownload() {
    const QString folder = scratch.filePath("closing");
    QSignalSpy asked(QWebEngineProfile::defaultProfile(), &QWebEngineProfile::downloadRequested);
    DialogAnswer answer{QStringLiteral("stalled"), {}, {}};
    QVERIFY(download(demoUrl("/stalled/labels.bin"), folder, answer));
    // The engine is writing the download: its partial file is there, beside the chosen name.
    QTRY_VERIFY_WITH_TIMEOUT(anyReceiving(asked), downloadTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(QDir(folder).entryList(QDir::Files).size(), 1, downloadTimeoutMs);
    QVERIFY(!QFile::exists(QDir(folder).absoluteFilePath("stalled.bin")));

    QPointer<MainWindow> shown = window.release();
    ModalHandler<QMessageBox> ok([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
    QVERIFY(shown->close());
    QVERIFY(ok.handled());

    // The engine removes the partial file of a cancelled download.
    QTRY_COMPARE_WITH_TIMEOUT(QDir(folder).entryList(QDir::Files), QStringList(),
                              downloadTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(shown.isNull(), downloadTimeoutMs);
    for (const QList<QVariant>& arguments : asked) {
        auto* item = arguments.first().value<QWebEngineDownloadItem*>();
        QTRY_COMPARE_WITH_TIMEOUT(item->state(), QWebEngineDownloadItem::DownloadCancelled,
                                  downloadTimeoutMs);
    }
    // Nothing appears later either, once the engine has dealt with the cancellation.
    QTest::qWait(1000);
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
}

QTEST_MAIN(DownloadTest)
#include "tst_downloads.moc"
