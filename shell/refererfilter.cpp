/*
 * Cuts the Referer of requests leaving the service down to the initiator's origin.
 */
#include "refererfilter.h"

#include "serviceorigin.h"

void RefererFilter::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (isServiceUrl(info.requestUrl()))
        return;
    // An opaque or absent initiator sends no Referer of its own.
    const QUrl initiator = info.initiator();
    if (initiator.host().isEmpty())
        return;
    info.setHttpHeader("Referer", initiator
                                          .adjusted(QUrl::RemovePath | QUrl::RemoveQuery |
                                                    QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                                          .toEncoded() +
                                      '/');
}
