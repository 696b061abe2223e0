#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

class QIcon;

// The name of the one-byte shared-memory segment whose existence marks a running VN.
QString singleInstanceKey();

// Removes a segment of this key that no process is attached to any more. On Windows a named
// segment vanishes with its last process; a System V segment outlives a copy that was killed
// and would otherwise keep every later start out. A segment that a running copy holds stays.
void releaseStaleSegment(const QString& key);

// Tells the user that another copy is running and waits until the notice is dismissed.
void showAlreadyRunningNotice(const QIcon& icon);

// Listens, in the running copy, for a later copy's request to bring the window to the front.
// The channel is a local socket named after the key, beside the shared-memory segment.
class ActivationListener : public QObject {
    Q_OBJECT

  public:
    ActivationListener(const QString& key, QObject* parent);

  signals:
    void activationRequested();

  private:
    QLocalServer server;
};

// Asks the running copy to bring its window to the front. Gives up quietly when it does not
// answer within a short time.
void activateRunningCopy(const QString& key);
