#!/usr/bin/env python3
"""Writes the planted files of the carving fixture (tests/fixtures/raw) of the given types into a pool
folder, each cut out at its sector with its planted size, as pNNN-f0.<type in lower case>: the smoke
modes' pools.

   fixture-pool.py POOL TYPE...
"""
import lzma
import os
import sys
from pathlib import Path

FIXTURE = Path(__file__).resolve().parent.parent.parent / 'tests' / 'fixtures' / 'raw'


def main():
    pool, types = sys.argv[1], set(sys.argv[2:])
    data = lzma.decompress((FIXTURE / 'carving.img.xz').read_bytes())
    rows = [l.split('\t') for l in open(FIXTURE / 'carving-manifest.tsv') if l.strip() and not l.startswith('#')]
    rows = [row for row in rows if row[1] in types]
    os.makedirs(pool, exist_ok=True)
    for n, row in enumerate(rows):
        start, size = int(row[0]) * 512, int(row[8])
        with open(os.path.join(pool, 'p%03d-f0.%s' % (n, row[1].lower())), 'wb') as f:
            f.write(data[start:start + size])


if __name__ == '__main__':
    main()
