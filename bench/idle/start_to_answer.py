#!/usr/bin/env python3
"""How soon a started program answers: the time from starting the release
program to its first answered `get_state` on the instance channel.

Starts the program as users run it (default settings, colour through X11
RandR on a private Xvfb; --simulated for simulated displays) several times,
and asks the channel for the state as fast as it takes requests (connecting
to its socket directly, so that no `ambrelle ctl` process start is counted).
"Ambrelle is still starting" is no answer: it asks again. Prints the median
and the spread, and whether the first answer already had the displays
scanned (the state's "scanned").

  bench/idle/start_to_answer.py [--program build/linux/src/app/ambrelle]
                                [--runs 10] [--simulated]

Needs Debian's xvfb and a release build of the program
(`cmake --preset linux && cmake --build --preset linux --target ambrelle`).
"""

import argparse
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from idle_compare import start_xvfb, stop  # noqa: E402

REQUEST = b'{"kind":"invoke","command":"get_state"}\n'


def ask(path):
    """The answer line to one get_state, or None when nobody answers yet."""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as channel:
            channel.settimeout(5)
            channel.connect(path)
            channel.sendall(REQUEST)
            answer = b""
            while not answer.endswith(b"\n"):
                chunk = channel.recv(65536)
                if not chunk:
                    return None
                answer += chunk
            return json.loads(answer)
    except (FileNotFoundError, ConnectionRefusedError, socket.timeout):
        return None


def one_run(program, display, simulated):
    home = tempfile.mkdtemp(prefix="ambrelle-start-")
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, DISPLAY=display, LUMO_LOG="warn", HOME=home,
               XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=runtime)
    env.pop("LUMO_FAKE_DISPLAYS", None)
    if simulated:
        env["LUMO_FAKE_DISPLAYS"] = "1"
    path = os.path.join(runtime, "app.ambrelle", "instance.sock")
    began = time.monotonic()
    process = subprocess.Popen([program, "--autostart"], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        while True:
            if process.poll() is not None:
                raise RuntimeError(f"the program ended early (code {process.returncode})")
            answer = ask(path)
            if answer is not None and answer.get("ok"):
                took = time.monotonic() - began
                state = answer.get("value") or {}
                scanned = bool(state.get("scanned"))
                return took * 1000.0, scanned
            if time.monotonic() - began > 30:
                raise RuntimeError("no answer within 30 s")
            time.sleep(0.001)
    finally:
        stop(process)
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default="build/linux/src/app/ambrelle")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--simulated", action="store_true")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    if not os.access(program, os.X_OK):
        sys.exit(f"no program at {program}; build the linux preset first")
    if shutil.which("Xvfb") is None:
        sys.exit("Xvfb is missing (Debian package xvfb)")
    workdir = tempfile.mkdtemp(prefix="ambrelle-start-x-")
    server, display = start_xvfb(workdir)
    try:
        results = [one_run(program, display, args.simulated) for _ in range(args.runs)]
    finally:
        stop(server)
        shutil.rmtree(workdir, ignore_errors=True)
    times = sorted(ms for ms, _ in results)
    scanned = sum(1 for _, s in results if s)
    print(f"start to the first answered state, {args.runs} runs, "
          f"{'simulated displays' if args.simulated else 'colour through RandR'}: "
          f"median {statistics.median(times):.0f} ms, fastest {times[0]:.0f} ms, slowest {times[-1]:.0f} ms; "
          f"displays already scanned in {scanned} of {args.runs} first answers")


if __name__ == "__main__":
    main()
