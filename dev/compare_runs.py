#!/usr/bin/env python3
"""Compares what two Glimber binaries do over several hundred command lines.

    python3 dev/compare_runs.py --reference /work/old-build/glimber --candidate build/glimber [-j 2]
    python3 dev/compare_runs.py --reference OLD --record runs.json     # keep a record
    python3 dev/compare_runs.py --check runs.json --candidate NEW      # compare with it

Every run happens in a fresh scratch directory of its own, holding copies of
the inputs it names, with a time limit and a cap on the output it may print.
What counts is everything a user can observe: standard output, standard error,
the exit status, and every entry of the directory afterwards (inputs included,
since a run may overwrite them): regular files byte for byte and with their
permission bits, links with where they point, directories.

The inputs are made here: database files built in Python (well formed ones and
broken ones), the example databases of examples/, ROM images built by the
reference binary with -chZCrDate (so that no clock reading gets in), and
damaged copies of those images. The command lines cover every operation, every
option, the usage errors and the failure paths, plus a set of random lines from
a fixed seed. Everything is the same on every run of this script.

For each differing run one line names the case and the command line and says
what differs; a short diff of standard output follows when that is what
differs. The last line is "N runs, M differ". The exit status is 0 when no run
differs, 1 when some do and 2 when the comparison itself could not be made.

--record FILE writes, for the reference binary, the SHA-256 of every output of
every case, together with the inputs (compressed), so that --check FILE can
later compare a candidate without the reference binary at hand.

--keep DIR keeps the inputs and the scratch directories (with each run's
standard output beside them) of the differing cases, --keep-all of every case;
--filter TEXT runs only the cases whose id holds TEXT; --list shows the cases.
"""

import argparse
import base64
import concurrent.futures
import difflib
import hashlib
import json
import os
import random
import re
import selectors
import shlex
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import zlib

TIMEOUT_SECONDS = 10
UMASK = 0o022  # fixed, so that the permissions of written files compare across machines
OUTPUT_CAP = 4 * 1024 * 1024
RECORD_VERSION = 1
HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(os.path.dirname(HERE), "examples")
EXAMPLE_FILES = ("boot.vrs", "splash.vrs", "clock.vrs", "alarms.vdb")


# ---------------------------------------------------------------------------
# Database files
#
# Layout: a 72-byte header (name, attributes, version, three dates,
# modification number, appInfoID, sortInfoID, type, creator, uniqueIDSeed),
# a 6-byte record list (next list, count), the entries (10 bytes for a
# resource: type, id, offset; 8 bytes for a record: offset, record info), two
# zero bytes, then application info, sort info and the data of every entry,
# each block ending where the next begins. All numbers big-endian, offsets
# counted from the start of the file.
# ---------------------------------------------------------------------------

def fourcc(text):
    return struct.unpack(">I", text.encode("latin-1")[:4].ljust(4, b"\0"))[0]


def database(name, type_="appl", creator="test", resources=None, records=None, app_info=b"",
             sort_info=b"", version=1, attributes=0, next_list=0, count=None, offsets=None,
             app_info_id=None, sort_info_id=None, pad=b"\0\0", cut=None):
    """The bytes of a database file. `resources` is a list of (type, id, data),
    `records` a list of (data, record info). The keyword arguments after
    `attributes` exist to break the file: another next list, another count,
    other offsets, other pad bytes, or a file cut short."""
    is_resource = resources is not None
    entries = resources if is_resource else (records or [])
    entry_size = 10 if is_resource else 8
    offset = 78 + entry_size * len(entries) + len(pad)
    app_id = offset if app_info else 0
    offset += len(app_info)
    sort_id = offset if sort_info else 0
    offset += len(sort_info)
    raw_name = name if isinstance(name, bytes) else name.encode("latin-1")
    head = raw_name[:32].ljust(32, b"\0")
    head += struct.pack(">HHIIIIIIIII", attributes | (1 if is_resource else 0), version,
                        0xD0000000, 0xD0000001, 0, 3,
                        app_id if app_info_id is None else app_info_id,
                        sort_id if sort_info_id is None else sort_info_id,
                        fourcc(type_), fourcc(creator), 0x00ABCDEF)
    head += struct.pack(">IH", next_list, len(entries) if count is None else count)
    body = [app_info, sort_info]
    for i, entry in enumerate(entries):
        at = offset if offsets is None else offsets[i]
        if is_resource:
            rtype, rid, data = entry
            head += struct.pack(">IHI", fourcc(rtype), rid, at)
        else:
            data, info = entry
            head += struct.pack(">I", at) + info
        offset += len(data)
        body.append(data)
    out = head + pad + b"".join(body)
    return out if cut is None else out[:cut]


def pattern(n, first=1, step=7):
    return bytes((first + i * step) & 0xFF for i in range(n))


def reset_code(displacement=14, length=None, start=b"\x4e\xfa"):
    """Reset code: a relative jump (0x4EFA and a displacement), then room for
    the 4-byte slot that the builder fills, then a little loop."""
    code = start + struct.pack(">H", displacement)
    code += b"\x4e\x71" * 4 + b"\0\0\0\0" + b"\x20\x3a\xff\xfa" + b"\x60\xfe\x4e\x75"
    if length is not None:
        code = code[:length].ljust(length, b"\x4e")
    return code


def text(value):
    return value.encode("latin-1") + b"\0"


def database_files():
    """Every database and plain input file the cases use, by name."""
    files = {}
    add = files.__setitem__
    info4 = lambda n: struct.pack(">I", 0x40000000 + n)

    # Well formed: both kinds, with and without application and sort info.
    add("res_plain.vrs", database("Plain Resources", "rsrc", "plai", resources=[
        ("tSTR", 1000, text("hello")), ("tSTR", 1001, text("world")), ("code", 1, pattern(40))]))
    add("res_info.vrs", database("Resources With Info", "appl", "rinf", version=4, resources=[
        ("code", 0, pattern(16)), ("data", 0, pattern(33, 9))],
        app_info=pattern(14, 3), sort_info=pattern(20, 5)))
    add("rec_plain.vdb", database("Plain Records", "DATA", "plai", records=[
        (b"", info4(1)), (pattern(6), info4(2)), (pattern(9, 2), info4(3)), (b"", info4(4))]))
    add("rec_info.vdb", database("Records With Info", "DATA", "rinf", version=2, records=[
        (pattern(10, n), info4(n)) for n in range(3)], app_info=pattern(14), sort_info=pattern(4)))
    add("rec_app.vdb", database("Records App Only", "DATA", "rapp", records=[
        (pattern(5), info4(1))], app_info=pattern(7)))
    add("rec_sort.vdb", database("Records Sort Only", "DATA", "rsrt", records=[
        (pattern(5), info4(1))], sort_info=pattern(3)))
    add("empty_res.vrs", database("Empty Resources", "rsrc", "empt", resources=[]))
    add("empty_rec.vdb", database("Empty Records", "DATA", "empt", records=[]))
    add("empty_app.vdb", database("Only App Info", "DATA", "onap", records=[], app_info=pattern(12)))
    add("zero_res.vrs", database("Zero Length", "rsrc", "zero", resources=[
        ("zero", 1, b""), ("full", 2, pattern(8)), ("zero", 3, b"")]))
    add("odd_res.vrs", database("Odd Lengths", "rsrc", "oddl", resources=[
        ("oddd", 1, pattern(5)), ("oddd", 2, pattern(1)), ("oddd", 3, pattern(7))]))
    add("attrs.vdb", database("Attribute Bits", "DATA", "attr", attributes=0x8042,
                              records=[(pattern(4), info4(9))]))
    add("many_res.vrs", database("Many Resources", "rsrc", "many", resources=[
        ("mres", n, pattern(n % 13, n)) for n in range(300)]))
    add("many_rec.vdb", database("Many Records", "DATA", "many", records=[
        (pattern(n % 5, n), info4(n)) for n in range(1000)]))

    # Boot, HAL and special resources.
    add("bootdb.vrs", database("Boot Code", "rsrc", "psys", version=2, resources=[
        ("boot", 10000, reset_code()), ("boot", 10001, pattern(12)), ("boot", 10002, pattern(6)),
        ("boot", 10003, pattern(8)), ("boot", 19000, pattern(10)), ("boot", 19100, pattern(10, 4))]))
    add("haldb.vrs", database("HAL Code", "rsrc", "hal_", resources=[
        ("boot", 10000, reset_code(18, 32)), ("boot", 19000, pattern(6)),
        ("boot", 19100, pattern(4))]))
    add("vornhal.vrs", database("Vorn HAL", "rsrc", "vhal", resources=[
        ("boot", 19000, pattern(20)), ("boot", 19100, pattern(22))]))
    add("boot_badjump.vrs", database("Bad Jump", "rsrc", "psys", resources=[
        ("boot", 10000, reset_code(start=b"\x4e\x75"))]))
    add("boot_short.vrs", database("Short Reset", "rsrc", "psys", resources=[
        ("boot", 10000, b"\x4e\xfa\x00")]))
    add("boot_far.vrs", database("Far Jump", "rsrc", "psys", resources=[
        ("boot", 10000, reset_code(0x4000))]))
    add("boot_self.vrs", database("Self Jump", "rsrc", "psys", resources=[
        ("boot", 10000, reset_code(2))]))
    add("boot_edge.vrs", database("Edge Jump", "rsrc", "psys", resources=[
        ("boot", 10000, reset_code(22))]))  # slot ends exactly at the last byte
    add("psys_splash.vrs", database("Screens", "rsrc", "psys", resources=[
        ("Tbsb", 19000, pattern(40)), ("Tbsb", 19001, pattern(30, 2)), ("tSTR", 1, text("x"))]))
    add("other_splash.vrs", database("Not System", "rsrc", "abcd", resources=[
        ("Tbsb", 19000, pattern(40)), ("boot", 10001, pattern(4))]))
    add("tstf.vrs", database("Test Fixture", "tstf", "tstf", resources=[
        ("tstf", 0, pattern(24)), ("tstf", 1, pattern(2))]))

    # Equal directory keys, and versions that decide the order.
    for n, name in enumerate(("Twin A", "Twin B", "Twin C")):
        add(f"twin{n}.vrs", database(name, "twin", "same", version=2,
                                     resources=[("data", n, pattern(4 + n))]))
    add("ver1.vdb", database("Version One", "vers", "vrsn", version=1, records=[(pattern(3), info4(1))]))
    add("ver3.vdb", database("Version Three", "vers", "vrsn", version=3, records=[(pattern(3), info4(3))]))
    add("ver_big.vdb", database("Version Big", "vers", "vrsn", version=0x8001,
                                records=[(pattern(3), info4(5))]))
    add("type_a.vdb", database("Type A", "Aaaa", "zzzz", records=[(pattern(2), info4(1))]))

    # Names that -op break has to turn into safe file names.
    names = [b"Game Scores", b"a/b\\c", b".hidden", b"", b"ctl\x01x", b"..", b"N" * 32,
             b"trailing ", b"caf\xe9", b"-dash", b"  two  spaces"]
    for n, name in enumerate(names):
        add(f"name{n}.vdb" if n % 2 else f"name{n}.vrs",
            database(name, "name", f"nm{n:02d}", **({"records": [(pattern(3, n), info4(n))]}
                                                   if n % 2 else
                                                   {"resources": [("rsrc", n, pattern(3, n))]})))

    # Malformed database files.
    good = [("tSTR", 1, pattern(10)), ("tSTR", 2, pattern(10)), ("tSTR", 3, pattern(10))]
    add("bad_tiny.vrs", database("Tiny", resources=good, cut=40))
    add("bad_77.vrs", database("Header Less One", resources=[], cut=77))
    add("bad_nopad.vrs", database("No Pad", resources=[], pad=b""))
    add("bad_entries.vrs", database("Entries Cut", resources=good, cut=78 + 10 + 5))
    add("bad_count.vdb", database("Count Too Large", "DATA", records=[(pattern(4), info4(1))],
                                  count=0xFFFF))
    add("bad_count_res.vrs", database("Count Too Large", resources=good, count=4))
    add("bad_backwards.vrs", database("Backwards", resources=good, offsets=[128, 118, 108]))
    add("bad_past_end.vrs", database("Past End", resources=good, offsets=[108, 118, 5000]))
    add("bad_first_past.vdb", database("First Past", "DATA", records=[(pattern(4), info4(1))],
                                       offsets=[0x7FFFFFFF]))
    add("bad_app_past.vdb", database("App Past End", "DATA", records=[], app_info=pattern(4),
                                     app_info_id=9999))
    add("bad_app_order.vdb", database("App After Sort", "DATA", records=[(pattern(4), info4(1))],
                                      app_info=pattern(6), sort_info=pattern(6), app_info_id=100,
                                      sort_info_id=92))
    add("bad_sort_past.vdb", database("Sort Past Data", "DATA", records=[(pattern(4), info4(1))],
                                      sort_info=pattern(6), sort_info_id=200))
    add("bad_next.vrs", database("Next List", resources=good, next_list=0x10C00300))
    add("bad_next_rec.vdb", database("Next List", "DATA", records=[], next_list=1))
    add("bad_huge_off.vdb", database("Huge Offset", "DATA", records=[(pattern(4), info4(1)),
                                     (pattern(4), info4(2))], offsets=[0xFFFFFFF0, 0xFFFFFFF8]))
    add("empty.vrs", b"")
    add("garbage.vrs", pattern(300, 0x55, 31))

    # Token files and resources around the 64K limit.
    add("tok7.bin", b"7 bytes")
    add("tok3.bin", b"abc")
    add("tok0.bin", b"")
    add("tok65535.bin", pattern(65535, 3))
    add("tok65536.bin", pattern(65536, 3))
    add("big_res.vrs", database("Big Resources", "rsrc", "bigr", resources=[
        ("tiny", 1, pattern(3)), ("limt", 2, pattern(65535)), ("over", 3, pattern(65536)),
        ("last", 4, pattern(100))]))
    return files


def example_files():
    files = {}
    for name in EXAMPLE_FILES:
        try:
            with open(os.path.join(EXAMPLES, name), "rb") as f:
                files[name] = f.read()
        except OSError as e:
            raise SetupError(f"the example databases are needed: {e}")
    return files


# ---------------------------------------------------------------------------
# ROM images: built by the reference binary, then damaged here
# ---------------------------------------------------------------------------

EXAMPLE_DBS = ["-romBootDB", "boot.vrs", "-romDB", "splash.vrs", "-romDB", "clock.vrs",
               "-romDB", "alarms.vdb"]
TOKEN_OPTIONS = ["-tokStr", "snum", "1BX2NFP", "-tokHex", "hexx", "0aFF10", "-tokBin", "bins",
                 "tok7.bin", "-tokVrs", "vrss", "clock.vrs", "tver", "1", "-tokStr", "odd_", "abc",
                 "-tokBin", "bin3", "tok3.bin", "-tokStr", "empt", ""]
GENERATED_DBS = ["res_plain.vrs", "res_info.vrs", "rec_plain.vdb", "rec_info.vdb", "rec_app.vdb",
                 "rec_sort.vdb", "empty_res.vrs", "empty_rec.vdb", "empty_app.vdb", "zero_res.vrs",
                 "odd_res.vrs", "attrs.vdb", "psys_splash.vrs", "tstf.vrs"]


def romdbs(*names):
    words = []
    for name in names:
        words += ["-romDB", name]
    return words


def many_tokens(n):
    words = []
    for i in range(n):
        words += ["-tokStr", f"t{i:03d}", "x" * (i % 5)]
    return words


def name_dbs():
    return [n for n in database_files() if n.startswith("name")]


IMAGE_COMMANDS = {
    "img_ex.bin": EXAMPLE_DBS + ["-autoSize"],
    "img_full.bin": EXAMPLE_DBS + ["-chChecksum"],
    "img_tok.bin": romdbs("clock.vrs", "alarms.vdb") + ["-chRomTokens", "0x10DFE000", "0x2000"]
    + TOKEN_OPTIONS,
    "img_tok_auto.bin": romdbs("clock.vrs", "alarms.vdb") + TOKEN_OPTIONS + ["-autoSize"],
    "img_v1.bin": EXAMPLE_DBS + TOKEN_OPTIONS[:6] + ["-chHdrVersion", "1", "-autoSize"],
    "img_v2.bin": romdbs("clock.vrs") + ["-chHdrVersion", "2", "-chChecksum", "-autoSize",
                                         "-tokStr", "two_", "v2"],
    "img_v3.bin": ["-romBootDB", "bootdb.vrs", "-romHalDB", "haldb.vrs"] + romdbs("clock.vrs")
    + ["-chHdrVersion", "3", "-autoSize"],
    "img_v4.bin": ["-romBootDB", "bootdb.vrs"] + romdbs("tstf.vrs", "alarms.vdb")
    + ["-chHdrVersion", "4", "-autoSize"],
    "img_ram.bin": romdbs("clock.vrs") + ["-ramBlock", "0x10000000", "0x40000", "-autoSize"],
    "img_empty.bin": ["-autoSize"],
    "img_names.bin": [w for n in sorted(name_dbs()) for w in ("-romDB", n)] + ["-autoSize"],
    "img_gen.bin": romdbs(*GENERATED_DBS) + ["-autoSize", "-romAtEnd", "-copyPrevention"],
    "img_hal.bin": ["-romBootDB", "bootdb.vrs", "-romHalDB", "haldb.vrs", "-romVornHalDB",
                    "vornhal.vrs", "-chReset0", "-autoSize", "-chCID", "0x56524E43",
                    "-chHID", "0x48414C31", "-chVersionString", "ROM 1.0"],
    "img_low.bin": ["-hdr", "0x00C00000", "-romBlock", "0x00C00000", "0x4000"]
    + romdbs("clock.vrs", "alarms.vdb"),
    "img_30tok.bin": many_tokens(30) + ["-romBlock", "0x10C00000", "0x2000", "-chRomTokens", "0x10C01000",
                                        "0x1000"],
    "img_31tok.bin": many_tokens(31) + ["-autoSize"],
    "img_roomy.bin": ["-romBlock", "0x10C00000", "0x4000", "-chRomTokens", "0x10C03000", "0x1000",
                      "-tokStr", "snum", "ROOMY1", "-tokBin", "bins", "tok7.bin"]
    + romdbs("clock.vrs", "rec_info.vdb"),
}


def build_images(binary, pool_dir):
    """Runs the reference binary once per image; the images are inputs of the
    cases, the same for both binaries."""
    images = {}
    for name, words in IMAGE_COMMANDS.items():
        argv = ["-op", "create"] + words + ["-chZCrDate", "-o", name]
        done = subprocess.run(["glimber"] + argv, executable=binary, cwd=pool_dir,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              env=run_environment(), timeout=TIMEOUT_SECONDS)
        if done.returncode != 0:
            raise SetupError(f"the reference binary could not build {name}: "
                             f"{shlex.join(argv)}\n{done.stdout.decode('latin-1')}")
        with open(os.path.join(pool_dir, name), "rb") as f:
            images[name] = f.read()
        os.unlink(os.path.join(pool_dir, name))
    return images


def be16(b, at):
    return struct.unpack_from(">H", b, at)[0]


def be32(b, at):
    return struct.unpack_from(">I", b, at)[0]


class Image:
    """Just enough of an image's layout to damage it on purpose."""

    def __init__(self, data):
        self.data = bytearray(data)
        self.base = be32(data, 0x58) & 0xFFFFF000  # card header offset, from the RAM block list

    def pos(self, card_offset):
        return card_offset - self.base

    def card(self, pos):
        return pos + self.base

    def set16(self, at, value):
        struct.pack_into(">H", self.data, at, value)
        return self

    def set32(self, at, value):
        struct.pack_into(">I", self.data, at, value)
        return self

    def directory(self):
        return self.pos(be32(self.data, 0x100 + 0x3C))

    def databases(self):
        d = self.directory()
        return [self.pos(be32(self.data, d + 6 + 4 * i)) for i in range(be16(self.data, d + 4))]

    def database_where(self, resource):
        for db in self.databases():
            if bool(be16(self.data, db + 32) & 1) == resource and be16(self.data, db + 76):
                return db
        raise SetupError("no such database in the image")

    def first_data(self, db):
        """Position of the data of the first entry that has data."""
        resource = be16(self.data, db + 32) & 1
        size = 10 if resource else 8
        for i in range(be16(self.data, db + 76)):
            entry = db + 78 + size * i
            data_id = be32(self.data, entry + 6 if resource else entry)
            if data_id:
                return entry + (6 if resource else 0), self.pos(data_id)
        raise SetupError("database without data")

    def bytes(self):
        return bytes(self.data)


def damaged_images(images):
    """Damaged copies of the reference's images, by name."""
    out = {}
    ex = images["img_ex.bin"]
    full = images["img_full.bin"]
    tok = images["img_tok_auto.bin"]

    def edit(name, source=ex):
        img = Image(source)
        out[name] = img
        return img

    # The card header and the store header.
    edit("bad_sig.bin").data[8] ^= 0x01
    edit("bad_sig_le.bin").data[8:12] = b"\xef\xbe\xed\xfe"
    edit("bad_ver0.bin").set16(12, 0)
    edit("bad_ver6.bin").set16(12, 6)
    edit("bad_ver_ffff.bin").set16(12, 0xFFFF)
    edit("ok_ver1.bin", tok).set16(12, 1)
    edit("bad_store_sig.bin").data[0x100] ^= 0x80
    edit("bad_ram2.bin").set16(0x56, 2)
    edit("ok_ram1.bin").set16(0x56, 1)
    edit("bad_ram_ffff.bin").set16(0x56, 0xFFFF)
    edit("bad_blocklist_far.bin").set32(0x58, 0x20000200)
    edit("bad_blocklist_zero.bin").set32(0x58, 0)
    img = edit("bad_blocklist_end.bin")
    img.set32(0x58, img.card(len(ex) - 4)).set16(0x56, 1)
    edit("bad_blocklist_page.bin").set32(0x58, 0x10C00FFC)
    edit("ok_reset_vector.bin").set32(4, 0x10C00134)
    edit("bad_reset_far.bin").set32(4, 0xFFFFF000)
    img = edit("bad_rotok_past.bin", tok)
    img.set32(0x64, img.card(len(tok) + 0x100))
    img = edit("bad_rotok_last.bin", tok)
    img.set32(0x64, img.card(len(tok) - 2))
    edit("ok_rotok_below.bin", tok).set32(0x64, 0x10000000)
    edit("bad_rotok_heap.bin", tok).set32(0x64, 0x10C00300)
    img = edit("bad_rotok_noend.bin", tok)
    area = img.pos(be32(tok, 0x64))
    img.set16(area + 4, 0xFFF0)  # the first token's length runs off the end
    img = edit("bad_rotok_zeros.bin", tok)
    img.data[area:] = bytes(len(tok) - area)  # records of type 0 up to the end
    img = edit("bad_tok32.bin", images["img_tok.bin"])
    area = img.pos(be32(img.data, 0x64))
    records = b"".join(struct.pack(">IH", fourcc(f"k{i:03d}"), 0) for i in range(32))
    img.data[area:area + len(records) + 4] = records + b"\xff" * 4
    edit("bad_heaplist_far.bin").set32(0x100 + 0x30, 0xFFFFFFF0)
    edit("bad_heaplist_count.bin").set16(0x208, 0xFFFF)
    edit("ok_heaplist_zero.bin").set16(0x208, 0)
    edit("bad_heap_far.bin").set32(0x20A, 0x7FFFFFFF)
    edit("bad_heap_size.bin").set32(0x212 + 2, 0x00FFFFFF)

    # The database directory.
    edit("bad_dir_far.bin").set32(0x100 + 0x3C, 0xFFFFFF00)
    edit("bad_dir_zero.bin").set32(0x100 + 0x3C, 0)
    img = edit("bad_dir_end.bin")
    img.set32(0x100 + 0x3C, img.card(len(ex) - 3))
    img = edit("bad_dir_count.bin")
    img.set16(img.directory() + 4, 0xFFFF)
    img = edit("ok_dir_count0.bin")
    img.set16(img.directory() + 4, 0)
    img = edit("bad_dir_loop.bin")
    img.set32(img.directory(), img.card(img.directory()))
    img = edit("bad_dir_next_far.bin")
    img.set32(img.directory(), 0x00000010)
    img = edit("bad_dir_entry.bin")
    img.set32(img.directory() + 6, 0xFFFFFFF0)
    img = edit("bad_dir_entry_end.bin")
    img.set32(img.directory() + 10, img.card(len(ex) - 40))

    # Databases inside the image.
    img = edit("bad_list_loop.bin")
    db = img.database_where(resource=False)
    img.set32(db + 72, img.card(db + 72))
    img = edit("bad_list_far.bin")
    img.set32(img.database_where(resource=True) + 72, 0x12345678)
    img = edit("bad_db_count.bin")
    img.set16(img.database_where(resource=True) + 76, 0xFFFF)
    img = edit("bad_chunk_huge.bin")
    _, data = img.first_data(img.database_where(resource=True))
    img.data[data - 7:data - 4] = b"\xff\xff\xff"
    img = edit("bad_chunk_small.bin")
    _, data = img.first_data(img.database_where(resource=False))
    img.data[data - 8:data - 4] = b"\x01\x00\x00\x02"  # size 2, pad bit set: less than nothing
    img = edit("bad_data_far.bin")
    entry, _ = img.first_data(img.database_where(resource=True))
    img.set32(entry, 0xFFFFFFF0)
    img = edit("bad_data_rec_far.bin")
    entry, _ = img.first_data(img.database_where(resource=False))
    img.set32(entry, img.card(len(ex) + 8))
    img = edit("bad_appinfo_far.bin")
    img.set32(img.database_where(resource=False) + 52, 0x10C00001)
    img = edit("bad_sortinfo_far.bin")
    img.set32(img.database_where(resource=False) + 56, 0xFFFFFFFF)

    # Chains in a roomy image: further lists placed in the heap's free space.
    spare = 0x100000
    img = edit("ok_list_chain.bin", full)
    db = img.database_where(resource=False)
    img.set32(db + 72, img.card(spare))
    img.data[spare:spare + 6 + 24] = struct.pack(">IH", 0, 3) + b"".join(
        struct.pack(">II", 0, 0x50000000 + i) for i in range(3))
    img = edit("bad_list_65536.bin", full)
    db = img.database_where(resource=False)
    img.set32(db + 72, img.card(spare))
    img.set32(spare, 0).set16(spare + 4, 0xFFFF)
    img = edit("ok_dir_chain.bin", full)
    first = img.databases()[0]
    img.set32(img.directory(), img.card(spare))
    img.data[spare:spare + 10] = struct.pack(">IHI", 0, 1, img.card(first))

    return {name: img.bytes() for name, img in out.items()}


def truncated_images(images):
    out = {}
    ex = images["img_ex.bin"]
    for n in (1, 8, 12, 14, 255, 256, 260, 300, 511, 512, 519, 520, 530, 545, len(ex) // 2,
              len(ex) - 1):
        out[f"cut_ex_{n}.bin"] = ex[:n]
    tok = images["img_tok_auto.bin"]
    for n in (len(tok) - 1, len(tok) - 4, len(tok) - 30):
        out[f"cut_tok_{n}.bin"] = tok[:n]
    full = images["img_full.bin"]
    out["cut_full_half.bin"] = full[:len(full) // 2]
    out["empty.bin"] = b""
    return out


def random_damage(images, rng):
    """Single bytes changed at places chosen by a seeded generator."""
    out = {}
    ex = images["img_ex.bin"]
    tok = images["img_tok_auto.bin"]
    for i in range(24):
        source = tok if i % 3 == 2 else ex
        img = bytearray(source)
        at = rng.randrange(0x212) if i % 2 == 0 else rng.randrange(0x212, len(source))
        img[at] = (img[at] + rng.randrange(1, 256)) & 0xFF
        out[f"rnd{i:02d}_{at:x}.bin"] = bytes(img)
    return out


# ---------------------------------------------------------------------------
# Cases
# ---------------------------------------------------------------------------

class Case:
    """One or more command lines run one after the other in one scratch
    directory. Every word that names an input file brings that file along;
    `extra` copies more (scratch name -> input name); `dirs` are made first,
    `links` last (link name -> where it points); `modes` sets the permission
    bits of inputs."""

    def __init__(self, group, *steps, extra=None, dirs=(), links=None, modes=None):
        self.group = group
        self.steps = [list(s) for s in steps]
        self.extra = dict(extra or {})
        self.dirs = list(dirs)
        self.links = dict(links or {})
        self.modes = dict(modes or {})
        key = json.dumps([self.steps, sorted(self.extra.items()), self.dirs]
                         + ([sorted(self.links.items())] if self.links else [])
                         + ([sorted(self.modes.items())] if self.modes else []))
        self.id = f"{group}:{hashlib.sha256(key.encode()).hexdigest()[:10]}"

    def inputs(self, pool):
        wanted = {w: w for s in self.steps for w in s if w in pool}
        wanted.update(self.extra)
        return wanted

    def describe(self):
        return " ; ".join("glimber " + shlex.join(s) for s in self.steps)


def build_cases(pool, seed=20240613):
    cases = []

    def case(group, *steps, **kw):
        cases.append(Case(group, *steps, **kw))

    z = "-chZCrDate"
    create = ["-op", "create", z]
    small = ["-romBlock", "0x10C00000", "0x8000"]
    good_images = sorted(n for n in pool if n.startswith("img_"))
    damaged = sorted(n for n in pool if n.startswith(("bad_", "ok_", "cut_", "empty.")) and n.endswith(".bin"))
    randomly = sorted(n for n in pool if n.startswith("rnd"))

    # Usage text, help and rejected words.
    for words in ([], ["-h"], ["--help"], ["-base", "0x20000000", "-h"], ["-chChecksum", "-h"],
                  ["-chCID", "7", "-h"], ["-chHID", "-h"], ["-romBlock", "0x10C00000", "0x10000", "-h"],
                  ["-romCountry", "0xFFFF", "-h"], ["-chVersion", "0x12345", "-h"],
                  ["-chFlags", "0x1FFFF", "-chHdrVersion", "65539", "-romLanguage", "70000", "-h"],
                  ["-ramBlock", "1", "2", "-ramBlock", "3", "4", "-h"],
                  ["-chName", "Card X", "-chManuf", "Maker Y", "-romName", "Store Z", "-h"],
                  ["-chName", "", "-h"], ["-chStack", "0777", "-h"], ["-base", "-1", "-h"],
                  ["-base", "junk", "-h"], ["-base", "99999999999", "-h"], ["-base", " 12", "-h"],
                  ["-base", "+5", "-h"], ["-base", "0x", "-h"], ["-base", "08", "-h"],
                  ["-hdr", "12abc", "-h"], ["-chRomTokens", "1", "2", "-chBigRomOffset", "3", "-h"],
                  ["-h", "-foo"], ["-noSpaces", "-noForceReadOnly", "-autoSize", "-copyPrevention",
                                   "-chReset0", "-romWexaHal", "-romAtEnd", z],
                  ["-foo"], ["-noSpaces", "-foo", "-h"], ["-o"], ["-o", "-h"], ["-op"], ["-op", "fetch"],
                  ["-op", "Create"], ["-op", "create", "-op", "info", "x"], ["-op", "split", "rom.bin"],
                  ["-op", "split"], ["-op", "join", "a", "b"], ["-op", "join"], ["-op", "info"],
                  ["-op", "patch"], ["-op", "break"], ["-chRomTokens", "0x10C10000"], ["-chRomTokens"],
                  ["-tokVrs", "type", "file", "rsrc"], ["-tokStr", "snum"], ["-tokHex"],
                  ["-tokBin", "bins"], ["-romBlock", "1"], ["-ramBlock", "1"], ["-base"], ["-hdr"],
                  ["-chName"], ["-chManuf"], ["-romName"], ["-chVersion"], ["-chFlags"], ["-chStack"],
                  ["-chHdrVersion"], ["-chVersionString"], ["-chBigRomOffset"], ["-romLanguage"],
                  ["-romCountry"], ["-chChecksum", "-autoSize", "-h"], ["-chCID", "-5"],
                  ["-chChecksum"], ["-chCID"], ["-romDB", "a.vrs", "-op", "create"],
                  ["-romBootDB", "boot.vrs", "-op", "create"], ["-romHalDB", "x", "-op", "create"],
                  ["-romVornHalDB", "x"], ["-op", "info", "img_ex.bin", "-romDB", "clock.vrs"],
                  ["-op", "create", "-romDB"], ["-op", "create", "-romBootDB"],
                  ["-op", "create", "-romHalDB"], ["-op", "create", "-romVornHalDB"],
                  ["-op", "info", "img_ex.bin", "-h"], ["-op", "info", "img_v3.bin", "-h"],
                  ["-op", "info", "img_ex.bin", "-op", "info", "img_ex.bin"], ["op"], ["info"],
                  ["-", "-h"], ["", "-h"], ["-H"], ["-help"]):
        case("usage", words)

    # Checks after the command line is read.
    case("checks", create + ["-hdr", "0x10000000"])
    case("checks", create + ["-romBlock", "0x10C01000", "0x8000"])
    case("checks", create + ["-hdr", "0x10C01000", "-romBlock", "0x10C01000", "0x8000"] + romdbs("clock.vrs"))
    case("checks", ["-op", "patch", "img_ex.bin", "-hdr", "0x10000000", z, "-o", "p.bin"])
    case("checks", ["-op", "split", "img_ex.bin", "0x100", "-hdr", "0"])
    case("checks", create + ["-o", "subdir"] + small, dirs=["subdir"])
    case("checks", create + ["-o", "nodir/x.bin"] + small)
    case("checks", create + ["-o", ""] + small)
    case("checks", create + romdbs("missing.vrs"), extra={"out.bin": "img_ex.bin"})
    case("checks", create + ["-romBlock", "0x10C00000", "0x100"], extra={"out.bin": "img_ex.bin"})
    case("checks", ["-op", "patch", "img_ex.bin", z, "-chChecksum", "5"], extra={"out.bin": "img_tok.bin"})
    case("checks", ["-op", "join", "img_ex.bin", "missing.bin", "0x1000"], extra={"out.bin": "img_v1.bin"})

    # -op create: each option on its own and in company.
    one_db = romdbs("clock.vrs")
    for words in (
            [], ["-autoSize"], small, EXAMPLE_DBS, EXAMPLE_DBS + ["-autoSize"],
            EXAMPLE_DBS + ["-romAtEnd"] + small, EXAMPLE_DBS + ["-romAtEnd", "-autoSize"],
            EXAMPLE_DBS + ["-chChecksum"] + small, EXAMPLE_DBS + ["-chChecksum", "0x1000"] + small,
            EXAMPLE_DBS + ["-chChecksum", "114"] + small, EXAMPLE_DBS + ["-chChecksum", "113"] + small,
            EXAMPLE_DBS + ["-chChecksum", "0x8000"] + small, EXAMPLE_DBS + ["-chChecksum", "0x8001"] + small,
            EXAMPLE_DBS + ["-chChecksum", "-autoSize"], ["-chChecksum", "10", "-autoSize"],
            EXAMPLE_DBS + ["-noForceReadOnly", "-autoSize"], EXAMPLE_DBS + ["-copyPrevention", "-autoSize"],
            EXAMPLE_DBS + ["-noForceReadOnly", "-copyPrevention", "-autoSize"],
            one_db + ["-ramBlock", "0x10000000", "0x40000", "-autoSize"],
            one_db + ["-ramBlock", "0", "0", "-autoSize"],
            one_db + ["-base", "0x20000000", "-autoSize"], one_db + ["-base", "0", "-autoSize"],
            one_db + ["-hdr", "0x00C00000", "-romBlock", "0x00C00000", "0x4000"],
            one_db + ["-hdr", "0x10C00800", "-romBlock", "0x10C00800", "0x4000"],
            ["-romBootDB", "bootdb.vrs", "-autoSize"],
            ["-romBootDB", "bootdb.vrs", "-romHalDB", "haldb.vrs", "-autoSize"],
            ["-romBootDB", "bootdb.vrs", "-romHalDB", "haldb.vrs", "-chHdrVersion", "3", "-autoSize"],
            ["-romBootDB", "bootdb.vrs", "-romHalDB", "haldb.vrs", "-chHdrVersion", "3", "-base", "0",
             "-autoSize"],
            ["-romHalDB", "haldb.vrs", "-autoSize"], ["-romVornHalDB", "vornhal.vrs", "-autoSize"],
            ["-romBootDB", "bootdb.vrs", "-romVornHalDB", "vornhal.vrs", "-romWexaHal", "-autoSize"],
            ["-romBootDB", "bootdb.vrs", "-romVornHalDB", "vornhal.vrs", "-autoSize"],
            ["-romBootDB", "bootdb.vrs", "-chReset0", "-autoSize"],
            ["-romBootDB", "bootdb.vrs", "-chReset0", "-base", "0x10C00000", "-autoSize"],
            ["-romBootDB", "bootdb.vrs", "-chHdrVersion", "3", "-autoSize"],
            ["-romBootDB", "bootdb.vrs", "-romBootDB", "haldb.vrs", "-autoSize"],
            ["-romBootDB", "boot_badjump.vrs", "-autoSize"], ["-romBootDB", "boot_short.vrs"] + small,
            ["-romBootDB", "boot_far.vrs"] + small, ["-romBootDB", "boot_self.vrs"] + small,
            ["-romBootDB", "boot_edge.vrs", "-autoSize"], ["-romHalDB", "boot_badjump.vrs"] + small,
            romdbs("boot_badjump.vrs", "bootdb.vrs", "other_splash.vrs") + ["-autoSize"],
            romdbs("psys_splash.vrs", "tstf.vrs") + ["-autoSize"],
            romdbs("psys_splash.vrs", "tstf.vrs") + ["-chHdrVersion", "3", "-autoSize"],
            romdbs(*GENERATED_DBS) + ["-autoSize"], romdbs(*GENERATED_DBS) + ["-romAtEnd"] + small,
            romdbs("many_res.vrs", "many_rec.vdb") + ["-autoSize"],
            romdbs("many_res.vrs", "many_rec.vdb") + ["-romBlock", "0x10C00000", "0x2000"],
            romdbs("twin2.vrs", "twin0.vrs", "twin1.vrs", "ver1.vdb", "ver_big.vdb", "ver3.vdb",
                   "type_a.vdb") + ["-autoSize"],
            romdbs("twin1.vrs", "twin2.vrs", "twin0.vrs", "twin1.vrs") + ["-autoSize"],
            romdbs(*sorted(name_dbs())) + ["-autoSize"],
            romdbs("clock.vrs") * 200 + ["-autoSize"], romdbs("empty_rec.vdb") * 201,
            romdbs("clock.vrs", "missing.vrs", "alarms.vdb") + small,
            romdbs("clock.vrs", "subdir.vrs") + small,
            ["-romBlock", "0x10C00000", "0x22E"], ["-romBlock", "0x10C00000", "0x22D"],
            ["-romBlock", "0x10C00000", "0x22F", "-romAtEnd"], one_db + ["-romBlock", "0x10C00000", "0x300"],
            ["-romBlock", "0x10C00000", "0x1000000"], ["-romBlock", "0x10C00000", "0x1000230"],
            ["-romBlock", "0x10C00000", "0x2000000"], ["-romBlock", "0x10C00000", "0xFFFFF000", "-autoSize"],
            ["-romBlock", "0x10C00000", "0xFFFFFFFF", "-autoSize", "-tokStr", "snum", "x"],
            ["-romBlock", "0xFFFFF000", "0x2000", "-hdr", "0xFFFFF000"],
            ["-chBigRomOffset", "0x10C10000", "-chName", "Field Unit", "-chManuf", "Maker", "-romName",
             "Store", "-chVersion", "7", "-chFlags", "0x0102", "-chStack", "0x4000", "-autoSize"],
            ["-chName", "A" * 31, "-chManuf", "B" * 31, "-romName", "C" * 31, "-autoSize"],
            ["-chName", "A" * 32, "-autoSize"], ["-chManuf", "B" * 32, "-autoSize"],
            ["-romName", "C" * 40, "-autoSize"], ["-chName", "", "-romName", "", "-autoSize"],
            ["-chVersionString", "V" * 31, "-autoSize"], ["-chVersionString", "V" * 32, "-autoSize"],
            ["-chVersionString", "0123456789" * 4, "-autoSize"], ["-chVersionString", "", "-autoSize"],
            ["-chCID", "0x56524E43", "-chHID", "0x48414C31", "-autoSize"], ["-chCID", "-chHID", "-autoSize"],
            ["-chCID", "0x41424344", "-chCID", "-autoSize"], ["-romLanguage", "3", "-romCountry", "0x12345",
                                                              "-autoSize"],
            ["-chRomTokens", "0x10DFE000", "0x2000"] + TOKEN_OPTIONS,
            ["-chRomTokens", "0x10C07000", "0x1000"] + small + TOKEN_OPTIONS,
            ["-chRomTokens", "0x10C07F00", "0x100"] + small + TOKEN_OPTIONS,
            ["-chRomTokens", "0x10C07FF0", "0x10"] + small + TOKEN_OPTIONS,
            ["-chRomTokens", "0x10C07FF0", "0x10"] + small,
            ["-chRomTokens", "0x10C01000", "0x100"] + small + ["-tokStr", "snum", "x"],
            ["-chRomTokens", "0x10C09000", "0x2000"] + small + ["-tokStr", "snum", "x"],
            ["-chRomTokens", "0x10C06000", "0x4000"] + small + ["-tokStr", "snum", "x"],
            ["-chRomTokens", "0x10000000", "0x2000"] + small + ["-tokStr", "snum", "x"],
            ["-chRomTokens", "0", "0x2000"] + small + ["-tokStr", "snum", "x"],
            ["-chRomTokens", "0x10C08000", "0"] + small + ["-tokStr", "snum", "x"],
            ["-chRomTokens", "0x10C07000", "0x1000", "-autoSize"] + TOKEN_OPTIONS,
            TOKEN_OPTIONS + ["-autoSize"], TOKEN_OPTIONS + one_db + ["-autoSize", "-romAtEnd"],
            many_tokens(31) + ["-autoSize"], many_tokens(32) + ["-autoSize"],
            ["-tokBin", "bigs", "tok65535.bin", "-autoSize"], ["-tokBin", "bigs", "tok65536.bin", "-autoSize"],
            ["-tokBin", "zero", "tok0.bin", "-tokBin", "thre", "tok3.bin", "-autoSize"],
            ["-tokBin", "miss", "missing.bin", "-autoSize"], ["-tokBin", "dirr", "subdir", "-autoSize"],
            ["-tokVrs", "limt", "big_res.vrs", "limt", "2", "-autoSize"],
            ["-tokVrs", "over", "big_res.vrs", "over", "3", "-autoSize"],
            ["-tokVrs", "last", "big_res.vrs", "last", "4", "-autoSize"],
            ["-tokVrs", "tver", "clock.vrs", "tver", "2", "-autoSize"],
            ["-tokVrs", "tver", "clock.vrs", "tv", "1", "-autoSize"],
            ["-tokVrs", "code", "clock.vrs", "codeXYZ", "0x10001", "-autoSize"],
            ["-tokVrs", "code", "alarms.vdb", "code", "1", "-autoSize"],
            ["-tokVrs", "code", "missing.vrs", "code", "1", "-autoSize"],
            ["-tokVrs", "code", "empty_res.vrs", "code", "1", "-autoSize"],
            ["-tokVrs", "zero", "zero_res.vrs", "zero", "1", "-autoSize"],
            ["-tokVrs", "zero", "zero_res.vrs", "zero", "3", "-autoSize"],
            ["-tokVrs", "tSTR", "bad_entries.vrs", "tSTR", "1", "-autoSize"],
            ["-tokVrs", "tSTR", "bad_backwards.vrs", "tSTR", "1", "-autoSize"],
            ["-tokVrs", "tSTR", "bad_past_end.vrs", "tSTR", "3", "-autoSize"],
            ["-tokVrs", "tSTR", "bad_tiny.vrs", "tSTR", "1", "-autoSize"],
            ["-tokVrs", "tSTR", "bad_count_res.vrs", "tSTR", "3", "-autoSize"],
            ["-tokVrs", "tSTR", "empty.vrs", "tSTR", "1", "-autoSize"],
            ["-tokStr", "ab", "x", "-autoSize"], ["-tokStr", "", "x", "-autoSize"],
            ["-tokHex", "abc", "00", "-autoSize"], ["-tokBin", "a", "tok7.bin", "-autoSize"],
            ["-tokVrs", "abc", "clock.vrs", "tver", "1", "-autoSize"],
            ["-tokStr", "snumber", "long type", "-tokStr", "snum", "", "-autoSize"],
            ["-tokHex", "hexx", "0aFF", "-tokHex", "hexx", "", "-tokHex", "hexx", "00112233445566778899aAbBcCdDeEfF",
             "-autoSize"],
            ["-tokHex", "hexx", "0aF", "-autoSize"], ["-tokHex", "hexx", "0g", "-autoSize"],
            ["-tokHex", "hexx", "zz", "-autoSize"], ["-tokHex", "hexx", "0x12", "-autoSize"],
            ["-tokHex", "hexx", "12 34", "-autoSize"], ["-tokHex", "hexx", "-12", "-autoSize"],
            ["-tokStr", "snum", "é\u00fc", "-autoSize"]):
        case("create", create + words)
    case("create", create + romdbs("clock.vrs", "subdir.vrs") + small, dirs=["subdir.vrs"])
    for version in range(7):
        case("create", create + EXAMPLE_DBS + TOKEN_OPTIONS + ["-chHdrVersion", str(version), "-autoSize",
                                                               "-o", "v.bin"],
             ["-op", "info", "v.bin"], ["-op", "break", "v.bin"])
    case("create", create + ["-tokBin", "dirr", "subdir", "-autoSize"], dirs=["subdir"])

    # -op create with each database file on its own, well formed or not.
    for name in sorted(n for n in pool if n.endswith((".vrs", ".vdb"))):
        case("import", create + romdbs(name) + ["-autoSize"])
    for name in sorted(n for n in pool if n.startswith("bad_") and n.endswith((".vrs", ".vdb"))):
        case("import", create + ["-romBootDB", name] + small)

    # -op info on every image, whole or damaged, and with options around it.
    for name in good_images + damaged + randomly:
        case("info", ["-op", "info", name])
    case("info", ["-op", "info", "missing.bin"])
    case("info", ["-op", "info", "adir.bin"], dirs=["adir.bin"])
    case("info", ["-op", "info", "img_ex.bin", "-chName", "After Info", "-chHdrVersion", "3"])
    case("info", ["-chName", "Before Info", "-op", "info", "img_ex.bin"])
    case("info", ["-op", "info", "img_ex.bin", "-chHdrVersion", "1"])
    case("info", ["-op", "info", "img_ex.bin", "-chHdrVersion", "4", "-chVersionString", "X" * 40])
    case("info", ["-op", "info", "img_v1.bin", "-chHdrVersion", "5"])
    case("info", ["-op", "info", "img_tok.bin", "-tokStr", "more", "tokens", "-tokBin", "bins", "tok7.bin"])
    case("info", ["-tokStr", "frst", "first", "-op", "info", "img_tok.bin"])
    case("info", ["-tokStr", "frst", "first", "-op", "info", "img_31tok.bin"])
    case("info", ["-op", "info", "img_31tok.bin", "-tokStr", "one_", "more"])
    case("info", ["-op", "info", "img_ex.bin", "-romBlock", "0x10C00000", "0x100"])
    case("info", ["-op", "info", "img_ex.bin", "-base", "0", "-hdr", "0x10C00000", "-o", "x.bin"])

    # -op patch.
    patches = (
        [], ["-chName", "Patched Card"], ["-romName", "Patched Store", "-chManuf", "Someone"],
        ["-chVersionString", "2.0"], ["-chChecksum"], ["-chChecksum", "0x200"], ["-chChecksum", "5"],
        ["-chChecksum", "0xFFFFFFFE"], ["-chHdrVersion", "3"], ["-chHdrVersion", "0"],
        ["-chFlags", "0xFFFF", "-chVersion", "2", "-chStack", "1", "-chBigRomOffset", "0"],
        ["-chCID", "0x41424344", "-chHID"], ["-romLanguage", "1", "-romCountry", "2"],
        ["-ramBlock", "0x10000000", "0x10000"], ["-tokStr", "snum", "NEW"],
        ["-tokBin", "bins", "tok7.bin"], ["-autoSize"], ["-romAtEnd", "-noForceReadOnly", "-chReset0"],
        ["-chRomTokens", "0", "0"], ["-base", "0x30000000"], ["-romBlock", "0x10C00000", "0x800"],
        ["-chName", "A" * 32],
    )
    for words in patches:
        case("patch", ["-op", "patch", "img_ex.bin", z, "-o", "p.bin"] + words)
    for name in ("img_tok.bin", "img_tok_auto.bin", "img_roomy.bin", "img_30tok.bin", "img_31tok.bin",
                 "img_v1.bin", "img_v2.bin", "img_low.bin", "ok_rotok_below.bin", "ok_ver1.bin"):
        case("patch", ["-op", "patch", name, z, "-o", "p.bin"])
        case("patch", ["-op", "patch", name, z, "-o", "p.bin", "-tokStr", "new1", "abc"])
    case("patch", ["-op", "patch", "img_roomy.bin", z, "-o", "p.bin", "-tokBin", "bin2", "tok3.bin",
                   "-tokVrs", "vrs2", "clock.vrs", "code", "1", "-tokHex", "hex2", "CAFE"])
    case("patch", ["-op", "patch", "img_30tok.bin", z, "-tokStr", "a___", "1", "-tokStr", "b___", "2"])
    case("patch", ["-tokStr", "frst", "x", "-op", "patch", "img_31tok.bin", z])
    case("patch", ["-chName", "Lost", "-op", "patch", "img_ex.bin", z])
    case("patch", ["-op", "patch", "img_ex.bin", z, "-o", "img_ex.bin", "-chName", "Onto Itself"])
    case("patch", ["-op", "patch", "img_tok.bin", z, "-o", "img_tok.bin", "-tokStr", "self", "x"])
    case("patch", ["-op", "patch", "img_ex.bin", z, "-o", "p.bin"], ["-op", "info", "p.bin"],
         ["-op", "patch", "p.bin", z, "-o", "p.bin", "-chName", "Twice"], ["-op", "info", "p.bin"])
    case("patch", ["-op", "patch", "img_tok.bin", z, "-o", "p.bin", "-tokBin", "ptr2", "tok3.bin"],
         ["-op", "patch", "p.bin", z, "-o", "q.bin", "-tokStr", "last", "y"], ["-op", "info", "q.bin"])
    case("patch", ["-op", "patch", "missing.bin", z])
    case("patch", ["-op", "patch", "img_ex.bin", z, "-o", "adir"], dirs=["adir"])
    for name in damaged + randomly[::2]:
        case("patch", ["-op", "patch", name, z, "-o", "p.bin"])

    # -op break.
    for name in good_images + damaged + randomly[1::2]:
        case("break", ["-op", "break", name])
    case("break", ["-op", "break", "img_names.bin", "-noSpaces"])
    case("break", ["-noSpaces", "-op", "break", "img_ex.bin"])
    case("break", ["-op", "break", "missing.bin"])
    case("break", ["-op", "break", "img_ex.bin", "-o", "unused.bin"])
    case("break", ["-op", "break", "Clock.vrs"], extra={"Clock.vrs": "img_ex.bin"})
    case("break", ["-op", "break", "img_ex.bin"], dirs=["Clock.vrs"])
    case("break", ["-op", "break", "img_ex.bin"], dirs=["Alarm Times.vdb"])
    case("break", ["-op", "break", "img_names.bin"], dirs=["Game Scores.vrs"])
    case("break", ["-op", "break", "img_names.bin", "-noSpaces"], dirs=["Game_Scores.vrs"])
    case("break", ["-op", "break", "img_ex.bin"],
         ["-op", "create", z, "-romBootDB", "Boot.vrs", "-romDB", "System Screens.vrs", "-romDB",
          "Clock.vrs", "-romDB", "Alarm Times.vdb", "-autoSize", "-o", "again.bin"])
    case("break", ["-op", "break", "img_gen.bin", "-noSpaces"],
         ["-op", "create", z, "-autoSize", "-o", "again.bin"]
         + romdbs("Plain_Resources.vrs", "Records_With_Info.vdb", "Zero_Length.vrs", "Only_App_Info.vdb",
                  "Empty_Records.vdb", "Attribute_Bits.vdb", "Test_Fixture.vrs"))

    # -op split and -op join.
    ex_size = len(pool["img_ex.bin"])
    for words in (["img_ex.bin", "0x200"], ["img_ex.bin", "0"], ["img_ex.bin", str(ex_size)],
                  ["img_ex.bin", str(ex_size + 1)], ["img_ex.bin", "0x200", "-o", "rom"],
                  ["img_full.bin", "0x100000"], ["img_ex.bin", "-1"], ["img_ex.bin", "junk"],
                  ["missing.bin", "0"], ["empty.bin", "0"], ["empty.bin", "1"], ["adir", "0"],
                  ["img_ex.bin", "0x100", "-o", "nodir/r"], ["img_ex.bin", "0x100", "-o", "adir/"],
                  ["img_ex.bin", "0x100", "-o", ""]):
        case("split", ["-op", "split"] + words, dirs=["adir"] if "adir" in words else ())
    case("split", ["-op", "split", "img_ex.bin", "0x100", "-o", "img_ex.bin"])
    case("split", ["-op", "split", "img_ex.bin", "0x100", "-o", "x"], extra={"x1.bin": "img_v1.bin"})
    for words in (["img_ex.bin", "img_v1.bin", "0x1000"], ["img_ex.bin", "img_v1.bin", str(ex_size)],
                  ["img_ex.bin", "img_v1.bin", str(ex_size - 1)], ["img_ex.bin", "img_v1.bin", "0x100000"],
                  ["missing.bin", "img_v1.bin", "0x1000"], ["img_ex.bin", "missing.bin", "0x1000"],
                  ["empty.bin", "img_v1.bin", "0x10"], ["img_ex.bin", "empty.bin", "0x1000"],
                  ["empty.bin", "empty.bin", "0"], ["img_ex.bin", "img_v1.bin", "0x1000", "-o", "j.bin"],
                  ["img_ex.bin", "img_v1.bin", "0x1000", "-o", "img_ex.bin"],
                  ["img_ex.bin", "img_v1.bin", "0x1000", "-o", "adir"],
                  ["img_ex.bin", "img_v1.bin", "0x1000", "-o", "nodir/j.bin"],
                  ["adir", "img_v1.bin", "0x1000"], ["img_ex.bin", "adir", "0x1000"]):
        case("join", ["-op", "join"] + words, dirs=["adir"] if "adir" in words else ())
    case("join", ["-op", "join", "img_ex.bin", "img_v1.bin", "0x2000", "-o", "j.bin"],
         ["-op", "split", "j.bin", "0x2000", "-o", "s"])
    case("join", ["-op", "split", "img_full.bin", "0x8000", "-o", "s"],
         ["-op", "join", "s1.bin", "s2.bin", "0x8000", "-o", "j.bin"], ["-op", "info", "j.bin"])

    # Links and permissions: outputs that already exist, inputs reached through links.
    patch_ex = ["-op", "patch", "img_ex.bin", z, "-chName", "Linked"]
    case("links", patch_ex + ["-o", "link.bin"], links={"link.bin": "img_ex.bin"})
    case("links", patch_ex + ["-o", "link.bin"], links={"link.bin": "target.bin"}, extra={"target.bin": "img_v1.bin"})
    case("links", patch_ex + ["-o", "link.bin"], links={"link.bin": "nowhere.bin"})
    case("links", patch_ex + ["-o", "link.bin"], links={"link.bin": "nodir/nowhere.bin"})
    case("links", patch_ex + ["-o", "loop.bin"], links={"loop.bin": "loop.bin"})
    case("links", patch_ex + ["-o", "dl"], dirs=["adir"], links={"dl": "adir"})
    case("links", patch_ex + ["-o", "/dev/null"])
    case("links", create + EXAMPLE_DBS + ["-autoSize", "-o", "/dev/null"])
    case("links", create + ["-romBlock", "0x10C00000", "0x100", "-o", "link.bin"],
         links={"link.bin": "target.bin"}, extra={"target.bin": "img_v1.bin"})
    case("links", ["-op", "info", "lnk.bin"], links={"lnk.bin": "img_ex.bin"}, extra={"img_ex.bin": "img_ex.bin"})
    case("links", ["-op", "break", "lnk.bin"], links={"lnk.bin": "img_ex.bin"}, extra={"img_ex.bin": "img_ex.bin"})
    case("links", ["-op", "break", "img_ex.bin"], links={"Clock.vrs": "target.bin"}, extra={"target.bin": "img_v1.bin"})
    case("links", ["-op", "break", "img_ex.bin"], links={"Clock.vrs": "nowhere.vrs"})
    case("links", ["-op", "split", "img_ex.bin", "0x200", "-o", "s"], links={"s1.bin": "target.bin"},
         extra={"target.bin": "img_v1.bin"})
    case("links", ["-op", "join", "img_ex.bin", "img_v1.bin", "0x1000", "-o", "link.bin"],
         links={"link.bin": "target.bin"}, extra={"target.bin": "img_v2.bin"})
    case("links", ["-op", "join", "img_ex.bin", "lnk.bin", "0x1000", "-o", "lnk.bin"],
         links={"lnk.bin": "img_v2.bin"}, extra={"img_v2.bin": "img_v2.bin"})
    case("links", create + ["-romDB", "lnk.vrs", "-autoSize"], links={"lnk.vrs": "clock.vrs"},
         extra={"clock.vrs": "clock.vrs"})
    case("modes", patch_ex, extra={"out.bin": "img_v1.bin"}, modes={"out.bin": 0o444})
    case("modes", patch_ex, extra={"out.bin": "img_v1.bin"}, modes={"out.bin": 0o755})
    case("modes", patch_ex + ["-o", "img_ex.bin"], modes={"img_ex.bin": 0o600})
    case("modes", create + ["-romBlock", "0x10C00000", "0x100"], extra={"out.bin": "img_v1.bin"},
         modes={"out.bin": 0o640})
    case("modes", ["-op", "join", "img_ex.bin", "img_v1.bin", "0x1000"], extra={"out.bin": "img_v2.bin"},
         modes={"out.bin": 0o700})
    case("modes", ["-op", "split", "img_ex.bin", "0x200"], extra={"out.bin1.bin": "img_v2.bin"},
         modes={"out.bin1.bin": 0o604})
    case("modes", ["-op", "break", "img_ex.bin"], extra={"Clock.vrs": "img_v2.bin"}, modes={"Clock.vrs": 0o666})
    case("modes", ["-op", "info", "img_ex.bin"], modes={"img_ex.bin": 0o000})

    # Round trips through the candidate's own images.
    case("round", create + EXAMPLE_DBS + ["-autoSize", "-o", "r.bin"], ["-op", "info", "r.bin"],
         ["-op", "break", "r.bin"], ["-op", "patch", "r.bin", z, "-chName", "R2", "-o", "r2.bin"],
         ["-op", "info", "r2.bin"])
    case("round", create + TOKEN_OPTIONS + ["-autoSize", "-o", "t.bin"], ["-op", "info", "t.bin"],
         ["-op", "patch", "t.bin", z, "-o", "t2.bin"], ["-op", "info", "t2.bin"])
    case("round", create + romdbs(*GENERATED_DBS) + small + ["-o", "g.bin", "-romAtEnd"],
         ["-op", "info", "g.bin"], ["-op", "break", "g.bin", "-noSpaces"])

    cases.extend(random_cases(pool, random.Random(seed)))

    unique = {}
    for c in cases:
        unique.setdefault(c.id, c)  # the same command line twice is run once
    return list(unique.values())


def random_cases(pool, rng, count=60):
    """Command lines of random option words with plausible values."""
    images = sorted(n for n in pool if n.startswith("img_")) + ["missing.bin", "bad_ver6.bin",
                                                                  "cut_ex_300.bin"]
    dbs = sorted(n for n in pool if n.endswith((".vrs", ".vdb")) and not n.startswith("bad_"))
    numbers = ["0", "1", "7", "0x10", "0x200", "0x1000", "0x8000", "0x10C00000", "0x10DFE000",
               "0xFFFFFFFF", "-1", "012", "junk", "65535", "0x10000"]
    sizes = ["0x800", "0x2000", "0x4000", "0x8000", "0x10000", "0x212", "0x300"]
    texts = ["", "x", "Card", "two words", "A" * 31, "A" * 32, "-dash", "ü"]
    types = ["snum", "abcd", "type5", "1234", "snum", "abcd", "type5", "1234", "ab", ""]

    def one_option():
        pick = rng.randrange(30)
        if pick < 6:
            return [rng.choice(["-noSpaces", "-noForceReadOnly", "-autoSize", "-copyPrevention",
                                "-chReset0", "-romWexaHal", "-romAtEnd"])]
        if pick < 10:
            return [rng.choice(["-base", "-chBigRomOffset", "-chStack", "-chVersion", "-chFlags",
                                "-chHdrVersion", "-romLanguage", "-romCountry"]), rng.choice(numbers)]
        if pick < 12:
            return [rng.choice(["-chChecksum", "-chCID", "-chHID"])] + (
                [rng.choice(numbers)] if rng.random() < 0.6 else [])
        if pick < 15:
            return [rng.choice(["-chName", "-chManuf", "-romName", "-chVersionString"]), rng.choice(texts)]
        if pick < 17:
            return ["-romBlock", "0x10C00000", rng.choice(sizes)]
        if pick < 18:
            return ["-ramBlock", rng.choice(numbers), rng.choice(numbers)]
        if pick < 20:
            return ["-chRomTokens", rng.choice(["0", "0x10C07000", "0x10C03000", "0x10DFE000"]),
                    rng.choice(["0", "0x100", "0x1000", "0x2000"])]
        if pick < 23:
            return ["-tokStr", rng.choice(types), rng.choice(texts)]
        if pick < 25:
            return ["-tokHex", rng.choice(types), rng.choice(["", "00", "0aFF", "abc", "zz", "DEADBEEF"])]
        if pick < 26:
            return ["-tokBin", rng.choice(types), rng.choice(["tok7.bin", "tok0.bin", "missing.bin"])]
        if pick < 27:
            return ["-tokVrs", rng.choice(types), rng.choice(["clock.vrs", "big_res.vrs", "alarms.vdb"]),
                    rng.choice(["tver", "code", "limt", "zz"]), rng.choice(["0", "1", "2", "3"])]
        if pick < 28:
            return ["-o", rng.choice(["out.bin", "r.bin", "img_ex.bin", "-h"])]
        if pick < 29:
            return ["-hdr", rng.choice(["0x10C00000", "0x10C00000", "0x10000000"])]
        return [rng.choice(["-foo", "-h", "-op", "-romDB", "--help"])]

    cases = []
    for _ in range(count):
        op = rng.choice(["create", "create", "create", "info", "patch", "break", "split", "join", None])
        words = ["-chZCrDate"]
        before = [w for _ in range(rng.randrange(3)) for w in one_option()]
        after = [w for _ in range(rng.randrange(6)) for w in one_option()]
        if op == "create":
            opwords = ["-op", "create"]
            for _ in range(rng.randrange(5)):
                opwords += [rng.choice(["-romDB", "-romDB", "-romDB", "-romBootDB", "-romHalDB",
                                        "-romVornHalDB"]), rng.choice(dbs)]
            if rng.random() < 0.7:
                opwords += ["-autoSize"]
            else:
                opwords += ["-romBlock", "0x10C00000", rng.choice(sizes)]
        elif op in ("info", "patch", "break"):
            opwords = ["-op", op, rng.choice(images)]
        elif op == "split":
            opwords = ["-op", "split", rng.choice(images), rng.choice(["0", "0x200", "0x800", "99999"])]
        elif op == "join":
            opwords = ["-op", "join", rng.choice(images), rng.choice(images),
                       rng.choice(["0", "0x200", "0x4000", "0x10000"])]
        else:
            opwords = []
        words += before + opwords + after
        if rng.random() < 0.1 and len(words) > 2:
            words = words[:rng.randrange(2, len(words))]
        cases.append(Case("random", words))
    return cases


# ---------------------------------------------------------------------------
# Running one binary
# ---------------------------------------------------------------------------

class SetupError(Exception):
    pass


def run_environment():
    env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C", "TZ": "UTC"}
    for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if key in os.environ:
            env[key] = os.environ[key]
    return env


def run_binary(binary, argv, cwd):
    """Runs one command line; returns (stdout, stderr, status). The status is
    the exit code as a string, or says how the run was stopped."""
    proc = subprocess.Popen(["glimber"] + argv, executable=binary, cwd=cwd,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=run_environment(), start_new_session=True,
                            umask=UMASK)
    out_fd, err_fd = proc.stdout.fileno(), proc.stderr.fileno()
    streams = {out_fd: bytearray(), err_fd: bytearray()}
    stopped = None
    deadline = time.monotonic() + TIMEOUT_SECONDS
    with selectors.DefaultSelector() as sel:
        for fd in streams:
            sel.register(fd, selectors.EVENT_READ)
        while sel.get_map() and stopped is None:
            left = deadline - time.monotonic()
            if left <= 0:
                stopped = "timed out"
                break
            for key, _ in sel.select(left):
                chunk = os.read(key.fd, 65536)
                if not chunk:
                    sel.unregister(key.fd)
                    continue
                buf = streams[key.fd]
                buf += chunk
                if len(buf) > OUTPUT_CAP:
                    del buf[OUTPUT_CAP:]
                    stopped = "output over the cap"
    if stopped is None:
        try:
            proc.wait(max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            stopped = "timed out"
    if stopped is not None:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()
    proc.stdout.close()
    proc.stderr.close()
    status = stopped or (str(proc.returncode) if proc.returncode >= 0
                         else f"killed by signal {-proc.returncode}")
    return bytes(streams[out_fd]), bytes(streams[err_fd]), status


def directory_contents(root):
    """Every entry below root as (kind, permission bits, content): a regular
    file with its bytes, a link with where it points, anything else empty."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(os.fsencode(root)):
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, os.fsencode(root)).decode("utf-8", "backslashreplace")
            st = os.lstat(full)
            if stat.S_ISLNK(st.st_mode):
                found[rel] = ("link", 0, os.readlink(full))
            elif stat.S_ISREG(st.st_mode):
                with open(full, "rb") as f:
                    found[rel] = ("file", stat.S_IMODE(st.st_mode), f.read())
            elif stat.S_ISDIR(st.st_mode):
                found[rel] = ("dir", stat.S_IMODE(st.st_mode), b"")
            else:
                found[rel] = ("other", stat.S_IMODE(st.st_mode), b"")
    return found


def run_case(binary, case, scratch, pool_dir, pool):
    os.makedirs(scratch)
    for d in case.dirs:
        os.makedirs(os.path.join(scratch, d), exist_ok=True)
    for dest, src in case.inputs(pool).items():
        shutil.copyfile(os.path.join(pool_dir, src), os.path.join(scratch, dest))
    for name, target in case.links.items():
        os.symlink(target, os.path.join(scratch, name))
    for name, mode in case.modes.items():
        os.chmod(os.path.join(scratch, name), mode)
    steps = [run_binary(binary, argv, scratch) for argv in case.steps]
    return {"steps": steps, "files": directory_contents(scratch)}


def sha(data):
    return hashlib.sha256(data).hexdigest()


def summary(result):
    """The hashed form of a result, as a record keeps it."""
    return {"steps": [{"stdout": sha(o), "stderr": sha(e), "status": s} for o, e, s in result["steps"]],
            "files": {p: f"{k} {m:04o} {sha(d)}" for p, (k, m, d) in sorted(result["files"].items())}}


# ---------------------------------------------------------------------------
# Comparing
# ---------------------------------------------------------------------------

def show(data):
    return data.decode("utf-8", "backslashreplace")


def first_differing_byte(a, b):
    n = min(len(a), len(b))
    step = 4096
    at = 0
    while at < n and a[at:at + step] == b[at:at + step]:
        at += step
    while at < n and a[at] == b[at]:
        at += 1
    return min(at, n)


def text_diff(a, b, limit=14, window=65536):
    """A short unified diff around the first difference of two outputs; only
    the lines near that difference are compared, so large outputs stay cheap."""
    at = first_differing_byte(a, b)
    start = max(a.rfind(b"\n", 0, max(0, at - 2048)) + 1, 0)
    skipped = a[:start].count(b"\n")
    al = show(a[start:at + window]).splitlines(keepends=True)
    bl = show(b[start:at + window]).splitlines(keepends=True)
    lines = []
    for line in difflib.unified_diff(al, bl, "reference", "candidate", n=2):
        if line.startswith("@@") and skipped:
            line = re.sub(r"-(\d+)(,\d+)? \+(\d+)",
                          lambda m: f"-{int(m[1]) + skipped}{m[2] or ''} +{int(m[3]) + skipped}", line)
        if line[:1] in "+- " and not line.startswith(("+++", "---")):
            body = line[1:-1] if line.endswith("\n") else line[1:]
            line = line[0] + repr(body)[1:-1] + ("" if line.endswith("\n") else "  (no line end)")
        lines.append(line.rstrip("\n"))
        if len(lines) >= limit:
            lines.append("...")
            break
    if not lines:  # differ only in a trailing line end or in bytes the splitting hides
        lines.append(f"first difference at byte {at}: reference {a[at:at + 16]!r}, "
                     f"candidate {b[at:at + 16]!r} ({len(a)} and {len(b)} bytes)")
    return lines


def first_difference(a, b):
    return f"first difference at byte {first_differing_byte(a, b)}, sizes {len(a)} and {len(b)}"


def compare_results(ref, cand):
    """What differs between two results: a list of (what, detail lines)."""
    out = []
    multi = len(ref["steps"]) > 1
    for n, ((ro, re_, rs), (co, ce, cs)) in enumerate(zip(ref["steps"], cand["steps"]), 1):
        step = f"step {n} " if multi else ""
        if ro != co:
            out.append((f"{step}stdout differs", text_diff(ro, co)))
        if re_ != ce:
            out.append((f"{step}stderr differs", text_diff(re_, ce)))
        if rs != cs:
            out.append((f"{step}status {rs} (reference) vs {cs} (candidate)", []))
    rf, cf = ref["files"], cand["files"]
    for path in sorted(set(rf) | set(cf)):
        if path not in cf:
            out.append((f"file '{path}' missing", []))
        elif path not in rf:
            out.append((f"file '{path}' extra", []))
        elif rf[path] != cf[path]:
            (rk, rm, rd), (ck, cm, cd) = rf[path], cf[path]
            if rk != ck:
                detail = f"a {rk} vs a {ck}"
            elif rk == "link":
                detail = f"points to {show(rd)} vs {show(cd)}"
            elif rm != cm:
                detail = f"permissions {rm:04o} vs {cm:04o}"
            else:
                detail = first_difference(rd, cd)
            out.append((f"file '{path}' differs ({detail})", []))
    return out


def compare_with_record(recorded, cand):
    """The same, against the hashes of a record."""
    out = []
    got = summary(cand)
    steps = recorded["steps"]
    multi = len(steps) > 1
    for n, (r, c) in enumerate(zip(steps, got["steps"]), 1):
        step = f"step {n} " if multi else ""
        for what in ("stdout", "stderr"):
            if r[what] != c[what]:
                data = cand["steps"][n - 1][0 if what == "stdout" else 1]
                out.append((f"{step}{what} differs from the record",
                            [f"the candidate's {what} ends with {data[-120:]!r} ({len(data)} bytes)"]))
        if r["status"] != c["status"]:
            out.append((f"{step}status {r['status']} (record) vs {c['status']} (candidate)", []))
    rf, cf = recorded["files"], got["files"]
    for path in sorted(set(rf) | set(cf)):
        if path not in cf:
            out.append((f"file '{path}' missing", []))
        elif path not in rf:
            out.append((f"file '{path}' extra", []))
        elif rf[path] != cf[path]:
            out.append((f"file '{path}' differs from the record", []))
    return out


# ---------------------------------------------------------------------------
# Record files
# ---------------------------------------------------------------------------

def pack(data):
    return base64.b64encode(zlib.compress(data, 9)).decode("ascii")


def unpack(text_):
    return zlib.decompress(base64.b64decode(text_))


def write_record(path, binary, pool, cases, summaries):
    record = {
        "version": RECORD_VERSION,
        "binary": os.path.abspath(binary),
        "binary_sha256": sha(open(binary, "rb").read()),
        "inputs": {name: pack(data) for name, data in sorted(pool.items())},
        "cases": {c.id: dict(summaries[c.id], argv=c.steps) for c in cases},
    }
    with open(path, "w") as f:
        json.dump(record, f, indent=1, sort_keys=True)
        f.write("\n")


def read_record(path):
    with open(path) as f:
        record = json.load(f)
    if record.get("version") != RECORD_VERSION:
        raise SetupError(f"{path}: not a record of this script (version {record.get('version')})")
    return record


# ---------------------------------------------------------------------------
# Main
# ---------------------------------------------------------------------------

def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--reference", help="the binary whose behaviour is right")
    parser.add_argument("--candidate", help="the binary to compare with it")
    parser.add_argument("--record", metavar="FILE",
                        help="write the hashes of the reference's results (and the inputs) to FILE")
    parser.add_argument("--check", metavar="FILE",
                        help="compare the candidate with a record instead of a reference binary")
    parser.add_argument("--keep", metavar="DIR",
                        help="work in DIR and keep the inputs and the scratch directories of differing runs")
    parser.add_argument("--keep-all", action="store_true", help="with --keep, keep every scratch directory")
    parser.add_argument("-j", "--jobs", type=int, default=2, help="runs at a time (default 2)")
    parser.add_argument("--filter", metavar="TEXT", help="run only the cases whose id contains TEXT")
    parser.add_argument("--list", action="store_true", help="list the cases and stop")
    args = parser.parse_args(argv)

    if args.check and args.reference:
        parser.error("--check compares with a record; give no --reference")
    if args.check and args.record:
        parser.error("--check and --record do not go together")
    if not args.check and not args.reference:
        parser.error("--reference is needed (or --check FILE)")
    if not args.candidate and not args.record and not args.list:
        parser.error("--candidate is needed (or --record FILE)")
    for binary in (args.reference, args.candidate):
        if binary and not (os.path.isfile(binary) and os.access(binary, os.X_OK)):
            parser.error(f"{binary}: not an executable file")
    # The runs start in their own directories, so relative paths would miss.
    args.reference = args.reference and os.path.abspath(args.reference)
    args.candidate = args.candidate and os.path.abspath(args.candidate)
    if args.keep_all and not args.keep:
        parser.error("--keep-all needs --keep DIR")

    if args.keep:
        root = os.path.abspath(args.keep)
        if os.path.exists(root) and os.listdir(root):
            parser.error(f"{root}: must be empty or not yet exist")
        os.makedirs(root, exist_ok=True)
    else:
        root = tempfile.mkdtemp(prefix="glimber-compare-")
    os.umask(UMASK)
    try:
        return compare(args, root)
    except SetupError as e:
        print(f"compare_runs: {e}", file=sys.stderr)
        return 2
    finally:
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)


def compare(args, root):
    started = time.monotonic()
    pool_dir = os.path.join(root, "inputs")
    os.makedirs(pool_dir)
    record = None
    if args.check:
        record = read_record(args.check)
        pool = {name: unpack(data) for name, data in record["inputs"].items()}
    else:
        pool = dict(example_files())
        pool.update(database_files())
        for name, data in pool.items():
            with open(os.path.join(pool_dir, name), "wb") as f:
                f.write(data)
        images = build_images(args.reference, pool_dir)
        pool.update(images)
        pool.update(damaged_images(images))
        pool.update(truncated_images(images))
        pool.update(random_damage(images, random.Random(7)))
    for name, data in pool.items():
        with open(os.path.join(pool_dir, name), "wb") as f:
            f.write(data)

    cases = build_cases(pool)
    if args.filter:
        cases = [c for c in cases if args.filter in c.id]
    if args.list:
        for c in cases:
            print(f"{c.id}  {c.describe()}")
        print(f"{len(cases)} cases")
        return 0

    runs_dir = os.path.join(root, "runs")
    summaries = {}

    def work(case):
        where = os.path.join(runs_dir, case.id.replace(":", "_"))
        ref = cand = None
        if args.reference:
            ref = run_case(args.reference, case, os.path.join(where, "reference"), pool_dir, pool)
        if args.candidate:
            cand = run_case(args.candidate, case, os.path.join(where, "candidate"), pool_dir, pool)
        if record is not None:
            recorded = record["cases"].get(case.id)
            if recorded is None or recorded.get("argv") != case.steps:
                diffs = [("case not in the record", [])]
            else:
                diffs = compare_with_record(recorded, cand)
        elif cand is not None:
            diffs = compare_results(ref, cand)
        else:
            diffs = []
        keep = args.keep and (args.keep_all or diffs)
        if keep:
            for who, result in (("reference", ref), ("candidate", cand)):
                if result is not None:
                    for n, (o, e, s) in enumerate(result["steps"], 1):
                        with open(os.path.join(where, f"{who}.{n}.stdout"), "wb") as f:
                            f.write(o)
        else:
            shutil.rmtree(where, ignore_errors=True)
        return diffs, (summary(ref) if ref is not None and args.record else None)

    differ = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool_ex:
        futures = [pool_ex.submit(work, c) for c in cases]
        for case, future in zip(cases, futures):
            diffs, hashed = future.result()
            if hashed is not None:
                summaries[case.id] = hashed
            if diffs:
                differ += 1
                print(f"DIFF {case.id}: {case.describe()}: " + "; ".join(what for what, _ in diffs))
                for what, lines in diffs:
                    for line in lines:
                        print(f"    {line}")
                sys.stdout.flush()
    if record is not None:
        missing = sorted(set(record["cases"]) - {c.id for c in cases})
        if missing and not args.filter:
            print(f"note: {len(missing)} recorded cases are no longer made by this script")

    if args.record:
        write_record(args.record, args.reference, pool, cases, summaries)
    if args.candidate:
        print(f"{len(cases)} runs, {differ} differ")
    else:
        print(f"{len(cases)} runs recorded in {args.record}")
    print(f"({time.monotonic() - started:.1f} s)", file=sys.stderr)
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
