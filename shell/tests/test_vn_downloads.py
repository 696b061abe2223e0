#!/usr/bin/env python3
"""Black-box tests of VN's downloads and of its end while downloads are under way: the real
program (built with AddressSanitizer for this test), closed by the page or by the user at
several moments of a download that the service keeps breaking off and the engine keeps
resuming. Each run must end with exit code 0, no sanitizer report and nothing left in the
downloads folder. Runs its own Xvfb display and demo service.

Usage: test_vn_downloads.py PATH_TO_VN [unittest options]
"""

import contextlib
import functools
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "demo"))
import harness  # noqa: E402
import xwindows  # noqa: E402

VN = None
TIMEOUT = 120  # seconds for anything to happen; the sanitized build starts slowly on a loaded machine
DEMO = "http://127.0.0.1:3000"


DISPLAY_FAILURE = 'Could not load the Qt platform plugin "xcb"'


class DisplayFailure(Exception):
    """VN ended at start because it could not use the X display."""


wait_for = functools.partial(harness.wait_for, timeout=TIMEOUT)


def control(path):
    urllib.request.urlopen(DEMO + path, timeout=TIMEOUT).read()


class VnDownloadCloseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = harness.Session().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.session.__exit__(None, None, None)

    @contextlib.contextmanager
    def fresh_home(self):
        """A home of its own for one run of VN, so that the engine's downloads folder is
        this run's; the run is ended and the home removed afterwards."""
        self.home = tempfile.mkdtemp(prefix="vn-home-", dir=self.session.folder)
        self.downloads = os.path.join(self.home, "Downloads")
        os.mkdir(self.downloads)
        self.env = dict(self.session.env, HOME=self.home)
        # With no session bus, D-Bus forks a helper to start one; in a sanitized program the
        # child of that fork can hang forever on a lock another thread held. A bus address
        # that leads nowhere makes the connection fail at once, without a fork.
        self.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(self.home, "no-bus")
        self.output = tempfile.TemporaryFile()
        self.process = None
        try:
            yield
        finally:
            if self.process is not None and self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            self.output.close()
            shutil.rmtree(self.home, ignore_errors=True)

    def text(self):
        self.output.seek(0)
        return self.output.read().decode(errors="replace")

    def requests(self, prefix):
        with open(self.session.log_path) as log:
            entries = [json.loads(line) for line in log if line.strip()]
        return [entry for entry in entries[self.mark :] if entry["path"].startswith(prefix)]

    def window_titled(self, title):
        """Waits for a window of VN with this title; fails at once, with VN's output, when VN
        has ended."""
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                if DISPLAY_FAILURE in self.text():
                    raise DisplayFailure(self.text())
                self.fail("VN ended with %d before it showed %r:\n%s" % (self.process.returncode, title, self.text()))
            for window, name in xwindows.windows_of(self.process.pid, self.env).items():
                if name == title:
                    return window
            time.sleep(0.1)
        self.fail("VN showed no window %r within %d s:\n%s" % (title, TIMEOUT, self.text()))

    def launch(self):
        self.output.seek(0)
        self.output.truncate()
        self.process = subprocess.Popen(
            [VN, "downloads"], env=self.env, stdout=self.output, stderr=subprocess.STDOUT
        )

    def start_download(self, path, answer="Return"):
        """Starts VN, lets its page go to a download and answers the save dialog with a key
        (Return accepts the suggested name); with answer None the dialog stays open."""
        with open(self.session.log_path) as log:
            self.mark = sum(1 for _ in log)
        self.launch()
        try:
            self.window = self.window_titled("Vorlane")
        except DisplayFailure:
            # Now and then, on a loaded machine, the sanitized build fails to connect to the
            # private X display at start and ends before it has done anything (seen 2 times in
            # about 60 starts). That is no fault of what is tested here: start it once more.
            self.launch()
            self.window = self.window_titled("Vorlane")
        wait_for(lambda: self.requests("/event/load"), "the start page")
        control("/control/navigate?to=%s&after=0" % path)
        if answer is not None:
            dialog = self.window_titled("Select a Directory")
            xwindows.press(dialog, [answer], self.env)

    def close(self, how):
        if how == "page":
            control("/control/close")
        else:
            xwindows.request_close(self.window, self.env)
            alert = self.window_titled("Alert")
            xwindows.press(alert, ["Tab", "space"], self.env)

    def assert_clean_end(self):
        self.assertEqual(self.process.wait(TIMEOUT), 0, self.text())
        self.assertNotIn("AddressSanitizer", self.text())
        self.assertEqual(self.left_in_downloads(), [])

    def left_in_downloads(self):
        """Everything in the downloads folder, folders' contents included, with sizes."""
        left = []
        for folder, folders, files in os.walk(self.downloads):
            for name in folders + files:
                path = os.path.join(folder, name)
                size = "" if os.path.isdir(path) else " (%d bytes)" % os.path.getsize(path)
                left.append(os.path.relpath(path, self.downloads) + size)
        return sorted(left)

    def test_close_while_a_broken_download_is_retried(self):
        """The service breaks the download off after half of it, each time the engine resumes
        it; VN is closed at several moments of that."""

        def tries(count):
            return lambda: wait_for(lambda: len(self.requests("/broken/")) >= count, "try %d" % count)

        def after_the_last_try():
            # The engine gives up after a few tries; then nothing asks for the file any more.
            wait_for(lambda: len(self.requests("/broken/")) >= 2, "a second try")
            seen, quiet_since = 0, time.monotonic()
            while time.monotonic() - quiet_since < 4:
                count = len(self.requests("/broken/"))
                if count != seen:
                    seen, quiet_since = count, time.monotonic()
                time.sleep(0.1)

        moments = [
            ("first try under way", tries(1), 0.3),
            ("second try under way", tries(2), 0.3),
            ("between tries", tries(2), 0.9),
            ("third try under way", tries(3), 0.2),
            ("after the last try", after_the_last_try, 0),
        ]
        for how in ("page", "button"):
            for name, wait, delay in moments:
                with self.subTest(moment=name, closed_by=how), self.fresh_home():
                    self.start_download("/broken/b.bin")
                    wait()
                    time.sleep(delay)
                    self.close(how)
                    self.assert_clean_end()

    def test_close_while_a_download_stalls(self):
        for how in ("page", "button"):
            with self.subTest(closed_by=how), self.fresh_home():
                self.start_download("/stalled/s.bin")
                wait_for(lambda: self.requests("/stalled/"), "the download")
                time.sleep(1)
                self.close(how)
                self.assert_clean_end()

    def test_page_closes_while_the_save_dialog_is_open(self):
        """The engine holds the page's close back until the dialog is answered; then VN ends
        cleanly, the download accepted or not. Meanwhile the engine already receives the file
        into a hidden temporary file in the downloads folder, which must go too."""
        for key in ("Escape", "Return"):
            with self.subTest(answer=key), self.fresh_home():
                self.start_download("/stalled/s.bin", answer=None)
                dialog = self.window_titled("Select a Directory")
                wait_for(lambda: os.listdir(self.downloads), "the engine's temporary file")
                self.close("page")
                time.sleep(2)
                self.assertIsNone(self.process.poll())
                xwindows.press(dialog, [key], self.env)
                self.assert_clean_end()

    def test_complete_download_stays_after_close(self):
        with self.fresh_home():
            self.start_download("/files/labels.csv")
            saved = os.path.join(self.downloads, "labels.csv")
            wait_for(lambda: os.path.exists(saved), "the saved file")
            self.close("page")
            self.assertEqual(self.process.wait(TIMEOUT), 0, self.text())
            self.assertEqual(os.listdir(self.downloads), ["labels.csv"])
            with open(saved) as saved_file:
                self.assertTrue(saved_file.read().startswith("name,width,height\n"))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    VN = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
