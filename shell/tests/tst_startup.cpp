// Start-up without the web engine: which start tokens are used, what a killed copy's
// downloads left and how a second copy reaches the first.

#include "singleinstance.h"
#include "stagingfolders.h"
#include "starttoken.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class StartupTest : public QObject {
    Q_OBJECT

  private slots:
    void startToken_data();
    void startToken();
    void leftoverStagingFoldersGo();
    void secondCopyReachesTheFirst();
};

void StartupTest::startToken_data() {
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("usable");
    QTest::newRow("none") << "" << true;
    QTest::newRow("plain") << "A1b2-C3d4_e5.f6~g7" << true;
    QTest::newRow("blank inside") << "two words" << true;
    QTest::newRow("non-ASCII") << QStringLiteral("caf\u00e9") << true;
    QTest::newRow("folder") << "a/b" << false;
    QTest::newRow("up") << "../admin" << false;
    QTest::newRow("dot dot alone") << ".." << false;
    QTest::newRow("dot alone") << "." << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("query") << "t?x=1" << false;
    QTest::newRow("fragment") << "t#top" << false;
    QTest::newRow("escape") << "%2e%2e" << false;
    QTest::newRow("escaped slash") << "a%2Fb" << false;
}

void StartupTest::startToken() {
    QFETCH(QString, token);
    QFETCH(bool, usable);
    QCOMPARE(isUsableStartToken(token), usable);
}

void StartupTest::leftoverStagingFoldersGo() {
    QTemporaryDir downloads;
    QVERIFY(downloads.isValid());
    QString reason;
    // Two downloads under way when the copy was killed, one with a partial file.
    const QString first = makeStagingFolder(downloads.path(), &reason);
    const QString second = makeStagingFolder(downloads.path(), &reason);
    QVERIFY2(!first.isEmpty() && !second.isEmpty(), qPrintable(reason));
    QFile partial(QDir(first).filePath("labels.csv.download"));
    QVERIFY(partial.open(QIODevice::WriteOnly));
    partial.write("name,width");
    partial.close();
    // A folder of the same form that VN did not make, and the user's own file.
    QVERIFY(QDir(downloads.path()).mkdir(".vn-download-AbCdEf"));
    QFile own(QDir(downloads.path()).filePath("labels.csv"));
    QVERIFY(own.open(QIODevice::WriteOnly));
    own.close();

    removeLeftoverStagingFolders();
    const QStringList left =
        QDir(downloads.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(left, QStringList({".vn-download-AbCdEf", "labels.csv"}));
}

void StartupTest::secondCopyReachesTheFirst() {
    const QString key = QStringLiteral("VN_test_%1").arg(QCoreApplication::applicationPid());
    ActivationListener listener(key, nullptr);
    QSignalSpy asked(&listener, &ActivationListener::activationRequested);
    activateRunningCopy(key);
    QTRY_COMPARE(asked.count(), 1);
}

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
