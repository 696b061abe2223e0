#!/usr/bin/env python3
"""Black-box tests of the parcelkit tool: they run the built program on small fixtures.

The program comes from PARCELKIT_TOOL; the suites run with TZ=UTC. Archives are checked with
the small reader below, which knows the record layout but shares no code with the library.

  test_cli.py [SUITE ...]     e.g. test_cli.py Listing
"""
import errno
import fcntl
import io
import json
import os
import re
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
import zipfile
import zlib

TOOL = os.environ.get("PARCELKIT_TOOL", "parcelkit")
# A fixed modification time for the fixture's files: 2021-03-04 05:06:08 UTC.
MTIME = 1614834368
MTIME_TEXT = "2021-03-04 05:06:08"

FILES = {
    "a.txt": b"hello\n",
    "sub/numbers.txt": b"".join(b"%d\n" % i for i in range(5000)),
    # The writer stores files with this suffix unchanged.
    "sub/packed.zip": bytes((i * 7919) % 251 for i in range(3000)),
}
FOLDERS = ["empty", "sub"]


def run(*args, cwd=None):
    return subprocess.run([TOOL, *args], cwd=cwd, capture_output=True, text=True,
                          errors="surrogateescape")


def make_tree(root, files=FILES, folders=FOLDERS):
    for folder in folders:
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (MTIME, MTIME))


def read_tree(root):
    tree = {}
    for base, dirs, names in os.walk(root):
        for d in dirs:
            tree[os.path.relpath(os.path.join(base, d), root) + "/"] = None
        for n in names:
            with open(os.path.join(base, n), "rb") as f:
                tree[os.path.relpath(os.path.join(base, n), root)] = f.read()
    return tree


def parse_archive(data):
    """The entries of an archive without leading bytes or comment: name, method, CRC, sizes
    and the offsets of the local header and of the data."""
    end = len(data) - 22
    count, _, offset = struct.unpack_from("<HII", data, end + 10)
    entries = []
    at = offset
    for _ in range(count):
        (method, crc, packed, size, name_length, extra_length, comment_length, external,
         local) = struct.unpack_from("<10xH4xIIIHHH4xII", data, at)
        name = data[at + 46:at + 46 + name_length].decode("latin-1")
        local_name, local_extra = struct.unpack_from("<HH", data, local + 26)
        entries.append({"name": name, "method": method, "crc": crc, "packed": packed,
                        "size": size, "external": external, "local": local,
                        "data": local + 30 + local_name + local_extra})
        at += 46 + name_length + extra_length + comment_length
    return entries


def zip_records(data):
    """The offsets of a standard ZIP archive's records: the end record, the central headers
    and the local headers."""
    end = data.rindex(b"PK\5\6")
    count, size, offset = struct.unpack_from("<HII", data, end + 10)
    central, local = [], []
    at = offset
    for _ in range(count):
        central.append(at)
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", data, at + 28)
        local.append(struct.unpack_from("<I", data, at + 42)[0])
        at += 46 + name_length + extra_length + comment_length
    return end, central, local


def resign(data, code):
    """A standard ZIP archive with its record signatures replaced by a package kind's code."""
    data = bytearray(data)
    end, central, local = zip_records(data)
    for at in [end, *central, *local]:
        data[at:at + 4] = code
    return bytes(data)


def patch_entries(data, offset, fmt, value):
    """A standard ZIP archive with a field set in every local and central header; `offset` is
    the field's offset in the local header (the central header's is 2 further)."""
    data = bytearray(data)
    _, central, local = zip_records(data)
    for at in local:
        struct.pack_into(fmt, data, at + offset, value)
    for at in central:
        struct.pack_into(fmt, data, at + offset + 2, value)
    return bytes(data)


def python_zip(entries, compression=zipfile.ZIP_DEFLATED, comment=b"", **options):
    """A standard ZIP archive made by Python's zipfile: name -> bytes; every entry gets the
    fixture's modification time."""
    out = io.BytesIO()
    stamp = time.gmtime(MTIME)[:6]
    with zipfile.ZipFile(out, "w", compression, **options) as archive:
        archive.comment = comment
        for name, data in entries.items():
            info = zipfile.ZipInfo(name, stamp)
            info.compress_type = compression
            archive.writestr(info, data)
    return out.getvalue()


def mtimes(root):
    """The modification time of every file below the folder."""
    return {os.path.relpath(os.path.join(base, n), root): int(os.stat(os.path.join(base, n)).st_mtime)
            for base, _, names in os.walk(root) for n in names}


def files_of(tree):
    return {name: data for name, data in tree.items() if not name.endswith("/")}


def wrap(archive_bytes, tag=b"ZELKOR"):
    """A wrapped package: the 512-byte header, then the archive."""
    return (tag + b"\0").ljust(512, b"x") + archive_bytes


class ToolCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="parcelkit-cli-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.src = os.path.join(self.dir, "src")
        make_tree(self.src)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def pack(self, archive, *options):
        result = run("pack", *options, self.src, self.path(archive))
        self.assertEqual(result.returncode, 0, result.stderr)
        return self.path(archive)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def assertOneErrorLine(self, result, command, code, *fragments):
        self.assertEqual(result.returncode, code, result.stderr)
        self.assertEqual(result.stdout, "")
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertTrue(lines[0].startswith(f"parcelkit: {command}: "), lines[0])
        for fragment in fragments:
            self.assertIn(fragment, lines[0])


class Commands(ToolCase):
    SUMMARY = re.compile(r"^(packed|unpacked) '(.*)' into '(.*)': (\d+) entries, (\d+) bytes in, "
                         r"(\d+) bytes out, (-?\d+\.\d)% saved, \d+\.\d\d s\n$")

    def test_pack_then_unpack_gives_the_tree_back_with_one_summary_line_each(self):
        sizes = sum(len(data) for data in FILES.values())
        archive = self.path("out.rel")
        packed = run("pack", self.src, archive)
        self.assertEqual(packed.returncode, 0, packed.stderr)
        self.assertEqual(packed.stderr, "")  # no progress line when stderr is not a terminal
        match = self.SUMMARY.match(packed.stdout)
        self.assertIsNotNone(match, packed.stdout)
        archive_size = os.path.getsize(archive)
        self.assertEqual(match.group(1, 2, 3), ("packed", self.src, archive))
        self.assertEqual([int(match.group(i)) for i in (4, 5, 6)],
                         [len(FILES) + len(FOLDERS), sizes, archive_size])
        self.assertAlmostEqual(float(match.group(7)), 100 * (1 - archive_size / sizes), delta=0.051)

        out = self.path("out")
        unpacked = run("unpack", archive, out)
        self.assertEqual(unpacked.returncode, 0, unpacked.stderr)
        self.assertEqual(unpacked.stderr, "")
        match = self.SUMMARY.match(unpacked.stdout)
        self.assertIsNotNone(match, unpacked.stdout)
        self.assertEqual(match.group(1, 2, 3), ("unpacked", archive, out))
        self.assertEqual([int(match.group(i)) for i in (4, 5, 6)],
                         [len(FILES) + len(FOLDERS), archive_size, sizes])
        self.assertEqual(read_tree(out), read_tree(self.src))

    def test_kind_follows_the_extension_unless_given(self):
        cases = [("a.rel", [], b"QXRL"), ("a.pat", [], b"QXPT"), ("a.pkg", [], b"QXBK"),
                 ("b.PKG", ["--kind", "package"], b"QXBK"), ("b.pat", ["--kind=pattern"], b"QXPT")]
        for name, options, code in cases:
            with self.subTest(name=name):
                self.pack(name, *options)
                data = self.read(name)
                self.assertEqual((data[:4], data[-22:-18]), (code, code))
                out = self.path("out-" + name)
                result = run("unpack", *options, self.path(name), out)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(read_tree(out), read_tree(self.src))

    def test_thread_count_options_give_the_same_tree(self):
        for options in (["-j", "1"], ["-j2"], ["--jobs", "3"], ["--jobs=8"], ["-j", "99"]):
            with self.subTest(options=options):
                archive = self.pack("jobs.rel", *options)
                out = self.path("out-jobs")
                result = run("unpack", "--replace", *options, archive, out)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(read_tree(out), read_tree(self.src))

    def test_verbose_says_when_fewer_threads_than_asked_for_did_the_work(self):
        def tight_memory():
            # Each thread's stack takes the size of the stack limit, here more than the
            # address space leaves: no thread starts, and the calling one does the work.
            resource.setrlimit(resource.RLIMIT_STACK, (1 << 30, 1 << 30))
            resource.setrlimit(resource.RLIMIT_AS, (512 << 20, 512 << 20))

        probe = subprocess.run([TOOL, "--version"], preexec_fn=tight_memory, capture_output=True)
        if probe.returncode != 0:
            self.skipTest("the tool does not start under an address-space limit (a sanitizer)")
        archive = self.pack("threads.rel")
        note = "worked on 1 of the 2 threads asked for"
        rows = [
            (["pack", "-v", "-j", "2", self.src, self.path("again.rel")], None),
            (["unpack", "-v", "-j", "2", archive, self.path("roomy")], None),
            (["pack", "-v", "-j", "2", self.src, self.path("again.rel")], tight_memory),
            (["unpack", "-v", "-j", "2", archive, self.path("tight")], tight_memory),
        ]
        for args, limit in rows:
            with self.subTest(args=args, limited=limit is not None):
                result = subprocess.run([TOOL, *args], preexec_fn=limit, capture_output=True,
                                        text=True)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual(note in result.stdout.splitlines(), limit is not None)
                if args[0] == "unpack":
                    self.assertEqual(read_tree(args[-1]), read_tree(self.src))

    def test_list_test_and_extract_work_from_a_long_current_folder(self):
        archive = self.pack("long.rel")
        here = self.path("h" * 200, "e" * 200)
        os.makedirs(here)
        self.assertGreater(len(here), 261)
        relative = os.path.relpath(archive, here)
        for args in (["list", archive], ["list", relative], ["test", archive],
                     ["test", relative], ["extract", archive, "out"],
                     ["extract", relative, "out-relative"]):
            with self.subTest(args=args):
                result = run(*args, cwd=here)
                self.assertEqual(result.returncode, 0, result.stderr)
        for out in ("out", "out-relative"):
            self.assertEqual(read_tree(os.path.join(here, out)), read_tree(self.src))

    def test_wrapped_package_unpacks_and_leaves_no_scratch_file(self):
        self.pack("inner.rel")
        self.write("wrapped.pkg", wrap(self.read("inner.rel"), tag=b"zelKOR"))
        result = run("unpack", "wrapped.pkg", "out", cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read_tree(self.path("out")), read_tree(self.src))
        self.assertFalse(os.path.exists(self.path("TempPackage.rel")))


class ResultCodes(ToolCase):
    def test_every_refused_or_failed_request_gives_its_code_and_one_line_naming_the_path(self):
        self.pack("good.rel")
        self.write("garbage.rel", b"not an archive at all")
        missing = self.path("missing")
        cases = [
            # command line, exit status, fragments of the line
            (["pack", missing, self.path("x.rel")], 7, f"'{missing}'", "no such folder"),
            (["pack", self.path("good.rel"), self.path("x.rel")], 7, "good.rel'",
             "is a file, not a folder"),
            (["pack", self.src, self.path("x.zip")], 5, "x.zip'", ".rel, .pkg or .pat"),
            (["pack", "--kind", "pattern", self.src, self.path("x.rel")], 8, "x.rel'",
             "pattern (.pat)"),
            (["pack", self.src, self.path("no", "such", "x.rel")], 1,
             f"'{self.src}' could not be packed into '{self.path('no', 'such', 'x.rel')}'"),
            (["unpack", self.path("none.rel"), self.path("o")], 6, "none.rel'",
             "no such archive"),
            (["unpack", self.path("good.txt"), self.path("o")], 5, "good.txt'"),
            (["unpack", "--kind", "package", self.path("good.rel"), self.path("o")], 8,
             "good.rel'", "package (.pkg)"),
            (["unpack", self.path("garbage.rel"), self.path("o")], 1,
             f"'{self.path('garbage.rel')}' could not be unpacked into '{self.path('o')}'"),
            (["list", self.path("none.pat")], 6, "none.pat'", "no such archive"),
            (["list", self.path("good.tar")], 5, "good.tar'"),
            (["list", "--kind", "release", self.path("good.pkg")], 6, "good.pkg'"),
            (["test", "--kind", "pattern", self.path("good.rel")], 8, "good.rel'"),
            (["test", self.path("garbage.rel")], 1, "garbage.rel'",
             "not a readable archive"),
        ]
        for args, code, *fragments in cases:
            with self.subTest(args=args):
                self.assertOneErrorLine(run(*args), args[0], code, *fragments)
        # The checks come in the library's order: the destination of an unpack is not one.
        self.assertFalse(os.path.exists(self.path("o")))

    def test_a_failed_pack_names_the_path_the_reason_and_the_entry(self):
        # A FIFO is never read: the walk stops at it, and no archive is left.
        fifo = os.path.join(self.src, "pipe")
        os.mkfifo(fifo)
        archive = self.path("out.rel")
        result = run("pack", self.src, archive)
        self.assertOneErrorLine(result, "pack", 1, f"could not be packed into '{archive}': "
                                f"'{fifo}' is a FIFO, socket or device, which cannot be packed")
        self.assertFalse(os.path.exists(archive))


class Listing(ToolCase):
    ROW = re.compile(r"^ *(\d+) +(\d+)  (stored|deflated) +(-?\d+\.\d)%  "
                     r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)  ([-drhsa]{5})  ([0-9a-f]{8})  (.+)$")

    def expected(self, archive):
        """What a listing must say of each entry, from the bytes and the fixture."""
        entries = {}
        for e in parse_archive(self.read(archive)):
            folder = e["name"].endswith("/")
            data = FILES.get(e["name"], b"")
            entries[e["name"]] = {"size": len(data), "packed": e["packed"],
                                  "method": "deflated" if e["method"] == 8 else "stored",
                                  "crc": zlib.crc32(data), "folder": folder}
        self.assertEqual(set(entries), set(FILES) | {f + "/" for f in FOLDERS})
        return entries

    def test_table_has_a_row_per_entry_and_a_total(self):
        self.pack("t.rel")
        expected = self.expected("t.rel")
        result = run("list", self.path("t.rel"))
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        lines = result.stdout.splitlines()
        self.assertEqual(lines[0].split(),
                         ["Size", "Packed", "Method", "Saved", "Modified", "Attrs", "CRC-32",
                          "Name"])
        rows = {}
        for line in lines[2:-2]:
            match = self.ROW.match(line)
            self.assertIsNotNone(match, line)
            rows[match.group(8)] = match.groups()
        self.assertEqual(set(rows), set(expected))
        for name, e in expected.items():
            size, packed, method, saved, modified, attrs, crc, _ = rows[name]
            self.assertEqual((int(size), int(packed), method, int(crc, 16)),
                             (e["size"], e["packed"], e["method"], e["crc"]), name)
            expected_saved = 100 * (1 - e["packed"] / e["size"]) if e["size"] else 0
            self.assertAlmostEqual(float(saved), expected_saved, delta=0.051)
            self.assertEqual(attrs, "d----" if e["folder"] else "----a")
            if not e["folder"]:
                self.assertEqual(modified, MTIME_TEXT)
        total = lines[-1].split()
        self.assertEqual(total[:2], [str(sum(e["size"] for e in expected.values())),
                                     str(sum(e["packed"] for e in expected.values()))])
        self.assertEqual(total[-2:], [str(len(expected)), "entries"])

    def test_json_parses_back_to_the_archive_contents(self):
        self.pack("j.pat")
        expected = self.expected("j.pat")
        result = run("list", "--json", self.path("j.pat"))
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        listing = json.loads(result.stdout)
        self.assertEqual(listing["archive"], self.path("j.pat"))
        self.assertEqual({e["name"] for e in listing["entries"]}, set(expected))
        for entry in listing["entries"]:
            e = expected[entry["name"]]
            self.assertEqual((entry["size"], entry["packed_size"], entry["method"],
                              int(entry["crc32"], 16)),
                             (e["size"], e["packed"], e["method"], e["crc"]))
            self.assertEqual(entry["attributes"], ["directory"] if e["folder"] else ["archive"])
            if not e["folder"]:
                self.assertEqual(entry["modified"], "2021-03-04T05:06:08Z")
        self.assertEqual(listing["total"]["entries"], len(expected))
        self.assertEqual(listing["total"]["size"], sum(len(d) for d in FILES.values()))
        self.assertEqual(listing["total"]["packed_size"],
                         sum(e["packed"] for e in expected.values()))

    def test_json_carries_names_that_need_escaping(self):
        names = {'say "hi".txt': 'say "hi".txt', "caf\xe9.txt": "caf\xe9.txt"}
        tree = self.path("odd")
        os.makedirs(tree)
        for name in names:
            # The second name is the single byte 0xE9, not UTF-8.
            with open(os.path.join(tree.encode(), name.encode("latin-1")), "wb") as f:
                f.write(b"x")
        self.assertEqual(run("pack", tree, self.path("odd.rel")).returncode, 0)
        result = run("list", "--json", self.path("odd.rel"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual({e["name"] for e in json.loads(result.stdout)["entries"]},
                         set(names.values()))

    def test_archives_are_listed_as_the_unpacker_reads_them(self):
        self.pack("inner.rel")
        self.pack("pattern.pat")
        inner = self.read("inner.rel")
        cases = {
            "wrapped.pkg": wrap(inner),  # release signatures behind the wrapper header
            "wrapped-pattern.pkg": wrap(self.read("pattern.pat")),
            "pattern-signatures.rel": self.read("pattern.pat"),  # found by the second probe
        }
        names = {e["name"] for e in parse_archive(inner)}
        for name, data in cases.items():
            with self.subTest(name=name):
                self.write(name, data)
                before = sorted(os.listdir(self.dir))
                result = run("list", "--json", name, cwd=self.dir)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual({e["name"] for e in json.loads(result.stdout)["entries"]}, names)
                self.assertEqual(run("test", name, cwd=self.dir).returncode, 0)
                self.assertEqual(sorted(os.listdir(self.dir)), before)  # nothing written
                unpacked = run("unpack", name, "out-" + name, cwd=self.dir)
                self.assertEqual(unpacked.returncode, 0, unpacked.stderr)

    def test_a_package_archive_behind_a_wrapper_is_not_read_as_the_unpacker_cannot(self):
        self.pack("inner.pkg")
        self.write("wrapped.pkg", wrap(self.read("inner.pkg")))
        for command in ("list", "test", "unpack"):
            with self.subTest(command=command):
                args = [command, "wrapped.pkg"] + (["out"] if command == "unpack" else [])
                self.assertEqual(run(*args, cwd=self.dir).returncode, 1)

    def test_an_entry_with_a_mismatched_local_header_is_reported_and_the_rest_listed(self):
        self.pack("m.rel")
        data = bytearray(self.read("m.rel"))
        bad = next(e for e in parse_archive(data) if e["name"] == "a.txt")
        data[bad["local"] + 8] = 12  # method 12 in the local header only
        self.write("m.rel", bytes(data))
        result = run("list", "--json", self.path("m.rel"))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.splitlines(),
                         [f"parcelkit: list: '{self.path('m.rel')}': entry 'a.txt': its local "
                          "header does not match its central header"])
        listing = json.loads(result.stdout)
        listed = {e["name"] for e in listing["entries"]}
        self.assertEqual(listed, set(FILES) - {"a.txt"} | {f + "/" for f in FOLDERS})
        # The JSON says what failed as well.
        self.assertEqual(listing["errors"], [result.stderr.splitlines()[0][len("parcelkit: list: "):]])
        self.assertEqual(listing["error"], listing["errors"][0])


class Testing(ToolCase):
    def test_a_sound_archive_passes_without_writing_anything(self):
        self.pack("s.rel")
        before = sorted(os.listdir(self.dir))
        result = run("test", "s.rel", cwd=self.dir)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertRegex(result.stdout,
                         rf"^tested 's.rel': 5 entries, all good, "
                         rf"{sum(len(d) for d in FILES.values())} bytes checked, \d+\.\d\d s\n$")
        self.assertEqual(sorted(os.listdir(self.dir)), before)

    def test_a_flipped_data_byte_is_reported_for_its_entry_alone(self):
        self.pack("f.rel")
        original = self.read("f.rel")
        for name in ("sub/packed.zip", "sub/numbers.txt"):  # stored, deflated
            with self.subTest(name=name):
                data = bytearray(original)
                entry = next(e for e in parse_archive(data) if e["name"] == name)
                data[entry["data"] + entry["packed"] // 2] ^= 0x10
                archive = self.write("flipped.rel", bytes(data))
                result = run("test", archive)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.splitlines(),
                                 [f"parcelkit: test: '{archive}': entry '{name}': its data is "
                                  "damaged (CRC-32 mismatch, bad deflate data or data cut short)"
                                  " or cannot be read"])
                self.assertRegex(result.stdout, r"^tested '.*': 1 of 5 entries bad, ")
                # The unpacker refuses it as well.
                self.assertEqual(run("unpack", "--replace", archive, self.path("o")).returncode, 1)

    def test_a_name_that_leads_outside_the_destination_is_bad(self):
        make_tree(self.src, {"abcevil.txt": b"evil"}, [])
        self.pack("e.rel")
        data = bytearray(self.read("e.rel"))
        for at in [m.start() for m in re.finditer(rb"abcevil\.txt", data)]:
            data[at:at + 3] = b"../"
        archive = self.write("e.rel", bytes(data))
        result = run("test", archive)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.splitlines(),
                         [f"parcelkit: test: '{archive}': entry '../evil.txt': its name leads "
                          "outside the folder it would be unpacked into"])
        self.assertEqual(run("unpack", archive, self.path("o")).returncode, 1)


class Replacing(ToolCase):
    def test_unpack_into_a_folder_with_contents_needs_replace(self):
        self.pack("r.rel")
        out = self.path("out")
        os.makedirs(os.path.join(out, "keep"))
        with open(os.path.join(out, "keep", "mine.txt"), "wb") as f:
            f.write(b"mine")
        before = read_tree(out)
        refused = run("unpack", self.path("r.rel"), out)
        self.assertOneErrorLine(refused, "unpack", 2, f"'{out}'",
                                "unpacking replaces all of its contents", "--replace")
        self.assertEqual(read_tree(out), before)
        replaced = run("unpack", "--replace", self.path("r.rel"), out)
        self.assertEqual(replaced.returncode, 0, replaced.stderr)
        self.assertEqual(read_tree(out), read_tree(self.src))

    def test_an_empty_or_missing_folder_needs_no_option(self):
        self.pack("r.rel")
        os.makedirs(self.path("empty"))
        for folder in ("empty", "missing"):
            with self.subTest(folder=folder):
                result = run("unpack", self.path("r.rel"), self.path(folder))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(read_tree(self.path(folder)), read_tree(self.src))


class Extracting(ToolCase):
    def setUp(self):
        super().setUp()
        self.archive = self.pack("x.rel")
        self.out = self.path("out")

    def extract(self, *args):
        return run("extract", *args[:-1], self.archive, self.out, *args[-1])

    def test_entries_chosen_by_names_and_patterns_join_what_the_folder_holds(self):
        cases = [
            # names, what the folder holds afterwards, the number of entries extracted
            ([], set(FILES) | {f + "/" for f in FOLDERS}, 5),
            (["a.txt"], {"a.txt"}, 1),
            (["sub/*.txt"], {"sub/", "sub/numbers.txt"}, 1),
            (["*.zip", "a.tx?"], {"sub/", "sub/packed.zip", "a.txt"}, 2),
            (["[ab].txt", "empty/"], {"a.txt", "empty/"}, 2),
        ]
        for names, expected, count in cases:
            with self.subTest(names=names):
                shutil.rmtree(self.out, ignore_errors=True)
                os.makedirs(self.out)
                with open(os.path.join(self.out, "other.txt"), "wb") as f:
                    f.write(b"kept")
                result = self.extract(names)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertRegex(result.stdout, rf"^extracted {count} entr")
                tree = read_tree(self.out)
                self.assertEqual(tree.pop("other.txt"), b"kept")
                self.assertEqual(set(tree), expected)
                for name in files_of(tree):
                    self.assertEqual(tree[name], FILES[name])
                    self.assertEqual(mtimes(self.out)[name], MTIME)

    def test_existing_files_are_skipped_unless_overwrite(self):
        os.makedirs(os.path.join(self.out, "sub"))
        with open(os.path.join(self.out, "a.txt"), "wb") as f:
            f.write(b"old")
        kept = self.extract([])
        self.assertEqual((kept.returncode, kept.stderr), (0, ""))
        self.assertIn(f"skipped a.txt: '{os.path.join(self.out, 'a.txt')}' exists", kept.stdout)
        self.assertIn("1 skipped", kept.stdout)
        self.assertEqual(read_tree(self.out)["a.txt"], b"old")
        self.assertEqual(read_tree(self.out)["sub/numbers.txt"], FILES["sub/numbers.txt"])
        os.chmod(os.path.join(self.out, "a.txt"), 0o444)
        replaced = self.extract("--overwrite", ["a.txt"])
        self.assertEqual((replaced.returncode, replaced.stderr), (0, ""))
        self.assertEqual(read_tree(self.out)["a.txt"], FILES["a.txt"])
        self.assertEqual(mtimes(self.out)["a.txt"], MTIME)
        # No temporary file stays behind.
        self.assertEqual(set(read_tree(self.out)), set(FILES) | {f + "/" for f in FOLDERS})

    def test_nothing_is_written_outside_the_folder(self):
        outside = self.path("outside")
        os.makedirs(outside)
        os.makedirs(self.out)
        os.symlink(outside, os.path.join(self.out, "sub"))
        result = self.extract(["sub/numbers.txt"])
        self.assertEqual(result.returncode, 1)
        self.assertIn("entry 'sub/numbers.txt': its folder leads outside", result.stderr)
        self.assertEqual(os.listdir(outside), [])
        # Folders below the link are never made through it either.
        make_tree(self.src, {"sub/deeper/x.txt": b"x"}, ["sub/deeper/empty"])
        result = run("extract", self.pack("nested.rel"), self.out, "sub/*")
        self.assertEqual(result.returncode, 1)
        self.assertIn("entry 'sub/deeper/x.txt': its folder leads outside", result.stderr)
        self.assertEqual(os.listdir(outside), [])

        make_tree(self.src, {"abcevil.txt": b"evil"}, [])
        data = bytearray(self.read(os.path.basename(self.pack("e.rel"))))
        for at in [m.start() for m in re.finditer(rb"abcevil\.txt", data)]:
            data[at:at + 3] = b"../"
        evil = self.write("e.rel", bytes(data))
        fresh = self.path("fresh")
        result = run("extract", evil, fresh)
        self.assertOneErrorLine(result, "extract", 1, "entry '../evil.txt'", "leads outside")
        self.assertFalse(os.path.exists(self.path("evil.txt")))
        self.assertFalse(os.path.exists(fresh))

    def test_entries_landing_on_one_file_are_refused_one_by_one(self):
        # "aa" a file, "ab/" a folder: once renamed, "aa/" and "aa/b.txt" land on the file.
        make_tree(self.src, {"aa": b"file", "ab/b.txt": b"b", "c": b"c"}, [])
        data = self.read(os.path.basename(self.pack("m.rel"))).replace(b"ab/", b"aa/")
        result = run("extract", self.write("m.rel", data), self.out)
        self.assertEqual(result.returncode, 1)
        refusals = [line for line in result.stderr.splitlines()
                    if "lands on the same file or folder as entry" in line]
        self.assertTrue(refusals and len(refusals) == len(result.stderr.splitlines()),
                        result.stderr)
        self.assertTrue(all(line.endswith("; not extracted") for line in refusals))
        self.assertEqual(read_tree(self.out)["c"], b"c")

    def test_a_name_that_matches_nothing_fails(self):
        result = self.extract(["a.txt", "nothing*"])
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.splitlines(),
                         [f"parcelkit: extract: '{self.archive}': no entry matches 'nothing*'"])
        self.assertFalse(os.path.exists(self.out))


class Converting(ToolCase):
    """convert both ways; the standard tools read what it writes, and their archives come
    back with the source files' contents and dates."""

    # In Tokyo (UTC+9, no daylight saving) a tool that reads the timestamp block shows
    # 14:06 for the fixture's 05:06 UTC; the DOS fields alone say 05:06.
    TOKYO = dict(os.environ, TZ="Asia/Tokyo")

    def tool(self, *args):
        result = subprocess.run(args, capture_output=True, text=True, env=self.TOKYO)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return result.stdout

    def test_a_package_becomes_a_zip_the_standard_tools_read_with_the_real_dates(self):
        for source in ("c.rel", "c.pat", "c.pkg", "wrapped.pkg"):
            with self.subTest(source=source):
                if source == "wrapped.pkg":
                    self.write(source, wrap(self.read("c.rel")))
                else:
                    self.pack(source)
                target = self.path(source.replace(".", "-") + ".zip")
                result = run("convert", self.path(source), target)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertRegex(result.stdout, r"^converted '.*' into '.*': 5 entries, \d+ bytes\n$")
                with zipfile.ZipFile(target) as archive:
                    self.assertIsNone(archive.testzip())
                    self.assertEqual({i.filename: archive.read(i) for i in archive.infolist()},
                                     read_tree(self.src) | {f + "/": b"" for f in FOLDERS})
                    self.assertEqual(archive.getinfo("a.txt").date_time, (2021, 3, 4, 5, 6, 8))
                self.assertRegex(self.tool("unzip", "-l", target),
                                 r"23890  2021-03-04 14:06   sub/numbers.txt")
                self.assertRegex(self.tool("7z", "l", target),
                                 r"2021-03-04 14:06:08 \.\.\.\.\. +23890 +\d+ +sub/numbers.txt")
                self.assertRegex(self.tool("bsdtar", "tvf", target),
                                 r"23890 Mar  4  2021 sub/numbers.txt")
                self.tool("unzip", "-tq", target)

    def test_standard_zips_become_packages_that_unpack_with_the_real_dates(self):
        os.utime(os.path.join(self.src, "sub"), (MTIME, MTIME))
        subprocess.run(["zip", "-qr", self.path("infozip.zip"), "."], cwd=self.src, check=True)
        # Written to a pipe, zip cannot go back to complete the local headers.
        piped = subprocess.run(["zip", "-qr", "-", "."], cwd=self.src, stdout=subprocess.PIPE,
                               check=True).stdout
        self.write("piped.zip", piped)
        subprocess.run(["7z", "a", "-tzip", "-bso0", "-bsp0", self.path("sevenzip.zip"), "."],
                       cwd=self.src, check=True)
        self.write("python.zip", python_zip(FILES))
        self.write("python-stored.zip", python_zip(FILES, zipfile.ZIP_STORED))
        self.assertTrue(any(struct.unpack_from("<H", piped, at + 6)[0] & 8
                            for at in zip_records(piped)[2]), "zip wrote no data descriptors")
        for source in ("infozip", "piped", "sevenzip", "python", "python-stored"):
            for kind in (".rel", ".pkg"):
                with self.subTest(source=source, kind=kind):
                    target = self.path(source + kind)
                    result = run("convert", self.path(source + ".zip"), target)
                    self.assertEqual((result.returncode, result.stderr), (0, ""))
                    out = self.path("out-" + source + kind)
                    unpacked = run("unpack", target, out)
                    self.assertEqual(unpacked.returncode, 0, unpacked.stderr)
                    self.assertEqual(files_of(read_tree(out)), FILES)
                    self.assertEqual(set(mtimes(out).values()), {MTIME})
                    self.assertEqual(run("test", target).returncode, 0)

    def test_a_round_trip_gives_the_same_entries_back(self):
        self.pack("r.rel")
        self.assertEqual(run("convert", self.path("r.rel"), self.path("r.zip")).returncode, 0)
        self.assertEqual(run("convert", self.path("r.zip"), self.path("back.rel")).returncode, 0)
        self.assertEqual(self.read("back.rel"), self.read("r.rel"))

    def test_a_zip_with_a_name_of_255_bytes_converts_and_unpacks_below_a_long_path(self):
        long_name = "n" * 255
        self.write("long.zip", python_zip({long_name: b"long"}))
        deep = self.path("d" * 200, "e" * 200)
        os.makedirs(deep)
        package = os.path.join(deep, "long.rel")
        result = run("convert", self.path("long.zip"), package)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        out = os.path.join(deep, "out")
        result = run("unpack", package, out)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(read_tree(out), {long_name: b"long"})

    def test_what_a_package_cannot_hold_is_refused_and_nothing_is_written(self):
        long_name = "d/" + "n" * 258
        encrypted = patch_entries(python_zip({"secret.txt": b"x" * 10}, zipfile.ZIP_STORED),
                                  6, "<H", 1)
        descriptor = io.BytesIO()

        class Unseekable(io.RawIOBase):
            def writable(self):
                return True

            def write(self, b):
                return descriptor.write(b)

        with zipfile.ZipFile(Unseekable(), "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr("dd.txt", b"descriptor " * 20)
        bad_descriptor = bytearray(descriptor.getvalue())
        central = zip_records(bad_descriptor)[1][0]
        bad_descriptor[central + 16] ^= 0xFF  # the central CRC-32 no longer matches
        many = python_zip({f"{i}": b"" for i in range(65536)}, zipfile.ZIP_STORED)
        zip64 = io.BytesIO()
        with zipfile.ZipFile(zip64, "w") as archive:
            with archive.open("big.txt", "w", force_zip64=True) as f:
                f.write(b"abc")
        duplicate = python_zip({"twice.txt": b"1", "twice.tx_": b"2"}).replace(b"twice.tx_",
                                                                               b"twice.txt")
        cases = [
            ("bzip2", python_zip({"b.txt": b"b" * 100}, zipfile.ZIP_BZIP2),
             "entry 'b.txt' is compressed with bzip2"),
            ("lzma", python_zip({"l.txt": b"l" * 100}, zipfile.ZIP_LZMA),
             "entry 'l.txt' is compressed with LZMA"),
            ("encrypted", encrypted, "entry 'secret.txt' is encrypted"),
            ("aes", patch_entries(python_zip({"aes.txt": b"a"}, zipfile.ZIP_STORED), 8, "<H", 99),
             "entry 'aes.txt' is encrypted (AES)"),
            ("zip64", zip64.getvalue(), "entry 'big.txt' has ZIP64 fields"),
            ("many", many, "it holds 65536 entries; a package holds at most 65,535"),
            ("long-name", python_zip({long_name: b"x"}),
             f"entry '{long_name}' has a name of 260 bytes"),
            ("descriptor", bytes(bad_descriptor),
             "entry 'dd.txt': its data descriptor does not match its central header"),
            # What an unpack would refuse: a converted package always unpacks.
            ("parent", python_zip({"ok.txt": b"", "../x.txt": b"x"}),
             "entry '../x.txt': its name leads outside the folder"),
            ("absolute", python_zip({"/etc/x.txt": b"x"}),
             "entry '/etc/x.txt': its name leads outside the folder"),
            ("backslash-parent", python_zip({"..\\x.txt": b"x"}),
             "entry '..\\\\x.txt': its name leads outside the folder"),
            ("file-and-folder", python_zip({"a/b": b"file", "a/b/": b""}),
             "entry 'a/b' is a file, while another entry makes it a folder"),
            ("file-above-file", python_zip({"a/b": b"file", "a/b/c.txt": b"c"}),
             "entry 'a/b' is a file, while another entry makes it a folder"),
            ("duplicate", duplicate, "entry 'twice.txt' is there twice"),
            # A reader could take the signature in the comment for the end of the package.
            ("comment-signature", python_zip({"c.txt": b"c"}, comment=b"see QXRL inside"),
             "its archive comment holds the signature of the output's end record"),
        ]
        for name, data, fragment in cases:
            with self.subTest(name=name):
                source = self.write(name + ".zip", data)
                target = self.write(name + ".rel", b"what was there")
                result = run("convert", source, target)
                self.assertOneErrorLine(result, "convert", 1,
                                        f"'{source}' cannot be converted into '{target}': "
                                        + fragment)
                self.assertEqual(self.read(name + ".rel"), b"what was there")
                self.assertEqual(sorted(n for n in os.listdir(self.dir) if ".converting" in n), [])

    def test_what_standard_tools_record_comes_through_both_ways(self):
        """A row per field of standard ZIP archives that a conversion must carry: the times
        of the other timestamp blocks, the archive comment, UTF-8 names, 65,535 entries."""
        # 2021-03-04 05:06:08 UTC as a FILETIME, and a DOS time 7 hours off, as macOS writes
        # it in another zone: the timestamp blocks must win over it.
        filetime = (MTIME + 11644473600) * 10**7
        off = time.gmtime(MTIME - 7 * 3600)[:6]

        def with_extra(extra, comment=b""):
            out = io.BytesIO()
            with zipfile.ZipFile(out, "w") as archive:
                archive.comment = comment
                info = zipfile.ZipInfo("t.txt", off)
                info.extra = extra
                archive.writestr(info, b"times")
            return out.getvalue()

        old_unix = struct.pack("<HHII", 0x5855, 8, MTIME + 60, MTIME)
        ntfs = struct.pack("<HHIHHQQQ", 0x000A, 32, 0, 1, 24, filetime, filetime, filetime)
        ut_later = struct.pack("<HHBI", 0x5455, 5, 1, MTIME + 3600)
        name = "Grüße – 日本語.txt"
        many = python_zip({f"{i:05}": b"" for i in range(65535)}, zipfile.ZIP_STORED)
        cases = [
            # (row, zip, the modification time an unpack gives t.txt or None)
            ("old-unix-block", with_extra(old_unix), MTIME),
            ("ntfs-block", with_extra(ntfs), MTIME),
            ("ntfs-before-old-unix", with_extra(struct.pack("<HHII", 0x5855, 8, 0, 1) + ntfs),
             MTIME),
            ("ut-before-ntfs", with_extra(ntfs + ut_later), MTIME + 3600),
            ("comment", with_extra(old_unix, comment=b"made by hand \xe2\x80\x93 v2"), MTIME),
            ("utf8-names", python_zip({name: b"u", "plain.txt": b"p"}), None),
            ("65535-entries", many, None),
        ]
        for row, data, mtime in cases:
            with self.subTest(row=row):
                source = self.write(row + ".zip", data)
                package, back = self.path(row + ".rel"), self.path(row + "-back.zip")
                for args in ((source, package), (package, back)):
                    result = run("convert", *args)
                    self.assertEqual((result.returncode, result.stderr), (0, ""))
                with zipfile.ZipFile(source) as a, zipfile.ZipFile(back) as b:
                    self.assertEqual(b.comment, a.comment)
                    self.assertEqual([i.filename for i in b.infolist()],
                                     [i.filename for i in a.infolist()])
                    for info in b.infolist():
                        self.assertEqual(bool(info.flag_bits & 0x800),
                                         not info.filename.isascii(), info.filename)
                self.assertTrue(self.read(package).endswith(a.comment))
                self.tool("unzip", "-tq", back)
                if mtime is not None:
                    out = self.path("out-" + row)
                    self.assertEqual(run("unpack", package, out).returncode, 0)
                    self.assertEqual(mtimes(out), {"t.txt": mtime})
                    self.assertEqual(zipfile.ZipFile(back).getinfo("t.txt").date_time, off)
                    self.assertRegex(self.tool("unzip", "-l", back),
                                     time.strftime("%Y-%m-%d %H:%M", time.gmtime(mtime + 9 * 3600)))
        self.assertEqual(run("test", self.path("65535-entries.rel")).returncode, 0)

    def test_dates_a_package_cannot_hold_are_stored_clamped_and_said(self):
        early = time.gmtime(631152000)[:6]  # 1990-01-01
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w") as archive:
            for name in ("old1.txt", "old2.txt", "new.txt"):
                archive.writestr(zipfile.ZipInfo(name, early if name != "new.txt" else
                                                 time.gmtime(MTIME)[:6]), name)
        source = self.write("dates.zip", out.getvalue())
        cases = [
            ([], ["parcelkit: convert: 2 entries dated before 2000 are stored as 2000-01-01"]),
            (["-v"], ["parcelkit: convert: entry 'old1.txt' is dated before 2000 and is stored "
                      "as 2000-01-01",
                      "parcelkit: convert: entry 'old2.txt' is dated before 2000 and is stored "
                      "as 2000-01-01"]),
            (["-q"], []),
        ]
        for row, (options, lines) in enumerate(cases):
            with self.subTest(options=options):
                target = self.path("dates%d.rel" % row)
                result = run("convert", *options, source, target)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr.splitlines(), lines)
                unpacked = self.path("out%d" % row)
                self.assertEqual(run("unpack", target, unpacked).returncode, 0)
                self.assertEqual(time.gmtime(mtimes(unpacked)["old1.txt"])[:3], (2000, 1, 1))
        # Pack says the same, and names a file whose size changed while it was read: a file
        # of /proc is listed with size 0 and reads as text.
        os.utime(os.path.join(self.src, "a.txt"), (631152000, 631152000))
        os.symlink("/proc/version", os.path.join(self.src, "version.txt"))
        result = run("pack", self.src, self.path("dates.rel"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr.splitlines(),
                         ["parcelkit: pack: 1 entry dated before 2000 is stored as 2000-01-01",
                          "parcelkit: pack: 1 entry changed size while it was read and is "
                          "stored as read"])

    def test_encryption_and_links_by_info_zip_are_refused(self):
        os.symlink("a.txt", os.path.join(self.src, "link.txt"))
        cases = [(["-P", "secret"], "a.txt", "entry 'a.txt' is encrypted"),
                 (["--symlinks"], "link.txt",
                  "entry 'link.txt' is a symbolic link, which a package cannot hold")]
        for options, name, fragment in cases:
            with self.subTest(options=options):
                source = self.path(name + ".zip")
                subprocess.run(["zip", "-q", *options, source, name], cwd=self.src, check=True)
                result = run("convert", source, self.path(name + ".rel"))
                self.assertOneErrorLine(result, "convert", 1, fragment)
                self.assertFalse(os.path.exists(self.path(name + ".rel")))


class Diagnostics(ToolCase):
    """Every command that reads a package names the entry and the reason it cannot."""

    def test_the_reason_an_archive_cannot_be_read_is_named(self):
        bad = {"bad.txt": b"b" * 100}
        # An end record whose counts, size and offset defer to ZIP64 records.
        zip64 = resign(python_zip(bad, zipfile.ZIP_STORED), b"QXRL")
        zip64 = zip64[:-14] + b"\xff" * 12 + zip64[-2:]
        three = resign(python_zip({"a.txt": b"a", "b.txt": b"b", "c.txt": b"c"}), b"QXRL")
        # End records whose count of entries the central directory does not bear out.
        undercount = three[:-14] + struct.pack("<HH", 1, 1) + three[-10:]
        full_count = three[:-14] + struct.pack("<HH", 0xFFFF, 0xFFFF) + three[-10:]
        every = ("list", "test", "unpack")
        readers = every + ("extract",)
        cases = [
            ("bzip2", resign(python_zip(bad, zipfile.ZIP_BZIP2), b"QXRL"), every,
             "entry 'bad.txt' is compressed with bzip2"),
            ("lzma", resign(python_zip(bad, zipfile.ZIP_LZMA), b"QXRL"), every,
             "entry 'bad.txt' is compressed with LZMA"),
            ("method-77", resign(patch_entries(python_zip(bad, zipfile.ZIP_STORED), 8, "<H", 77),
                                 b"QXRL"), every,
             "entry 'bad.txt' is compressed with method 77"),
            # The reader does not look at the encryption flag: list shows the entry.
            ("encrypted", resign(patch_entries(python_zip(bad, zipfile.ZIP_STORED), 6, "<H", 1),
                                 b"QXRL"), ("test", "unpack"),
             "entry 'bad.txt' is encrypted"),
            ("zip64", zip64, every, "it is a ZIP64 archive"),
            ("undercount", undercount, readers,
             "its end record's entry count disagrees with its central directory, which holds "
             "3 headers"),
            ("full-count", full_count, readers,
             "its end record's entry count disagrees with its central directory, which holds "
             "3 headers"),
            ("standard-zip", python_zip(bad), every,
             "this is a standard ZIP archive, not a package; "
             "`parcelkit convert` turns it into a package"),
            ("not-an-archive", b"no archive here", every, "no end record was found"),
        ]
        for name, data, commands, fragment in cases:
            archive = self.write(name + ".rel", data)
            for command in commands:
                with self.subTest(name=name, command=command):
                    writes = command in ("unpack", "extract")
                    args = [command, archive] + ([self.path("o-" + name)] if writes else [])
                    result = run(*args)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    lines = result.stderr.splitlines()
                    self.assertEqual(len(lines), 1, result.stderr)
                    self.assertIn(fragment, lines[0])
                    self.assertTrue(lines[0].startswith(f"parcelkit: {command}: '{archive}'"))

    def test_a_file_that_cannot_be_opened_gives_the_systems_reason(self):
        os.makedirs(self.path("folder.rel"))
        result = run("list", self.path("folder.rel"))
        self.assertOneErrorLine(result, "list", 1, "cannot be read: it is a folder")
        if os.geteuid() != 0:  # root reads any file
            self.pack("locked.rel")
            os.chmod(self.path("locked.rel"), 0)
            result = run("test", self.path("locked.rel"))
            self.assertOneErrorLine(result, "test", 1,
                                    f"cannot be read: {os.strerror(errno.EACCES)}")

    def test_pack_and_unpack_failures_name_the_path_and_the_systems_reason(self):
        self.pack("p.rel")
        blocker = self.write("blocker", b"a file where a folder should be")
        missing = self.path("no", "such", "x.rel")
        failed = run("pack", self.src, missing)
        # The folder is named as the user gave it, not through the file written beside the
        # archive.
        self.assertOneErrorLine(failed, "pack", 1, f"'{os.path.dirname(missing)}': no such folder")
        out = os.path.join(blocker, "out")
        blocked = run("unpack", self.path("p.rel"), out)
        self.assertOneErrorLine(blocked, "unpack", 1, f"could not be unpacked into '{out}': "
                                f"'{out}': {os.strerror(errno.ENOTDIR)}")
        # An archive inside the folder it is unpacked into is refused before anything is cleared.
        inside = self.path("dest")
        os.makedirs(inside)
        trapped_archive = self.write(os.path.join("dest", "p.rel"), self.read("p.rel"))
        trapped = run("unpack", "--replace", trapped_archive, inside)
        self.assertOneErrorLine(trapped, "unpack", 1, f"'{trapped_archive}' lies inside the folder "
                                "it would be unpacked into, which unpacking clears")
        self.assertEqual(self.read(os.path.join("dest", "p.rel")), self.read("p.rel"))
        deep = os.path.join(self.src, "a" * 120, "b" * 120)
        make_tree(self.src, {os.path.join(deep, "c" * 20 + ".txt"): b"x"}, [])
        too_long = run("pack", self.src, self.path("long.rel"))
        self.assertOneErrorLine(too_long, "pack", 1, f"into '{self.path('long.rel')}': "
                                f"'{os.path.dirname(deep)}",
                                "': the stored name reaches 260 bytes, the format's limit")


def as_nobody():
    """Arguments that run a command as an unprivileged user when the tests run as root, for
    whom permissions do not hold; None where that cannot be done."""
    if os.geteuid() != 0:
        return []
    if shutil.which("setpriv") is None:
        return None
    return ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def with_small_disk(folder, size, *args):
    """Runs the tool with a tmpfs of `size` mounted on the folder, in a mount namespace of its
    own; None where namespaces are not allowed."""
    script = 'mount -t tmpfs -o size="$1" none "$2" && shift 2 && exec "$@"'
    result = subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                             script, "sh", size, folder, TOOL, *args],
                            capture_output=True, text=True, errors="surrogateescape")
    if "mount" in result.stderr and "parcelkit" not in result.stderr:
        return None
    return result


class Causes(ToolCase):
    """Each failure the tool reports names the real cause: the path concerned and the
    system's reason, every name printed on one line."""

    def test_pack_names_the_item_that_stopped_it_and_why(self):
        # A 255-byte name fits a stored name of 259 bytes only at the top.
        long_name = os.path.join("longer", "n" * 255)
        os.makedirs(os.path.join(self.src, "longer"))
        for name in (long_name, "ta\tb.txt"):
            with open(os.path.join(self.src, name), "wb") as f:
                f.write(b"x")
        result = run("pack", self.src, self.path("long.rel"))
        self.assertOneErrorLine(result, "pack", 1,
                                f"'{os.path.join(self.src, long_name)}': the stored name "
                                "reaches 260 bytes, the format's limit")
        shutil.rmtree(os.path.join(self.src, "longer"))
        # A control character in a printed path is escaped, so that the line stays one line.
        os.symlink(self.src, os.path.join(self.src, "sub", "lo\top"))
        result = run("pack", self.src, self.path("loop.rel"))
        self.assertOneErrorLine(result, "pack", 1,
                                f"'{os.path.join(self.src, 'sub', 'lo')}\\x09op' leads back "
                                "into a folder above it (a link loop)")

    def test_an_unreadable_folder_is_named_with_the_systems_reason(self):
        prefix = as_nobody()
        if prefix is None:
            self.skipTest("no way to run as an unprivileged user")
        os.chmod(self.dir, 0o777)
        for base, dirs, files in os.walk(self.dir):
            for d in dirs:
                os.chmod(os.path.join(base, d), 0o755)
        locked = os.path.join(self.src, "sub")
        os.chmod(locked, 0)
        result = subprocess.run([*prefix, TOOL, "pack", self.src, self.path("locked.rel")],
                                capture_output=True, text=True)
        self.assertOneErrorLine(result, "pack", 1, f"'{locked}': Permission denied")

    def test_extract_onto_a_full_disk_stops_at_the_first_entry_that_does_not_fit(self):
        files = {f"f{i}.txt": b"%d\n" % i * 20000 for i in range(8)}
        make_tree(self.src, files, [])
        archive = self.pack("big.rel")
        out = self.path("out")
        os.mkdir(out)
        result = with_small_disk(out, "256k", "extract", archive, out)
        if result is None:
            self.skipTest("no mount namespaces here")
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertRegex(lines[0], r"^parcelkit: extract: '.*': entry 'f\d\.txt': '.*': No space "
                                   r"left on device; nothing more was extracted$")
        self.assertEqual(lines[0].count("entry '"), 1)

    def test_an_archive_of_another_kind_is_named_by_its_kind(self):
        self.pack("real.rel")
        renamed = self.write("renamed.pkg", self.read("real.rel"))
        for command in ("list", "test"):
            with self.subTest(command=command):
                self.assertOneErrorLine(run(command, renamed), command, 1,
                                        f"'{renamed}' is not a readable archive of its kind: "
                                        "it is a release archive, whose extension is .rel")

    def test_a_summary_shows_the_space_saved_only_where_some_was(self):
        tiny = os.path.join(self.dir, "tiny")
        make_tree(tiny, {"t.txt": b"t"}, [])
        cases = [(self.src, True), (tiny, False)]
        for folder, saved in cases:
            with self.subTest(folder=folder):
                archive = self.path(os.path.basename(folder) + ".rel")
                for args in (["pack", folder, archive], ["unpack", archive, folder + "-out"]):
                    result = run(*args)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual("% saved" in result.stdout, saved, result.stdout)

    def test_pack_into_a_missing_folder_names_the_users_path(self):
        a_file = self.write("file", b"")
        cases = [(self.path("missing", "x.rel"), f"'{self.path('missing')}': no such folder"),
                 (os.path.join(a_file, "x.rel"), f"'{a_file}' is not a folder")]
        for archive, fragment in cases:
            with self.subTest(archive=archive):
                result = run("pack", self.src, archive)
                self.assertOneErrorLine(result, "pack", 1, fragment)
                self.assertNotIn(".~", result.stderr)

    def test_a_name_that_differs_between_its_headers_is_damage(self):
        archive = self.pack("names.rel")
        data = bytearray(self.read("names.rel"))
        end = len(data) - 22
        offset = struct.unpack_from("<I", data, end + 16)[0]
        entry = next(e for e in parse_archive(bytes(data)) if e["name"] == "a.txt")
        at = offset
        while data[at + 46:at + 51] != b"a.txt":
            at += 46 + sum(struct.unpack_from("<HHH", data, at + 28))
        data[at + 46] = ord("b")  # the central header now says b.txt, the local one a.txt
        self.write("names.rel", bytes(data))
        self.assertEqual(entry["name"], "a.txt")
        result = run("test", archive)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("entry 'b.txt': its local header does not match its central header",
                      result.stderr)
        out = self.path("out")
        make_tree(out, {"mywork.txt": b"mine"}, [])
        result = run("unpack", "--replace", archive, out)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(read_tree(out), {"mywork.txt": b"mine"})


class Memory(ToolCase):
    """Where memory runs out, list and test say so and stop: never a crash, never damage."""
    SHIM = os.environ.get("PARCELKIT_FAIL_NEW_LIBRARY")

    def setUp(self):
        super().setUp()
        if not self.SHIM:
            self.skipTest("PARCELKIT_FAIL_NEW_LIBRARY names no library")
        self.archive = self.pack("memory.rel")

    def each_failing_allocation(self, *args):
        """Runs the command with each allocation after the archive's opening failing in turn,
        up to the first run that none of them reaches; yields each run's result."""
        told = self.path("told")
        env = dict(os.environ, LD_PRELOAD=self.SHIM, PARCELKIT_FAIL_NEW_TOLD=told)
        env["ASAN_OPTIONS"] = ":".join(
            filter(None, [os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
        for nth in range(1, 100000):
            env["PARCELKIT_FAIL_NEW"] = f"{nth}:memory.rel"
            result = subprocess.run([TOOL, *args], env=env, capture_output=True, text=True,
                                    errors="surrogateescape")
            if not os.path.exists(told):
                self.assertGreater(nth, 1, "no allocation was made after the archive's opening")
                self.assertEqual(result.returncode, 0, result.stderr)
                return
            os.remove(told)
            with self.subTest(nth=nth):
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertNotIn("bad_alloc", result.stderr)
                yield result
        self.fail("the allocations never ran out")

    def test_list_json_ends_with_an_error_object(self):
        for result in self.each_failing_allocation("list", "--json", self.archive):
            document = json.loads(result.stdout)
            self.assertEqual(document["archive"], self.archive)
            self.assertIn(document["error"], result.stderr)
            self.assertIn("not enough memory", document["error"])

    def test_test_stops_at_the_first_shortage_without_calling_entries_bad(self):
        for result in self.each_failing_allocation("test", self.archive):
            lines = result.stderr.splitlines()
            self.assertEqual(len(lines), 1, result.stderr)
            self.assertIn("not enough memory", lines[0])
            self.assertEqual(result.stdout, "")


class Output(ToolCase):
    def test_json_on_failure_is_an_object_with_an_error(self):
        self.write("garbage.rel", b"not an archive")
        cases = [("garbage.rel", 1, "not a readable archive"), ("none.rel", 6, "no such archive")]
        for name, code, fragment in cases:
            with self.subTest(name=name):
                result = run("list", "--json", self.path(name))
                self.assertEqual(result.returncode, code)
                listing = json.loads(result.stdout)
                self.assertIn(fragment, listing["error"])
                self.assertEqual(listing["archive"], self.path(name))

    def test_names_that_are_not_utf8_stay_lossless_and_control_characters_are_escaped(self):
        tree = self.path("odd")
        os.makedirs(tree)
        names = [b"caf\xe9.txt", "caf\u00e9-utf8.txt".encode(), b"tab\there\nnewline.txt",
                 b"back_slash.txt"]
        for name in names:
            with open(os.path.join(tree.encode(), name), "wb") as f:
                f.write(b"x")
        self.assertEqual(run("pack", tree, self.path("odd.rel")).returncode, 0)
        # A backslash in a stored name (the writer never stores one).
        self.write("odd.rel", self.read("odd.rel").replace(b"back_slash", b"back\\slash"))
        names[-1] = b"back\\slash.txt"
        listing = run("list", "--json", self.path("odd.rel"))
        self.assertEqual(listing.returncode, 0, listing.stderr)
        entries = {bytes.fromhex(e["name_hex"]) if "name_hex" in e else e["name"].encode(): e
                   for e in json.loads(listing.stdout)["entries"]}
        self.assertEqual(set(entries), set(names))
        self.assertEqual([n for n, e in entries.items() if "name_hex" in e], [b"caf\xe9.txt"])
        self.assertEqual(entries[b"tab\there\nnewline.txt"]["name"], "tab\there\nnewline.txt")

        table = run("list", self.path("odd.rel"))
        self.assertEqual(table.returncode, 0, table.stderr)
        lines = table.stdout.splitlines()
        self.assertEqual(len(lines), 4 + len(names))  # one line per entry
        name_at = lines[0].index("Name")
        shown = {line[name_at:] for line in lines[2:-2]}
        self.assertEqual(shown, {"caf\\xe9.txt", "caf\u00e9-utf8.txt",
                                 "tab\\x09here\\x0anewline.txt", "back\\\\slash.txt"})
        # Every column lines up with its heading.
        size_end = lines[0].index("Size") + len("Size")
        for line in lines[2:]:
            if not line.startswith("-"):
                self.assertEqual(line[size_end - 1].isdigit(), True, line)
                self.assertEqual(line[size_end], " ", line)

    def test_quiet_prints_errors_only_and_verbose_a_line_per_entry(self):
        entries = sorted(set(FILES) | {f + "/" for f in FOLDERS})
        archive = self.path("v.rel")
        cases = [
            (["pack", "-v", self.src, archive], "packing", "packed"),
            (["test", "--verbose", archive], "testing", "tested"),
            (["unpack", "-v", archive, self.path("v1")], "unpacking", "unpacked"),
            (["extract", "-v", archive, self.path("v2")], None, "extracted"),
            (["convert", "-v", archive, self.path("v.zip")], "converted", "converted"),
        ]
        for args, verb, summary in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                lines = result.stdout.splitlines()
                self.assertTrue(lines[-1].startswith(summary + " "), lines[-1])
                named = sorted(line.split(" ", 1)[1] for line in lines[:-1])
                self.assertEqual(named, entries)
                if verb:
                    self.assertEqual({line.split(" ", 1)[0] for line in lines[:-1]}, {verb})
        quiet_cases = [["pack", "-q", self.src, archive], ["test", "--quiet", archive],
                       ["unpack", "-q", archive, self.path("q1")],
                       ["extract", "-q", archive, self.path("q2")],
                       ["convert", "-q", archive, self.path("q.zip")]]
        for args in quiet_cases:
            with self.subTest(quiet=args):
                quiet = run(*args)
                self.assertEqual((quiet.returncode, quiet.stdout, quiet.stderr), (0, "", ""))
        self.assertEqual(run("pack", "-q", "-v", self.src, archive).returncode, 2)

    def test_the_progress_line_never_outgrows_the_terminal(self):
        make_tree(self.src, {"deep/" + "long-name-" * 12 + ".txt": b"x" * 100000}, [])
        for columns in (30, 52):
            with self.subTest(columns=columns):
                master, slave = os.openpty()
                fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
                process = subprocess.Popen([TOOL, "pack", self.src, self.path("w.rel")],
                                           stdout=subprocess.DEVNULL, stderr=slave)
                os.close(slave)
                shown = b""
                while True:
                    try:
                        chunk = os.read(master, 4096)
                    except OSError:
                        break
                    if not chunk:
                        break
                    shown += chunk
                os.close(master)
                self.assertEqual(process.wait(), 0)
                drawn = [part for part in shown.decode().split("\r") if part.strip()]
                self.assertTrue(drawn, "no progress line was drawn")
                for part in drawn:
                    self.assertLessEqual(len(part), columns - 1, part)


class Interrupts(ToolCase):
    """SIGINT and SIGTERM stop every command through its clean-up: it exits 130 or 143 with
    one line "interrupted", and everything is byte for byte as it was, with no file of the run
    left. The signal comes from a library preloaded into the tool, at the Nth open of a path
    holding a chosen text, from the opening thread, before the file opens."""

    SHIM = os.environ.get("PARCELKIT_SIGNAL_AT_OPEN_LIBRARY")

    def setUp(self):
        super().setUp()
        if not self.SHIM:
            self.skipTest("PARCELKIT_SIGNAL_AT_OPEN_LIBRARY names no library")
        self.pack("full.rel")
        names = [entry["name"] for entry in parse_archive(self.read("full.rel"))]
        self.first_file = next(name for name in names if not name.endswith("/"))
        make_tree(self.path("dest"), files={name: b"the user's " + name.encode() for name in FILES})
        self.write("old.rel", b"the old archive")
        self.write("old.zip", b"the old converted archive")

    def run_until(self, args, signal_number, nth, text):
        env = dict(os.environ, LD_PRELOAD=self.SHIM,
                   PARCELKIT_SIGNAL_AT_OPEN=f"{int(signal_number)}:{nth}:{text}")
        # The address sanitizer's runtime wants to come first among the preloaded objects.
        env["ASAN_OPTIONS"] = ":".join(
            filter(None, [os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
        return subprocess.run([TOOL, *args], cwd=self.dir, env=env, capture_output=True,
                              text=True, errors="surrogateescape")

    def test_every_command_stops_cleanly_and_exits_with_the_signals_status(self):
        first = self.first_file
        rows = [
            # command line, signal, at the Nth open of a path holding the text, exit status
            (["pack", "src", "old.rel"], signal.SIGINT, 1, "numbers.txt", 130),
            (["pack", "-j", "1", "src", "old.rel"], signal.SIGTERM, 1, "numbers.txt", 143),
            # the first file written into the staging folder
            (["unpack", "--replace", "full.rel", "dest"], signal.SIGINT, 1, "/" + first, 130),
            (["unpack", "-j", "1", "--replace", "full.rel", "dest"], signal.SIGTERM, 1,
             "/" + first, 143),
            # the staging folder's hold, then the first file staged in it
            (["extract", "--overwrite", "full.rel", "dest"], signal.SIGINT, 2, "/.~pk", 130),
            (["convert", "full.rel", "old.zip"], signal.SIGTERM, 2, "/.~pk", 143),
            (["test", "full.rel"], signal.SIGINT, 1, "full.rel", 130),
        ]
        for args, signal_number, nth, text, status in rows:
            with self.subTest(command=" ".join(args), signal=signal_number.name):
                before = read_tree(self.dir)
                result = self.run_until(args, signal_number, nth, text)
                self.assertOneErrorLine(result, args[0], status, "interrupted")
                self.assertEqual(read_tree(self.dir), before)

    def test_a_killed_run_leaves_what_was_there(self):
        rows = [
            (["pack", "src", "old.rel"], "numbers.txt"),
            (["unpack", "--replace", "full.rel", "dest"], "/" + self.first_file),
        ]
        for args, text in rows:
            with self.subTest(command=" ".join(args)):
                before = read_tree(self.dir)
                result = self.run_until(args, signal.SIGKILL, 1, text)
                self.assertEqual(result.returncode, -signal.SIGKILL, result.stderr)
                after = read_tree(self.dir)
                # What was there stays; the run's own leftovers are the next run's to remove.
                self.assertEqual({path: after.get(path) for path in before}, before)
                again = run(*args, cwd=self.dir)
                self.assertEqual(again.returncode, 0, again.stderr)
                self.assertEqual(set(read_tree(self.dir)) - set(after), set())
                self.assertFalse([p for p in read_tree(self.dir) if ".~pk" in p])


class Usage(unittest.TestCase):
    def test_help_and_version(self):
        result = run("--help")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        for command in ("pack FOLDER ARCHIVE", "unpack ARCHIVE FOLDER", "extract ARCHIVE FOLDER",
                        "convert INPUT OUTPUT", "list ARCHIVE", "test ARCHIVE", "Exit status"):
            self.assertIn(command, result.stdout)
        for command in ("pack", "unpack", "extract", "convert", "list", "test"):
            with self.subTest(command=command):
                result = run(command, "--help")
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertTrue(result.stdout.startswith(f"Usage: parcelkit {command} "))
        result = run("--version")
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stdout, r"^parcelkit \d+\.\d+\.\d+\n$")

    def test_command_lines_not_understood_exit_with_2(self):
        cases = [[], ["frob"], ["pack", "only-one"], ["list", "a.rel", "b.rel"],
                 ["test", "--kind", "zip", "a.rel"], ["unpack", "--kind"],
                 ["pack", "--json", "src", "a.rel"], ["list", "--bogus", "a.rel"],
                 ["extract", "a.rel"], ["convert", "a.rel"], ["convert", "--kind", "release",
                                                              "a.rel", "a.zip"],
                 ["pack", "--replace", "src", "a.rel"], ["unpack", "--overwrite", "a.rel", "o"],
                 ["pack", "-j", "0", "src", "a.rel"], ["pack", "src", "a.rel", "-j"],
                 ["unpack", "-jx", "a.rel", "o"], ["unpack", "--jobs=", "a.rel", "o"],
                 ["pack", "-j", "-2", "src", "a.rel"], ["list", "-j", "2", "a.rel"],
                 ["test", "--jobs=2", "a.rel"]]
        for args in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                self.assertRegex(result.stderr, r"^parcelkit: .+\nTry 'parcelkit --help'.\n$")


    def test_each_option_is_a_word_of_its_own_and_the_first_fault_is_named(self):
        kind = "unknown kind '{}': use release, package or pattern"
        jobs = "-j needs a number of threads: 1 to 8 (more count as 8)"
        cases = [(["pack", "-qv", "s", "a.rel"], "unknown option '-qv' for pack"),
                 (["pack", "-vj2", "s", "a.rel"], "unknown option '-vj2' for pack"),
                 (["list", "--json=1", "a.rel"], "unknown option '--json=1' for list"),
                 (["pack", "-2", "s", "a.rel"], "unknown option '-2' for pack"),
                 (["pack", "---x", "s", "a.rel"], "unknown option '---x' for pack"),
                 (["unpack", "--kind=", "release", "a.rel", "o"], kind.format("")),
                 (["unpack", "--jobs=", "2", "a.rel", "o"], jobs),
                 (["pack", "--kind", "--json", "s", "a.rel"], kind.format("--json")),
                 (["pack", "--bogus", "--kind", "zip", "s"], "unknown option '--bogus' for pack"),
                 (["pack", "--kind", "zip", "--bogus", "s"], kind.format("zip")),
                 (["pack", "-j", "2", "-j", "0", "s", "a.rel"], jobs),
                 (["unpack", "--kind"], "--kind needs a value: release, package or pattern"),
                 (["pack", "-q", "-v", "s", "a.rel"], "-q and -v cannot be given together"),
                 (["pack", "--bogus", "-q", "-v"], "unknown option '--bogus' for pack"),
                 (["pack", "only-one"], "pack takes two paths, not 1"),
                 (["extract", "a.rel"], "extract takes at least two paths, not 1")]
        for args, reason in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual((result.returncode, result.stdout), (2, ""))
                self.assertEqual(result.stderr,
                                 f"parcelkit: {reason}\nTry 'parcelkit --help'.\n")
        with tempfile.TemporaryDirectory() as folder:
            make_tree(os.path.join(folder, "tree"))
            # Values joined to their options, and operands after "--" that begin with "-".
            result = run("pack", "-j2", "--kind=release", "tree", "--", "-a.rel", cwd=folder)
            self.assertEqual(result.returncode, 0, result.stderr)
            result = run("list", "--json", "--", "-a.rel", cwd=folder)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(json.loads(result.stdout)["archive"], "-a.rel")

class Shipping(unittest.TestCase):
    """The manual page and the bash completion: they render, they complete, they install."""

    HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

    def test_the_manual_page_renders_and_names_every_command_and_option(self):
        page = subprocess.run(["man", "--warnings", "-l", os.path.join(self.HERE, "parcelkit.1")],
                              capture_output=True, text=True,
                              env=dict(os.environ, MANWIDTH="90", LC_ALL="C.UTF-8"))
        self.assertEqual((page.returncode, page.stderr), (0, ""))
        text = re.sub(r"\s+", " ", page.stdout.replace("\u2010 ", "").replace("\u2010", "-"))
        for command in ("pack", "unpack", "extract", "convert", "list", "test"):
            usage = run(command, "--help").stdout
            for option in set(re.findall(r"(?<![\w-])--?[a-z][a-z-]*", usage)):
                with self.subTest(command=command, option=option):
                    self.assertIn(option, text)
            self.assertIn(f"parcelkit {command} ", text)

    def complete(self, line, cwd):
        """What the completion offers for the last word of the command line, with the built
        tool as the parcelkit it asks for its words."""
        words = line.split(" ")
        script = ("source /usr/share/bash-completion/bash_completion; source \"$1\"; "
                  "COMP_WORDS=(" + " ".join(f"'{w}'" for w in words) + "); "
                  f"COMP_CWORD={len(words) - 1}; COMP_LINE='{line}'; COMP_POINT=${{#COMP_LINE}}; "
                  "_parcelkit; printf '%s\\n' \"${COMPREPLY[@]}\"")
        tools = tempfile.mkdtemp(prefix="parcelkit-tool-")
        self.addCleanup(shutil.rmtree, tools)
        os.symlink(os.path.abspath(shutil.which(TOOL) or TOOL), os.path.join(tools, "parcelkit"))
        result = subprocess.run(["bash", "-c", script, "bash",
                                 os.path.join(self.HERE, "parcelkit.bash")],
                                cwd=cwd, capture_output=True, text=True,
                                env=dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"]))
        self.assertEqual(result.returncode, 0, result.stderr)
        return set(result.stdout.split())

    def test_completion_offers_commands_options_kinds_and_the_right_files(self):
        folder = tempfile.mkdtemp(prefix="parcelkit-complete-")
        self.addCleanup(shutil.rmtree, folder)
        for name in ("a.rel", "b.zip", "c.txt"):
            open(os.path.join(folder, name), "w").close()
        os.makedirs(os.path.join(folder, "dir"))
        cases = [
            ("parcelkit ", {"pack", "unpack", "extract", "convert", "list", "test", "--help",
                            "--version"}),
            ("parcelkit unpack --r", {"--replace"}),
            ("parcelkit extract --o", {"--overwrite"}),
            ("parcelkit pack --kind ", {"release", "package", "pattern"}),
            ("parcelkit unpack --jobs ", {str(n) for n in range(1, 9)}),
            ("parcelkit list -j ", {"a.rel", "dir"}),
            ("parcelkit pack --kind release -j 2 ", {"dir"}),
            ("parcelkit unpack -j 2 a.rel ", {"dir"}),
            ("parcelkit list ", {"a.rel", "dir"}),
            ("parcelkit convert a.rel ", {"a.rel", "b.zip", "dir"}),
            ("parcelkit unpack a.rel ", {"dir"}),
        ]
        for line, offered in cases:
            with self.subTest(line=line):
                self.assertEqual(self.complete(line, folder), offered)

    def test_completion_offers_each_commands_options_as_its_help_lists_them(self):
        folder = tempfile.mkdtemp(prefix="parcelkit-complete-")
        self.addCleanup(shutil.rmtree, folder)
        for command in ("pack", "unpack", "extract", "convert", "list", "test"):
            usage = run(command, "--help").stdout
            listed = set(re.findall(r"(?<![\w-])--?[a-z][a-z-]*", usage))
            with self.subTest(command=command):
                self.assertEqual(self.complete(f"parcelkit {command} -", folder), listed)

    def test_cmake_install_puts_the_page_and_the_completion_in_place(self):
        prefix = tempfile.mkdtemp(prefix="parcelkit-install-")
        self.addCleanup(shutil.rmtree, prefix)
        subprocess.run(["cmake", "--install", os.environ["PARCELKIT_BUILD_DIR"], "--prefix",
                        prefix, "--component", "parcelkit"], check=True, capture_output=True)
        for installed, source in [("share/man/man1/parcelkit.1", "parcelkit.1"),
                                  ("share/bash-completion/completions/parcelkit",
                                   "parcelkit.bash")]:
            with self.subTest(installed=installed):
                with open(os.path.join(prefix, installed), "rb") as f, \
                        open(os.path.join(self.HERE, source), "rb") as g:
                    self.assertEqual(f.read(), g.read())
        self.assertTrue(os.access(os.path.join(prefix, "bin", "parcelkit"), os.X_OK))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]])
