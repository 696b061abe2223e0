#include "mainwindow.h"

#include "custompage.h"
#include "downloadname.h"
#include "downloadtracker.h"
#include "serviceretry.h"
#include "ui_mainwindow.h"
#include "waitingpage.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QMessageBox>
#include <QShortcut>
#include <QStatusBar>
#include <QUrl>
#include <QWebEngineDownloadItem>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace {

// The local web service that serves the web application. The numeric loopback address keeps
// the engine from trying ::1 first and from asking a name server.
const char* const serviceOrigin = "http://127.0.0.1:3000";
const char* const userAgentSuffix = " Qt-Vorlane";
const int statusTimeoutMs = 10000;

// The text after the last "." of a path.
QString lastDotPiece(const QString& path) {
    return path.split(QLatin1Char('.'), Qt::KeepEmptyParts, Qt::CaseSensitive).last();
}

} // namespace

MainWindow::MainWindow(QString startPath, QWidget* parent)
    : QMainWindow(parent), page(nullptr), ui(new Ui::MainWindow),
      downloads(new DownloadTracker(this)) {
    ui->setupUi(this);

    const QString startUrl = QLatin1String(serviceOrigin) + startPath;
    auto* view = new QWebEngineView();
    page = new CustomPage();

    QWebEngineProfile* profile = view->page()->profile();
    profile->setHttpUserAgent(profile->httpUserAgent() + QLatin1String(userAgentSuffix));

    page->load(QUrl(startUrl, QUrl::TolerantMode));
    view->setPage(page);
    setCentralWidget(view);
    new ServiceRetry(page, QUrl(QLatin1String(serviceOrigin)), new WaitingPage(view), this);

    new QShortcut(QKeySequence(QStringLiteral("F5")), view, SLOT(reload()), nullptr,
                  Qt::WindowShortcut);

    connect(QWebEngineProfile::defaultProfile(), SIGNAL(downloadRequested(QWebEngineDownloadItem*)),
            this, SLOT(downloadRequested(QWebEngineDownloadItem*)));
    connect(view->page(), SIGNAL(windowCloseRequested()), this, SLOT(closeRequested()));
    connect(downloads, &DownloadTracker::failed, this, &MainWindow::showDownloadFailure);
}

MainWindow::~MainWindow() {
    delete ui;
    delete page;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Two single buttons select Qt's two-button overload, which shows both and answers
    // with the button pressed.
    const int answer = QMessageBox::warning(this, QStringLiteral("Alert"),
                                            QStringLiteral("Do you want to close the application?"),
                                            QMessageBox::Ok, QMessageBox::Cancel);
    if (answer == QMessageBox::Ok) {
        downloads->endAll();
        event->accept();
        deleteLater();
    } else {
        event->ignore();
    }
}

void MainWindow::closeRequested() {
    downloads->endAll();
    QCoreApplication::quit();
    deleteLater();
}

void MainWindow::downloadRequested(QWebEngineDownloadItem* download) {
    if (downloads->ending()) {
        download->cancel();
        return;
    }
    if (downloads->resumeKnown(download))
        return;
    // The engine's name comes from the server; only its last component, cleaned, is offered,
    // in the downloads folder.
    const QString name = safeDownloadName(download->suggestedFileName());
    const QString suggestedPath =
        QDir(QWebEngineProfile::defaultProfile()->downloadPath()).filePath(name);
    const QString extension = fileNameExtension(name);
    QString filter = extension.isEmpty()
                         ? QStringLiteral("Files (*)")
                         : QStringLiteral("Files (*.") + extension + QLatin1Char(')');
    QString selectedFilter = filter;

    const QString chosen = QFileDialog::getSaveFileName(this, tr("Select a Directory"),
                                                        suggestedPath, filter, &selectedFilter);
    if (chosen.isNull()) {
        ignoreDownload(download);
        return;
    }

    QString finalPath = chosen;
    if (!extension.isEmpty() && lastDotPiece(chosen) != extension) {
        finalPath += QLatin1Char('.') + extension;
        // The dialog asked about the name it returned, not about this one.
        if (QFileInfo::exists(finalPath) && !confirmReplace(finalPath)) {
            ignoreDownload(download);
            return;
        }
    }
    QString reason;
    if (!downloads->follow(download, finalPath, &reason)) {
        showDownloadFailure(finalPath, reason);
        download->cancel();
        return;
    }

    showStatus(QStringLiteral("green"),
               QStringLiteral("Downloaded into \"") + finalPath + QLatin1Char('"'));
    download->accept();
}

void MainWindow::ignoreDownload(QWebEngineDownloadItem* download) {
    showStatus(QStringLiteral("red"), QStringLiteral("Download Ignored "));
    download->cancel();
}

bool MainWindow::confirmReplace(const QString& path) {
    const QString question = tr("%1 already exists.\nDo you want to replace it?");
    return QMessageBox::warning(
               this, tr("Select a Directory"), question.arg(QFileInfo(path).fileName()),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void MainWindow::showDownloadFailure(const QString& finalPath, const QString& reason) {
    showStatus(QStringLiteral("red"),
               QStringLiteral("Download failed: \"%1\": %2").arg(finalPath, reason));
}

void MainWindow::showStatus(const QString& colour, const QString& message) {
    ui->statusBar->setStyleSheet(QStringLiteral("color: ") + colour);
    ui->statusBar->showMessage(message, statusTimeoutMs);
}
