#!/usr/bin/env python3
"""Writes the generated seed inputs of the differential fuzz targets:
tests/fuzz/corpus/patterns/ from the pattern vectors (one file per text), tests/fuzz/corpus/json_record/
from the JSON reading vectors (the record's choice byte, then the text), and the truncated and
zip64 archives of tests/fuzz/corpus/zip_listing/. Run again after changing the vectors.
Usage: tests/fuzz/make_seeds.py [conformance dir, default tests/vectors]"""
import base64
import io
import json
import pathlib
import struct
import sys
import zipfile

here = pathlib.Path(__file__).resolve().parent
root = here.parent.parent
conformance = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else root / "tests" / "vectors")


def pattern_seeds():
    out = here / "corpus" / "patterns"
    out.mkdir(parents=True, exist_ok=True)
    cases = json.loads((conformance / "patterns.json").read_text())["cases"]
    for i, case in enumerate(cases):
        text = base64.b64decode(case["text_b64"]) if "text_b64" in case else case["text"].encode()
        (out / f"vector-{i:03d}").write_bytes(text)


def json_record_seeds():
    out = here / "corpus" / "json_record"
    out.mkdir(parents=True, exist_ok=True)
    # json_record_fuzz reads the first byte modulo 3: envelope, manifest, or its nested record.
    choice = {"envelope": b"0", "manifest": b"1", "launch": b"2"}
    cases = json.loads((conformance / "json_decode.json").read_text())["cases"]
    for i, case in enumerate(cases):
        text = base64.b64decode(case["text_b64"]) if "text_b64" in case else case["text"].encode()
        (out / f"vector-{i:03d}").write_bytes(choice[case["record"]] + text)
    nested = (b'{"title":"t","branches":[{"weight":1,"leaves":[{"name":"a","size":2},null,5]},'
              b'{"leaves":[{"name":"\\u00e9\\ud83d\\ude00\\ud800x"}],"weight":1e400}]}')
    (out / "nested").write_bytes(b"2" + nested.replace(b"\\\\", b"\\"))


def mod_jar(force_zip64=False, entries=(("META-INF/mods.toml", b'modId="seed"\n'),)):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, content in entries:
            info = zipfile.ZipInfo(name, date_time=(2025, 1, 31, 0, 0, 0))
            with archive.open(info, "w", force_zip64=force_zip64) as entry:
                entry.write(content)
    return buffer.getvalue()


def with_zip64_end(data):
    """The archive with a zip64 end record and locator, its end record holding only markers."""
    end = len(data) - 22
    _, _, _, _, count, cd_size, cd_offset, _ = struct.unpack("<IHHHHIIH", data[end:])
    record = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, cd_size,
                         cd_offset)
    locator = struct.pack("<IIQI", 0x07064B50, 0, end, 1)
    eocd = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return data[:end] + record + locator + eocd


def zip_seeds():
    out = here / "corpus" / "zip_listing"
    two = mod_jar(entries=(("META-INF/mods.toml", b'modId="seed"\n'), ("a/B.class", b"\xca\xfe")))
    seeds = {
        "zip64-entries": mod_jar(force_zip64=True),
        "zip64-end-record": with_zip64_end(two),
        "zip64-end-record-entries": with_zip64_end(mod_jar(force_zip64=True)),
        # Cut inside the end record, inside the directory and inside the zip64 records.
        "cut-in-end-record": two[:-5],
        "cut-in-directory": two[: len(two) - 22 - 10],
        "cut-in-zip64-locator": with_zip64_end(two)[:-30],
    }
    for name, data in seeds.items():
        (out / name).write_bytes(data)


pattern_seeds()
json_record_seeds()
zip_seeds()
