#include "mainwindow.h"

#include "crashrecovery.h"
#include "custompage.h"
#include "downloadmanager.h"
#include "refererfilter.h"
#include "serviceorigin.h"
#include "serviceretry.h"
#include "ui_mainwindow.h"
#include "waitingpage.h"

#include <QCloseEvent>
#include <QKeySequence>
#include <QMessageBox>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QShortcut>
#include <QStatusBar>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <algorithm>

namespace {
const char* const userAgentSuffix = " Qt-Vorlane";
const int statusTimeoutMs = 10000;
// The engine prints each page as an image at the printer's resolution: 1200 dpi makes some
// 550 MB and seconds of work a page, while 300 dpi is a label printer's and prints text sharp.
const int printDotsPerInch = 300;
// A second close within this time of the first is taken as the same one.
const qint64 pageAnswerMs = 1000;
} // namespace

MainWindow::MainWindow(QString startPath, QWidget* parent)
    : QMainWindow(parent), ui(new Ui::MainWindow) {
    ui->setupUi(this);

    const QString startUrl = serviceOrigin().toString() + startPath;
    auto* view = new QWebEngineView();
    page = std::make_unique<CustomPage>();
    downloads = new DownloadManager(this, page->dialogGuard());

    QWebEngineProfile* profile = view->page()->profile();
    profile->setHttpUserAgent(profile->httpUserAgent() + QLatin1String(userAgentSuffix));
    profile->setUrlRequestInterceptor(new RefererFilter(this));

    page->load(QUrl(startUrl, QUrl::TolerantMode));
    view->setPage(page.get());
    setCentralWidget(view);
    new ServiceRetry(page.get(),
                     new WaitingPage(view, QStringLiteral("Waiting for the Vorlane service\u2026"),
                                     QStringLiteral("waitingPage")),
                     this);
    new CrashRecovery(page.get(),
                      new WaitingPage(view,
                                      QStringLiteral("The Vorlane page stopped unexpectedly."),
                                      QStringLiteral("crashPage")),
                      this);

    auto* reload = new QShortcut(QKeySequence(QStringLiteral("F5")), view);
    reload->setContext(Qt::WindowShortcut);
    connect(reload, &QShortcut::activated, view, &QWebEngineView::reload);

    connect(profile, &QWebEngineProfile::downloadRequested, this, &MainWindow::downloadRequested);
    connect(page.get(), &QWebEnginePage::windowCloseRequested, this, &MainWindow::closeRequested);
    connect(page.get(), &QWebEnginePage::printRequested, this, &MainWindow::print);
    connect(downloads, &DownloadManager::status, this, &MainWindow::showStatus);
    connect(downloads, &DownloadManager::allEnded, this, [this] {
        QCoreApplication::quit();
        deleteLater();
    });
}

MainWindow::~MainWindow() {
    QWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(nullptr);
}

void MainWindow::bringToFront() {
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The window goes only through end(), once the page and the user have agreed.
    event->ignore();
    if (ending)
        return;
    // Closed again while the page has not let go (it kept the window, or has no renderer
    // left to answer): the page has had its say, the user is asked.
    if (pageAsked && sincePageAsked.elapsed() >= pageAnswerMs) {
        pageAsked = false;
        if (userConfirmsClose())
            end();
        return;
    }
    pageAsked = true;
    sincePageAsked.start();
    // The page runs its beforeunload guard; if it lets go, it reports windowCloseRequested.
    page->triggerAction(QWebEnginePage::RequestClose);
}

void MainWindow::closeRequested() {
    if (!pageAsked) {
        end();
        return;
    }
    pageAsked = false;
    if (userConfirmsClose())
        end();
}

bool MainWindow::userConfirmsClose() {
    QMessageBox question(QMessageBox::Warning, QStringLiteral("Alert"),
                         QStringLiteral("Do you want to close the application?"),
                         QMessageBox::Ok | QMessageBox::Cancel, this);
    question.setDefaultButton(QMessageBox::Cancel);
    question.setEscapeButton(QMessageBox::Cancel);
    if (downloads->running())
        question.setInformativeText(
            QStringLiteral("A download is still running. Closing cancels it."));
    return question.exec() == QMessageBox::Ok;
}

void MainWindow::end() {
    if (ending)
        return;
    ending = true;
    // allEnded() then ends the event loop and the window.
    downloads->endAll();
}

void MainWindow::downloadRequested(QWebEngineDownloadItem* download) {
    downloads->decide(download);
}

void MainWindow::print() {
    DialogGuard& dialogs = page->dialogGuard();
    if (!dialogs.mayOpen(this))
        return;
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    QPrintDialog dialog(printer.get(), this);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    dialogs.dialogEnded();
    if (!accepted)
        return;
    printer->setResolution(std::min(printer->resolution(), printDotsPerInch));
    // The printer stays until the engine has finished with it.
    QPointer<MainWindow> self(this);
    page->print(printer.get(), [self, printer](bool printed) {
        if (self && !printed)
            self->showStatus(QStringLiteral("red"), QStringLiteral("Printing failed"),
                             statusTimeoutMs);
    });
}

void MainWindow::showStatus(const QString& colour, const QString& message, int timeoutMs) {
    ui->statusBar->setStyleSheet(colour.isEmpty() ? QString() : QStringLiteral("color: ") + colour);
    ui->statusBar->showMessage(message, timeoutMs);
}
