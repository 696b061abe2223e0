#include "mainwindow.h"

#include "custompage.h"
#include "downloadtracker.h"
#include "serviceretry.h"
#include "ui_mainwindow.h"
#include "waitingpage.h"

#include <QCloseEvent>
#include <QFileDialog>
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

// The extension of the file a suggested path names, or an empty string when that file name
// has none: a last "." that lies in a folder name, or no "." at all, gives no extension.
QString fileExtension(const QString& path) {
    if (!path.contains(QLatin1Char('.')))
        return QString();
    const QString piece = lastDotPiece(path);
    if (piece.contains(QLatin1Char('/')) || piece.contains(QLatin1Char('\\')))
        return QString();
    return piece;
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
        downloads->cancelRunning();
        event->accept();
        deleteLater();
    } else {
        event->ignore();
    }
}

void MainWindow::closeRequested() {
    downloads->cancelRunning();
    QCoreApplication::quit();
    deleteLater();
}

// path() is deprecated in Qt 5.15 in favour of the folder and file name pair, but the full
// path is exactly what the save dialog takes and gives back.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

void MainWindow::downloadRequested(QWebEngineDownloadItem* download) {
    if (downloads->resumeKnown(download))
        return;
    const QString extension = fileExtension(download->path());
    QString filter = extension.isEmpty()
                         ? QStringLiteral("Files (*)")
                         : QStringLiteral("Files (*.") + extension + QLatin1Char(')');
    QString selectedFilter = filter;

    const QString chosen = QFileDialog::getSaveFileName(this, tr("Select a Directory"),
                                                        download->path(), filter, &selectedFilter);
    if (chosen.isNull()) {
        ui->statusBar->setStyleSheet(QStringLiteral("color: red"));
        ui->statusBar->showMessage(QStringLiteral("Download Ignored "), statusTimeoutMs);
        download->cancel();
        return;
    }

    QString finalPath = chosen;
    if (!extension.isEmpty() && lastDotPiece(chosen) != extension)
        finalPath += QLatin1Char('.') + extension;
    downloads->follow(download, finalPath);

    ui->statusBar->setStyleSheet(QStringLiteral("color: green"));
    ui->statusBar->showMessage(QStringLiteral("Downloaded into \"") + finalPath + QLatin1Char('"'),
                               statusTimeoutMs);
    download->accept();
}

void MainWindow::showDownloadFailure(const QString& finalPath, const QString& reason) {
    ui->statusBar->setStyleSheet(QStringLiteral("color: red"));
    ui->statusBar->showMessage(QStringLiteral("Download failed: \"%1\": %2").arg(finalPath, reason),
                               statusTimeoutMs);
}

QT_WARNING_POP
