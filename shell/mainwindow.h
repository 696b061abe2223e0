#pragma once

#include <QMainWindow>
#include <QString>

class CustomPage;
class QCloseEvent;
class QWebEngineDownloadItem;

namespace Ui {
class MainWindow;
}

// The shell's only window: a web view showing the Vorlane web application at the start path,
// with a status bar for download outcomes.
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
    CustomPage* page;
    Ui::MainWindow* ui;
};
