"""Driving VN's windows on an X display without a window manager, as a user would: finding a
program's windows, pressing keys in them, asking them to close and taking screenshots.

Every function takes the environment (DISPLAY) of the session that runs the program.
"""

import ctypes
import subprocess
import time

TIMEOUT = 60  # seconds; generous for a loaded two-core machine


def windows_of(pid, env):
    """The visible top-level windows of process pid, as {window id: title}.

    Only the root's children are searched: a search through every descendant can meet a
    window that the engine destroys meanwhile, and then it reports nothing at all."""
    found = subprocess.run(
        ["xdotool", "search", "--maxdepth", "1", "--onlyvisible", "--pid", str(pid)],
        env=env,
        capture_output=True,
        text=True,
    )
    windows = {}
    for line in found.stdout.split():
        name = subprocess.run(
            ["xdotool", "getwindowname", line], env=env, capture_output=True, text=True
        )
        if name.returncode == 0:
            windows[int(line)] = name.stdout.strip()
    return windows


def wait_for_window(pid, env, title, timeout=TIMEOUT):
    """Waits for a visible window of pid with this title and returns its id."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for wid, name in windows_of(pid, env).items():
            if name == title:
                return wid
        time.sleep(0.1)
    raise TimeoutError(
        "no window %r of process %d within %d s; its windows: %r; the display's: %r"
        % (title, pid, timeout, windows_of(pid, env), shown_windows(env))
    )


def shown_windows(env):
    """Every visible top-level window of the display, as [(window id, pid, title)]."""
    found = subprocess.run(
        ["xdotool", "search", "--maxdepth", "1", "--onlyvisible", "--name", ""],
        env=env,
        capture_output=True,
        text=True,
    )
    shown = []
    for line in found.stdout.split():
        owner = subprocess.run(["xdotool", "getwindowpid", line], env=env, capture_output=True, text=True)
        name = subprocess.run(["xdotool", "getwindowname", line], env=env, capture_output=True, text=True)
        shown.append((int(line), owner.stdout.strip(), name.stdout.strip()))
    return shown


def wait_until_gone(pid, env, title, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if title not in windows_of(pid, env).values():
            return
        time.sleep(0.1)
    raise TimeoutError("window %r of process %d still shown after %d s" % (title, pid, timeout))


def press(wid, keys, env):
    """Gives a window the keyboard focus and presses keys in it (xdotool key names)."""
    subprocess.run(
        ["xdotool", "windowfocus", "--sync", str(wid)], env=env, check=True, timeout=TIMEOUT
    )
    subprocess.run(["xdotool", "key", "--delay", "100"] + list(keys), env=env, check=True, timeout=TIMEOUT)


class _ClientMessage(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


def request_close(wid, env):
    """Sends the WM_DELETE_WINDOW message that a window manager sends for the close button."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    display = x11.XOpenDisplay(env["DISPLAY"].encode())
    if not display:
        raise RuntimeError("cannot open display %s" % env["DISPLAY"])
    try:
        event = _Event()
        event.client.type = 33  # ClientMessage
        event.client.window = wid
        event.client.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.client.data[1] = 0  # CurrentTime
        x11.XSendEvent(display, wid, 0, 0, ctypes.byref(event))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def screenshot(wid, path, env):
    """Saves a picture of one window as PNG."""
    subprocess.run(["import", "-window", str(wid), "png:" + path], env=env, check=True, timeout=TIMEOUT)
