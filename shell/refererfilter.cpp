#include "refererfilter.h"

#include "serviceorigin.h"

void RefererFilter::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (isServiceUrl(info.requestUrl()))
        return;
    const QUrl initiator = info.initiator();
    if (initiator.isEmpty())
        return;
    info.setHttpHeader("Referer", initiator
                                          .adjusted(QUrl::RemovePath | QUrl::RemoveQuery |
                                                    QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                                          .toEncoded() +
                                      '/');
}
