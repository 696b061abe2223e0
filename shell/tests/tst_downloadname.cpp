// The file name offered for a download: what a server's name turns into, and its extension.
// Needs no display and no service.

#include "downloadname.h"

#include <QTest>

// Table-driven checks of safeDownloadName and fileNameExtension.
class DownloadNameTest : public QObject {
    Q_OBJECT

  private slots:
    void safeName_data();
    void safeName();
    void extension_data();
    void extension();
};

// Each row pairs a name a server might suggest with the name offered. Any name left empty, or made
// only of dots or separators, falls back to "download".
void DownloadNameTest::safeName_data() {
    QTest::addColumn<QString>("suggested");
    QTest::addColumn<QString>("offered");

    QTest::newRow("plain") << "labels.csv"
                           << "labels.csv";
    QTest::newRow("blanks and accents inside") << QString::fromUtf8("my r\u00e9sum\u00e9 v2.pdf")
                                               << QString::fromUtf8("my r\u00e9sum\u00e9 v2.pdf");
    QTest::newRow("leading dot kept") << ".bashrc"
                                      << ".bashrc";
    // Only the last path component survives, whether the separators are "/", "\" or a drive
    // prefix.
    QTest::newRow("parent folders") << "../../evil.csv"
                                    << "evil.csv";
    QTest::newRow("parent folders, backslashes") << "..\\..\\evil.csv"
                                                 << "evil.csv";
    QTest::newRow("absolute path") << "/etc/cron.d/evil"
                                   << "evil";
    QTest::newRow("drive path") << "C:\\Windows\\evil.dll"
                                << "evil.dll";
    QTest::newRow("drive-relative") << "C:evil.csv"
                                    << "evil.csv";
    // The explicit length keeps the embedded NUL, which fromUtf8 would otherwise stop at: two
    // letters, the NUL and six more make 9.
    QTest::newRow("NUL") << QString::fromUtf8("ev\0il.csv", 9) << "evil.csv";
    // The length of 12 is two dots, the NUL, the slash and the eight characters of "evil.csv".
    QTest::newRow("NUL before a folder") << QString::fromUtf8("..\0/evil.csv", 12) << "evil.csv";
    // Control characters are dropped rather than replaced, so the remaining letters close up.
    QTest::newRow("line breaks") << "ev\r\nil.csv"
                                 << "evil.csv";
    QTest::newRow("tab and escape") << "ev\til\x1b.csv"
                                    << "evil.csv";
    QTest::newRow("C1 control and line separator")
        << QString::fromUtf8("ev\u0085il\u2028.csv") << "evil.csv";
    // Trailing dots and blanks are stripped until the name ends in another character, here the
    // extension.
    QTest::newRow("trailing dots and blanks") << "labels.csv. . "
                                              << "labels.csv";
    QTest::newRow("dot dot") << ".."
                             << "download";
    QTest::newRow("dot") << "."
                         << "download";
    QTest::newRow("dots only") << "..."
                               << "download";
    // When the last component is a dot segment or empty, nothing is left, so the fallback is used.
    QTest::newRow("ends in a folder") << "evil/.."
                                      << "download";
    QTest::newRow("ends in a separator") << "evil/"
                                         << "download";
    QTest::newRow("empty") << ""
                           << "download";
    QTest::newRow("control characters only") << "\n\r"
                                             << "download";
}

void DownloadNameTest::safeName() {
    QFETCH(QString, suggested);
    QFETCH(QString, offered);
    QCOMPARE(safeDownloadName(suggested), offered);
}

void DownloadNameTest::extension_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");

    QTest::newRow("one") << "labels.csv"
                         << "csv";
    QTest::newRow("last of two") << "backup.tar.gz"
                                 << "gz";
    QTest::newRow("case kept") << "LABELS.CSV"
                               << "CSV";
    // A name with no dot has an empty extension.
    QTest::newRow("none") << "README"
                          << "";
    // The extension is whatever follows the last dot, even when that dot starts the name.
    QTest::newRow("hidden file") << ".bashrc"
                                 << "bashrc";
}

void DownloadNameTest::extension() {
    QFETCH(QString, name);
    QFETCH(QString, extension);
    QCOMPARE(fileNameExtension(name), extension);
}

// QTEST_APPLESS_MAIN creates no application object, so the functions under test must work without
// one.
QTEST_APPLESS_MAIN(DownloadNameTest)
#include "tst_downloadname.moc"
