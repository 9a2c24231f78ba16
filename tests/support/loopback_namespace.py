"""Running a test script in a network namespace that holds only loopback,
so that the addresses and fixed ports it uses are its own and nothing it
starts can reach another host."""

import os
import socket
import subprocess
import sys

SKIPPED = 77  # ctest's SKIP_RETURN_CODE for these tests


def only_loopback():
    return [name for _, name in socket.if_nameindex()] == ["lo"]


def isolate_network(marker):
    """Runs the script again in such a namespace, unless it is in one already
    (or the environment variable marker says it was tried); exits with
    SKIPPED where none can be made."""
    if only_loopback() or marker in os.environ:
        return
    os.environ[marker] = "1"
    # Root makes the namespace directly; anyone else maps themselves to root in a user namespace.
    unshare = ["unshare", "-n"] if os.getuid() == 0 else ["unshare", "-r", "-n"]
    try:
        made = subprocess.run(unshare + ["ip", "link", "set", "lo", "up"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0
    except OSError:  # no unshare at all
        made = False
    if not made:
        print("skipped: no network namespace of loopback alone can be made here")
        sys.exit(SKIPPED)
    os.execvp(unshare[0], unshare + ["sh", "-c", 'ip link set lo up && exec "$0" "$@"', sys.executable] + sys.argv)
