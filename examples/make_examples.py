#!/usr/bin/env python3
"""Writes Glimber's example database files next to this script.

    boot.vrs    boot database: reset code ("boot" 10000) and init code ("boot" 10001)
    splash.vrs  system resources of creator "psys" with a splash screen ("Tbsb" 19000)
    clock.vrs   a resource application
    alarms.vdb  a record database named "Alarm Times", with app info and sort info

The files are laid out as Glimber lays out database files: a 78-byte header
with its record list, the entries, two zero bytes, then the application info
block, the sort info block and the data of every entry, with no gaps; every
offset is counted from the start of the file and every number is big-endian.
The output is the same on every run.
"""

import os
import struct

RESOURCE = 0x0001
DATE = 0xD0000000  # a fixed date keeps the files the same on every run


def fourcc(text):
    return struct.unpack(">I", text.encode("latin-1"))[0]


def database(name, type_, creator, resources=None, records=None, app_info=b"", sort_info=b"",
             version=1, attributes=0):
    """Returns the bytes of a database file. `resources` is a list of
    (type, id, data); `records` a list of (data, record info). The benchmark's
    workload generator writes its files with this too."""
    is_resource = resources is not None
    entries = resources if is_resource else records
    entry_size = 10 if is_resource else 8
    offset = 78 + entry_size * len(entries) + 2
    app_info_id = offset if app_info else 0
    offset += len(app_info)
    sort_info_id = offset if sort_info else 0
    offset += len(sort_info)

    head = name.encode("latin-1").ljust(32, b"\0")
    assert len(head) == 32 and name.encode("latin-1")[31:] == b""
    head += struct.pack(">HHIIIIIIIII", attributes | (RESOURCE if is_resource else 0), version,
                        DATE, DATE, 0, 1, app_info_id, sort_info_id,
                        fourcc(type_), fourcc(creator), 0)
    head += struct.pack(">IH", 0, len(entries))
    body = [app_info, sort_info]
    for entry in entries:
        if is_resource:
            rtype, rid, data = entry
            head += struct.pack(">IHI", fourcc(rtype), rid, offset)
        else:
            data, info = entry
            head += struct.pack(">I4s", offset, info)
        offset += len(data)
        body.append(data)
    return head + b"\0\0" + b"".join(body)


def reset_code():
    """Reset code: a relative jump over a 4-byte slot that the image builder
    fills with the slot's own image offset, then a small loop."""
    nop, rts = b"\x4e\x71", b"\x4e\x75"
    jump = b"\x4e\xfa" + struct.pack(">H", 14)  # target: 2 + 14 = byte 16
    code = jump + nop * 4 + b"\0\0\0\0"          # slot at bytes 12..15
    code += b"\x20\x3a\xff\xfa"                  # move.l slot(pc), d0
    code += nop * 2 + b"\x60\xfe" + rts          # bra.s to itself
    assert code[:2] == b"\x4e\xfa" and len(code) >= 16
    return code


def splash_screen(width=32, height=16):
    """A tiny one-bit image: a header with width, height and row bytes, then
    a frame around a checkerboard."""
    row_bytes = width // 8
    rows = []
    for y in range(height):
        bits = 0
        for x in range(width):
            edge = x in (0, width - 1) or y in (0, height - 1)
            if edge or (x // 4 + y // 4) % 2 == 0:
                bits |= 1 << (width - 1 - x)
        rows.append(bits.to_bytes(row_bytes, "big"))
    return struct.pack(">HHHH", width, height, row_bytes, 1) + b"".join(rows)


def text(value):
    return value.encode("latin-1") + b"\0"


def examples():
    init_code = b"\x48\xe7\xc0\xc0" + b"\x4e\x71" * 6 + b"\x4c\xdf\x03\x03\x4e\x75"
    yield "boot.vrs", database(
        "Boot", "rsrc", "psys", version=3,
        resources=[("boot", 10000, reset_code()), ("boot", 10001, init_code)])

    yield "splash.vrs", database(
        "System Screens", "rsrc", "psys", version=2,
        resources=[("Tbsb", 19000, splash_screen()), ("tSTR", 1000, text("VornOS"))])

    code0 = struct.pack(">IIII", 0x24, 0, 0x20, 1)  # segment table of the application
    code1 = (b"\x4e\x56\x00\x00" + b"\x4e\x71" * 20 + b"\x70\x00\x4e\x5e\x4e\x75")
    yield "clock.vrs", database(
        "Clock", "appl", "Clck", version=1,
        resources=[("code", 0, code0), ("code", 1, code1), ("data", 0, bytes(range(48))),
                   ("tAIN", 1000, text("Clock")), ("tver", 1, text("1.0"))])

    alarms = [("06:30 Wake up", 0x40000001), ("07:15 Bus", 0x40000002), ("", 0x40000003),
              ("12:00 Lunch", 0x40000004), ("18:45 Training", 0x40000005)]
    records = [(text(label) if label else b"", info.to_bytes(4, "big")) for label, info in alarms]
    categories = b"".join(text(c).ljust(16, b"\0") for c in ("Unfiled", "Weekdays", "Weekend"))
    app_info = struct.pack(">HH", 0x0007, 3) + categories
    sort_info = struct.pack(">HH", 1, 0)
    yield "alarms.vdb", database(
        "Alarm Times", "DATA", "Clck", version=1, records=records,
        app_info=app_info, sort_info=sort_info)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, data in examples():
        with open(os.path.join(here, name), "wb") as out:
            out.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
