#!/usr/bin/env python3
"""The world VN's tests and the run script need on a machine with no display: a private Xvfb
display, a private 0700 runtime folder and the demo web service on 127.0.0.1:3000 with its
request log.

As a program:  harness.py run [--no-demo] -- COMMAND [ARGS...]
runs COMMAND in that world and exits with COMMAND's exit code. As a module, Session() does
the same for Python code (the black-box test, the run script and the benchmark).
"""

import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.join(HERE, "vorlane_demo.py")
START_TIMEOUT = 60  # seconds; generous for a loaded two-core machine


class HarnessError(RuntimeError):
    pass


def wait_for(condition, what, timeout, interval=0.05):
    """The first true value of condition(), asked every `interval` seconds; an AssertionError
    once `timeout` seconds have passed without one."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError("timed out waiting for " + what)


def read_line(stream, timeout, what):
    """One line from a pipe, or HarnessError when none comes within timeout seconds."""
    deadline = time.monotonic() + timeout
    data = b""
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([stream], [], [], left)[0]:
            raise HarnessError("%s did not start within %d s" % (what, timeout))
        chunk = os.read(stream.fileno(), 1)
        if not chunk:
            raise HarnessError("%s ended before it was ready" % what)
        data += chunk
    return data.decode().strip()


def stop(process, timeout=15):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Session:
    """A display, a runtime folder and (unless demo=False) the demo service, for a with-block.

    env holds the environment for programs started inside; log_path is the demo's request log.
    With use_display=True an existing DISPLAY is used instead of a private Xvfb.
    """

    def __init__(self, demo=True, use_display=False):
        self.demo = demo
        self.use_display = use_display
        self.xvfb = None
        self.demo_process = None
        self.folder = None

    def __enter__(self):
        try:
            self.folder = tempfile.mkdtemp(prefix="vn-session-")
            runtime = os.path.join(self.folder, "runtime")
            os.mkdir(runtime, 0o700)
            self.env = dict(os.environ)
            self.env.update(
                {
                    "XDG_RUNTIME_DIR": runtime,
                    "QT_LOGGING_RULES": "qt.qpa.xcb=false",
                    "QTEST_DISABLE_STACK_DUMP": "1",
                    "QT_QPA_PLATFORM": "xcb",
                }
            )
            # The web engine's profile data, cache and settings go to the session's folder, so
            # that no run sees what an earlier one left behind.
            for variable in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"):
                self.env[variable] = os.path.join(self.folder, variable.lower())
            # The web engine refuses to run as root with its sandbox on.
            if os.geteuid() == 0:
                self.env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
            if not self.use_display:
                self.env["DISPLAY"] = self.start_xvfb()
            if self.demo:
                self.log_path = os.path.join(self.folder, "requests.log")
                open(self.log_path, "w").close()
                self.env["VN_DEMO_LOG"] = self.log_path
                self.start_demo()
            return self
        except BaseException:
            self.__exit__(None, None, None)
            raise

    def __exit__(self, *exc):
        stop(self.demo_process)
        stop(self.xvfb)
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)
        return False

    def start_xvfb(self):
        """Starts Xvfb on a free display number, which it picks and reports itself."""
        reader, writer = os.pipe()
        try:
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(writer), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                pass_fds=(writer,),
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
            )
            os.close(writer)
            writer = None
            with os.fdopen(reader, "rb", buffering=0) as stream:
                number = read_line(stream, START_TIMEOUT, "Xvfb")
        finally:
            if writer is not None:
                os.close(writer)
        return ":" + number

    def start_demo(self, *options):
        """Starts the demo service, with these options of its own (see vorlane_demo.py)."""
        self.demo_process = subprocess.Popen(
            [sys.executable, DEMO, "--log", self.log_path] + list(options),
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        try:
            read_line(self.demo_process.stdout, START_TIMEOUT, "the demo service")
        except HarnessError:
            stop(self.demo_process)
            message = self.demo_process.stderr.read().decode().strip()
            raise HarnessError(message or "the demo service did not start")
        self.demo_process.stdout.close()
        self.demo_process.stderr.close()
        # Serving is announced after the socket listens; check it answers all the same.
        with socket.create_connection(("127.0.0.1", 3000), timeout=START_TIMEOUT):
            pass


def main(argv):
    args = argv[1:]
    if not args or args[0] != "run" or "--" not in args:
        print(__doc__, file=sys.stderr)
        return 2
    options, command = args[1 : args.index("--")], args[args.index("--") + 1 :]
    try:
        with Session(demo="--no-demo" not in options) as session:
            process = subprocess.Popen(command, env=session.env)
            try:
                return process.wait()
            finally:
                stop(process)
    except HarnessError as error:
        print("harness: %s" % error, file=sys.stderr)
        return 1


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    sys.exit(main(sys.argv))
