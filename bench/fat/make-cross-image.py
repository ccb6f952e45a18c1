#!/usr/bin/env python3
# A FAT32 image (mkfs.fat, 128 MiB, one sector per cluster) whose 4 folders hold PER deleted entries each,
# all naming one first cluster: cross-linked deleted files, as a damaged or hostile volume has them.
#   bench/fat/make-cross-image.py IMG [PER]   (default 60000)
import struct
import subprocess
import sys

img = sys.argv[1]
per = int(sys.argv[2]) if len(sys.argv) > 2 else 60000
subprocess.run(['truncate', '-s', '128M', img], check=True)
subprocess.run(['mkfs.fat', '-F', '32', '-s', '1', '-n', 'CROSS', img], check=True, stdout=subprocess.DEVNULL)
d = bytearray(open(img, 'rb').read())
bps, spc = struct.unpack_from('<H', d, 11)[0], d[13]
rsvd, nfat = struct.unpack_from('<H', d, 14)[0], d[16]
fatsz = struct.unpack_from('<I', d, 36)[0]
rootc = struct.unpack_from('<I', d, 44)[0]
fat = rsvd * bps
heap = (rsvd + nfat * fatsz) * bps
cb = bps * spc


def cl(c):
    return heap + (c - 2) * cb


def setfat(c, v):
    for k in range(nfat):
        struct.pack_into('<I', d, fat + k * fatsz * bps + 4 * c, v)


def ent(name, attr, first, size):
    return (name.ljust(11).encode('latin-1') + bytes([attr, 0, 0]) + b'\0' * 6 + struct.pack('<H', first >> 16) +
            b'\0' * 4 + struct.pack('<HI', first & 0xFFFF, size))


shared = 3
setfat(shared, 0x0FFFFFFF)
d[cl(shared):cl(shared) + 11] = b'shared data'
nxt = 4
need = ((per + 2) * 32 + cb - 1) // cb
root = bytearray()
for f in range(4):
    first = nxt
    nxt += need
    for c in range(first, first + need):
        setfat(c, c + 1 if c + 1 < first + need else 0x0FFFFFFF)
    body = ent('.', 0x10, first, 0) + ent('..', 0x10, 0, 0) + b''.join(
        ent('\xe5%06d CHK' % i, 0x20, shared, 11) for i in range(per))
    d[cl(first):cl(first) + len(body)] = body
    root += ent('DIR%d' % f, 0x10, first, 0)
d[cl(rootc):cl(rootc) + len(root)] = root
open(img, 'wb').write(d)
