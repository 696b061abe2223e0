#!/usr/bin/env python3
"""Black-box tests of the parcelkit tool: they run the built program on small fixtures.

The program comes from PARCELKIT_TOOL; the suites run with TZ=UTC. Archives are checked with
the small reader below, which knows the record layout but shares no code with the library.

  test_cli.py [SUITE ...]     e.g. test_cli.py Listing
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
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
                data = open(self.pack(name, *options), "rb").read()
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
                result = run("unpack", *options, archive, out)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(read_tree(out), read_tree(self.src))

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

    def test_a_failed_pack_names_the_entry_it_stopped_at(self):
        # A FIFO is never read: the walk stops at it, and no archive is left.
        os.mkfifo(os.path.join(self.src, "pipe"))
        archive = self.path("out.rel")
        result = run("pack", self.src, archive)
        self.assertOneErrorLine(result, "pack", 1, "could not be packed",
                                "(entry begun last: 'pipe')")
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
                          "header does not match its central header, or its headers cannot be "
                          "read"])
        listed = {e["name"] for e in json.loads(result.stdout)["entries"]}
        self.assertEqual(listed, set(FILES) - {"a.txt"} | {f + "/" for f in FOLDERS})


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
                self.assertEqual(run("unpack", archive, self.path("o")).returncode, 1)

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


class Usage(unittest.TestCase):
    def test_help_and_version(self):
        result = run("--help")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        for command in ("pack FOLDER ARCHIVE", "unpack ARCHIVE FOLDER", "list ARCHIVE",
                        "test ARCHIVE", "Exit status"):
            self.assertIn(command, result.stdout)
        for command in ("pack", "unpack", "list", "test"):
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


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]])
