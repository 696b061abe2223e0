#!/usr/bin/env python3
"""Makes the benchmark corpora: seeded, so every run builds the same bytes.

  make_corpus.py <kind> <folder> [--seed N] [--scale F]

Kinds:
  mixed  text, structured binary, incompressible media and already-gzipped files of
         assorted sizes in a few folders (about 40 MB)
  small  about 20,000 small files (100 B to 6 KB) in folders nested up to four deep
  large  a few large files (about 80 MB in all)
  bulky  incompressible files of 3 and 12 MB, deflated and stored (about 84 MB): what a
         parallel pack must hold the most of in memory
"""
import argparse
import gzip
import os
import random

WORDS = ("label printer design layout barcode field template font size margin width height "
         "serial number batch record column value origin rotate scale print preview quantity "
         "the of and to in a is that for it as with was on be at by this from or have an "
         "which you one had not but what all were when we there can more if out so").split()


def text_lines(rng, count):
    """A pool of text lines to draw files from."""
    lines = []
    for i in range(count):
        words = [rng.choice(WORDS) for _ in range(rng.randint(4, 14))]
        if rng.random() < 0.3:
            words.append(str(rng.randint(0, 10 ** rng.randint(1, 9))))
        lines.append((" ".join(words) + "\n").encode())
    return lines


def text_bytes(rng, pool, size):
    parts, total = [], 0
    while total < size:
        line = pool[rng.randrange(len(pool))]
        parts.append(line)
        total += len(line)
    return b"".join(parts)[:size]


def binary_bytes(rng, size):
    """Structured binary: repeating records with small random changes."""
    motif = bytearray(rng.randbytes(rng.choice((64, 128, 256))))
    out = bytearray()
    while len(out) < size:
        for _ in range(rng.randint(0, 6)):
            motif[rng.randrange(len(motif))] = rng.randrange(256)
        out += motif
    return bytes(out[:size])


def random_bytes(rng, size):
    return rng.randbytes(size)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make_mixed(rng, root, scale):
    pool = text_lines(rng, 5000)
    target = int(40_000_000 * scale)
    total, index = 0, 0
    folders = ["docs", "docs/old", "data", "media", "media/thumbs", "archive", "."]
    while total < target:
        folder = rng.choice(folders)
        kind = rng.random()
        size = int(rng.lognormvariate(9.5, 1.6)) + 1  # median ~13 KB, long tail
        size = min(size, 4_000_000)
        if kind < 0.45:
            name, data = f"note{index}.txt", text_bytes(rng, pool, size)
        elif kind < 0.7:
            name, data = f"table{index}.dat", binary_bytes(rng, size)
        elif kind < 0.85:
            name, data = f"photo{index}.jpg", random_bytes(rng, size)
        else:
            name = f"bundle{index}.gz"
            data = gzip.compress(text_bytes(rng, pool, size), compresslevel=6, mtime=0)
        write(os.path.join(root, folder, name), data)
        total += len(data)
        index += 1


def make_small(rng, root, scale):
    pool = text_lines(rng, 3000)
    count = int(20_000 * scale)
    folders = [""]
    for i in range(400):
        parent = rng.choice(folders)
        if parent.count("/") < 4:
            folders.append(f"{parent}d{i}/")
    for index in range(count):
        size = rng.randint(100, 6000)
        if rng.random() < 0.75:
            name, data = f"f{index}.txt", text_bytes(rng, pool, size)
        else:
            name, data = f"f{index}.bin", binary_bytes(rng, size)
        write(os.path.join(root, rng.choice(folders) + name), data)


def make_large(rng, root, scale):
    pool = text_lines(rng, 20000)
    write(os.path.join(root, "log.txt"), text_bytes(rng, pool, int(40_000_000 * scale)))
    write(os.path.join(root, "image.raw"), binary_bytes(rng, int(25_000_000 * scale)))
    write(os.path.join(root, "video.mp4"), random_bytes(rng, int(15_000_000 * scale)))


def make_bulky(rng, root, scale):
    for i in range(max(1, int(16 * scale))):
        write(os.path.join(root, f"noise{i}.bin"), random_bytes(rng, 3_000_000))
    for i in range(max(1, int(3 * scale))):
        write(os.path.join(root, f"packed{i}.zip"), random_bytes(rng, 12_000_000))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("kind", choices=("mixed", "small", "large", "bulky"))
    parser.add_argument("folder")
    parser.add_argument("--seed", type=int, default=2026)
    parser.add_argument("--scale", type=float, default=1.0)
    args = parser.parse_args()
    os.makedirs(args.folder, exist_ok=True)
    rng = random.Random(f"{args.kind}-{args.seed}")
    makers = {"mixed": make_mixed, "small": make_small, "large": make_large, "bulky": make_bulky}
    makers[args.kind](rng, args.folder, args.scale)


if __name__ == "__main__":
    main()
