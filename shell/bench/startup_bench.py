#!/usr/bin/env python3
"""Start-up time of VN next to a bare QWebEngineView program (the floor) loading the same URL.

Usage: startup_bench.py PATH_TO_VN PATH_TO_FLOOR [RUNS]

Both run on a private Xvfb display against the demo web service. Runs alternate between the
two programs; each run measures, from the launch, the time until the first request of the start
page reaches the service and until the page's load event is reported to it. Prints the median
and the spread of each, and VN's medians as a ratio of the floor's.
"""

import json
import os
import statistics
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "demo"))
import harness  # noqa: E402

TIMEOUT = 90
TOKEN = "bench"
START_PATH = "/dsmtoken/" + TOKEN


def log_entries(session, skip):
    with open(session.log_path) as log:
        return [json.loads(line) for line in log.readlines()[skip:] if line.strip()]


def one_run(session, command, close_through_page):
    skip = len(log_entries(session, 0))
    launched = time.monotonic()
    process = subprocess.Popen(command, env=session.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        first = loaded = None
        deadline = launched + TIMEOUT
        while loaded is None:
            if time.monotonic() > deadline:
                raise RuntimeError("%s did not load the page within %d s" % (command[0], TIMEOUT))
            for entry in log_entries(session, skip):
                if first is None and entry["path"] == START_PATH:
                    first = entry["t"]
                if entry["path"] == "/event/load":
                    loaded = entry["t"]
            time.sleep(0.01)
        if close_through_page:
            urllib.request.urlopen("http://127.0.0.1:3000/control/close", timeout=TIMEOUT).read()
            process.wait(TIMEOUT)
        return first - launched, loaded - launched
    finally:
        harness.stop(process)


def describe(name, times):
    return "%-6s median %.3f s (min %.3f, max %.3f)" % (name, statistics.median(times), min(times), max(times))


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    vn, floor = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    runs = int(argv[3]) if len(argv) > 3 else 7
    results = {"VN": ([], []), "floor": ([], [])}
    with harness.Session() as session:
        # One warm-up run of each, so that both start from warm file caches.
        one_run(session, [vn, TOKEN], True)
        one_run(session, [floor, "http://127.0.0.1:3000" + START_PATH], False)
        for _ in range(runs):
            for name, command, close in (
                ("VN", [vn, TOKEN], True),
                ("floor", [floor, "http://127.0.0.1:3000" + START_PATH], False),
            ):
                request, load = one_run(session, command, close)
                results[name][0].append(request)
                results[name][1].append(load)
    print("%d runs each" % runs)
    for index, what in enumerate(("launch to first request", "launch to load event")):
        print(what + ":")
        for name in ("VN", "floor"):
            print("  " + describe(name, results[name][index]))
        ratio = statistics.median(results["VN"][index]) / statistics.median(results["floor"][index])
        print("  VN / floor: %.2fx" % ratio)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
