#pragma once

#include <QMainWindow>
#include <QString>

class CustomPage;
class DownloadTracker;
class QCloseEvent;
class QWebEngineDownloadItem;

namespace Ui {
class MainWindow;
}

// The shell's only window: a web view showing the Vorlane web application at the start path,
// a waiting page over it while the local web service cannot be reached, and a status bar for
// download outcomes.
class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    explicit MainWindow(QString startPath, QWidget* parent = nullptr);
    ~MainWindow() override;

  public slots:
    // Asks where to save a download the web application started, then starts or cancels it.
    void downloadRequested(QWebEngineDownloadItem* download);
    // The web application closed its window: end the program without asking.
    void closeRequested();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // A download the user accepted did not arrive: says so in red, with the reason.
    void showDownloadFailure(const QString& finalPath, const QString& reason);
    // Cancels a download the user declined and says so in red.
    void ignoreDownload(QWebEngineDownloadItem* download);
    // Asks whether a file that exists may be replaced, as the save dialog asks for the names
    // typed into it.
    bool confirmReplace(const QString& path);
    void showStatus(const QString& colour, const QString& message);

    CustomPage* page;
    Ui::MainWindow* ui;
    // A child of the window: follows accepted downloads to their end.
    DownloadTracker* downloads;
};
