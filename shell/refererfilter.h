#pragma once

#include <QWebEngineUrlRequestInterceptor>

// Keeps the start token at the service. The engine sends the full address of the page that
// makes a request as its Referer, and the application's addresses carry the token
// (/dsmtoken/<token>). A request to any other origin carries the requesting origin alone.
class RefererFilter : public QWebEngineUrlRequestInterceptor {
  public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
};
