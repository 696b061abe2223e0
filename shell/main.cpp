#include "mainwindow.h"
#include "singleinstance.h"

#include <QApplication>
#include <QIcon>
#include <QSharedMemory>
#include <QString>

int main(int argc, char* argv[]) {
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(VN_VERSION_STRING));

    const QString key = singleInstanceKey();
    QSharedMemory sharedMemory;
    sharedMemory.setKey(key);

    // Qt Quick's scene graph draws in software for this process, whatever the caller chose.
    qputenv("QT_QUICK_BACKEND", "software");

    const QIcon icon(QStringLiteral(":/images/favicon.ico"));

    releaseStaleSegment(key);
    if (!sharedMemory.create(1, QSharedMemory::ReadWrite)) {
        showAlreadyRunningNotice(icon);
        return 0;
    }

    QApplication::setWindowIcon(icon);

    // QApplication has taken its own options out of argv; the first argument left is the
    // start token, and argv[argc] is the null pointer when there is none.
    const QString startPath = QStringLiteral("/dsmtoken/") + QString::fromUtf8(argv[1]);

    auto* window = new MainWindow(startPath);
    window->showMaximized();
    window->raise();

    return app.exec();
}
