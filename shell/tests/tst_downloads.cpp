// Downloads in-process: the save dialog's filter, the extension rule, the status bar's red and
// green messages and where the file lands. Needs a display and the demo service (run through
// harness.py); the save dialogs are answered from a timer.

#include "mainwindow.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineDownloadItem>
#include <QWebEnginePage>
#include <QWebEngineProfile>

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

  private:
    // Starts a download of /files/<name> into the profile's download folder, answers the save
    // dialog, and returns the item once the shell has decided it.
    QWebEngineDownloadItem* download(const QString& name, const QString& downloadFolder,
                                     DialogAnswer& answer);
    QString statusMessage() const { return window->statusBar()->currentMessage(); }
    QString statusStyle() const { return window->statusBar()->styleSheet(); }

    std::unique_ptr<MainWindow> window;
    QTemporaryDir scratch;
};

void DownloadTest::initTestCase() {
    qputenv("QT_QUICK_BACKEND", "software");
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
        auto* nameEdit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (nameEdit)
            nameEdit->setText(answer.typedName);
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides it
    });
    // Connected after the shell's slot, so it sees each request once the shell has decided it.
    QSignalSpy decided(profile, &QWebEngineProfile::downloadRequested);
    pageOf(window.get())->download(demoUrl(QStringLiteral("/files/") + name));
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

QTEST_MAIN(DownloadTest)
#include "tst_downloads.moc"
