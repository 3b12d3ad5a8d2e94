#!/usr/bin/env python3
"""Writes a seeded benchmark workload for Glimber into a directory.

    make_workload.py DIR [--seed N] [--scale S] [--count N]

The workload is 200 database files (one boot database, given with
-romBootDB, and 199 others given with -romDB) of about 15 MiB together:
record databases with many small records and application and sort info
blocks, resource databases of medium size, and a few large resources. Next
to them lie two binary token files and a small resource database for
-tokVrs, and DIR/args.txt, one word per line: the create options that build
them into a ROM block of about 16 MiB (without -o and without the flags the
runner adds).

--scale multiplies the number of records and resources, the length of
application info and large resources, and the ROM block by S, so that the
same layout fills a 4 or 8 MiB image; --count keeps only the first N
databases, in the same ROM block. The same seed, scale and count always give
the same bytes.
"""

import argparse
import os
import random
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
from make_examples import database  # noqa: E402  the one writer of database files

ROM_BLOCK_BASE = 0x10C00000
ROM_BLOCK_SIZE = 0x00FF0000  # the heap of a ROM block must stay below 16 MiB
DATABASES = 200
TOKEN_AREA = 0x2000  # the last bytes of the block
LARGE = 6  # resource databases that carry a few large resources


def boot_database(rng):
    nop = b"\x4e\x71"
    reset = b"\x4e\xfa" + struct.pack(">H", 14) + nop * 4 + b"\0\0\0\0" + b"\x60\xfe\x4e\x75"
    init = b"\x48\xe7\xc0\xc0" + nop * 6 + b"\x4c\xdf\x03\x03\x4e\x75"
    return database("Boot", "rsrc", "psys", version=3,
                    resources=[("boot", 10000, reset), ("boot", 10001, init),
                               ("boot", 10002, rng.randbytes(2048))])


def record_database(rng, index, scale):
    count = max(1, int(rng.randint(200, 500) * scale))
    records = []
    for i in range(count):
        # About one record in twenty is empty: it gets no chunk in the image.
        length = 0 if rng.random() < 0.05 else rng.randint(16, 200)
        records.append((rng.randbytes(length), struct.pack(">I", 0x40000000 | i)))
    app_info = rng.randbytes(max(2, int(rng.randint(64, 600) * scale)))
    sort_info = rng.randbytes(max(1, int(rng.randint(2, 64) * scale))) if index % 3 else b""
    return database(f"Records {index:03d}", "DATA", f"R{index % 1000:03d}", records=records,
                    app_info=app_info, sort_info=sort_info, version=rng.randint(0, 9))


def resource_database(rng, index, scale):
    resources = []
    for i in range(max(1, int(rng.randint(10, 60) * scale))):
        rtype = rng.choice(["code", "data", "tSTR", "tFRM", "Tbmp"])
        resources.append((rtype, 1000 + i, rng.randbytes(rng.randint(0, 1200))))
    return database(f"Application {index:03d}", "appl", f"A{index % 1000:03d}", resources=resources,
                    version=rng.randint(0, 9))


def large_database(rng, index, scale):
    resources = [("Tbmp", 2000 + i, rng.randbytes(int(rng.randint(450_000, 620_000) * scale)))
                 for i in range(3)]
    resources.append(("tSTR", 1000, b"Large resources\0"))
    return database(f"Large {index:03d}", "libr", f"L{index % 1000:03d}", resources=resources)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dir")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--count", type=int, default=DATABASES)
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    rng = random.Random(args.seed)

    names = []
    for index in range(DATABASES):
        if index == 0:
            name, data = "boot.vrs", boot_database(rng)
        elif index % (DATABASES // LARGE) == 1 and index // (DATABASES // LARGE) < LARGE:
            name, data = f"large{index:03d}.vrs", large_database(rng, index, args.scale)
        elif index % 4 == 3:
            name, data = f"app{index:03d}.vrs", resource_database(rng, index, args.scale)
        else:
            name, data = f"rec{index:03d}.vdb", record_database(rng, index, args.scale)
        if index < args.count:
            with open(os.path.join(args.dir, name), "wb") as f:
                f.write(data)
            names.append(name)

    tokens = {"tok1.bin": rng.randbytes(1024), "tok2.bin": rng.randbytes(700)}
    tokens["tokres.vrs"] = database("Token Resources", "rsrc", "tokr",
                                    resources=[("tkrs", 1, rng.randbytes(900)), ("tkrs", 2, b"ab")])
    for name, data in tokens.items():
        with open(os.path.join(args.dir, name), "wb") as f:
            f.write(data)

    # Fixed parts (the boot database, the tokens, a few short entries) do not
    # scale; a scaled block keeps 3% of room for them.
    block = min(ROM_BLOCK_SIZE, int(ROM_BLOCK_SIZE * args.scale * 1.03)) & ~0xFFF
    words = ["-op", "create", "-romBlock", hex(ROM_BLOCK_BASE), hex(block),
             "-chRomTokens", hex(ROM_BLOCK_BASE + block - TOKEN_AREA), hex(TOKEN_AREA), "-romBootDB", names[0]]
    for name in names[1:]:
        words += ["-romDB", name]
    words += ["-tokStr", "snum", "GLB0001XYZ", "-tokStr", "mdlx", "Bench",
              "-tokHex", "hwid", "00FF10C0DEADBEEF", "-tokHex", "kbdx", "0102",
              "-tokBin", "cfg1", "tok1.bin", "-tokBin", "cfg2", "tok2.bin",
              "-tokVrs", "vrs1", "tokres.vrs", "tkrs", "1"]
    with open(os.path.join(args.dir, "args.txt"), "w") as f:
        f.write("\n".join(words) + "\n")


if __name__ == "__main__":
    main()
