// The single-instance guard in-process: the key, the notice box and its icon, and the clean-up
// of a stale segment, which must leave a segment that a running copy holds alone.

#include "singleinstance.h"
#include "testsupport.h"

#include <QAbstractButton>
#include <QDir>
#include <QIcon>
#include <QImageReader>
#include <QMessageBox>
#include <QPixmap>
#include <QRegularExpression>
#include <QResource>
#include <QSharedMemory>
#include <QTest>
#include <QUuid>

using namespace testsupport;

// Each private slot is one test, run in declaration order by the harness that QTEST_MAIN builds.
class SingleInstanceTest : public QObject {
    Q_OBJECT

  private slots:
    void keyIsPrefixAndUpperCaseGuid();
    void iconIsOneUncompressed32x32Resource();
    void noticeBoxTextsAndOkOnly();
    void liveSegmentIsKeptAndStillDetected();
};

void SingleInstanceTest::keyIsPrefixAndUpperCaseGuid() {
    const QString key = singleInstanceKey();
    // 39 = "VN_" (3) + a GUID in its hyphenated form (32 hex digits + 4 hyphens = 36).
    QCOMPARE(key.size(), 39);
    QVERIFY2(QRegularExpression("^VN_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                 .match(key)
                 .hasMatch(),
             qPrintable(key));
    // A second call must give the same key, so the key is fixed for the process.
    QCOMPARE(singleInstanceKey(), key);
}

void SingleInstanceTest::iconIsOneUncompressed32x32Resource() {
    const QString path = QStringLiteral(":/images/favicon.ico");
    // The resource folder must hold exactly this one file.
    QCOMPARE(QDir(":/images").entryList(), QStringList{"favicon.ico"});
    QResource resource(path);
    QVERIFY(resource.isValid());
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);

    QImageReader reader(path);
    // The reader must see an ico file holding a single 32x32 image.
    QCOMPARE(reader.format(), QByteArray("ico"));
    QCOMPARE(reader.imageCount(), 1);
    QCOMPARE(reader.size(), QSize(32, 32));
    QVERIFY(!QIcon(path).isNull());
}

void SingleInstanceTest::noticeBoxTextsAndOkOnly() {
    // A distinct pixmap gives the icon its own cache key to look for on the box.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::red);
    const QIcon icon(pixmap);

    QString title, text;
    QMessageBox::Icon boxIcon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    qint64 windowIconKey = 0;
    bool parentless = false;
    // The handler reads the box's properties into the locals and then clicks Ok to close it, so
    // the checks below run on the values it captured.
    ModalHandler<QMessageBox> dismiss([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        boxIcon = box->icon();
        buttons = box->standardButtons();
        windowIconKey = box->windowIcon().cacheKey();
        parentless = box->parentWidget() == nullptr;
        box->button(QMessageBox::Ok)->click();
    });
    showAlreadyRunningNotice(icon);

    QVERIFY(dismiss.handled());
    QCOMPARE(title, QStringLiteral("Vorlane"));
    QCOMPARE(text, QStringLiteral("Another Instance of same application is already running.\n"
                                  "Closing this Instance"));
    QCOMPARE(boxIcon, QMessageBox::Information);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // Equal cache keys show that the box's window icon is the icon that was passed in.
    QCOMPARE(windowIconKey, icon.cacheKey());
    QVERIFY(parentless);
}

void SingleInstanceTest::liveSegmentIsKeptAndStillDetected() {
    // A key of this test's own, so that a shell running elsewhere on the machine is not touched.
    const QString key = "VN_TEST_" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QSharedMemory running;
    running.setKey(key);
    // This holder stands for a running copy; creation must succeed for the rest to mean anything.
    QVERIFY2(running.create(1, QSharedMemory::ReadWrite), qPrintable(running.errorString()));

    // The segment is still attached here, so the clean-up must leave it alone.
    releaseStaleSegment(key);

    QSharedMemory second;
    second.setKey(key);
    // With the segment kept, a second copy's create fails with AlreadyExists, which is how a
    // running copy is detected.
    QVERIFY(!second.create(1, QSharedMemory::ReadWrite));
    QCOMPARE(second.error(), QSharedMemory::AlreadyExists);

    // Once the running holder has gone, the key is free again.
    running.detach();
    releaseStaleSegment(key);
    // With no holder left, a new copy can create the segment.
    QVERIFY2(second.create(1, QSharedMemory::ReadWrite), qPrintable(second.errorString()));
}

QTEST_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"
