#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// The page the shell shows while the local web service cannot be reached: the application's
// name and icon, the address it waits for and a button to try again at once. It lies over
// another widget (the web view) and keeps that widget's geometry, so the web page underneath
// and its history stay as they are.
class WaitingPage : public QWidget {
    Q_OBJECT

  public:
    explicit WaitingPage(QWidget* covered);

    // Shows the page over the covered widget, naming the address the shell waits for.
    void showWaitingFor(const QString& address);

  signals:
    void retryRequested();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* covered;
    QLabel* address;
};
