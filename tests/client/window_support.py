"""What the window tests share: a screen, real clients on it, and the ways a
user and a screen reader meet them.

Importing this module puts the process into a session bus of its own: the
first import runs the script again under dbus-run-session, with a runtime
folder of its own, so that the accessibility bus (at-spi) the clients
register with is the test's alone, also beside another such test.
Xvfb gives the windows a screen, xdotool moves the pointer, clicks and
types, and at-spi finds the controls and reads their texts.

There is no window manager on the screen: windows stay where the programs
put them, so a click raises its window first, and a close is the window
manager's request (WM_DELETE_WINDOW), sent as a window manager sends it
when the user closes a window.
"""

import atexit
import ctypes
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback

if "QUORVIL_WINDOW_TEST_BUS" not in os.environ:
    # The accessibility bus's launcher puts its socket into the runtime
    # folder (or the cache folder without one), under one name for every
    # session: a folder of the test's own keeps two tests that run at once
    # on buses of their own.
    os.environ["QUORVIL_WINDOW_TEST_BUS"] = os.environ["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="quorvil-bus-")
    os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable] + sys.argv)

# Only a folder made above is removed: the variable may come from elsewhere.
if os.path.basename(os.environ["QUORVIL_WINDOW_TEST_BUS"]).startswith("quorvil-bus-"):
    atexit.register(shutil.rmtree, os.environ["QUORVIL_WINDOW_TEST_BUS"], ignore_errors=True)

import pyatspi  # noqa: E402  (after the bus exists)

# Seconds for anything to show; a loop never waits longer. The sanitizer
# builds run several times slower and set a longer one.
DEADLINE = float(os.environ.get("QUORVIL_WINDOW_DEADLINE", "20"))

# The title of the client's help window.
HELP_TITLE = "Quorvil Client Help"


# The main window's title, followed by " \u2014 " and the name the client goes by.
MAIN_WINDOW = "Quorvil Client"


def main_window_title(name):
    return "%s \u2014 %s" % (MAIN_WINDOW, name) if name else MAIN_WINDOW


def wait_until(condition, timeout=DEADLINE, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return condition()


def stays(condition, seconds):
    """Whether the condition holds all along, for the seconds given."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if not condition():
            return False
        time.sleep(0.05)
    return condition()


def collect_output(process):
    """Keeps the lines the process writes (stdout) as they come: the list of
    them, and the thread that reads them, done once the process has closed
    its output."""
    lines = []

    def read():
        for line in process.stdout:
            lines.append(line.decode("latin-1").rstrip("\n"))

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    return lines, reader


# The threads of the client's own, by name: the window thread (the process's
# first, which keeps the program's name), the network loop, and one per
# running game.
WINDOW_THREAD, NETWORK_THREAD, GAME_THREAD = "QuorvilClient", "QuorvilNetwork", "QuorvilGame"
# Threads Qt starts in the client of its own accord: the X connection's
# reader, the accessibility bridge's D-Bus connection, and QtGui's painting
# pool, whose idle threads end after 30 s.
QT_THREADS = ("QXcbEventQueue", "QDBusConnection", "Thread (pooled)")


def thread_names(pid):
    """The process's threads as (id, name) pairs in the order of their ids,
    read from /proc; those that end while it is read are left out."""
    threads = []
    try:
        tids = sorted(int(tid) for tid in os.listdir("/proc/%d/task" % pid))
    except OSError:  # the process has ended
        return []
    for tid in tids:
        try:
            with open("/proc/%d/task/%d/comm" % (pid, tid)) as comm:
                threads.append((tid, comm.read().rstrip("\n")))
        except OSError:
            continue
    return threads


def _blocks_every_signal(pid, tid):
    try:
        with open("/proc/%d/task/%d/status" % (pid, tid)) as status:
            blocked = next(line for line in status if line.startswith("SigBlk:")).split()[1]
    except (OSError, StopIteration):
        return False
    # All but SIGKILL, SIGSTOP and the two that the C library keeps for itself.
    return int(blocked, 16) | 0x180040100 == (1 << 64) - 1


def _sanitizer_thread(pid, threads):
    """ThreadSanitizer's background thread, if the program runs under it: it
    starts with the first thread the program makes, on the window thread,
    whose name it takes, and blocks every signal."""
    try:
        with open("/proc/%d/maps" % pid) as maps:
            if "/libtsan" not in maps.read():
                return None
    except OSError:
        return None
    return next(((tid, name) for tid, name in threads
                 if name == WINDOW_THREAD and tid != pid and _blocks_every_signal(pid, tid)), None)


def threads_unlike(pid, games):
    """What is wrong with the client's threads while it runs that many games,
    or None: its window thread alone is the process's first, one network
    loop, one thread for each game, and otherwise only Qt's own."""
    threads = thread_names(pid)
    sanitizer = _sanitizer_thread(pid, threads)
    threads = [thread for thread in threads if thread != sanitizer]
    faults = []
    windows = [tid for tid, name in threads if name == WINDOW_THREAD]
    if windows != [pid]:
        faults.append("%r should be the first thread (%d) alone, is %s" % (WINDOW_THREAD, pid, windows))
    for name, wanted in ((NETWORK_THREAD, 1), (GAME_THREAD, games)):
        count = sum(1 for _, found in threads if found == name)
        if count != wanted:
            faults.append("%d %r instead of %d" % (count, name, wanted))
    others = [name for _, name in threads if name not in (WINDOW_THREAD, NETWORK_THREAD, GAME_THREAD) + QT_THREADS]
    if others:
        faults.append("neither the client's nor Qt's: %s" % others)
    if not faults:
        return None
    own = ", ".join("%d %r" % (tid, name) for tid, name in threads if name not in QT_THREADS)
    qt = ", ".join("%d %r" % (sum(1 for _, found in threads if found == name), name) for name in QT_THREADS)
    return "%s; its threads: %s, and of Qt's %s" % ("; ".join(faults), own, qt)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def text_of(control):
    text = control.queryText()
    return text.getText(0, text.characterCount)


def has_state(control, state):
    """Whether the control is in the state, or None while its program does not
    answer: the bus reads a control of a program that has ended, or one whose
    answer is late, as the one state "defunct", which is no answer about the
    control's own states."""
    try:
        states = control.getState()
    except Exception:  # gone from the bus while it was asked
        return None
    return None if states.contains(pyatspi.STATE_DEFUNCT) else states.contains(state)


def is_enabled(control):
    return control.getState().contains(pyatspi.STATE_ENABLED)


def is_showing(control):
    try:
        return control.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:  # gone from the bus while it was asked
        return False


class Display:
    """Xvfb on a display number of its own.

    The number is claimed with the X server's lock file (/tmp/.X<n>-lock),
    which holds across network namespaces. Its sockets alone do not: a server
    in another namespace does not see this one's abstract socket and would
    take the same number.
    """

    FIRST = 20

    def __init__(self):
        for number in range(self.FIRST, self.FIRST + 100):
            if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
                continue
            process = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_until(lambda: process.poll() is not None or self._serving(number, process.pid))
            if process.poll() is None and self._serving(number, process.pid):
                self.process, self.name = process, ":%d" % number
                return
            # Another server took the number meanwhile (or this one never came up).
            if process.poll() is None:
                process.kill()
            process.wait(10)
        raise AssertionError("no free display number from %d on" % self.FIRST)

    @staticmethod
    def _serving(number, pid):
        try:
            with open("/tmp/.X%d-lock" % number) as lock:
                owner = int(lock.read().strip())
        except (OSError, ValueError):
            return False
        return owner == pid and os.path.exists("/tmp/.X11-unix/X%d" % number)

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


def tools_missing():
    """The programs the window tests need that are not installed, by name."""
    return [tool for tool in ("Xvfb", "xdotool") if not shutil.which(tool)]


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def request_close(display_name, window):
    """Asks the X window to close, as a window manager does for its close button."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_Event)]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display_name.encode())
    check(connection, "cannot open the display " + display_name)
    try:
        event = _Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(connection, b"WM_PROTOCOLS", False)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(connection, b"WM_DELETE_WINDOW", False)
        event.xclient.data[1] = 0  # CurrentTime
        x11.XSendEvent(connection, window, False, 0, ctypes.byref(event))
        x11.XSync(connection, False)
    finally:
        x11.XCloseDisplay(connection)


class Client:
    """A real QuorvilClient in a folder of its own, with its own settings.

    modules: (source file, name in the folder) pairs copied into the folder;
    arguments: the program's command line (Qt's "-geometry WxH+X+Y", say);
    launcher: what runs the program, ahead of it on the command line, which
    must exec it so that the process is the program's own ("ip netns exec
    NAME", say: the display and the buses are sockets in the filesystem,
    reachable from another network namespace).
    """

    def __init__(self, program, display, server_port, user="Bob", modules=(), folder=None, arguments=(),
                 write_settings=True, environment=None, launcher=()):
        self.name = user
        self.server_port = server_port
        self.program = program
        self.folder = folder or tempfile.mkdtemp(prefix="quorvil-window-")
        self.display = display
        for source, name in modules:
            shutil.copy(source, os.path.join(self.folder, name))
        if write_settings:
            with open(os.path.join(self.folder, "Settings.cli"), "wb") as settings:
                settings.write(b"%s\r\n127.0.0.1:%d\r\n" % (user.encode("latin-1"), server_port))
        environment = dict(os.environ, **(environment or {}), DISPLAY=display.name, QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1",
                           QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", XDG_CONFIG_HOME=os.path.join(self.folder, "config"),
                           XDG_RUNTIME_DIR=os.path.join(self.folder, "runtime"))
        os.makedirs(environment["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        self.environment = environment
        self.process = subprocess.Popen([*launcher, program, *arguments], cwd=self.folder, env=environment, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.output, self._reader = collect_output(self.process)

    def threads_unlike(self, games):
        """What is wrong with its threads while it runs that many games, or None."""
        return threads_unlike(self.process.pid, games)

    def xdotool(self, *arguments):
        subprocess.run(["xdotool", *arguments], env=self.environment, check=True, timeout=DEADLINE)

    def application(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            try:
                if app is not None and app.get_process_id() == self.process.pid:
                    return app
            except Exception:  # an application leaving the bus meanwhile
                continue
        return None

    def main_control(self, name, role):
        """A control of the main window, by its accessible name and role."""
        window = self.window(MAIN_WINDOW)
        return self.control(name, role, window) if window else None

    def main_label(self, name):
        """What a label of the main window says, as a screen reader reads it."""
        line = self.main_control(name, pyatspi.ROLE_LABEL)
        try:
            return line.description if line is not None else None
        except Exception:  # the window changed while it was read
            return None

    def reachability(self):
        """The line that says how players elsewhere reach this client."""
        return self.main_label("Reachability")

    def control(self, name, role, within=None):
        root = within or self.application()
        if root is None:
            return None
        try:
            return pyatspi.findDescendant(root, lambda node: node.name == name and node.getRole() == role)
        except Exception:  # the tree changed while it was walked
            return None

    def windows(self):
        """The client's top-level windows on the bus, by title."""
        app = self.application()
        if app is None:
            return {}
        try:
            return {window.name: window for window in app if window is not None}
        except Exception:
            return {}

    def window(self, title):
        """The window with this title; for the main window's, whatever name follows it."""
        windows = self.windows()
        if title in windows or title != MAIN_WINDOW:
            return windows.get(title)
        return next((window for name, window in windows.items() if name.startswith(MAIN_WINDOW + " \u2014 ")), None)

    def title(self):
        """The main window's title as it stands, or None without one."""
        window = self.window(MAIN_WINDOW)
        try:
            return window.name if window is not None else None
        except Exception:  # gone from the bus while it was asked
            return None

    def main_window(self):
        """Its main window's title while it goes by its user's name."""
        return main_window_title(self.name)

    def x_windows(self, title):
        """The X ids of the client's mapped top-level windows with this title."""
        found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.process.pid),
                                "--name", ("^%s( .*)?$" if title == MAIN_WINDOW else "^%s$") % title], env=self.environment, capture_output=True, text=True,
                               timeout=DEADLINE)
        return [int(line) for line in found.stdout.split()]

    def click_at(self, x, y, window_title=None):
        """Clicks the point of the screen, after raising the window when its title is given."""
        raise_first = []
        if window_title is not None:
            ids = self.x_windows(window_title)
            check(ids, "no window %r of the client on the screen" % window_title)
            raise_first = ["windowraise", str(ids[0])]
        self.xdotool(*raise_first, "mousemove", str(x), str(y), "click", "1")

    def click(self, control, window_title=None):
        """Clicks the control's middle, after raising its window when the title is given."""
        x, y, width, height = control.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        self.click_at(x + width // 2, y + height // 2, window_title)

    def screenshot(self, title, name):
        """Saves the client's window of that title as NAME.png in
        QUORVIL_SCREENSHOT_DIR, if it is set, with QuorvilGrabScreen from the
        client's build (or QUORVIL_GRAB_SCREEN)."""
        folder = os.environ.get("QUORVIL_SCREENSHOT_DIR")
        if not folder:
            return
        grab = os.environ.get("QUORVIL_GRAB_SCREEN") or \
            os.path.join(os.path.dirname(os.path.dirname(self.program)), "tools", "QuorvilGrabScreen")
        ids = self.x_windows(title)
        check(ids, "no window %r of the client on the screen" % title)
        # On top, and the pointer off it, so that no button shows it hovering.
        self.xdotool("windowraise", str(ids[0]), "mousemove", "1279", "1023")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name + ".png")
        pictures = []

        def settled():
            # Two pictures alike in a row: the window has painted what it shows.
            subprocess.run([grab, path, str(ids[0])], env=self.environment, check=True, timeout=DEADLINE)
            with open(path, "rb") as picture:
                pictures.append(picture.read())
            return len(pictures) > 1 and pictures[-1] == pictures[-2]
        check(wait_until(settled, step=0.1), "the window %r does not hold still for a picture" % title)
        print("  saved " + path)

    def close_window(self, title):
        ids = self.x_windows(title)
        check(ids, "no window %r of the client on the screen" % title)
        request_close(self.display.name, ids[0])

    def ended_cleanly(self, limit):
        """Waits for the client's end: exit code 0 within the limit, and its shutdown lines."""
        try:
            self.process.wait(limit)
        except subprocess.TimeoutExpired:
            raise AssertionError("%s's client has not ended within %.1f s" % (self.name, limit))
        check(self.process.returncode == 0, "%s's client ended with exit code %s" % (self.name, self.process.returncode))
        check(wait_until(lambda: "Shutting down PMThread..." in self.output, 5),
              "%s's shutdown lines: %s" % (self.name, self.output))

    def stop(self):
        """Kills the client if it still runs; its output is complete afterwards."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)
        self._reader.join(5)

    def remove_folder(self):
        shutil.rmtree(self.folder, ignore_errors=True)


class ServerProgram:
    """A real QuorvilServer on a free port of 127.0.0.1, its output kept."""

    def __init__(self, program):
        for _ in range(5):  # another program may take the port between the probe and the bind
            probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            probe.bind(("127.0.0.1", 0))
            self.port = probe.getsockname()[1]
            probe.close()
            check(self.port > 1023, "port %d" % self.port)
            self.process = subprocess.Popen([program, "/P%d" % self.port], stdin=subprocess.DEVNULL,
                                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            self.output, self._reader = collect_output(self.process)
            if wait_until(lambda: "Service is running." in self.output or self.process.poll() is not None):
                if self.process.poll() is None:
                    return
            self.stop()
        raise AssertionError("the server does not start: %s" % self.output)

    def stop(self):
        """Stops it as its operator's SIGTERM does; its exit code. Its output is complete afterwards."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(DEADLINE)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(10)
        self._reader.join(5)
        return self.process.returncode


def run_cases(cases, run, timed=False):
    """Runs every case on one display with run(display, case), which returns
    False for a case it skips; one case's failure hides no other. With
    QUORVIL_WINDOW_CASES set, only the cases whose titles hold that text. Prints each
    outcome and the tally, and returns the exit code: 0 only when every case
    passed, 1 also when the tools are missing."""
    missing = tools_missing()
    if missing:
        print("missing: " + ", ".join(missing))
        return 1
    only = os.environ.get("QUORVIL_WINDOW_CASES")  # a part of the titles to run
    cases = [case for case in cases if not only or only in case[0]]
    display = Display()
    passed = failed = 0
    try:
        for case in cases:
            title = case[0]
            started = time.monotonic()
            try:
                if run(display, case) is False:
                    print("skipped: " + title)
                    continue
                passed += 1
                print(("ok (%.1f s): " % (time.monotonic() - started) if timed else "ok: ") + title)
            except Exception as error:  # one case's failure must not hide the others
                failed += 1
                print("FAILED: %s: %s" % (title, error))
                if not isinstance(error, AssertionError):
                    traceback.print_exc()
    finally:
        display.stop()
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1
