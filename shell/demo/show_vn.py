#!/usr/bin/env python3
"""Shows VN at work against the demo web service.

Usage: show_vn.py PATH_TO_VN SCREENSHOT.png

With a display, VN opens on it for the user and this script returns when VN has ended. With
none, VN runs on a private Xvfb display: once the demo page has loaded, a screenshot of VN is
saved as SCREENSHOT.png, the page closes VN through window.close(), and the script says where
the picture is.
"""

import os
import subprocess
import sys
import time
import urllib.request

import harness
import xwindows

TOKEN = "demo-token"
TIMEOUT = 90  # seconds; generous for a loaded two-core machine


def display_usable():
    if not os.environ.get("DISPLAY"):
        return False
    return subprocess.run(["xdpyinfo"], capture_output=True).returncode == 0


def wait_for_load(session, vn):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        if vn.poll() is not None:
            raise harness.HarnessError("VN ended early with exit code %d" % vn.returncode)
        with open(session.log_path) as log:
            if '"/event/load"' in log.read():
                return
        time.sleep(0.2)
    raise harness.HarnessError("the demo page did not load within %d s" % TIMEOUT)


def colours_in(picture):
    found = subprocess.run(["identify", "-format", "%k", picture], capture_output=True, text=True)
    return int(found.stdout or 0)


def save_screenshot(session, vn, picture):
    """A picture of VN's window once the page has been painted (more than a blank window)."""
    window = xwindows.wait_for_window(vn.pid, session.env, "Vorlane", TIMEOUT)
    deadline = time.monotonic() + TIMEOUT
    while True:
        xwindows.screenshot(window, picture, session.env)
        if colours_in(picture) > 2 or time.monotonic() > deadline:
            return
        time.sleep(0.3)


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    vn_path, picture = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    with_display = display_usable()
    try:
        with harness.Session(use_display=with_display) as session:
            print("demo service: http://127.0.0.1:3000/ ; starting VN with token %r" % TOKEN, flush=True)
            vn = subprocess.Popen([vn_path, TOKEN], env=session.env)
            try:
                if with_display:
                    print("VN is open on %s; close it to end." % session.env["DISPLAY"], flush=True)
                    return vn.wait()
                wait_for_load(session, vn)
                save_screenshot(session, vn, picture)
                urllib.request.urlopen("http://127.0.0.1:3000/control/close", timeout=TIMEOUT).read()
                code = vn.wait(TIMEOUT)
                print("VN showed the demo page (no display: ran under Xvfb) and was closed by the")
                print("page with exit code %d. Screenshot: %s" % (code, picture))
                return code
            finally:
                harness.stop(vn)
    except (harness.HarnessError, TimeoutError, subprocess.TimeoutExpired) as error:
        print("show_vn: %s" % error, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
