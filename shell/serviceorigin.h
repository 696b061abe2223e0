#pragma once

#include <QUrl>

// The local web service that serves the web application, and where an address may be shown.
// VN's window belongs to that one application: its main frame shows the service's origin only.

// http://127.0.0.1:3000, without a trailing slash. The numeric loopback address keeps the
// engine from trying ::1 first and from asking a name server.
QUrl serviceOrigin();

// Whether the address lies at the service's origin (scheme, host and port).
bool isServiceUrl(const QUrl& url);

// Where an address that the main frame is asked to show ends up.
enum class Destination {
    Window,        // the service's own page: shown in VN's window
    SystemBrowser, // a web page elsewhere: handed to the system's browser
    Refused,       // anything else: shown nowhere
};

// How the navigation came about, as far as the decision goes.
enum class NavigationSource {
    Page, // a link, a script, a redirect or a new window of the application
    Other // a drop on the window, a form sent elsewhere, anything the application did not ask
};

Destination destinationOf(const QUrl& url, NavigationSource source);

// Acts on a decision that the main frame does not show the address: opens it in the system's
// browser or drops it.
void sendElsewhere(const QUrl& url, Destination destination);
