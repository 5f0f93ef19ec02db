#!/usr/bin/env python3
"""What Ambrelle costs at rest, measured side by side with gammastep.

Starts the release program as users run it (its default settings, update
checks included, and its colour through X11 RandR; no window) and
`gammastep -m randr`, each on a private Xvfb at the same place, once for each of
three moments chosen from the current time -- daytime (the sun high), night
(the sun far below the horizon) and a transition (the sun just below the
horizon in the evening) -- and after a warm-up measures several windows of
each. Each moment runs several times (--repeats), and the programs take turns
at being started first (Ambrelle, then the baseline if there is one, then
gammastep, in rotation): with one order, the program started first was
charged more. Prints one table per moment: CPU per minute (from the
kernel's per-thread schedstat, nanoseconds on CPU), wake-ups per minute
(times each thread was scheduled in) by thread, resident memory, and the
ratio to gammastep in the same windows; each figure is the median over the
repeats (each repeat's own figure being the median of its
windows) with the range the repeats spanned. Absolute figures vary from
window to window on a shared machine: compare only the programs of one run.
Each repeat also tells how many processes and threads the machine started a
minute meanwhile: Ambrelle's look for other colour programs every 30 s reads
the names of every process that is new since the last look, so by day its
cost follows how busy the machine is (a build running beside it), which
gammastep's does not.

  bench/idle/idle_compare.py [--program build/linux/src/app/ambrelle]
                             [--baseline OTHER-BUILD/src/app/ambrelle]
                             [--repeats 2] [--windows 3] [--seconds 60]
                             [--warmup 90]
                             [--moments day,night,transition] [--simulated]
                             [--no-update-checks] [--count-writes]

With --baseline a second build of the program (say, of the main branch) runs
in the same windows too, as "baseline", so that a change is compared with
what it changes in one run.

The program drives its Xvfb's gamma table through X11 RandR, as on a real X
display; each program gets an Xvfb of its own, so that the two do not fight
over one gamma table (which would measure the colour guard, not rest). With
--simulated it runs on simulated displays instead (LUMO_FAKE_DISPLAYS), all
programs on one Xvfb.

Update checks are on, as by default: the first background check comes about a
minute after the start, so the default warm-up of 90 s measures the program
after it (with no network the check fails at once, but it has loaded the TLS
stack as a real one does). --no-update-checks turns them off in the settings.

With --count-writes the program (not the baseline) logs at debug level, and
the colour writes of the measured windows are counted from its log: ramps
loaded, how many of them changed no entry of the ramp loaded before on that
display (wasted writes; a put-back of an overwritten ramp is the same ramp
again on purpose, and is counted apart), and restores. The debug log costs a
little CPU of its own.

Needs Debian's xvfb and gammastep, and a release build of the program
(`cmake --preset linux && cmake --build --preset linux --target ambrelle`).
"""

import argparse
import json
import math
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

LATITUDE = 30.0


def sun_position(unix_seconds):
    """Declination and the longitude where the sun is overhead, in degrees
    (the low-precision formulas of the Astronomical Almanac, good to 0.1 deg)."""
    days = unix_seconds / 86400.0 - 10957.5  # days since J2000.0
    mean_longitude = (280.460 + 0.9856474 * days) % 360
    anomaly = math.radians((357.528 + 0.9856003 * days) % 360)
    ecliptic = math.radians(mean_longitude + 1.915 * math.sin(anomaly)
                            + 0.020 * math.sin(2 * anomaly))
    obliquity = math.radians(23.439 - 0.0000004 * days)
    declination = math.degrees(math.asin(math.sin(obliquity) * math.sin(ecliptic)))
    right_ascension = math.degrees(math.atan2(math.cos(obliquity) * math.sin(ecliptic),
                                              math.cos(ecliptic))) % 360
    sidereal = (280.46061837 + 360.98564736629 * days) % 360
    overhead_longitude = (right_ascension - sidereal + 180) % 360 - 180
    return declination, overhead_longitude


def elevation(latitude, longitude, unix_seconds):
    declination, overhead = sun_position(unix_seconds)
    hour_angle = math.radians(longitude - overhead)
    lat, dec = math.radians(latitude), math.radians(declination)
    return math.degrees(math.asin(math.sin(lat) * math.sin(dec)
                                  + math.cos(lat) * math.cos(dec) * math.cos(hour_angle)))


def place_for(moment, unix_seconds):
    """A longitude at LATITUDE where it is daytime, night, or an evening
    transition right now."""
    _, overhead = sun_position(unix_seconds)
    if moment == "day":
        longitude = overhead
    elif moment == "night":
        longitude = overhead + 180
    else:
        # East of the overhead point the sun has passed the meridian: walk
        # east until it is 2 degrees below the horizon, past sunset and before
        # dusk, inside both programs' evening transitions.
        longitude = overhead
        for step in range(3600):
            longitude = overhead + step * 0.05
            if elevation(LATITUDE, longitude, unix_seconds) <= -2.0:
                break
    longitude = (longitude + 180) % 360 - 180
    return LATITUDE, round(longitude, 3)


def tasks(pid):
    """{tid: (name, cpu_ns, scheduled_count)} for every thread of pid."""
    result = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return result
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                cpu, _, count = f.read().split()
            result[tid] = (name, int(cpu), int(count))
        except (FileNotFoundError, ProcessLookupError, ValueError):
            continue
    return result


def newest_pid():
    """The id the kernel gave out last (processes and threads alike): how
    busy the machine is, which is what the look for other colour programs,
    listing /proc, pays for."""
    with open("/proc/loadavg") as f:
        return int(f.read().split()[-1])


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def start_xvfb(workdir, name="xvfb"):
    for number in range(140, 200):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
            break
    display = f":{number}"
    server = subprocess.Popen(["Xvfb", display, "-screen", "0", "1920x1080x24", "-noreset", "-nolisten", "tcp"],
                              stdout=subprocess.DEVNULL, stderr=open(os.path.join(workdir, name + ".xvfb.log"), "w"))
    for _ in range(100):
        if os.path.exists(f"/tmp/.X11-unix/X{number}"):
            return server, display
        time.sleep(0.05)
    raise RuntimeError("Xvfb did not start")


def start_ambrelle(program, workdir, display, latitude, longitude, name="ambrelle", real=True,
                   update_checks=True, log_level="warn"):
    home = os.path.join(workdir, name)
    config = os.path.join(home, "config", "app.ambrelle")
    runtime = os.path.join(home, "runtime")
    os.makedirs(config)
    os.makedirs(runtime, mode=0o700)
    settings = {"location": {"mode": "manual", "latitude": latitude, "longitude": longitude}}
    if not update_checks:
        settings["updates"] = {"check": False}
    with open(os.path.join(config, "settings.json"), "w") as f:
        json.dump(settings, f)
    env = dict(os.environ, DISPLAY=display, LUMO_FAKE_DISPLAYS="1", LUMO_LOG=log_level,
               HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=runtime)
    if real:
        del env["LUMO_FAKE_DISPLAYS"]
    return subprocess.Popen([program, "--autostart"], env=env,
                            stdout=open(os.path.join(workdir, name + ".out"), "w"),
                            stderr=open(os.path.join(workdir, name + ".err"), "w"))


def colour_writes(log_text):
    """Colour writes in the program's debug log: loads, loads that changed no
    entry, put-backs and restores."""
    counts = {"loads": 0, "unchanged": 0, "put_backs": 0, "restores": 0}
    for line in log_text.splitlines():
        if "][ambrelle_lib::color_service][DEBUG] " not in line:
            continue
        if "loaded a colour ramp on " in line:
            counts["loads"] += 1
            if ": 0 of its 768 entries differ" in line:
                counts["unchanged"] += 1
        elif "lost its colour ramp; putting it back" in line:
            counts["put_backs"] += 1
        elif "its own colour ramp back" in line:
            counts["restores"] += 1
    return counts


def start_gammastep(workdir, display, latitude, longitude):
    home = os.path.join(workdir, "gammastep")
    os.makedirs(home)
    env = dict(os.environ, DISPLAY=display, HOME=home, XDG_CONFIG_HOME=home)
    return subprocess.Popen(["gammastep", "-m", "randr", "-l", f"{latitude}:{longitude}", "-t", "6500:3400"],
                            env=env, stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(workdir, "gammastep.err"), "w"))


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def run_moment(args, moment, order):
    """One start of every program, in `order`, at the place of `moment`:
    (place, {name: [window samples]}, colour writes or None, ids given out
    per minute on the machine)."""
    latitude, longitude = place_for(moment, time.time())
    workdir = tempfile.mkdtemp(prefix="ambrelle-idle-")
    servers = []
    programs = {}

    def display_for(name):
        # One server each, or with --simulated one for all.
        if not servers or args.real:
            server, display = start_xvfb(workdir, name)
            servers.append((server, display))
        return servers[-1][1]

    starters = {
        "ambrelle": lambda: start_ambrelle(args.program, workdir, display_for("ambrelle"), latitude,
                                           longitude, real=args.real, update_checks=args.update_checks,
                                           log_level="debug" if args.count_writes else "warn"),
        "baseline": lambda: start_ambrelle(args.baseline, workdir, display_for("baseline"), latitude,
                                           longitude, "baseline", real=args.real,
                                           update_checks=args.update_checks),
        "gammastep": lambda: start_gammastep(workdir, display_for("gammastep"), latitude, longitude),
    }
    try:
        for name in order:
            programs[name] = starters[name]()
        time.sleep(args.warmup)
        log_path = os.path.join(workdir, "ambrelle.out")
        log_start = os.path.getsize(log_path)
        samples = {name: [] for name in programs}
        churn = []
        for _ in range(args.windows):
            for name, process in programs.items():
                if process.poll() is not None:
                    raise RuntimeError(f"{name} ended early (see {workdir})")
            # Both programs are measured over the same window.
            before = {name: tasks(p.pid) for name, p in programs.items()}
            first_pid = newest_pid()
            time.sleep(args.seconds)
            churn.append(max(0, newest_pid() - first_pid) * 60.0 / args.seconds)
            for name, process in programs.items():
                after = tasks(process.pid)
                cpu = 0
                wakeups = {}
                for tid, (thread, ns, count) in after.items():
                    old = before[name].get(tid, (thread, 0, 0))
                    cpu += ns - old[1]
                    wakeups[thread] = wakeups.get(thread, 0) + count - old[2]
                scale = 60.0 / args.seconds
                samples[name].append({"cpu_ms": cpu / 1e6 * scale,
                                      "wakeups": {t: n * scale for t, n in wakeups.items()},
                                      "rss_mb": resident_kb(process.pid) / 1024.0})
        writes = None
        if args.count_writes:
            with open(log_path, errors="replace") as f:
                f.seek(log_start)
                writes = colour_writes(f.read())
        return (latitude, longitude), samples, writes, median(churn)
    finally:
        for process in programs.values():
            stop(process)
        for server, _ in servers:
            stop(server)
        shutil.rmtree(workdir, ignore_errors=True)


def median(values):
    return statistics.median(values) if values else 0.0


def figures(windows):
    """One repeat's figures for one program: medians of its windows."""
    threads = sorted({t for w in windows for t in w["wakeups"]})
    return {"cpu_ms": median([w["cpu_ms"] for w in windows]),
            "wakeups": median([sum(w["wakeups"].values()) for w in windows]),
            "rss_mb": median([w["rss_mb"] for w in windows]),
            "threads": {t: median([w["wakeups"].get(t, 0) for w in windows]) for t in threads}}


def spread(values, digits):
    """The median of the repeats, and their range when they differ."""
    low, high = round(min(values), digits), round(max(values), digits)
    middle = f"{median(values):.{digits}f}"
    return middle if low == high else f"{middle} ({low:.{digits}f}-{high:.{digits}f})"


def report(moment, runs, args):
    """`runs`: one (order, place, {name: figures}, writes, churn) per repeat."""
    place = runs[0][1]
    print(f"\n{moment}: latitude {place[0]}, longitude {place[1]} (first repeat), "
          f"{len(runs)} repeat(s) of {args.windows} window(s), "
          f"{'colour through RandR, an Xvfb each' if args.real else 'simulated displays'}, "
          f"update checks {'on' if args.update_checks else 'off'}")
    for number, (order, _, _, _, churn) in enumerate(runs, 1):
        print(f"  repeat {number} started {', '.join(order)}; the machine started {churn:.0f} "
              f"processes and threads a minute")
    print("  medians over the repeats (ranges in brackets)")
    print(f"{'program':<11} {'CPU ms/min':>19} {'wake-ups/min':>15} {'RSS MB':>15} "
          f"{'CPU vs gammastep':>19}")
    names = [name for name in ("ambrelle", "baseline", "gammastep") if name in runs[0][2]]
    for name in names:
        per_run = [run[2][name] for run in runs]
        ratios = [run[2][name]["cpu_ms"] / run[2]["gammastep"]["cpu_ms"] for run in runs
                  if run[2]["gammastep"]["cpu_ms"] > 0]
        ratio = spread(ratios, 2) + "x" if ratios else "-"
        print(f"{name:<11} {spread([f['cpu_ms'] for f in per_run], 1):>19} "
              f"{spread([f['wakeups'] for f in per_run], 0):>15} "
              f"{spread([f['rss_mb'] for f in per_run], 1):>15} {ratio:>19}")
    for name in names:
        threads = sorted({t for run in runs for t in run[2][name]["threads"]})
        per_thread = ", ".join(
            f"{t} {median([run[2][name]['threads'].get(t, 0) for run in runs]):.0f}" for t in threads)
        print(f"  {name} wake-ups/min by thread: {per_thread}")
    for number, (_, _, _, writes, _) in enumerate(runs, 1):
        if writes is None:
            continue
        print(f"  repeat {number}: ambrelle colour writes in the windows: {writes['loads']} ramp(s) "
              f"loaded, {writes['unchanged'] - writes['put_backs']} of them changing nothing "
              f"(besides {writes['put_backs']} put-back(s)), {writes['restores']} restore(s)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default="build/linux/src/app/ambrelle")
    parser.add_argument("--baseline", default=None)
    parser.add_argument("--repeats", type=int, default=2,
                        help="starts of every program per moment, taking turns at starting first")
    parser.add_argument("--windows", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--warmup", type=float, default=90)
    parser.add_argument("--moments", default="day,night,transition")
    parser.add_argument("--simulated", action="store_true",
                        help="simulated displays instead of the Xvfb's gamma through RandR")
    parser.add_argument("--no-update-checks", action="store_true",
                        help="turn the background update checks off in the settings")
    parser.add_argument("--count-writes", action="store_true")
    args = parser.parse_args()
    args.real = not args.simulated
    args.update_checks = not args.no_update_checks
    args.program = os.path.abspath(args.program)
    if not os.access(args.program, os.X_OK):
        sys.exit(f"no program at {args.program}; build the linux preset first")
    if args.baseline:
        args.baseline = os.path.abspath(args.baseline)
        if not os.access(args.baseline, os.X_OK):
            sys.exit(f"no program at {args.baseline}")
    for tool in ("Xvfb", "gammastep"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing (Debian packages xvfb and gammastep)")
    names = ["ambrelle"] + (["baseline"] if args.baseline else []) + ["gammastep"]
    for moment in args.moments.split(","):
        runs = []
        for repeat in range(max(1, args.repeats)):
            # Each program in turn starts first; the others keep their order.
            shift = repeat % len(names)
            order = names[shift:] + names[:shift]
            place, samples, writes, churn = run_moment(args, moment, order)
            runs.append((order, place, {name: figures(w) for name, w in samples.items()}, writes,
                         churn))
        report(moment, runs, args)


if __name__ == "__main__":
    main()
