#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// The page the shell shows instead of the application's while that cannot be shown (the local
// web service cannot be reached, the page's renderer has stopped): the application's name and
// icon, what is wrong, the service's address and a button to try again at once. It lies over
// another widget (the web view) and keeps that widget's geometry, so the web page underneath
// and its history stay as they are.
class WaitingPage : public QWidget {
    Q_OBJECT

  public:
    // The text says what is wrong; the name tells one such page from another.
    WaitingPage(QWidget* covered, const QString& text, const QString& name);

    // Shows the page over the covered widget, naming the service's address.
    void showFor(const QString& address);

  signals:
    void retryRequested();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* covered;
    QLabel* address;
};
