#!/usr/bin/env python3
"""Compares what two Glimber binaries say about many images under -op verify.

    python3 dev/compare_verify.py --reference OLD/glimber --candidate NEW/glimber [-j 2] [--count 3000]

The images are those of dev/compare_runs.py (built by the reference binary
from the example databases and the script's own ones, with their damaged,
truncated and randomly damaged copies) and, beside them, --count more copies
of the well-formed images, each damaged at one to four places chosen by a
seeded generator: a byte changed, a 16- or 32-bit field set to a value near
the old one, to a CardOffset of the image or to anything, or the image cut
short. Half of the places lie in the headers, the heap's header, the
directory and the first databases, where a change reaches the most checks.

Each image is verified by both binaries in a scratch directory of its own
with a time limit; standard output, standard error and the exit status must
be the same. With --json the candidate also runs with -json, and its document
must say what its text says: the same status, "sound" when the text is
sound, and one problem per line of the text, each line rebuilt from the
problem's offset and message.

The last line is "N images, M differ"; the exit status is 0 when none
differs, 1 when some do.
"""

import argparse
import concurrent.futures
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare_runs as runs  # noqa: E402

TIMEOUT = 10


def damage(source, rng):
    """A copy of `source` with one to four random changes."""
    img = bytearray(source)
    # The heap list's CardOffset gives the image's CardOffsets their range.
    base = struct.unpack(">I", img[0x130:0x134])[0] & 0xFFFF0000 if len(img) >= 0x134 else 0
    for _ in range(rng.randrange(1, 5)):
        if not img:
            break
        near = rng.random() < 0.5
        at = rng.randrange(min(len(img), 0x400)) if near else rng.randrange(len(img))
        kind = rng.randrange(6)
        if kind == 0 or at + 4 > len(img):
            img[at] = (img[at] + rng.randrange(1, 256)) & 0xFF
        elif kind == 1:
            old = struct.unpack(">H", img[at:at + 2])[0]
            struct.pack_into(">H", img, at, (old + rng.choice((-2, -1, 1, 2, 8, 0x100))) & 0xFFFF)
        elif kind == 2:
            old = struct.unpack(">I", img[at:at + 4])[0]
            struct.pack_into(">I", img, at, (old + rng.choice((-8, -2, -1, 1, 2, 8, 0x10))) & 0xFFFFFFFF)
        elif kind == 3:
            struct.pack_into(">I", img, at, (base + rng.randrange(len(img) + 16)) & 0xFFFFFFFF)
        elif kind == 4:
            struct.pack_into(">I", img, at, rng.getrandbits(32))
        else:
            del img[rng.randrange(len(img)):]
    return bytes(img)


def pool_of_images(reference, pool_dir, count, seed):
    pool = dict(runs.example_files())
    pool.update(runs.database_files())
    for name, data in pool.items():
        with open(os.path.join(pool_dir, name), "wb") as f:
            f.write(data)
    images = runs.build_images(reference, pool_dir)
    found = dict(images)
    found.update(runs.damaged_images(images))
    found.update(runs.truncated_images(images))
    found.update(runs.random_damage(images, random.Random(7)))
    rng = random.Random(seed)
    good = sorted(images)
    for i in range(count):
        source = good[i % len(good)]
        found[f"dmg{i:05d}_{source}"] = damage(images[source], rng)
    return found


def run(binary, args, cwd):
    try:
        done = subprocess.run(["glimber"] + args, executable=binary, cwd=cwd, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=runs.run_environment(), timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return b"", b"", "timed out"
    return done.stdout, done.stderr, done.returncode


def json_disagrees(text, document):
    """What the document says otherwise than the text run, or None."""
    out, _, status = text
    lines = out.decode("latin-1").split("\n")
    doc_out, _, doc_status = document
    if doc_status != status:
        return f"status {doc_status} under -json, {status} without"
    try:
        doc = json.loads(doc_out.decode("utf-8"))
    except ValueError as e:
        return f"the document does not parse: {e}"
    if doc.get("document") == "error":
        return None if status != 0 and "problem" not in out.decode("latin-1") else "an error document"
    problems = [line for line in lines if line.startswith("x.bin: 0x")]
    if doc["sound"] != ("x.bin: sound" in lines) or doc["sound"] != (not doc["problems"]):
        return "sound disagrees"
    rebuilt = [f"x.bin: 0x{p['offset']:08X}: {p['message']}" for p in doc["problems"]]
    if rebuilt != problems:
        return "the problems are not the text's lines"
    return None


def compare_one(reference, candidate, name, data, root, with_json):
    scratch = tempfile.mkdtemp(dir=root)
    try:
        with open(os.path.join(scratch, "x.bin"), "wb") as f:
            f.write(data)
        old = run(reference, ["-op", "verify", "x.bin"], scratch)
        new = run(candidate, ["-op", "verify", "x.bin"], scratch)
        kind = "sound" if new[2] == 0 else "problems" if b" problem" in new[0] else "refused"
        if old != new:
            return kind, f"{name}: the text run differs"
        if with_json:
            why = json_disagrees(new, run(candidate, ["-op", "verify", "x.bin", "-json"], scratch))
            if why:
                return kind, f"{name}: {why}"
        return kind, None
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--reference", required=True)
    parser.add_argument("--candidate", required=True)
    parser.add_argument("--count", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=24)
    parser.add_argument("--json", action="store_true")
    parser.add_argument("-j", type=int, default=2)
    args = parser.parse_args()
    args.reference = os.path.abspath(args.reference)
    args.candidate = os.path.abspath(args.candidate)
    root = tempfile.mkdtemp(prefix="compare_verify.")
    try:
        pool_dir = os.path.join(root, "inputs")
        os.makedirs(pool_dir)
        images = {n: d for n, d in pool_of_images(args.reference, pool_dir, args.count, args.seed).items()
                  if n.endswith(".bin") or n.startswith("dmg")}
        differ = 0
        kinds = {"sound": 0, "problems": 0, "refused": 0}
        with concurrent.futures.ThreadPoolExecutor(args.j) as pool:
            futures = {pool.submit(compare_one, args.reference, args.candidate, n, d, root, args.json): n
                       for n, d in sorted(images.items())}
            for future in concurrent.futures.as_completed(futures):
                kind, why = future.result()
                kinds[kind] += 1
                if why:
                    differ += 1
                    print(why)
        print(f"sound {kinds['sound']}, with problems {kinds['problems']}, refused by the loader {kinds['refused']}")
        print(f"{len(images)} images, {differ} differ")
        return 1 if differ else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
