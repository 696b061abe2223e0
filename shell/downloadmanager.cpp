/*
 * Drives each download request through a fixed order. A download is refused while the tracker is
 * ending, resumed without a question when the tracker already knows it, and otherwise passed
 * through the page's dialog guard. It then goes through a save dialog and an optional question
 * about replacing a file, and is handed to the tracker before accept(). The tracker's signals come
 * back as status lines: outcomes for ten seconds, and progress until the next line replaces it.
 */
#include "downloadmanager.h"

#include "dialogguard.h"
#include "downloadname.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QWebEngineDownloadItem>
#include <QWebEngineProfile>

namespace {
const int outcomeTimeoutMs = 10000;
const char* const red = "red";
const char* const green = "green";
} // namespace

DownloadManager::DownloadManager(QWidget* window, DialogGuard& dialogs)
    : QObject(window), window(window), dialogs(dialogs) {
    // Progress lines use the usual colour and no timeout, so each stays until the next progress or
    // outcome line.
    connect(&tracker, &DownloadTracker::progressed, this, &DownloadManager::showProgress);
    connect(&tracker, &DownloadTracker::arrived, this, [this](const QString& finalPath) {
        emit status(QLatin1String(green),
                    QStringLiteral("Downloaded into \"") + finalPath + QLatin1Char('"'),
                    outcomeTimeoutMs);
    });
    connect(&tracker, &DownloadTracker::failed, this,
            [this](const QString& finalPath, const QString& reason) {
                emit status(QLatin1String(red),
                            QStringLiteral("Download failed: \"%1\": %2").arg(finalPath, reason),
                            outcomeTimeoutMs);
            });
    connect(&tracker, &DownloadTracker::allEnded, this, &DownloadManager::allEnded);
}

void DownloadManager::decide(QWebEngineDownloadItem* download) {
    // While endAll() waits, a new download is cancelled without any dialog, so nothing starts
    // behind it.
    if (tracker.ending()) {
        download->cancel();
        return;
    }
    // Checked before the guard, so a resumed download neither counts as a dialog nor meets the
    // flood question.
    if (tracker.resumeKnown(download))
        return;
    // A flood refusal or a stopped page is treated like the user ignoring the download.
    if (!dialogs.mayOpen(window)) {
        ignore(download);
        return;
    }
    // The engine's name comes from the server; only its last component, cleaned, is offered,
    // in the downloads folder.
    const QString name = safeDownloadName(download->suggestedFileName());
    const QString suggestedPath =
        QDir(QWebEngineProfile::defaultProfile()->downloadPath()).filePath(name);
    // For example, a suggested "report.tar.gz" gives the extension "gz" and the filter "Files
    // (*.gz)", while a name without a dot gives "Files (*)".
    const QString extension = fileNameExtension(name);
    QString filter = extension.isEmpty()
                         ? QStringLiteral("Files (*)")
                         : QStringLiteral("Files (*.") + extension + QLatin1Char(')');
    QString selectedFilter = filter;

    const QString chosen = QFileDialog::getSaveFileName(
        window, QCoreApplication::translate("MainWindow", "Select a Directory"), suggestedPath,
        filter, &selectedFilter);
    // Called before the result is checked, so a cancelled dialog still restarts the guard's timer
    // and pairs with the true from mayOpen().
    dialogs.dialogEnded();
    if (chosen.isNull()) {
        ignore(download);
        return;
    }

    QString finalPath = chosen;
    // For example, with extension "pdf", choosing "C:/out/report" gives "C:/out/report.pdf".
    // Choosing "report.PDF" also gains ".pdf", since the comparison is case-sensitive.
    if (!extension.isEmpty() && fileNameExtension(QFileInfo(chosen).fileName()) != extension) {
        finalPath += QLatin1Char('.') + extension;
        // The dialog asked about the name it returned, not about this one.
        if (QFileInfo::exists(finalPath) && !confirmReplace(finalPath)) {
            ignore(download);
            return;
        }
    }
    QString reason;
    // The download is accepted only once a staging folder exists; otherwise it is cancelled and
    // the tracker's reason goes into a red line.
    if (!tracker.follow(download, finalPath, &reason)) {
        emit status(QLatin1String(red),
                    QStringLiteral("Download failed: \"%1\": %2").arg(finalPath, reason),
                    outcomeTimeoutMs);
        download->cancel();
        return;
    }
    // The first progress line goes out before the engine reports anything; a total of -1 is shown
    // as the received amount alone.
    showProgress(finalPath, 0, download->totalBytes());
    download->accept();
}

void DownloadManager::ignore(QWebEngineDownloadItem* download) {
    emit status(QLatin1String(red), QStringLiteral("Download Ignored "), outcomeTimeoutMs);
    download->cancel();
}

// The question defaults to No, so pressing Enter keeps the existing file and the download is
// ignored.
bool DownloadManager::confirmReplace(const QString& path) {
    const QString question =
        QCoreApplication::translate("MainWindow", "%1 already exists.\nDo you want to replace it?");
    return QMessageBox::warning(
               window, QCoreApplication::translate("MainWindow", "Select a Directory"),
               question.arg(QFileInfo(path).fileName()), QMessageBox::Yes | QMessageBox::No,
               QMessageBox::No) == QMessageBox::Yes;
}

void DownloadManager::showProgress(const QString& finalPath, qint64 received, qint64 total) {
    const QLocale locale;
    QString amount = locale.formattedDataSize(received);
    // A total of zero or -1 leaves only the received amount, which also keeps the percentage from
    // dividing by zero. The division truncates: 1 byte of 3 shows 33 %.
    if (total > 0)
        amount = QStringLiteral("%1 of %2 (%3 %)")
                     .arg(amount, locale.formattedDataSize(total))
                     .arg(received * 100 / total);
    emit status(QString(), QStringLiteral("Downloading into \"%1\": %2").arg(finalPath, amount), 0);
}
