#include "mainwindow.h"
#include "singleinstance.h"
#include "stagingfolders.h"
#include "starttoken.h"

#include <QApplication>
#include <QIcon>
#include <QSharedMemory>
#include <QString>

#include <cstdio>
#include <cstring>

namespace {

const int unusableTokenExitCode = 2;

const char* const usage =
    "Usage: vn TOKEN\n"
    "Shows the Vorlane web application of the local service (http://127.0.0.1:3000) in a\n"
    "window, starting at /dsmtoken/TOKEN.\n"
    "\n"
    "  --help      show this text and exit\n"
    "  --version   show the version and exit\n";

// Start tokens never begin with "--", so these two are never taken for one. True when the
// argument was one of them and its text has been printed.
bool printedInformation(const char* argument) {
    if (argument == nullptr)
        return false;
    if (std::strcmp(argument, "--version") == 0) {
        std::printf("vn %s\n", VN_VERSION_STRING);
        return true;
    }
    if (std::strcmp(argument, "--help") == 0) {
        std::fputs(usage, stdout);
        return true;
    }
    return false;
}

// Everything from the application object's birth to its end; the exit code.
int runApplication(int argc, char* argv[]) {
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    // Behind Qt's own options, which the application object has taken out by now.
    if (printedInformation(argv[1]))
        return 0;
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
        activateRunningCopy(key);
        return 0;
    }
    // The only copy now: what a killed one left in its download folders goes.
    removeLeftoverStagingFolders();

    QApplication::setWindowIcon(icon);

    // QApplication has taken its own options out of argv; the first argument left is the
    // start token, and argv[argc] is the null pointer when there is none.
    const QString token = QString::fromUtf8(argv[1]);
    if (!isUsableStartToken(token)) {
        showUnusableTokenNotice(icon);
        return unusableTokenExitCode;
    }
    const QString startPath = QStringLiteral("/dsmtoken/") + token;

    auto* window = new MainWindow(startPath);
    window->showMaximized();
    window->raise();
    auto* activation = new ActivationListener(key, window);
    QObject::connect(activation, &ActivationListener::activationRequested, window,
                     &MainWindow::bringToFront);

    return app.exec();
}

} // namespace

int main(int argc, char* argv[]) {
    // Answered before anything needs a display.
    if (argc > 1 && printedInformation(argv[1]))
        return 0;
    const int exitCode = runApplication(argc, argv);
    // The engine has stopped with the application object: nothing writes in them any more.
    removeOwnStagingFolders();
    return exitCode;
}
