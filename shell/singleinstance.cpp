#include "singleinstance.h"

#include <QIcon>
#include <QLocalSocket>
#include <QMessageBox>
#include <QSharedMemory>

QString singleInstanceKey() {
    return QStringLiteral("VN_5E0C7A91-3B6D-4F28-9C1E-A7D24B8F6035");
}

void releaseStaleSegment(const QString& key) {
#ifdef Q_OS_WIN
    Q_UNUSED(key);
#else
    // Detaching the last attachment of a System V segment removes it; while a running copy is
    // attached, the attach and detach here leave it in place.
    QSharedMemory probe;
    probe.setKey(key);
    if (probe.attach(QSharedMemory::ReadOnly))
        probe.detach();
#endif
}

void showAlreadyRunningNotice(const QIcon& icon) {
    QMessageBox notice;
    notice.setWindowTitle(QStringLiteral("Vorlane"));
    notice.setText(QStringLiteral("Another Instance of same application is already running.\n"
                                  "Closing this Instance"));
    notice.setStandardButtons(QMessageBox::Ok);
    notice.setIcon(QMessageBox::Information);
    notice.setWindowIcon(icon);
    notice.exec();
}

ActivationListener::ActivationListener(const QString& key, QObject* parent) : QObject(parent) {
    // Only the copy that holds the segment listens, so a socket of this name is a killed
    // copy's leftover.
    QLocalServer::removeServer(key);
    server.setSocketOptions(QLocalServer::UserAccessOption);
    server.listen(key);
    connect(&server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* caller = server.nextPendingConnection()) {
            connect(caller, &QLocalSocket::disconnected, caller, &QObject::deleteLater);
            caller->disconnectFromServer();
            emit activationRequested();
        }
    });
}

void activateRunningCopy(const QString& key) {
    const int answerTimeoutMs = 2000;
    QLocalSocket socket;
    socket.connectToServer(key);
    if (socket.waitForConnected(answerTimeoutMs))
        socket.waitForDisconnected(answerTimeoutMs);
}
