#!/usr/bin/env python3
"""A small stand-in for the Vorlane web service, for trying VN and testing it.

It listens on 127.0.0.1:3000 (and refuses to start when that port is taken) and serves:

  /dsmtoken/<token>   the start page: shows the token, writes to the console, links to a
                      second page, offers downloads, tries to open a new window and has a
                      button that closes the window
  /second             a page reached by navigation
  /files/<name>[?size=N]
                      a download (Content-Disposition: attachment) named <name>; with size, a
                      download of N bytes
  /named?disposition=VALUE
                      a download whose Content-Disposition header is VALUE as given (any name
                      a server could send, such as filename*=UTF-8''..%2F..%2Fevil.csv)
  /broken/<name>      a download of 1 MiB that sends half of it in pieces, then closes
  /stalled/<name>     a download of 1 MiB that sends 64 KiB, then nothing for a minute
  /popup              the page a new window would show (VN opens no new windows)
  /control/close      asks the start page to close its window (the page polls /control/next)
  /control/navigate?to=PATH&after=MS
                      asks the start page to go to PATH, MS milliseconds after it has heard it
  /status/<code>      an error page of that HTTP status; /status/<code>/bare sends no body
  /flaky/<name>       requests for a name are dropped without an answer (with ?reset the
                      connection is reset instead) for half a second after the first one, so
                      that the engine's own quick resends fail too; later ones get a page
  /silent/<name>?for=S
                      a slow page: the answer to each request comes S seconds (15 if not
                      given) after it, the connection held open meanwhile
  /files/<name>?delay=S
                      a download whose answer comes S seconds after the request
  /form               a page with a form that is sent (POST) to /submit?delay=15
  /submit?delay=S     (POST) takes the form and answers, S seconds later, with a page that
                      names the value sent
  /empty              closes the connection without any answer
  /redirect?to=URL    a redirect (302) to URL
  /event/<name>       a page reports an event such as its load event; answered with 204

With --silent-for S the whole service behaves as a program that is slow to start: it accepts
every connection from the start and answers the requests that came meanwhile once S seconds
have passed.

With --log FILE every request is appended to FILE as one JSON line holding a monotonic
time stamp, the method, the path, the User-Agent and the Referer, so that tests can see what
VN sent.
"""

import argparse
import errno
import html
import json
import socket
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HOST = "127.0.0.1"
PORT = 3000

START_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Vorlane demo</title>
<style>
body {{ font-family: sans-serif; margin: 32px; color: #1d2b3a; }}
h1 {{ color: #1f5fa8; }}
code {{ background: #eef3f9; padding: 2px 6px; }}
li {{ margin: 6px 0; }}
</style></head>
<body>
<h1>Vorlane label designer (demo service)</h1>
<p>Start token: <code id="token">{token}</code></p>
<ul>
<li><a id="second" href="/second">Open the second page</a></li>
<li><a id="csv" href="/files/labels.csv">Download labels.csv</a></li>
<li><a id="plain" href="/files/README">Download a file without extension</a></li>
<li><a id="newwin" href="/popup" target="_blank">Open a new window (link)</a>
    <button id="openwin" onclick="window.open('/popup')">Open a new window (script)</button></li>
<li><button id="close" onclick="window.close()">Close the window</button></li>
</ul>
<script>
console.log("vorlane-demo-console log");
console.warn("vorlane-demo-console warning");
console.error("vorlane-demo-console error");
window.addEventListener("load", function () {{ fetch("/event/load"); }});
function poll() {{
  fetch("/control/next").then(function (r) {{ return r.text(); }}).then(function (t) {{
    if (t === "close") window.close();
    var go = t.match(/^navigate (\d+) (.*)$/);
    if (go) setTimeout(function () {{ location.href = go[2]; }}, Number(go[1]));
  }}).catch(function () {{}}).then(function () {{ setTimeout(poll, 250); }});
}}
poll();
</script>
</body></html>
"""

SECOND_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Second page</title></head>
<body><h1>Second page</h1><p><a href="javascript:history.back()">Back</a></p>
<script>console.error("vorlane-demo-console second page");</script></body></html>
"""

FLAKY_SECONDS = 0.5
SILENT_SECONDS = 15

FLAKY_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Flaky page</title></head>
<body><h1 id="flaky">Flaky page {name}</h1></body></html>
"""

FORM_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Form</title></head>
<body><form id="form" method="post" action="/submit?delay=15">
<input id="value" name="value" value="sent once"><button id="send">Send</button></form></body></html>
"""

SUBMITTED_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Submitted</title></head>
<body><h1 id="submitted">{value}</h1></body></html>
"""

POPUP_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Popup</title></head><body>Popup</body></html>
"""


def file_body(name):
    """The content of a download: CSV for .csv names, a text line otherwise."""
    if name.lower().endswith(".csv"):
        return "name,width,height\nshelf label,60,30\nbox label,100,50\n".encode()
    return ("Vorlane demo download " + name + "\n").encode()


class DemoHandler(BaseHTTPRequestHandler):
    server_version = "VorlaneDemo/1.0"
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # noqa: A002 - keep the console quiet
        pass

    def record(self):
        self.server.record(
            self.command, self.path, self.headers.get("User-Agent", ""), self.headers.get("Referer", "")
        )

    def query(self):
        return urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)

    def send_body(self, status, content_type, body, extra_headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in extra_headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):  # noqa: N802 - the name http.server dispatches to
        self.record()
        # A service still starting answers once it has started; the connection stays open.
        time.sleep(max(0, self.server.silent_until - time.monotonic()))
        path = urllib.parse.urlsplit(self.path).path
        if path.startswith("/dsmtoken/"):
            token = urllib.parse.unquote(path[len("/dsmtoken/") :])
            self.server.pending = ""  # a new start page begins with no command waiting
            page = START_PAGE.format(token=html.escape(token) or "(none)")
            self.send_body(200, "text/html; charset=utf-8", page.encode())
        elif path == "/second":
            self.send_body(200, "text/html; charset=utf-8", SECOND_PAGE.encode())
        elif path == "/popup":
            self.send_body(200, "text/html; charset=utf-8", POPUP_PAGE.encode())
        elif path.startswith("/files/") and len(path) > len("/files/"):
            name = urllib.parse.unquote(path[len("/files/") :])
            disposition = 'attachment; filename="%s"' % name.replace('"', "")
            query = self.query()
            time.sleep(float(query.get("delay", [0])[0]))
            body = file_body(name)
            if "size" in query:
                body = body.ljust(int(query["size"][0]), b"x")
            self.send_body(200, "application/octet-stream", body, [("Content-Disposition", disposition)])
        elif path == "/named":
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
            disposition = query["disposition"][0]
            self.send_body(200, "application/octet-stream", file_body("named.csv"), [("Content-Disposition", disposition)])
        elif path.startswith("/broken/") or path.startswith("/stalled/"):
            kind, _, name = path[1:].partition("/")
            self.send_partial_download(urllib.parse.unquote(name), kind == "broken")
        elif path == "/control/close":
            self.server.pending = "close"
            self.send_body(200, "text/plain", b"ok")
        elif path == "/control/navigate":
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
            self.server.pending = "navigate %d %s" % (int(query["after"][0]), query["to"][0])
            self.send_body(200, "text/plain", b"ok")
        elif path.startswith("/status/"):
            code, _, bare = path[len("/status/") :].partition("/")
            body = b"" if bare == "bare" else ("<html><body>status %s</body></html>" % int(code)).encode()
            self.send_body(int(code), "text/html; charset=utf-8", body)
        elif path.startswith("/flaky/"):
            name = path[len("/flaky/") :]
            first = self.server.flaky_first.setdefault(name, time.monotonic())
            if time.monotonic() - first < FLAKY_SECONDS:
                self.drop("reset" in urllib.parse.urlsplit(self.path).query)
                return
            self.send_body(200, "text/html; charset=utf-8", FLAKY_PAGE.format(name=html.escape(name)).encode())
        elif path.startswith("/silent/"):
            name = path[len("/silent/") :]
            time.sleep(float(self.query().get("for", [SILENT_SECONDS])[0]))
            self.send_body(200, "text/html; charset=utf-8", FLAKY_PAGE.format(name=html.escape(name)).encode())
        elif path == "/form":
            self.send_body(200, "text/html; charset=utf-8", FORM_PAGE.encode())
        elif path == "/empty":
            self.drop(False)
        elif path == "/redirect":
            self.send_response(302)
            self.send_header("Location", self.query()["to"][0])
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/control/next":
            command, self.server.pending = self.server.pending, ""
            self.send_body(200, "text/plain", command.encode())
        elif path.startswith("/event/"):
            self.send_response(204)
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            self.send_body(404, "text/plain", b"not found")

    do_HEAD = do_GET

    def do_POST(self):  # noqa: N802 - the name http.server dispatches to
        self.record()
        length = int(self.headers.get("Content-Length", "0"))
        form = urllib.parse.parse_qs(self.rfile.read(length).decode())
        if urllib.parse.urlsplit(self.path).path != "/submit":
            self.send_body(404, "text/plain", b"not found")
            return
        time.sleep(float(self.query().get("delay", [0])[0]))
        value = html.escape(form.get("value", [""])[0])
        self.send_body(200, "text/html; charset=utf-8", SUBMITTED_PAGE.format(value=value).encode())

    def send_partial_download(self, name, close_half_way):
        """Announces 1 MiB and sends only part of it: half, in pieces, before closing the
        connection, or 64 KiB before falling silent for a minute."""
        size, piece = 1024 * 1024, 64 * 1024
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.send_header("Content-Disposition", 'attachment; filename="%s"' % name.replace('"', ""))
        self.end_headers()
        pieces = size // 2 // piece if close_half_way else 1
        for _ in range(pieces):
            self.wfile.write(b"x" * piece)
            self.wfile.flush()
            time.sleep(0.1)
        if not close_half_way:
            time.sleep(60)
        self.close_connection = True

    def drop(self, reset):
        """Ends the connection without an answer: closed, or reset when reset is true."""
        if reset:
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close_connection = True
        self.connection.close()


class DemoServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, log_path, silent_seconds=0):
        self.silent_until = time.monotonic() + silent_seconds
        self.pending = ""
        self.flaky_first = {}
        self.log_lock = threading.Lock()
        self.log_file = open(log_path, "a", encoding="utf-8") if log_path else None
        super().__init__((HOST, PORT), DemoHandler)

    def record(self, method, path, user_agent, referer):
        if self.log_file is None:
            return
        line = json.dumps(
            {"t": time.monotonic(), "method": method, "path": path, "ua": user_agent, "referer": referer}
        )
        with self.log_lock:
            self.log_file.write(line + "\n")
            self.log_file.flush()


def main():
    parser = argparse.ArgumentParser(description="Vorlane demo web service on %s:%d" % (HOST, PORT))
    parser.add_argument("--log", help="append one JSON line per request to this file")
    parser.add_argument(
        "--silent-for", type=float, default=0, metavar="S", help="answer nothing before S seconds have passed"
    )
    args = parser.parse_args()
    try:
        server = DemoServer(args.log, args.silent_for)
    except OSError as error:
        if error.errno == errno.EADDRINUSE:
            print("vorlane-demo: %s:%d is already in use; not starting" % (HOST, PORT), file=sys.stderr)
        else:
            print("vorlane-demo: cannot listen on %s:%d: %s" % (HOST, PORT, error), file=sys.stderr)
        return 1
    print("vorlane-demo: serving http://%s:%d/" % (HOST, PORT), flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
