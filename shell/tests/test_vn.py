#!/usr/bin/env python3
"""Black-box tests of the real VN program: started as a user or a launcher would start it,
driven through its windows and through the demo web service, whose request log shows what VN
asked for. Runs its own Xvfb display and demo service.

Usage: test_vn.py PATH_TO_VN [unittest options]
"""

import functools
import json
import os
import signal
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
TIMEOUT = 60  # seconds for anything to happen; generous for a loaded two-core machine
SUFFIX = " Qt-Vorlane"
CONSOLE_MARKER = "vorlane-demo-console"


wait_for = functools.partial(harness.wait_for, timeout=TIMEOUT, interval=0.1)


def stale_one_byte_segments():
    """System V segments of one byte that no process is attached to (columns of ipcs)."""
    with open("/proc/sysvipc/shm") as table:
        rows = [line.split() for line in table.readlines()[1:]]
    # key shmid perms size cpid lpid nattch ...
    return [row[1] for row in rows if row[3] == "1" and row[6] == "0"]


class Vn:
    """One running copy of VN with its output captured."""

    def __init__(self, session, args, extra_env=None):
        env = dict(session.env)
        env.update(extra_env or {})
        self.output = tempfile.TemporaryFile()
        self.process = subprocess.Popen([VN] + list(args), env=env, stdout=self.output, stderr=subprocess.STDOUT)
        self.pid = self.process.pid

    def running(self):
        return self.process.poll() is None

    def wait(self, timeout=TIMEOUT):
        return self.process.wait(timeout)

    def text(self):
        self.output.seek(0)
        return self.output.read().decode(errors="replace")

    def stop(self):
        if self.running():
            self.process.kill()
            self.process.wait()
        self.output.close()


class VnBlackBoxTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = harness.Session().__enter__()
        cls.env = cls.session.env

    @classmethod
    def tearDownClass(cls):
        cls.session.__exit__(None, None, None)

    def setUp(self):
        self.copies = []
        self.mark = len(self.requests(since_mark=False))

    def tearDown(self):
        for copy in self.copies:
            copy.stop()

    # --- helpers ---

    def start(self, *args, extra_env=None):
        copy = Vn(self.session, args, extra_env)
        self.copies.append(copy)
        return copy

    def requests(self, since_mark=True):
        with open(self.session.log_path) as log:
            entries = [json.loads(line) for line in log if line.strip()]
        return entries[self.mark :] if since_mark else entries

    def paths(self):
        return [entry["path"] for entry in self.requests()]

    def wait_for_loads(self, count):
        wait_for(lambda: self.paths().count("/event/load") >= count, "%d load event(s)" % count)

    def stop_service(self):
        harness.stop(self.session.demo_process)

    def start_service(self, *options):
        """Starts the demo service again; it goes on writing the same request log."""
        self.session.start_demo(*options)

    def confirm_close(self, copy, window):
        """The user closes the window and answers Ok; VN must end with exit code 0."""
        xwindows.request_close(window, self.env)
        alert = xwindows.wait_for_window(copy.pid, self.env, "Alert")
        xwindows.press(alert, ["Tab", "space"], self.env)
        self.assertEqual(copy.wait(), 0, copy.text())

    def close_through_page(self, copy):
        """The page calls window.close(); VN must end at once with exit code 0."""
        urllib.request.urlopen("http://127.0.0.1:3000/control/close", timeout=TIMEOUT).read()
        self.assertEqual(copy.wait(), 0, copy.text())

    # --- tests ---

    def test_start_token_user_agent_console_and_page_close(self):
        copy = self.start("tok-42", extra_env={"QT_QUICK_BACKEND": "opengl"})
        self.wait_for_loads(1)

        requests = self.requests()
        self.assertEqual(requests[0]["path"], "/dsmtoken/tok-42")
        for entry in requests:
            self.assertTrue(entry["ua"].endswith(SUFFIX), entry)

        # The engine's helper processes inherit VN's environment as VN has set it.
        helpers = subprocess.run(["pgrep", "-P", str(copy.pid)], capture_output=True, text=True).stdout.split()
        self.assertTrue(helpers)
        for helper in helpers:
            with open("/proc/%s/environ" % helper, "rb") as environ:
                variables = environ.read().split(b"\0")
            self.assertIn(b"QT_QUICK_BACKEND=software", variables)

        self.close_through_page(copy)
        self.assertNotIn(CONSOLE_MARKER, copy.text())

    def test_start_path_from_command_line(self):
        cases = [
            ([], "/dsmtoken/"),
            (["-style", "fusion", "after-option"], "/dsmtoken/after-option"),
            (["first", "second"], "/dsmtoken/first"),
            (["A1b2-C3d4_e5.f6~g7"], "/dsmtoken/A1b2-C3d4_e5.f6~g7"),
        ]
        for args, path in cases:
            with self.subTest(args=args):
                self.mark = len(self.requests(since_mark=False))
                copy = self.start(*args)
                self.wait_for_loads(1)
                self.assertEqual(self.paths()[0], path)
                self.close_through_page(copy)

    def test_version_and_help(self):
        """--version and --help print their text and end at once, also without a display and
        behind Qt's own options; no copy of the window opens and nothing is requested."""
        no_display = {k: v for k, v in self.env.items() if k != "DISPLAY"}
        cases = [
            (["--version"], no_display, r"vn \d+\.\d+\.\d+\n\Z"),
            (["--help"], no_display, r"Usage: vn TOKEN\n"),
            (["-style", "fusion", "--version"], self.env, r"vn \d+\.\d+\.\d+\n\Z"),
        ]
        for args, env, expected in cases:
            with self.subTest(args=args):
                done = subprocess.run([VN] + args, env=env, capture_output=True, text=True, timeout=TIMEOUT)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertRegex(done.stdout, "^" + expected)
        self.assertEqual(self.paths(), [])

    def test_f5_reloads_and_close_confirmation(self):
        copy = self.start("keys")
        window = xwindows.wait_for_window(copy.pid, self.env, "Vorlane")
        self.wait_for_loads(1)

        xwindows.press(window, ["F5"], self.env)
        wait_for(lambda: self.paths().count("/dsmtoken/keys") == 2, "the reload")

        # Cancel (Escape) keeps VN running with its page.
        xwindows.request_close(window, self.env)
        alert = xwindows.wait_for_window(copy.pid, self.env, "Alert")
        xwindows.press(alert, ["Escape"], self.env)
        xwindows.wait_until_gone(copy.pid, self.env, "Alert")
        self.assertTrue(copy.running())
        self.assertIn("Vorlane", xwindows.windows_of(copy.pid, self.env).values())
        self.assertEqual(self.paths().count("/dsmtoken/keys"), 2)

        # Return answers the default button, Cancel.
        xwindows.request_close(window, self.env)
        alert = xwindows.wait_for_window(copy.pid, self.env, "Alert")
        xwindows.press(alert, ["Return"], self.env)
        xwindows.wait_until_gone(copy.pid, self.env, "Alert")
        self.assertTrue(copy.running())

        # Ok (Tab from Cancel, then space) ends it with exit code 0.
        self.confirm_close(copy, window)

    def test_second_copy_shows_notice_and_first_keeps_running(self):
        first = self.start("first-copy")
        self.wait_for_loads(1)

        second = self.start("second-copy")
        notice = xwindows.wait_for_window(second.pid, self.env, "Vorlane")
        self.assertTrue(second.running())
        xwindows.press(notice, ["Return"], self.env)
        self.assertEqual(second.wait(), 0, second.text())

        self.assertNotIn("/dsmtoken/second-copy", self.paths())
        self.assertTrue(first.running())
        self.assertIn("Vorlane", xwindows.windows_of(first.pid, self.env).values())
        self.close_through_page(first)

        # Once the first copy has ended, a new copy starts normally.
        third = self.start("third-copy")
        self.wait_for_loads(2)
        self.assertIn("/dsmtoken/third-copy", self.paths())
        self.close_through_page(third)

    def test_started_before_the_service(self):
        """No service at first: VN waits and loads the start page once the service answers."""
        self.stop_service()
        try:
            copy = self.start("late-token")
            time.sleep(5)
            self.assertTrue(copy.running(), copy.text())
        finally:
            self.start_service()

        # Nobody presses a key: VN tries again by itself.
        self.wait_for_loads(1)
        requests = self.requests()
        self.assertEqual(requests[0]["path"], "/dsmtoken/late-token")
        for entry in requests:
            self.assertTrue(entry["ua"].endswith(SUFFIX), entry)
        # The failed first try left no entry in the page's history, so the page may still close
        # its window.
        self.close_through_page(copy)

    def test_started_while_the_service_hangs(self):
        """A program on port 3000 accepts connections and answers nothing for 12 seconds: VN
        waits for the answer to its one request, which it neither stops nor sends again."""
        self.stop_service()
        self.start_service("--silent-for", "12")
        try:
            copy = self.start("stuck-service")
            self.wait_for_loads(1)
            self.assertEqual(self.paths().count("/dsmtoken/stuck-service"), 1)
            self.close_through_page(copy)
        finally:
            # The next tests get a service that answers from the start.
            self.stop_service()
            self.start_service()

    def test_service_restarts_while_running(self):
        """A navigation while the service is away is loaded once the service is back."""
        copy = self.start("restart")
        window = xwindows.wait_for_window(copy.pid, self.env, "Vorlane")
        self.wait_for_loads(1)

        # The page goes to /second three seconds after it has heard the command, which it has
        # once it asks for the next one.
        urllib.request.urlopen("http://127.0.0.1:3000/control/navigate?to=/second&after=3000", timeout=TIMEOUT).read()
        polls = self.paths().count("/control/next")
        wait_for(lambda: self.paths().count("/control/next") >= polls + 2, "the page to hear the command")
        self.stop_service()
        try:
            time.sleep(6)
            self.assertTrue(copy.running(), copy.text())
            restarted_at = len(self.requests(since_mark=False))
        finally:
            self.start_service()

        wait_for(lambda: len(self.requests(since_mark=False)) > restarted_at, "a request after the restart")
        after = self.requests(since_mark=False)[restarted_at:]
        self.assertEqual(after[0]["path"], "/second")
        for entry in after:
            self.assertTrue(entry["ua"].endswith(SUFFIX), entry)

        # The user closes VN through the confirmation.
        self.confirm_close(copy, window)

    def test_unusable_start_token_is_refused(self):
        for token in ["../admin", "a/b", "t?x=1", "t#top", "%2e%2e"]:
            with self.subTest(token=token):
                self.mark = len(self.requests(since_mark=False))
                copy = self.start(token)
                notice = xwindows.wait_for_window(copy.pid, self.env, "Vorlane")
                xwindows.press(notice, ["Return"], self.env)
                self.assertEqual(copy.wait(), 2, copy.text())
                self.assertEqual(self.paths(), [])

    def test_new_copy_starts_after_first_was_killed(self):
        first = self.start("killed")
        self.wait_for_loads(1)
        first.process.send_signal(signal.SIGKILL)
        first.wait()
        # The killed copy left its segment behind, with nobody attached.
        wait_for(stale_one_byte_segments, "the killed copy's segment to be left unattached")

        after = self.start("after-kill")
        self.wait_for_loads(2)
        self.assertIn("/dsmtoken/after-kill", self.paths())
        self.close_through_page(after)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    VN = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
