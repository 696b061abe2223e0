// The floor for VN's start-up benchmark: the least a Qt program needs to show a URL in a web
// view. Usage: vn_bench_floor URL
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QWebEngineView view;
    view.load(QUrl(QString::fromUtf8(argv[1])));
    view.show();
    return app.exec();
}
