#!/usr/bin/env python3
"""Runs every test of a built folder many times beside `stress` keeping every processor busy.

A test that depends on timing, or on what the test before it left, fails here long before it fails a
landing. Each run of a suite is a process of its own in an order of its own (the suites run
--gtest_shuffle; each run is given its own seed, printed with a failure so that the order can be
replayed). The runs go round by round (every test once, then every test again), the heaviest of a
round first, never two runs of one test at once; a test that fails is not run again. Prints the
progress every minute and, at the end, every failure's output, the runs, the wall time and the load
average's range; exits 1 when a run failed.

  bench/ci/soak.py [--build DIR] [--rounds N] [--jobs J] [--nice K] [--minutes M] [-- CTEST-ARGS...]

  --build DIR   the build folder (default: build)
  --rounds N    runs of each test (default 50)
  --jobs J      runs at once (default: twice the processors)
  --nice K      the niceness of the stress workers (default 10: they take every idle moment and
                preempt the tests, but leave them most of the processors so that the rounds end)
  --minutes M   start no run after M minutes; the rounds done are reported
  CTEST-ARGS    pick the tests as ctest does, e.g. -L engine-threaded or -LE '^(scripts|bench)$'

A sanitizer folder needs the sanitizers' options in the environment, as scripts/test sets them.
"""
import argparse
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time


def load_tests(build, ctest_args):
    out = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1", *ctest_args],
                         check=True, capture_output=True, text=True).stdout
    tests = []
    for entry in json.loads(out)["tests"]:
        if "command" not in entry:
            continue
        props = {p["name"]: p["value"] for p in entry.get("properties", [])}
        env = dict(os.environ)
        for pair in props.get("ENVIRONMENT", []):
            key, _, value = pair.partition("=")
            env[key] = value
        tests.append({"name": entry["name"], "command": entry["command"], "env": env,
                      "cwd": props.get("WORKING_DIRECTORY", build),
                      "timeout": float(props.get("TIMEOUT", 1500))})
    return tests


def load_costs(build):
    costs = {}
    path = os.path.join(build, "Testing", "Temporary", "CTestCostData.txt")
    try:
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3:
                    costs[parts[0]] = float(parts[2])
    except OSError:
        pass
    return costs


def interrupt(signum, frame):
    raise KeyboardInterrupt


def main():
    # Stopped by SIGTERM too, and by SIGINT also when started in the background, where it is ignored.
    signal.signal(signal.SIGINT, interrupt)
    signal.signal(signal.SIGTERM, interrupt)
    parser = argparse.ArgumentParser(usage=__doc__.split("\n\n")[2].strip())
    parser.add_argument("--build", default="build")
    parser.add_argument("--rounds", type=int, default=50)
    parser.add_argument("--jobs", type=int, default=2 * os.cpu_count())
    parser.add_argument("--nice", type=int, default=10)
    parser.add_argument("--minutes", type=float, default=0)
    parser.add_argument("ctest_args", nargs="*")
    args = parser.parse_args()
    if not shutil.which("stress"):
        sys.exit("soak: stress is missing (apt-get install stress)")
    if not os.path.isfile(os.path.join(args.build, "CTestTestfile.cmake")):
        sys.exit(f"soak: {args.build} is not a configured build folder")
    tests = load_tests(args.build, args.ctest_args)
    if not tests:
        sys.exit("soak: no test picked")
    costs = load_costs(args.build)
    tests.sort(key=lambda t: -costs.get(t["name"], 1.0))

    logs = tempfile.mkdtemp(prefix="brelvox-soak.")
    lock = threading.Condition()
    done = {t["name"]: 0 for t in tests}
    running = set()
    failed = {}
    next_round = {t["name"]: 0 for t in tests}
    state = {"runs": 0, "stop": False}
    deadline = time.time() + args.minutes * 60 if args.minutes > 0 else None

    def take():
        # The first test, heaviest first, of the lowest round not yet run, not running and not failed.
        with lock:
            while True:
                if state["stop"] or (deadline and time.time() > deadline):
                    return None
                best = None
                for t in tests:
                    name = t["name"]
                    if name in failed or name in running or next_round[name] >= args.rounds:
                        continue
                    if best is None or next_round[name] < next_round[best["name"]]:
                        best = t
                if best is not None:
                    running.add(best["name"])
                    next_round[best["name"]] += 1
                    return best
                if not running:
                    return None
                lock.wait(5)

    def worker():
        while True:
            test = take()
            if test is None:
                return
            command = list(test["command"])
            seed = random.randint(1, 99999)
            if any(a.startswith("--gtest_filter") for a in command):
                command.append(f"--gtest_random_seed={seed}")
            try:
                proc = subprocess.run(command, cwd=test["cwd"], env=test["env"], stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                      timeout=test["timeout"])
                status, output = proc.returncode, proc.stdout
            except subprocess.TimeoutExpired as e:
                status, output = "timeout", e.stdout or b""
            with lock:
                running.discard(test["name"])
                state["runs"] += 1
                if status == 0:
                    done[test["name"]] += 1
                else:
                    path = os.path.join(logs, test["name"].replace("/", "_") + ".log")
                    with open(path, "wb") as f:
                        f.write(output)
                    failed[test["name"]] = (status, seed, path, " ".join(command))
                    print(f"soak: FAILED {test['name']} ({status}, run {done[test['name']] + 1}, seed {seed}): {path}",
                          flush=True)
                lock.notify_all()

    # A process group of its own (to stop it whole), in this session: a session of its own would be a
    # scheduling group of its own where the kernel groups sessions (autogroup), taking half the
    # processors whatever its niceness.
    stressor = subprocess.Popen(["nice", "-n", str(args.nice), "stress", "-c", str(os.cpu_count())],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, process_group=0)
    loads = []
    start = time.time()
    workers = [threading.Thread(target=worker, daemon=True) for _ in range(args.jobs)]
    try:
        for w in workers:
            w.start()
        while any(w.is_alive() for w in workers):
            for w in workers:
                w.join(timeout=60 / len(workers))
            loads.append(os.getloadavg()[0])
            with lock:
                rounds = min(done[t["name"]] for t in tests if t["name"] not in failed) if len(failed) < len(tests) else 0
                print(f"soak: {int(time.time() - start)} s, {state['runs']} runs, every test {rounds} times, "
                      f"{len(failed)} failed, load {loads[-1]:.1f}", flush=True)
    except KeyboardInterrupt:
        with lock:
            state["stop"] = True
        print("soak: interrupted, waiting for the runs under way", flush=True)
        for w in workers:
            w.join()
    finally:
        os.killpg(stressor.pid, signal.SIGTERM)
        stressor.wait()

    for name, (status, seed, path, command) in failed.items():
        print(f"\n==== {name}: {status}, seed {seed}\n{command}")
        with open(path, errors="replace") as f:
            print("".join(f.readlines()[-150:]))
    counts = [done[t["name"]] for t in tests]
    fewest = sorted((done[t["name"]], t["name"]) for t in tests if t["name"] not in failed)[:5]
    if fewest and fewest[0][0] < args.rounds:
        print("soak: fewest runs: " + ", ".join(f"{name} {count}" for count, name in fewest))
    print(f"soak: {len(tests)} tests, {state['runs']} runs, {len(failed)} failed; every test passed at least "
          f"{min(counts)} times (at most {max(counts)}) of {args.rounds}")
    print(f"soak: {int(time.time() - start)} s wall, {args.jobs} runs at once, load average "
          f"{min(loads, default=0):.1f}-{max(loads, default=0):.1f}" + (f"; failures' output in {logs}" if failed else ""))
    if not failed:
        os.rmdir(logs)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
