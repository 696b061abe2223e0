#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QString>

#include <memory>

class CustomPage;
class DownloadManager;
class QCloseEvent;
class QWebEngineDownloadItem;

namespace Ui {
class MainWindow;
}

// The shell's only window: a web view showing the Vorlane web application at the start path,
// notices over it while the local web service cannot be reached or the page has stopped, and a
// status bar for downloads and printing.
class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    explicit MainWindow(QString startPath, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Shows the window in front, restored when it was minimised.
    void bringToFront();

  public slots:
    // Asks where to save a download the web application started, then starts or cancels it.
    void downloadRequested(QWebEngineDownloadItem* download);
    // The page agreed to close: after the user's close, the user is asked; when the web
    // application closed its window, the program ends without asking.
    void closeRequested();

  protected:
    // The page is asked first (its own guards run), then the user.
    void closeEvent(QCloseEvent* event) override;

  private:
    bool userConfirmsClose();
    // Ends the downloads under way, then the event loop and the window.
    void end();
    // The page asked to be printed: the system's print dialog, then the printer chosen there.
    void print();
    void showStatus(const QString& colour, const QString& message, int timeoutMs);

    // Owned in this order, so the form record goes first and the page second.
    std::unique_ptr<CustomPage> page;
    std::unique_ptr<Ui::MainWindow> ui;
    // A child of the window.
    DownloadManager* downloads;
    // The user closed the window and the page has not yet agreed.
    bool pageAsked = false;
    QElapsedTimer sincePageAsked;
    bool ending = false;
};
