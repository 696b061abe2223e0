#pragma once

#include <QElapsedTimer>

class QWidget;

// Keeps a page from locking the user out with one dialog after another (script alerts,
// confirmations, prompts, save dialogs of downloads it starts). When a dialog follows the end
// of the previous one within a short time, the user is asked first whether the page may go on
// opening dialogs; once told to stop, the page gets no dialog until it shows another address.
class DialogGuard {
  public:
    // Whether the page may open one more dialog now, asking the user when dialogs come in
    // quick succession. Every true must be followed by dialogEnded() once the dialog has gone.
    bool mayOpen(QWidget* parent);
    void dialogEnded();

    // The page shows another address: it starts again with a clean slate.
    void reset();

  private:
    bool stopped = false;
    // Runs from the end of the last dialog.
    QElapsedTimer sinceLastDialog;
};
