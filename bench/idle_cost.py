#!/usr/bin/env python3
"""What Tavro Lite costs while nobody uses it, and what one command-line call costs.

Runs inside scripts/virtual-session (bench/run does that):

    bench/idle_cost.py [--seconds 60] [--windows 1] [--calls 30] PATH-TO-tavro-lite

1. Idle CPU. The app runs in a throw-away home with onboarding done and the generated test
   speech model, and is left alone once capture is ready. Over each window the CPU time of
   every thread (utime + stime from /proc/PID/task/*/stat) is read at the start and the end and
   shown as % of one core, by thread name, with the whole process's figure as the total, and
   with each thread's wake-ups per second (voluntary context switches). Two
   cases: the overlay hidden (the usual idle) and the overlay shown in widget mode with the
   cursor still. With several windows the figures are medians.
2. Client round trip. `tavro-lite invoke get_state` against a peer that sends the same request
   line over the same socket: `socat`. Median wall time and median peak RSS of each, and ours
   divided by the peer's.
"""
import argparse
import importlib.machinery
import importlib.util
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(os.path.dirname(HERE), "scripts")
TICKS = os.sysconf("SC_CLK_TCK")
TIME = "/usr/bin/time"  # GNU time, for the peak RSS
REQUEST = json.dumps({"cmd": "invoke", "name": "get_state", "args": {}}, separators=(",", ":")) + "\n"


def load_demo():
    """The demo's app driver: the same throw-away home and readiness wait as `make run`."""
    path = os.path.join(SCRIPTS, "demo-turn")
    loader = importlib.machinery.SourceFileLoader("demo_turn", path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("demo_turn", loader))
    loader.exec_module(module)
    return module


# --- idle CPU --------------------------------------------------------------------------------

def cpu_ticks(stat_path):
    """(name, utime + stime) from a /proc stat file; the name may hold spaces and parentheses."""
    with open(stat_path) as f:
        text = f.read()
    name = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    return name, int(fields[11]) + int(fields[12])


def wakeups(status_path):
    """Voluntary context switches: how often the thread went to sleep and was woken."""
    with open(status_path) as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches:"):
                return int(line.split()[1])
    return 0


def thread_ticks(pid):
    """tid -> (name, CPU ticks, wake-ups)."""
    ticks = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            name, used = cpu_ticks(f"/proc/{pid}/task/{tid}/stat")
            woken = wakeups(f"/proc/{pid}/task/{tid}/status")
        except (OSError, ValueError):
            continue  # the thread ended while we looked
        ticks[int(tid)] = ("main" if int(tid) == pid else name, used, woken)
    return ticks


def idle_window(pid, seconds):
    """(% of one core, wake-ups per second) per thread name over `seconds`, plus the process
    total % of one core."""
    before, (_, total_before) = thread_ticks(pid), cpu_ticks(f"/proc/{pid}/stat")
    began = time.monotonic()
    time.sleep(seconds)
    after, (_, total_after) = thread_ticks(pid), cpu_ticks(f"/proc/{pid}/stat")
    elapsed = time.monotonic() - began
    by_name = {}
    for tid, (name, used, woken) in after.items():
        _, used_before, woken_before = before.get(tid, (name, 0, 0))
        spent, woke = by_name.get(name, (0, 0))
        by_name[name] = (spent + used - used_before, woke + woken - woken_before)
    percent = lambda ticks: 100.0 * ticks / TICKS / elapsed
    threads = {name: (percent(t), w / elapsed) for name, (t, w) in by_name.items()}
    return threads, percent(total_after - total_before)


def measure_idle(pid, seconds, windows):
    per_window = [idle_window(pid, seconds) for _ in range(windows)]
    names = sorted({name for threads, _ in per_window for name in threads})
    medians = {
        name: tuple(statistics.median(threads.get(name, (0.0, 0.0))[i] for threads, _ in per_window) for i in (0, 1))
        for name in names
    }
    return medians, statistics.median(total for _, total in per_window)


# PulseAudio's client thread inside the sound library: it wakes whenever the sound server
# sends audio, at a pace the server sets (the test session's null sink, fed every 20 ms, sends
# ~100 times a second whatever latency we ask for), so it is shown apart from the app's own.
SOUND_CLIENT_THREAD = "threaded-ml"


def print_idle(title, threads, total):
    own = total - threads.get(SOUND_CLIENT_THREAD, (0.0, 0.0))[0]
    print(f"  {title}: total {total:.2f} % of one core, {own:.2f} % without {SOUND_CLIENT_THREAD}")
    for name, (percent, woken) in sorted(threads.items(), key=lambda item: -item[1][0]):
        if percent >= 0.005 or woken >= 1:
            print(f"    {name:<24} {percent:6.2f} %  {woken:7.1f} wake-ups/s")


# --- client round trip -----------------------------------------------------------------------

def timed_run(argv, env, stdin_path, rss_path):
    """Wall seconds and peak RSS (MiB) of one run of argv, its output discarded.

    GNU time reports the RSS: a child spawned straight from here would count this Python
    process's pages, which it shares until its exec, as its own peak.
    """
    timed = [TIME, "-f", "%M", "-o", rss_path, *argv]
    actions = [(os.POSIX_SPAWN_OPEN, 0, stdin_path, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)]
    began = time.perf_counter()
    pid = os.posix_spawn(TIME, timed, env, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    wall = time.perf_counter() - began
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{' '.join(argv)} failed with status {os.waitstatus_to_exitcode(status)}")
    with open(rss_path) as f:
        return wall, int(f.read().split()[-1]) / 1024.0


def measure_calls(argv, env, stdin_path, calls):
    rss_path = stdin_path + ".rss"
    runs = [timed_run(argv, env, stdin_path, rss_path) for _ in range(calls)]
    return statistics.median(w for w, _ in runs), statistics.median(r for _, r in runs)


def measure_client(demo, binary, calls, scratch):
    socket_path = os.path.join(demo.runtime, "tavro-lite.sock")
    request_file = os.path.join(scratch, "request")
    with open(request_file, "w") as f:
        f.write(REQUEST)
    socat = shutil.which("socat")
    if socat is None or not os.access(TIME, os.X_OK):
        raise RuntimeError("socat or GNU time is missing: run scripts/setup")
    ours = [binary, "invoke", "get_state"]
    # The app binary answers the same arguments, loading the whole desktop stack: what every
    # call cost before `tavro-lite` became a client of its own.
    whole_app = [os.path.join(os.path.dirname(binary), "tavro-lite-app"), "invoke", "get_state"]
    # -t: after sending, wait for the reply (the app closes the connection once it answered).
    peer = [socat, "-t", "10", "-", f"UNIX-CONNECT:{socket_path}"]
    for argv in (ours, peer, whole_app):  # warm the page cache; first runs read the binaries from disk
        measure_calls(argv, demo.env, request_file, 3)
    our_wall, our_rss = measure_calls(ours, demo.env, request_file, calls)
    peer_wall, peer_rss = measure_calls(peer, demo.env, request_file, calls)
    app_wall, app_rss = measure_calls(whole_app, demo.env, request_file, calls)
    print(f"  tavro-lite invoke get_state:     {our_wall * 1000:7.2f} ms, {our_rss:6.1f} MiB peak RSS")
    print(f"  peer (socat, same line):         {peer_wall * 1000:7.2f} ms, {peer_rss:6.1f} MiB peak RSS")
    print(f"  tavro-lite-app invoke get_state: {app_wall * 1000:7.2f} ms, {app_rss:6.1f} MiB peak RSS")
    print(f"  ratio ours / peer: wall {our_wall / peer_wall:.2f}, RSS {our_rss / peer_rss:.2f}")
    print(f"  ratio whole app / peer: wall {app_wall / peer_wall:.2f}, RSS {app_rss / peer_rss:.2f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=60.0, help="length of one idle window")
    parser.add_argument("--windows", type=int, default=1, help="idle windows per case; medians are shown")
    parser.add_argument("--calls", type=int, default=30, help="client calls of each kind")
    parser.add_argument("--settle", type=float, default=5.0, help="seconds left alone after start-up and changes")
    parser.add_argument("binary")
    options = parser.parse_args()
    if not os.environ.get("DISPLAY") or not os.environ.get("PULSE_SERVER"):
        sys.exit("run me inside scripts/virtual-session (bench/run does)")

    demo_turn = load_demo()
    binary = os.path.abspath(options.binary)
    scratch = tempfile.mkdtemp(prefix="tavro-idle-bench-")
    demo = demo_turn.Demo(binary, os.path.join(scratch, "app.log"))
    try:
        model, _ = demo_turn.choose_model(demo.home)
        demo.start(model)
        demo.wait_ready()
        pid = demo.app.pid
        print(f"== idle_cost (windows of {options.seconds:g} s, app pid {pid})")
        time.sleep(options.settle)
        threads, total = measure_idle(pid, options.seconds, options.windows)
        print_idle("idle, ready, overlay hidden", threads, total)
        if demo.cli("invoke", "set_overlay_visible", '{"visible":true}', loud=True) is None:
            raise RuntimeError("could not show the overlay")
        time.sleep(options.settle)
        threads, total = measure_idle(pid, options.seconds, options.windows)
        print_idle("idle, overlay shown, cursor still", threads, total)
        demo.cli("invoke", "set_overlay_visible", '{"visible":false}', loud=True)
        print(f"== client round trip (median of {options.calls} calls)")
        measure_client(demo, binary, options.calls, scratch)
        return 0
    except (demo_turn.Stopped, RuntimeError) as failure:
        print(f"idle_cost failed: {failure}")
        return 1
    finally:
        demo.stop()
        if os.path.exists(demo.log_path) and os.environ.get("TAVRO_BENCH_KEEP_LOG"):
            shutil.copy(demo.log_path, os.environ["TAVRO_BENCH_KEEP_LOG"])
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
