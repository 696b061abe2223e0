/*
 * Rations dialogs by timing the gap since the previous one ended. mayOpen() consults the stop flag
 * and the timer, dialogEnded() restarts the timer, and reset() clears both, so a caller must pair
 * every true from mayOpen() with a later dialogEnded().
 */
#include "dialogguard.h"

#include <QMessageBox>
#include <QPushButton>

namespace {
// A dialog that follows its predecessor this soon counts as one of a flood.
const qint64 floodIntervalMs = 1000;
} // namespace

bool DialogGuard::mayOpen(QWidget* parent) {
    if (stopped)
        return false;
    // An unstarted timer means no dialog has ended since the last reset or question, so the first
    // dialog never asks. For example, a dialog 400 ms after the last one ended meets the question,
    // while one after 1000 ms opens directly.
    if (!sinceLastDialog.isValid() || sinceLastDialog.elapsed() >= floodIntervalMs)
        return true;

    QMessageBox question(QMessageBox::Question, QStringLiteral("Vorlane"),
                         QStringLiteral("This page keeps opening dialogs."), QMessageBox::NoButton,
                         parent);
    question.setObjectName(QStringLiteral("dialogFloodQuestion"));
    question.setInformativeText(QStringLiteral("Stop further dialogs from this page?"));
    QPushButton* stop = question.addButton(QStringLiteral("Stop dialogs"), QMessageBox::AcceptRole);
    question.addButton(QStringLiteral("Allow"), QMessageBox::RejectRole);
    question.setDefaultButton(stop);
    question.exec();
    // Any answer but the Stop button, Allow included, leaves the page free to open dialogs.
    stopped = question.clickedButton() == stop;
    // Invalidated so the dialog just allowed is not itself taken for a flood; the timer starts
    // again only when that dialog ends.
    sinceLastDialog.invalidate();
    return !stopped;
}

void DialogGuard::dialogEnded() {
    sinceLastDialog.start();
}

void DialogGuard::reset() {
    stopped = false;
    sinceLastDialog.invalidate();
}
