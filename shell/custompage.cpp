#include "custompage.h"

CustomPage::CustomPage(QObject* parent) : QWebEnginePage(parent) {}

void CustomPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                          const QString&) {}
