#!/usr/bin/env python3
"""What deflating large files in blocks costs in size: each file of a folder above a size
is deflated as the pack splits it (raw deflate, level 8, 32 KiB window, each block primed with
the last 32 KiB before it and ended with a byte-aligning flush, the last one finishing the
stream), next to one unsplit stream, for several block sizes and both flushes.

  split_size.py <folder> [--blocks 256,512,1024,2048] [--threshold-kib N]
"""
import argparse
import os
import zlib

DICTIONARY = 32768


def deflate(data, block, flush):
    out = []
    for start in range(0, max(len(data), 1), block):
        dictionary = data[max(0, start - DICTIONARY):start]
        options = {"zdict": dictionary} if dictionary else {}
        compressor = zlib.compressobj(8, zlib.DEFLATED, -15, 8, zlib.Z_DEFAULT_STRATEGY,
                                      **options)
        out.append(compressor.compress(data[start:start + block]))
        last = start + block >= len(data)
        out.append(compressor.flush(zlib.Z_FINISH if last else flush))
    return b"".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder")
    parser.add_argument("--blocks", default="256,512,1024,2048")
    parser.add_argument("--threshold-kib", type=int, default=1024)
    args = parser.parse_args()
    blocks = [int(b) * 1024 for b in args.blocks.split(",")]
    files = []
    for base, _, names in os.walk(args.folder):
        files += [os.path.join(base, n) for n in names
                  if os.path.getsize(os.path.join(base, n)) > args.threshold_kib * 1024]
    whole = 0
    split = {(b, f): 0 for b in blocks for f in ("sync", "full")}
    for path in sorted(files):
        data = open(path, "rb").read()
        size = len(deflate(data, len(data) + 1, zlib.Z_FINISH))
        whole += size
        line = f"{os.path.relpath(path, args.folder)}: {len(data)} -> {size}"
        for b in blocks:
            for name, flush in (("sync", zlib.Z_SYNC_FLUSH), ("full", zlib.Z_FULL_FLUSH)):
                got = deflate(data, b, flush)
                assert zlib.decompress(got, -15) == data
                split[(b, name)] += len(got)
            line += f"  {b // 1024}K {len(got) / size:.5f}"
        print(line, flush=True)
    print(f"{len(files)} files above {args.threshold_kib} KiB, unsplit {whole} bytes")
    for (b, name), total in split.items():
        print(f"  {b // 1024:5} KiB {name}: {total} bytes, {total / whole:.5f}x, "
              f"+{total - whole} bytes")


if __name__ == "__main__":
    main()
