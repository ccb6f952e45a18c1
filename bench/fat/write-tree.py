#!/usr/bin/env python3
"""Writes the FAT benchmarks' tree straight into a FAT32 volume that mkfs.fat has just made: FILES small
files with long names ('a file with a long name 000123.txt', content 'content of file 123\\n') in folders
'tree/folder 0000'... of PER files, then deletes every STEP-th folder from the first as a file manager
would (each entry, long-name parts included, marked free with 0xE5, its clusters freed; the entries and
the bytes stay). Clusters are taken in the order a writer copying the tree takes them: a folder's first
cluster, its files' clusters, then the folder's further clusters in one run (the folder 'tree' grows
after all of its folders). Short names are numbered ~1, ~2... in each folder. Every
time stamp is one fixed moment, so the same arguments make the same bytes. With --clear-high-word a
deleted entry also loses the high word of its first cluster, as some drivers leave it (a search then
looks for the cluster 64 Ki clusters apart); with --files-only the files of those folders are deleted and
the folders kept.
Writing the entries directly takes seconds where copying a million files through mtools took over an hour.
Usage: write-tree.py IMAGE FILES PER STEP [--clear-high-word] [--files-only]"""
import mmap
import struct
import sys
from array import array

FREE, END = 0, 0x0FFFFFFF
# 2024-01-02 03:04:06 in FAT's packed date and time.
STAMP_DATE = ((2024 - 1980) << 9) | (1 << 5) | 2
STAMP_TIME = (3 << 11) | (4 << 5) | (6 // 2)


def fail(message):
    sys.exit('write-tree.py: ' + message)


class Volume:
    def __init__(self, path):
        self.file = open(path, 'r+b')
        self.map = mmap.mmap(self.file.fileno(), 0)
        boot = self.map[:512]
        if boot[510:512] != b'\x55\xaa' or struct.unpack_from('<H', boot, 0x16)[0] != 0:
            fail('%s is not a FAT32 volume' % path)
        self.sector = struct.unpack_from('<H', boot, 0x0B)[0]
        self.per_cluster = boot[0x0D] * self.sector
        reserved = struct.unpack_from('<H', boot, 0x0E)[0]
        self.fats = boot[0x10]
        total = struct.unpack_from('<I', boot, 0x20)[0]
        self.fat_sectors = struct.unpack_from('<I', boot, 0x24)[0]
        self.root = struct.unpack_from('<I', boot, 0x2C)[0]
        self.info = struct.unpack_from('<H', boot, 0x30)[0] * self.sector
        self.fat_at = reserved * self.sector
        self.data_at = (reserved + self.fats * self.fat_sectors) * self.sector
        self.clusters = (total * self.sector - self.data_at) // self.per_cluster + 2
        self.fat = array('I')
        self.fat.frombytes(self.map[self.fat_at:self.fat_at + self.clusters * 4])
        if sys.byteorder != 'little':
            self.fat.byteswap()
        self.next = self.root + 1

    def offset(self, cluster):
        return self.data_at + (cluster - 2) * self.per_cluster

    def allocate(self, after=None):
        while self.next < self.clusters and self.fat[self.next] != FREE:
            self.next += 1
        if self.next >= self.clusters:
            fail('the volume is full')
        cluster = self.next
        self.next += 1
        self.fat[cluster] = END
        if after is not None:
            self.fat[after] = cluster
        at = self.offset(cluster)
        self.map[at:at + self.per_cluster] = bytes(self.per_cluster)
        return cluster

    def free_chain(self, first):
        seen = 0
        while 2 <= first < self.clusters and seen < self.clusters:
            following = self.fat[first]
            self.fat[first] = FREE
            first = following & 0x0FFFFFFF
            seen += 1

    def close(self):
        fat = array('I', self.fat)
        if sys.byteorder != 'little':
            fat.byteswap()
        table = fat.tobytes()
        for copy in range(self.fats):
            at = self.fat_at + copy * self.fat_sectors * self.sector
            self.map[at:at + len(table)] = table
        free = sum(1 for c in range(2, self.clusters) if self.fat[c] == FREE)
        struct.pack_into('<II', self.map, self.info + 488, free, self.next)
        self.map.flush()
        self.map.close()
        self.file.close()


def checksum(short):
    total = 0
    for byte in short:
        total = (((total & 1) << 7) + (total >> 1) + byte) & 0xFF
    return total


def short_name(name, number):
    stem, _, extension = name.rpartition('.')
    keep = lambda text: ''.join(c for c in text.upper() if c.isalnum())
    tail = '~%d' % number
    base = keep(stem)[:8 - len(tail)] + tail
    return (base.ljust(8) + keep(extension)[:3].ljust(3)).encode('ascii')


def entry(short, attributes, cluster, size, case=0):
    return struct.pack('<11sBBBHHHHHHHI', short, attributes, case, 0, STAMP_TIME, STAMP_DATE, STAMP_DATE,
                       cluster >> 16, STAMP_TIME, STAMP_DATE, cluster & 0xFFFF, size)


def entries(name, short, attributes, cluster, size):
    """The long-name parts (last part first, as stored) and the short entry of one name."""
    units = name.encode('utf-16-le')
    units += b'\x00\x00' if len(units) % 26 else b''
    units += b'\xff\xff' * ((-len(units) // 2) % 13)
    parts = len(units) // 26
    total = checksum(short)
    out = []
    for n in range(parts, 0, -1):
        chunk = units[(n - 1) * 26:n * 26]
        out.append(struct.pack('<B10sBBB12sH4s', n | (0x40 if n == parts else 0), chunk[:10], 0x0F, 0, total,
                               chunk[10:22], 0, chunk[22:26]))
    out.append(entry(short, attributes, cluster, size))
    return out


def chain_of(volume, first):
    chain = [first]
    while volume.fat[chain[-1]] & 0x0FFFFFFF < 0x0FFFFFF8 and len(chain) < volume.clusters:
        chain.append(volume.fat[chain[-1]] & 0x0FFFFFFF)
    return chain


class Folder:
    """A folder's entries, held until it is closed: then the clusters beyond its first are taken (after
    those of its files, as the copying writer does) and the entries written."""

    def __init__(self, volume, first, held=b''):
        self.volume, self.first, self.held, self.chain = volume, first, bytearray(held), None

    def add(self, records):
        """Holds the records; returns their indexes."""
        start = len(self.held) // 32
        for record in records:
            self.held += record
        return range(start, len(self.held) // 32)

    def mark_deleted(self, indexes, clear_high_word=False):
        for index in indexes:
            self.held[index * 32] = 0xE5
            if clear_high_word and self.held[index * 32 + 11] != 0x0F:
                self.held[index * 32 + 20:index * 32 + 22] = b'\0\0'


    def close(self):
        size = self.volume.per_cluster
        self.chain = chain_of(self.volume, self.first)
        while len(self.chain) * size < len(self.held):
            self.chain.append(self.volume.allocate(self.chain[-1]))
        for n, cluster in enumerate(self.chain):
            part = bytes(self.held[n * size:(n + 1) * size])
            at = self.volume.offset(cluster)
            self.volume.map[at:at + len(part)] = part


def main():
    options = sys.argv[5:]
    if len(sys.argv) < 5 or any(o not in ('--clear-high-word', '--files-only') for o in options):
        fail('usage: write-tree.py IMAGE FILES PER STEP [--clear-high-word] [--files-only]')
    path, files, per, step = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    clear_high_word = '--clear-high-word' in options
    files_only = '--files-only' in options
    volume = Volume(path)
    # The root as mkfs.fat left it: the volume label's entry, then nothing.
    at = volume.offset(volume.root)
    used = 0
    while used * 32 < volume.per_cluster and volume.map[at + used * 32] != 0:
        used += 1
    root = Folder(volume, volume.root, volume.map[at:at + used * 32])

    def make_folder(parent, parent_cluster, name, short):
        first = volume.allocate()
        if short is None:  # a lower-case 8.3 name: the short entry alone, flagged lower case
            indexes = parent.add([entry(name.upper().ljust(11).encode('ascii'), 0x10, first, 0, 0x08)])
        else:
            indexes = parent.add(entries(name, short, 0x10, first, 0))
        folder = Folder(volume, first)
        folder.add([entry(b'.          ', 0x10, first, 0),
                    entry(b'..         ', 0x10, 0 if parent_cluster == volume.root else parent_cluster, 0)])
        return folder, indexes

    tree, _ = make_folder(root, volume.root, 'tree', None)
    folders = (files + per - 1) // per
    doomed = set(range(0, folders, step))
    for f in range(folders):
        name = 'folder %04d' % f
        folder, folder_indexes = make_folder(tree, tree.first, name, short_name(name, f + 1))
        written = []
        for n, i in enumerate(range(f * per, min(files, (f + 1) * per))):
            content = ('content of file %d\n' % i).encode('ascii')
            if len(content) > volume.per_cluster:
                fail('clusters smaller than a file')
            cluster = volume.allocate()
            at = volume.offset(cluster)
            volume.map[at:at + len(content)] = content
            name = 'a file with a long name %06d.txt' % i
            written.append((folder.add(entries(name, short_name(name, n + 1), 0x20, cluster, len(content))), cluster))
        if f in doomed:
            for indexes, _ in written:
                folder.mark_deleted(indexes, clear_high_word)
            if not files_only:
                tree.mark_deleted(folder_indexes, clear_high_word)
        folder.close()
        if f in doomed:
            for _, cluster in written:
                volume.free_chain(cluster)
            if not files_only:
                volume.free_chain(folder.first)
    tree.close()
    root.close()
    volume.close()


if __name__ == '__main__':
    main()
