#!/usr/bin/env python3
"""Glimber's whole-process benchmark.

    python3 bench/run_bench.py [--glimber PATH] [--runs N] [--work DIR] [--record]
                               [--cpu] [--only REGEX]

Generates the seeded workload (bench/make_workload.py), runs every operation
as a whole process several times and prints, per operation, the median time,
the median time of its I/O floor taken in the same run (the same bytes moved
by cat or cp; for unpack, a break of the same image), their ratio and the
peak resident set of the operation. Runs of an operation and of its floor
alternate, so that both see the same load. Every output (images, pieces,
database files, the info report, the unpacked directory) is hashed and
compared with bench/expected_hashes.txt, which holds the hashes of the
outputs of the code as it stood before any optimisation (of unpack's, as it
was first written); --record rewrites that file instead. The exit status is
1 when a hash differs.

--cpu adds the processor time (user and system, from wait4) of each
operation and of its floor, their medians and ratio: on a machine that other
work keeps busy, wall times stretch with the load, processor time much less.
--only times only the operations whose names match the regular expression
(every case still runs once, untimed, to make the inputs of the next ones);
their hashes are still checked.

Written in Python (standard library only) rather than bash because it needs
the peak resident set of each child on its own (os.wait4), medians, hashing
and a table; a shell loop around /usr/bin/time would do each of these worse.
"""

import argparse
import hashlib
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
MIB = 1024 * 1024
SPLIT_AT = "0x800000"


def run_once(argv, cwd, stdout=subprocess.DEVNULL):
    """Runs one process; returns (seconds, processor seconds, peak RSS in KiB, exit status)."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, stdout=stdout, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    return elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, proc.returncode


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def make_workload(directory, scale=1.0, count=200):
    if os.path.isdir(directory):
        shutil.rmtree(directory)
    subprocess.run([sys.executable, os.path.join(HERE, "make_workload.py"), directory,
                    "--scale", str(scale), "--count", str(count)], check=True)
    with open(os.path.join(directory, "args.txt")) as f:
        words = f.read().split("\n")[:-1]
    inputs = [w for i, w in enumerate(words) if i > 0 and words[i - 1] in ("-romBootDB", "-romDB")]
    inputs += ["tok1.bin", "tok2.bin", "tokres.vrs"]
    return words, inputs


class Case:
    """One row of the table: an operation, its floor and the outputs to hash."""

    def __init__(self, name, argv, floor, cwd, outputs=(), stdout_file=None, prepare=None,
                 target=None, rss_limit=None, statuses=(0,)):
        self.name, self.argv, self.floor, self.cwd = name, argv, floor, cwd
        self.statuses = statuses  # the exit statuses of a good run
        self.outputs, self.stdout_file, self.prepare = outputs, stdout_file, prepare
        self.target, self.rss_limit = target, rss_limit
        self.times, self.floor_times, self.rss = [], [], 0
        self.cpu_times, self.floor_cpu_times = [], []
        self.floor_cwd, self.floor_prepare, self.floor_stdout = cwd, None, None
        # Further commands of the floor, each (argv, file its output goes
        # to or None), run after the first; the floor's time is their sum.
        self.floor_more = []

    def run(self, measure=True):
        if self.prepare:
            self.prepare()
        out = open(os.path.join(self.cwd, self.stdout_file), "wb") if self.stdout_file else subprocess.DEVNULL
        try:
            seconds, cpu, rss, status = run_once(self.argv, self.cwd, out)
        finally:
            if self.stdout_file:
                out.close()
        if status not in self.statuses:
            sys.exit(f"{self.name}: glimber exited with status {status}: {' '.join(self.argv)}")
        floor_seconds = floor_cpu = 0.0
        if self.floor:
            if self.floor_prepare:
                self.floor_prepare()
            for argv, stdout in [(self.floor, self.floor_stdout)] + self.floor_more:
                step_seconds, step_cpu = self.run_floor(argv, stdout)
                floor_seconds += step_seconds
                floor_cpu += step_cpu
        if measure:
            self.times.append(seconds)
            self.floor_times.append(floor_seconds)
            self.cpu_times.append(cpu)
            self.floor_cpu_times.append(floor_cpu)
            self.rss = max(self.rss, rss)

    def run_floor(self, argv, stdout):
        # The shell's "> file" without a shell: the file is opened (and
        # truncated) here, as the shell would before starting cat.
        fout = open(os.path.join(self.floor_cwd, stdout), "wb") if stdout else subprocess.DEVNULL
        try:
            seconds, cpu, _, status = run_once(argv, self.floor_cwd, fout)
        finally:
            if stdout:
                fout.close()
        if status != 0:
            sys.exit(f"{self.name}: floor command failed: {' '.join(argv)}")
        return seconds, cpu

    def hashes(self):
        result = []
        for output in self.outputs:
            path = os.path.join(self.cwd, output)
            if os.path.isdir(path):
                for name in sorted(os.listdir(path)):
                    result.append((f"{self.name}:{output}/{name}", sha(os.path.join(path, name))))
            else:
                result.append((f"{self.name}:{output}", sha(path)))
        if self.stdout_file:
            result.append((f"{self.name}:stdout", sha(os.path.join(self.cwd, self.stdout_file))))
        return result


def fresh_dir(path):
    def prepare():
        if os.path.isdir(path):
            shutil.rmtree(path)
        os.makedirs(path)
    return prepare


def remove(*paths):
    def prepare():
        for p in paths:
            if os.path.exists(p):
                os.remove(p)
    return prepare


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--glimber", default=os.path.join(REPO, "build-bench", "glimber"))
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--work", default="/tmp/glimber-bench")
    parser.add_argument("--record", action="store_true", help="write bench/expected_hashes.txt")
    parser.add_argument("--cpu", action="store_true", help="report processor time as well")
    parser.add_argument("--only", metavar="REGEX", help="time only the operations whose names match")
    args = parser.parse_args()
    glimber = os.path.abspath(args.glimber)
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    wall = time.perf_counter()

    main_dir = os.path.join(work, "w200")
    words, inputs = make_workload(main_dir)
    image_size = int(words[words.index("-romBlock") + 2], 16)
    fixed = ["-chZCrDate"]

    def create(name, flags, cwd, argv_words, in_files, out="create.bin", target=1.5, record=True):
        out_path = os.path.join(cwd, out)
        return Case(name, [glimber] + argv_words[:2] + flags + argv_words[2:] + fixed + ["-o", out],
                    ["cat"] + in_files, cwd, outputs=(out,) if record else (), prepare=remove(out_path),
                    target=target, rss_limit=2 * image_size + 8 * MIB)

    # The floor of create: cat writes the same input bytes into one file.
    def with_floor_output(case):
        case.floor_stdout = "floor.out"
        return case

    cases = [
        with_floor_output(create("create", [], main_dir, words, inputs)),
        with_floor_output(create("create -chChecksum", ["-chChecksum"], main_dir, words, inputs,
                                 out="checksum.bin", target=1.7)),
        with_floor_output(create("create -autoSize", ["-autoSize"], main_dir, words, inputs,
                                 out="autosize.bin", target=1.7)),
        with_floor_output(create("create -romAtEnd", ["-romAtEnd"], main_dir, words, inputs,
                                 out="atend.bin")),
        Case("info", [glimber, "-op", "info", "checksum.bin"], ["cat", "checksum.bin"], main_dir,
             stdout_file="info.txt", target=1.5, rss_limit=image_size + 8 * MIB),
        # Patch replaces the output of the run before, which is flushed to
        # disk before it takes the name; its floor is a copy flushed as well.
        # Both start after a sync (untimed): whichever flushed first would
        # otherwise also pay for what the cases before it left unwritten.
        Case("patch", [glimber, "-op", "patch", "create.bin", "-chChecksum", "-tokStr", "pnum", "P7"] + fixed +
             ["-o", "patch.bin"], ["dd", "if=create.bin", "of=floor.cp", "bs=4M", "conv=fsync", "status=none"],
             main_dir, outputs=("patch.bin",), prepare=os.sync, target=1.5, rss_limit=image_size + 8 * MIB),
        Case("break", [glimber, "-op", "break", "../checksum.bin"], None, os.path.join(main_dir, "break"),
             outputs=(".",), prepare=fresh_dir(os.path.join(main_dir, "break")), target=1.5,
             rss_limit=image_size + 8 * MIB),
        # Split replaces its two pieces of the run before, each flushed to disk
        # before it takes its name, as patch does; its floor copies the two
        # halves of the image into two files, each flushed. Both start after
        # a sync, as patch's do.
        Case("split", [glimber, "-op", "split", "checksum.bin", SPLIT_AT, "-o", "piece"],
             ["dd", "if=checksum.bin", "of=floor1.cp", "bs=1M", f"count={int(SPLIT_AT, 16) // MIB}", "conv=fsync",
              "status=none"], main_dir,
             outputs=("piece1.bin", "piece2.bin"), prepare=os.sync, target=1.5),
        Case("join", [glimber, "-op", "join", "piece1.bin", "piece2.bin", SPLIT_AT, "-o", "joined.bin"],
             ["cp", "checksum.bin", "floor.cp"], main_dir, outputs=("joined.bin",),
             prepare=remove(os.path.join(main_dir, "joined.bin")), target=1.5),
        Case("size", [glimber, "-op", "size", "checksum.bin"], ["cat", "checksum.bin"], main_dir,
             stdout_file="size.txt", target=1.5, rss_limit=image_size + 8 * MIB),
        Case("map", [glimber, "-op", "map", "checksum.bin", "-o", "map.svg"], ["cat", "checksum.bin"], main_dir,
             outputs=("map.svg",), prepare=remove(os.path.join(main_dir, "map.svg")), target=1.5,
             rss_limit=image_size + 8 * MIB),
        Case("verify", [glimber, "-op", "verify", "checksum.bin"], ["cat", "checksum.bin"], main_dir,
             stdout_file="verify.txt", target=1.5, rss_limit=image_size + 8 * MIB),
        # Diff reads two images; its floor reads both as well. They differ
        # (status 1) in what the patch above changed.
        Case("diff", [glimber, "-op", "diff", "checksum.bin", "patch.bin"], ["cat", "checksum.bin", "patch.bin"],
             main_dir, stdout_file="diff.txt", target=2.0, rss_limit=2 * image_size + 16 * MIB, statuses=(1,)),
        # The info report as a JSON document: every database's entries too,
        # 6.4 MiB of text. Its floor reads the image and writes the
        # document's bytes into a file once.
        Case("info -json", [glimber, "-op", "info", "checksum.bin", "-json"], ["cat", "checksum.bin"], main_dir,
             stdout_file="info.json", target=1.5, rss_limit=image_size + 16 * MIB),
        # The verify and size reports as JSON documents: their problems and
        # their regions, as the text reports have them.
        Case("verify -json", [glimber, "-op", "verify", "checksum.bin", "-json"], ["cat", "checksum.bin"], main_dir,
             stdout_file="verify.json", target=1.5, rss_limit=image_size + 16 * MIB),
        Case("size -json", [glimber, "-op", "size", "checksum.bin", "-json"], ["cat", "checksum.bin"], main_dir,
             stdout_file="size.json", target=1.5, rss_limit=image_size + 16 * MIB),
    ]
    next(case for case in cases if case.name == "info -json").floor_more = [(["cat", "info.json"], "floor.json")]
    next(case for case in cases if case.name == "patch").floor_prepare = os.sync
    split = next(case for case in cases if case.name == "split")
    split.floor_prepare = os.sync
    split.floor_more = [(["dd", "if=checksum.bin", "of=floor2.cp", "bs=1M", f"skip={int(SPLIT_AT, 16) // MIB}",
                          "conv=fsync", "status=none"], None)]
    # The floor of break: one process writes the database bytes into files.
    floor_dir = os.path.join(main_dir, "floor")
    cases[6].floor = ["cp", "--reflink=never"] + inputs[:-3] + [floor_dir]
    cases[6].floor_cwd = main_dir
    cases[6].floor_prepare = fresh_dir(floor_dir)

    # Unpack writes what break writes and more, then builds the image again
    # in memory; its measure is break itself, run in the same loop.
    unpacked = os.path.join(main_dir, "unpacked")
    unpack = Case("unpack", [glimber, "-op", "unpack", "checksum.bin", "-o", "unpacked"],
                  [glimber, "-op", "break", "../checksum.bin"], main_dir, outputs=("unpacked",),
                  prepare=lambda: shutil.rmtree(unpacked, ignore_errors=True), target=2.0,
                  rss_limit=2 * image_size + 8 * MIB)
    unpack.floor_cwd = os.path.join(main_dir, "break-floor")
    unpack.floor_prepare = fresh_dir(unpack.floor_cwd)
    cases.append(unpack)

    # Growth: the first 50 and 100 databases in the same 16 MiB block, and the
    # whole layout scaled into 4 and 8 MiB blocks.
    growth = []
    for label, scale, count in (("50 databases", 1.0, 50), ("100 databases", 1.0, 100),
                                ("4 MiB image", 0.25, 200), ("8 MiB image", 0.5, 200)):
        d = os.path.join(work, label.replace(" ", "_"))
        w, i = make_workload(d, scale, count)
        growth.append(with_floor_output(create(f"create, {label}", [], d, w, i, target=None)))

    all_cases = cases + growth
    for case in all_cases:  # warm the page cache and produce the inputs of the next cases
        case.run(measure=False)
    timed = [case for case in all_cases if not args.only or re.search(args.only, case.name)]
    for _ in range(args.runs):
        for case in timed:
            case.run()

    # Hashes of every output, against the record of the unoptimised code.
    hashes = [h for case in all_cases for h in case.hashes()]
    expected_path = os.path.join(HERE, "expected_hashes.txt")
    mismatches = 0
    if args.record:
        with open(expected_path, "w") as f:
            f.write("".join(f"{digest}  {key}\n" for key, digest in hashes))
        print(f"recorded {len(hashes)} hashes in {expected_path}")
    else:
        expected = {}
        with open(expected_path) as f:
            for line in f:
                digest, key = line.rstrip("\n").split("  ", 1)
                expected[key] = digest
        for key, digest in hashes:
            if expected.get(key) != digest:
                mismatches += 1
                print(f"HASH MISMATCH: {key}")
        for key in expected.keys() - {k for k, _ in hashes}:
            mismatches += 1
            print(f"MISSING OUTPUT: {key}")

    ms = lambda values: statistics.median(values) * 1000
    print(f"\nGlimber benchmark: {args.runs} runs, medians; image 0x{image_size:X} bytes "
          f"({image_size / MIB:.2f} MiB), 200 databases of {sum(os.path.getsize(os.path.join(main_dir, f)) for f in inputs[:-3]) / MIB:.2f} MiB")
    cpu_head = f" {'cpu ms':>7} {'floor':>7} {'ratio':>6}" if args.cpu else ""
    print(f"{'operation':<26} {'ms':>7} {'floor ms':>9} {'ratio':>6} {'target':>7} {'RSS MiB':>8} {'RSS max':>8}"
          f"{cpu_head}  ok")
    failures = 0
    for case in cases:
        if not case.times:
            continue
        t, f = ms(case.times), ms(case.floor_times)
        ratio = t / f if f else float("nan")
        rss = case.rss / 1024
        ok = (case.target is None or ratio <= case.target) and \
             (case.rss_limit is None or case.rss * 1024 <= case.rss_limit)
        failures += not ok
        limit = f"{case.rss_limit / MIB:8.1f}" if case.rss_limit else f"{'-':>8}"
        cpu = ""
        if args.cpu:
            c, fc = ms(case.cpu_times), ms(case.floor_cpu_times)
            cpu = f" {c:7.1f} {fc:7.1f} {c / fc if fc else float('nan'):6.2f}"
        print(f"{case.name:<26} {t:7.1f} {f:9.1f} {ratio:6.2f} {case.target:7.1f} {rss:8.1f} {limit}{cpu}  "
              f"{'yes' if ok else 'NO'}")
    print(f"\n{'growth (create)':<26} {'ms':>7} {'floor ms':>9} {'ratio':>6} {'x prev':>7}")
    series = [("count", [growth[0], growth[1], cases[0]], ["50 databases", "100 databases", "200 databases"]),
              ("size", [growth[2], growth[3], cases[0]], ["4 MiB image", "8 MiB image", "16 MiB image"])]
    for _, rows, labels in series:
        if not all(case.times for case in rows):
            continue
        previous = None
        for case, label in zip(rows, labels):
            t, f = ms(case.times), ms(case.floor_times)
            step = t / previous if previous else float("nan")
            grow_ok = previous is None or step <= 2.0
            failures += not grow_ok
            print(f"{'create, ' + label:<26} {t:7.1f} {f:9.1f} {t / f:6.2f} {step:7.2f}"
                  f"{'' if grow_ok else '  NO'}")
            previous = t
    print(f"\nhashes: {len(hashes)} outputs, "
          f"{'recorded' if args.record else ('all identical' if not mismatches else f'{mismatches} DIFFER')}; "
          f"targets missed: {failures}; wall time {time.perf_counter() - wall:.0f} s")
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
