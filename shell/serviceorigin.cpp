/*
 * Fixes the service's origin and decides, from scheme, host and port, whether an address stays in
 * the window, goes to the system browser or is dropped.
 */
#include "serviceorigin.h"

#include <QDesktopServices>

namespace {
const char* const serviceScheme = "http";
const char* const serviceHost = "127.0.0.1";
const int servicePort = 3000;
} // namespace

QUrl serviceOrigin() {
    QUrl origin;
    origin.setScheme(QLatin1String(serviceScheme));
    origin.setHost(QLatin1String(serviceHost));
    origin.setPort(servicePort);
    return origin;
}

bool isServiceUrl(const QUrl& url) {
    return url.scheme() == QLatin1String(serviceScheme) &&
           url.host() == QLatin1String(serviceHost) && url.port() == servicePort;
}

Destination destinationOf(const QUrl& url, NavigationSource source) {
    if (isServiceUrl(url))
        return Destination::Window;
    const bool web =
        url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
    // Only http or https navigations that the page made reach the browser. file:, data: and every
    // Other navigation are refused.
    return web && source == NavigationSource::Page ? Destination::SystemBrowser
                                                   : Destination::Refused;
}

void sendElsewhere(const QUrl& url, Destination destination) {
    if (destination == Destination::SystemBrowser)
        QDesktopServices::openUrl(url);
}
