#!/usr/bin/python3
"""The server as its service unit runs it, as near as can be without systemd
as the first process: the packaged unit's ExecStart, as an unprivileged user
(DynamicUser) whose only capability, ambient and bounding, is
CAP_NET_BIND_SERVICE, with no new privileges, the unit's limit of open files
and umask, standard input on /dev/null and its output in a pipe, as the
journal takes it; in a network namespace of loopback alone, under strace.

    service_test.py PACKAGE_DIR

It must bind port 630, greet and register a client, and end with exit code
0 on SIGTERM after telling the client. What the unit's seccomp filter and
address families would refuse is checked against what it did: every system
call it made is one that the unit's SystemCallFilter lines allow (the groups
expanded by systemd-analyze syscall-filter), every socket it made is of a
family in RestrictAddressFamilies, and it opened no file for writing
(ProtectSystem=strict). Needs root, setpriv and strace. Prints "N passed, N
failed"; exits 0 only when every check passed.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from loopback_namespace import isolate_network  # noqa: E402

isolate_network("QUORVIL_SERVICE_TEST_NAMESPACE")

DEADLINE = 30
results = {"passed": 0, "failed": 0}


def check(condition, what, detail=""):
    results["passed" if condition else "failed"] += 1
    print(("ok: " if condition else "FAILED: ") + what + ("" if condition or not detail else "\n  " + detail))
    return condition


def unit_settings(unit):
    settings = []
    for line in open(unit).read().splitlines():
        if "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            settings.append((key, value))
    return settings


def expand(group, seen=None):
    """The system calls of a name or @group, groups within it expanded."""
    if not group.startswith("@"):
        return {group}
    seen = seen if seen is not None else set()
    if group in seen:
        return set()
    seen.add(group)
    text = subprocess.run(["systemd-analyze", "syscall-filter", group], capture_output=True, text=True,
                          check=True).stdout
    calls = set()
    for line in text.splitlines()[1:]:
        name = line.strip()
        if name and not name.startswith("#"):
            calls |= expand(name, seen)
    return calls


def allowed_calls(settings):
    """What the SystemCallFilter lines allow, in their order: an allow list
    first, then ~ lines taking away and plain ones adding."""
    allowed = None
    for key, value in settings:
        if key != "SystemCallFilter":
            continue
        deny = value.startswith("~")
        names = set().union(*(expand(name) for name in value.lstrip("~").split()))
        if allowed is None:
            assert not deny, "the filter must start with an allow list"
            allowed = names
        elif deny:
            allowed -= names
        else:
            allowed |= names
    return allowed or set()


def read_lines(connection, until, limit=DEADLINE):
    text = b""
    end = time.monotonic() + limit
    while until not in text and time.monotonic() < end:
        connection.settimeout(max(0.1, end - time.monotonic()))
        try:
            chunk = connection.recv(4096)
        except socket.timeout:
            break
        if not chunk:
            break
        text += chunk
    return text.decode("latin-1")


def main():
    packages = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="quorvil-service-")
    try:
        server_deb = [name for name in os.listdir(packages) if re.match(r"quorvil-server_.*\.deb$", name)][0]
        subprocess.run(["dpkg-deb", "-x", os.path.join(packages, server_deb), work], check=True)
        unit = os.path.join(work, "usr/lib/systemd/system/quorvil-server.service")
        settings = unit_settings(unit)
        value = dict(settings)
        command = value["ExecStart"].replace("$QUORVIL_SERVER_OPTIONS", "").split()
        command[0] = work + command[0]
        capability = value["AmbientCapabilities"].lower().replace("cap_", "")
        check(value["CapabilityBoundingSet"] == value["AmbientCapabilities"] and value.get("DynamicUser") == "yes"
              and value.get("NoNewPrivileges") == "yes", "the unit runs the server as its own user with one capability")
        os.chmod(work, 0o755)  # the unprivileged user reaches the unpacked program
        trace = os.path.join(work, "trace")
        limit = value["LimitNOFILE"]
        confined = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--no-new-privs",
                    "--inh-caps=-all,+" + capability, "--ambient-caps=-all,+" + capability,
                    "--bounding-set=-all,+" + capability]
        tracer = subprocess.Popen(["strace", "-f", "-qq", "-o", trace, "prlimit", "--nofile=%s:%s" % (limit, limit),
                                   "sh", "-c", 'umask %s && exec "$@"' % value["UMask"], "sh", *confined, *command],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        connection = None
        for _ in range(DEADLINE * 10):
            try:
                connection = socket.create_connection(("127.0.0.1", 630), timeout=1)
                break
            except OSError:
                if tracer.poll() is not None:
                    break
                time.sleep(0.1)
        if not check(connection is not None, "the confined server binds port 630",
                     tracer.stdout.read().decode("latin-1") if tracer.poll() is not None else ""):
            tracer.kill()
            tracer.wait()
            return 1
        connection.sendall(b'SET NAME "Service"\r\nGET CLIENTINFO ALL\r\n')
        text = read_lines(connection, b'"Service"')
        check(text.startswith("QuorvilServer v") and '"Service"' in text, "it greets and registers a client", text)

        # SIGTERM to the server itself, as systemd sends it: strace's child
        # became it (prlimit, sh and setpriv each exec the next).
        server = int(subprocess.run(["pgrep", "-P", str(tracer.pid)], capture_output=True, text=True).stdout.split()[0])
        status = dict(line.split(":\t", 1) for line in open("/proc/%d/status" % server).read().splitlines()
                      if ":\t" in line)
        check(status["Uid"].split() == ["65534"] * 4 and int(status["CapEff"], 16) == 1 << 10
              and int(status["CapBnd"], 16) == 1 << 10 and status["NoNewPrivs"].strip() == "1",
              "it runs unprivileged with CAP_NET_BIND_SERVICE alone", str(status))
        os.kill(server, signal.SIGTERM)
        text = read_lines(connection, b"DISCONNECT")
        connection.close()
        try:
            output, _ = tracer.communicate(timeout=DEADLINE)
            code = tracer.returncode
        except subprocess.TimeoutExpired:
            tracer.kill()
            output, _ = tracer.communicate()
            code = None
        check("ERROR 003 Shutting down!" in text and "DISCONNECT" in text, "SIGTERM tells the client first", text)
        check(code == 0, "it ends on SIGTERM with exit code 0", "exit code %s" % code)
        check("Bye!" in output.decode("latin-1"), "its output goes to the pipe that the journal would read")

        # What it did, from the exec of the server on.
        lines = open(trace).read().splitlines()
        start = next(index for index, line in enumerate(lines) if re.search(r'execve\("%s"' % re.escape(command[0]), line))
        calls, families, writes = set(), set(), []
        for line in lines[start + 1:]:
            found = re.match(r"\d+\s+(\w+)\(", line)
            if not found:
                continue
            calls.add(found.group(1))
            if found.group(1) == "socket":
                families.add(re.search(r"socket\((\w+)", line).group(1))
            if found.group(1) in ("open", "openat", "creat") and re.search(r"O_WRONLY|O_RDWR|O_CREAT", line):
                writes.append(line)
        refused = sorted(calls - allowed_calls(settings))
        check(not refused, "every system call it made passes the unit's filter (%d calls)" % len(calls),
              "refused: " + ", ".join(refused))
        allowed_families = set(value["RestrictAddressFamilies"].split())
        check(families <= allowed_families, "its sockets are of the unit's address families (%s)" % ", ".join(sorted(families)),
              "not allowed: " + ", ".join(sorted(families - allowed_families)))
        check(not writes, "it opens no file for writing", "\n  ".join(writes))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (results["passed"], results["failed"]))
    return 0 if results["failed"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
