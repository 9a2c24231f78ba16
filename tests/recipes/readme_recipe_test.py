#!/usr/bin/python3
"""The README's recipe for running a server and a client by hand, typed as
written into an interactive shell on a terminal of its own (a pty), as a
user types it.

    readme_recipe_test.py README BUILD_DIR

The recipe's paths start with ../out/normal: the test runs it in a scratch
folder whose out/normal is BUILD_DIR. The server started with "&" must
keep serving in the background (not be stopped for reading its terminal),
the client must find the game module the recipe copies and register with
that server, and "fg" must give the server its console back. Stopped there
with Ctrl+Z and sent on with "bg", it must serve again without being
stopped by what the user types into the shell; "fg" and "quit" end it. The
client runs without a display (offscreen).

It runs itself in a network namespace that holds only loopback, so the
recipe's fixed port is free; where none can be made it is skipped (77).
"""

import os
import pty
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from loopback_namespace import SKIPPED, isolate_network  # noqa: E402

DEADLINE = float(os.environ.get("QUORVIL_WINDOW_DEADLINE", "20"))
PROMPT = "recipe$ "


def recipe(readme):
    """The commands of the README's block after "To run a server and a client by hand"."""
    text = open(readme).read()
    start = text.index("To run a server and a client by hand")
    lines = text[start:].split("\n")[1:]
    commands = []
    for line in lines:
        if line.startswith("    "):
            commands.append(line[4:])
        elif commands and line.strip() == "":
            break
    return commands


class Terminal:
    """An interactive bash on a pty of its own, with job control."""

    def __init__(self, folder, environment):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(folder)
            os.execvpe("bash", ["bash", "--norc", "--noprofile", "-i"], environment)
        self.text = ""

    def read_until(self, pattern, since=0, timeout=DEADLINE):
        """Waits until the text after since matches; the match, or None."""
        end = time.monotonic() + timeout
        while True:
            found = re.search(pattern, self.text[since:])
            if found or time.monotonic() >= end:
                return found
            ready, _, _ = select.select([self.fd], [], [], max(0.0, min(0.2, end - time.monotonic())))
            if ready:
                try:
                    self.text += os.read(self.fd, 4096).decode("latin-1")
                except OSError:
                    return re.search(pattern, self.text[since:])

    def type(self, line):
        mark = len(self.text)
        os.write(self.fd, (line + "\n").encode())
        return mark

    def close(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def process_of(program, folder):
    """The pid of the program running with folder as its working directory."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/exe" % entry) == program and os.readlink("/proc/%s/cwd" % entry) == folder:
                return int(entry)
        except OSError:
            continue
    return None


def state_of(pid):
    """The process's state letter (T: stopped), or None once it has gone."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def wait_until(condition, timeout=DEADLINE):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    return condition()


def lobby_lists(port, name):
    """Whether the lobby server on the port answers, and lists a client of that name."""
    with socket.create_connection(("127.0.0.1", port), timeout=DEADLINE) as connection:
        connection.settimeout(DEADLINE)
        received = b""
        connection.sendall(b"GET CLIENTINFO ALL\r\n")
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            if re.search(rb'CLIENTINFO \d+ 1 "%s"' % name.encode(), received):
                connection.sendall(b"DISCONNECT\r\n")
                return True
            chunk = connection.recv(4096)
            if not chunk:
                break
            received += chunk
        print("the server said: %r" % received)
        return False


def greets(port):
    """Whether the lobby server on the port answers a new connection."""
    with socket.create_connection(("127.0.0.1", port), timeout=DEADLINE) as connection:
        connection.settimeout(DEADLINE)
        return connection.recv(64).startswith(b"QuorvilServer v1.0")


def check(condition, message, terminal):
    if not condition:
        raise AssertionError("%s\n--- terminal ---\n%s" % (message, terminal.text))


def main():
    readme, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    commands = recipe(readme)
    root = tempfile.mkdtemp(prefix="quorvil-recipe-")
    os.makedirs(os.path.join(root, "out"))
    os.symlink(build, os.path.join(root, "out", "normal"))
    runtime = os.path.join(root, "runtime")
    os.mkdir(runtime, 0o700)
    environment = dict(os.environ, PS1=PROMPT, TERM="dumb", HOME=root, XDG_RUNTIME_DIR=runtime,
                       XDG_CONFIG_HOME=os.path.join(root, "config"), QT_QPA_PLATFORM="offscreen")
    environment.pop("PROMPT_COMMAND", None)
    server_program = os.path.realpath(os.path.join(build, "server", "QuorvilServer"))
    client_program = os.path.realpath(os.path.join(build, "client", "QuorvilClient"))
    folder = os.path.realpath(os.path.join(root, "run"))
    port = int(re.search(r"/P(\d+)", " ".join(commands)).group(1))
    terminal = Terminal(root, environment)
    started = []
    try:
        check(terminal.read_until(re.escape(PROMPT)), "no shell prompt", terminal)
        for command in commands[:-1]:
            mark = terminal.type(command)
            check(terminal.read_until(re.escape(PROMPT), mark), "no prompt after %r" % command, terminal)
        server = wait_until(lambda: process_of(server_program, folder))
        check(server, "no server runs in %s" % folder, terminal)
        started.append(server)
        mark = terminal.type(commands[-1])  # the client, in the foreground
        check(terminal.read_until(r"Waiting for shutdown", mark), "the client did not start", terminal)
        client = process_of(client_program, folder)
        check(client, "no client runs in %s" % folder, terminal)
        started.append(client)
        check(terminal.read_until(r" GameListItemSelected", mark), "the client found no game", terminal)
        # The server in the background is not stopped for its terminal, and answers.
        check(state_of(server) not in ("T", None), "the server is stopped: %s" % state_of(server), terminal)
        check("Stopped" not in terminal.text, "the shell says a job stopped", terminal)
        check(wait_until(lambda: lobby_lists(port, "Player")), "the server does not list the client", terminal)
        check(state_of(server) not in ("T", None), "the server is stopped: %s" % state_of(server), terminal)
        # The client ends (as its window closes), and the shell is back.
        mark = len(terminal.text)
        os.kill(client, signal.SIGTERM)
        check(terminal.read_until(re.escape(PROMPT), mark), "no prompt after the client's end", terminal)
        # fg gives the server its console: it prompts, and quit ends it.
        mark = terminal.type("fg")
        check(terminal.read_until(r"Console>", mark), "the server gives no console after fg", terminal)
        # Ctrl+Z, bg, and a command for the shell: the server serves on.
        mark = len(terminal.text)
        os.write(terminal.fd, b"\x1a")
        check(terminal.read_until(r"Stopped[\s\S]*" + re.escape(PROMPT), mark), "Ctrl+Z stops no job", terminal)
        mark = terminal.type("bg")
        check(terminal.read_until(re.escape(PROMPT), mark), "no prompt after bg", terminal)
        mark = terminal.type("echo typed-while-serving")
        check(terminal.read_until(r"\ntyped-while-serving\r?\n[\s\S]*" + re.escape(PROMPT), mark),
              "the shell does not answer beside the server", terminal)
        check(greets(port), "the server does not answer after bg", terminal)
        check(state_of(server) not in ("T", None), "the server is stopped after bg: %s" % state_of(server), terminal)
        check("Stopped" not in terminal.text[mark:], "the shell says a job stopped after bg", terminal)
        mark = terminal.type("fg")
        check(terminal.read_until(r"Console>", mark), "the server gives no console after the second fg", terminal)
        mark = terminal.type("quit")
        check(terminal.read_until(r"Exiting\.\.\.[\s\S]*Bye!", mark), "quit does not end the server", terminal)
        check(terminal.read_until(re.escape(PROMPT), mark), "no prompt after the server's end", terminal)
        check(wait_until(lambda: state_of(server) is None), "the server still runs", terminal)
        terminal.type("exit")
    except AssertionError as failure:
        print("FAILED: %s" % failure)
        return 1
    finally:
        for pid in started:
            if state_of(pid) is not None:
                os.kill(pid, signal.SIGKILL)
        terminal.close()
        shutil.rmtree(root, ignore_errors=True)
    print("ok: the README's recipe works as written")
    return 0


if __name__ == "__main__":
    isolate_network("QUORVIL_RECIPE_TEST_NAMESPACE")
    sys.exit(main())
