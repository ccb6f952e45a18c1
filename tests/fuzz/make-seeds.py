#!/usr/bin/env python3
"""Makes the seeds of the fuzz harnesses (tests/fuzz/seeds/NAME/) from the committed fixtures: for each
harness, the sectors of the fixture images that hold the structure it parses, laid out as the harness
reads its input. Run by hand when a harness or a fixture changes; the seeds are committed.

Usage: make-seeds.py [NAME...]     (no name: every harness)
"""
import lzma
import os
import struct
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
FIXTURES = HERE.parent / 'fixtures'
SEEDS = HERE / 'seeds'

_images = {}


def image(relative):
    """The bytes of tests/fixtures/RELATIVE.img.xz."""
    if relative not in _images:
        _images[relative] = lzma.decompress((FIXTURES / (relative + '.img.xz')).read_bytes())
    return _images[relative]


def patched(folder, table, case):
    """The image of a case of tests/fixtures/FOLDER/TABLE (byte patches in the format of hostile.tsv)
    with its patches applied."""
    rows = [line.split('\t') for line in (FIXTURES / folder / table).read_text().splitlines()[1:]]
    rows = [r for r in rows if r[0] == case]
    data = bytearray(image(folder + '/' + rows[0][1][:-len('.img')]))
    for _, _, offset, pattern in rows:
        offset = int(offset)
        if pattern.startswith('zero:'):
            blob = bytes(int(pattern[5:]))
        elif pattern.startswith('fill:'):
            blob = bytes([int(pattern[5:7], 16)]) * int(pattern[8:])
        else:
            blob = bytes.fromhex(pattern)
        data[offset:offset + len(blob)] = blob
    return bytes(data)


def sectors(data, first, count, size=512):
    return data[first * size:(first + count) * size]


def fold(data, wanted, sector_size=512, header=b''):
    """An input for a device whose sectors fold onto it (sector s reads input sector s mod n): the
    sectors listed in `wanted` are placed where they fold to, for the smallest n that keeps them apart."""
    wanted = sorted(set(wanted))
    n = len(wanted)
    while len({s % n for s in wanted}) != len(wanted):
        n += 1
    out = bytearray(n * sector_size)
    for s in wanted:
        out[(s % n) * sector_size:(s % n + 1) * sector_size] = sectors(data, s, 1, sector_size)
    return header + bytes(out)


def device_header(sector_size, total_sectors):
    """The two geometry bytes of the harnesses that read a device (see fuzz/support/FuzzDevice.h)."""
    exponent = max(total_sectors - 1, 1).bit_length()
    return bytes([1 if sector_size == 4096 else 0, exponent])


class Fat:
    def __init__(self, data, base=0):
        b = data[base:base + 512]
        self.data, self.base = data, base
        self.bps, self.spc, self.res, self.nfats = struct.unpack_from('<HBHB', b, 11)
        self.root_entries, tot16, _, spf16 = struct.unpack_from('<HHBH', b, 17)
        self.spf = spf16 or struct.unpack_from('<I', b, 36)[0]
        self.fat32 = spf16 == 0
        self.root_cluster = struct.unpack_from('<I', b, 44)[0] if self.fat32 else 0
        self.table_byte = base + self.res * self.bps
        self.root_byte = base + (self.res + self.nfats * self.spf) * self.bps
        self.data_byte = self.root_byte + (0 if self.fat32 else self.root_entries * 32)
        self.csize = self.bps * self.spc

    def cluster_sector(self, c):
        return (self.data_byte - self.base) // self.bps + (c - 2) * self.spc


class Ntfs:
    """The geometry of an NTFS image and its first file records (the table's first run is contiguous)."""

    def __init__(self, data):
        self.data = data
        self.bps = struct.unpack_from('<H', data, 11)[0]
        self.spc = data[13]
        self.cluster = self.bps * self.spc
        self.mft_lcn = struct.unpack_from('<q', data, 48)[0]
        raw = struct.unpack_from('<b', data, 64)[0]
        self.record_size = 1 << -raw if raw < 0 else raw * self.cluster
        self.mft_byte = self.mft_lcn * self.cluster

    def raw_record(self, n):
        at = self.mft_byte + n * self.record_size
        return self.data[at:at + self.record_size]

    def record(self, n):
        """Record n with its update-sequence protection removed."""
        r = bytearray(self.raw_record(n))
        usa, count = struct.unpack_from('<HH', r, 4)
        for k in range(1, count):
            end = k * 512 - 2
            if end + 2 <= len(r):
                r[end:end + 2] = r[usa + 2 * k:usa + 2 * k + 2]
        return bytes(r)

    def attributes(self, n):
        """(type, non-resident, attribute bytes) of record n."""
        r = self.record(n)
        at = struct.unpack_from('<H', r, 20)[0]
        while at + 8 <= len(r):
            kind, length = struct.unpack_from('<II', r, at)
            if kind == 0xFFFFFFFF or length < 16 or at + length > len(r):
                break
            yield kind, r[at + 8], r[at:at + length]
            at += length

    def pairs(self, n, kind=0x80):
        """The mapping pairs of the first non-resident attribute of that kind in record n."""
        for k, non_resident, a in self.attributes(n):
            if k == kind and non_resident:
                return a[struct.unpack_from('<H', a, 32)[0]:]
        return None

    def runs(self, n, kind=0x80):
        """[(lcn or None, clusters)] of the attribute."""
        pairs, out, lcn, at = self.pairs(n, kind), [], 0, 0
        while pairs and at < len(pairs) and pairs[at] != 0:
            lb, ob = pairs[at] & 15, pairs[at] >> 4
            length = int.from_bytes(pairs[at + 1:at + 1 + lb], 'little')
            if ob:
                lcn += int.from_bytes(pairs[at + 1 + lb:at + 1 + lb + ob], 'little', signed=True)
                out.append((lcn, length))
            else:
                out.append((None, length))
            at += 1 + lb + ob
        return out


def fold_map(placed, sector_size=512, header=b''):
    """Like fold, for sectors placed by hand: {device sector: bytes of one sector}."""
    wanted = sorted(placed)
    n = len(wanted)
    while len({s % n for s in wanted}) != len(wanted):
        n += 1
    out = bytearray(n * sector_size)
    for s in wanted:
        out[(s % n) * sector_size:(s % n + 1) * sector_size] = placed[s]
    return header + bytes(out)


def planted(types):
    """The files of the carving image of the given manifest types: [(type, start sector, bytes)]."""
    data = image('raw/carving')
    out = []
    for line in (FIXTURES / 'raw' / 'carving-manifest.tsv').read_text().splitlines():
        if line.startswith('#'):
            continue
        fields = line.split('\t')
        if fields[1] in types:
            start, size = int(fields[0]), int(fields[2])
            out.append((fields[1], start, data[start * 512:start * 512 + size]))
    return out


def jpegs():
    """The photos of the carving image: {start sector: bytes}, from its manifest."""
    return {start: body for _, start, body in planted({'JPG'})}


def carve_seeds(types, limit):
    """One seed per planted file of these types (cut to the harness's limit), the search's block and
    sector size varied through the header byte; and one image of the smallest of each type back to back,
    as they follow each other on a disk."""
    out = {}
    files = planted(types)
    for i, (kind, start, body) in enumerate(files):
        out[f'{kind.lower()}-{start}'] = bytes([(i % 4) * 2]) + body[:min(limit, 96 * 1024)]
    smallest = {}
    for kind, start, body in files:
        if kind not in smallest or len(body) < len(smallest[kind]):
            smallest[kind] = body
    disk = b''
    for kind in sorted(smallest):
        body = smallest[kind] + bytes(-len(smallest[kind]) % 512)
        if len(disk) + len(body) <= min(limit, 128 * 1024):
            disk += body
    out['several'] = bytes([0]) + disk
    out['several-4096'] = bytes([1]) + disk
    return out


def text_end_seeds():
    """Writers' text files (fixtures raw/text-ends) padded with blanks before their last brace or end tag
    to end at a sector's end, each with the next writer's file right after; and hostile ones: braces
    never balanced, a binary run's count past any device, a binary run past the data, an SVG root nesting
    elements that close themselves, an end tag split over a sector's edge, a comment never closed; and the
    prologs other writers put first (a comment, a declaration of another length, CR LF lines)."""
    folder = FIXTURES / 'raw' / 'text-ends'
    names = ['pandoc.rtf', 'office.rtf', 'office.svg', 'rsvg.svg', 'hand.gpx', 'hand.enex', 'hand.csl']
    files = [lzma.decompress((folder / (name + '.xz')).read_bytes()) for name in names]
    lasts = [b'}', b'}', b'</svg>', b'</svg>', b'</gpx>', b'</en-export>', b'</style>']
    disk = b''
    for body, last in zip(files, lasts):
        at = body.rfind(last)
        body = body[:at] + b' ' * (-len(body) % 512) + body[at:]
        disk += body
    out = {'text-ends-at-sector-ends': bytes([0]) + disk[:128 * 1024]}
    rtf = b'{\\rtf1\\ansi '
    out['rtf-unbalanced'] = bytes([2]) + rtf + b'{' * 600 + b'text}' * 100
    out['rtf-bin-huge'] = bytes([0]) + rtf + b'{\\pict\\bin99999999999999999999999 }}' + b'}' * 10 + b'\n'
    out['rtf-bin-past-data'] = bytes([4]) + rtf + b'\\bin4000000 ' + bytes(range(256)) * 8
    svg = b'<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="http://www.w3.org/2000/svg">\n'
    nested = svg + b'<svg x="1"/>\n' * 40 + b'</svg>\n'
    out['svg-nested-empty'] = bytes([0]) + nested + bytes(-len(nested) % 512) + nested
    split = svg + b' ' * (512 - len(svg) - 3) + b'</svg>\r\n'
    out['svg-tag-over-sector-edge'] = bytes([2]) + split + bytes(-len(split) % 512) + split
    # Prologs the fixed keys miss: a comment first, a track's declaration of another length, CR LF lines.
    rsvg, gpx = files[3], files[4]
    commented = b'<!-- Generator: drawing editor -->' + rsvg[rsvg.index(b'\n'):]
    standalone = b'<?xml version="1.0" encoding="UTF-8" standalone="no" ?>' + gpx[gpx.index(b'\n'):]
    crlf = gpx.replace(b'\n', b'\r\n')
    prologs = b''
    for body in (commented, standalone, crlf):
        prologs += body + bytes(-len(body) % 512)
    out['svg-gpx-prologs'] = bytes([0]) + prologs[:128 * 1024]
    out['comment-never-closed'] = bytes([2]) + b'<!-- ' + b'<svg ' * 200
    return out


_damaged = {}


def damaged_files():
    """The real files of tests/fixtures/raw/make-damaged.sh (Ghostscript, ImageMagick, FFmpeg, zipfile,
    gzip), made once."""
    if not _damaged:
        import subprocess
        import tempfile
        with tempfile.TemporaryDirectory() as folder:
            subprocess.run([str(FIXTURES / 'raw' / 'make-damaged.sh'), folder], check=True)
            for name in os.listdir(folder):
                _damaged[name] = Path(folder, name).read_bytes()
    return _damaged


def damaged_seeds(harness):
    """Whole files whose structure falls on a sector's edge, files with one damaged byte, and bare
    headers followed by random bytes (seeded), for the harness named."""
    import random
    files = damaged_files()
    rng = random.Random(97)
    noise = lambda n: bytes(rng.randrange(1, 256) for _ in range(n))
    pad = lambda b: b + bytes(-len(b) % 512)
    out = {}
    if harness == 'carve_ends':
        pdf = files['document.pdf']
        text = pdf.decode('latin-1')
        image = text.index('/Subtype/Image')
        keyword = text.index('stream', image)
        line = text.index('\n') + 1
        grow = (512 - (keyword + 6) % 512) % 512 or 512
        moved = pdf[:line] + b'%' + b' ' * (grow - 2) + b'\n' + pdf[line:]
        out['pdf-stream-keyword-ends-sector'] = bytes([0]) + moved[:128 * 1024]
        length = text.index('/Length ', image) + 8
        for name, at in (('pdf-damaged-stream-keyword', keyword + 2), ('pdf-damaged-length', length),
                         ('pdf-damaged-endstream', text.index('endstream', keyword) + 4)):
            damaged = bytearray(pdf)
            damaged[at] = ord('X') if name != 'pdf-damaged-length' else (damaged[at] - 0x30 + 1) % 10 + 0x30
            out[name] = bytes([2]) + bytes(damaged)[:128 * 1024]
        bare = b''
        for name in ('archive.zip', 'streamed.zip', 'data.txt.gz'):
            bare += files[name][:512] + noise(8 * 1024 - 512)
        out['bare-headers-in-random'] = bytes([4]) + bare
        declaration = b'<?xml version="1.0" encoding="UTF-8"?>\n'
        gpx, svg, plist = files['track.gpx'], files['drawing.svg'], files['settings.plist']
        page = b'<!DOCTYPE html>\n<html><body><p>' + b'x' * 480
        page = page[:512 - 16] + b'</body></html>\r'
        out['xml-prologs-and-edges'] = bytes([0]) + pad(gpx[len(declaration):]) + \
            pad(gpx.replace(declaration, declaration + b'<?xml-stylesheet href="t.xsl"?>\n', 1)) + \
            pad(b'\n\n' + svg) + pad(plist.replace(b'\n', b'') + b'\n') + \
            pad(plist.replace(declaration, b'<?xml version="1.0"?>\n', 1)) + page + b'\nnext' + noise(1024)
        out['gz-whole-then-bare'] = bytes([0]) + pad(files['data.txt.gz'])[:96 * 1024] + files['data.txt.gz'][:512] + noise(4096)
    elif harness == 'carve_contained':
        movie = bytearray(files['movie.swf'])
        first = 8 + (5 + 4 * (movie[8] >> 3) + 7) // 8 + 4
        code = bytearray(movie)
        code[first + 1] = 0xFF
        length = bytearray(movie)
        length[first] ^= 0x05
        out['swf-first-tag-code-damaged'] = bytes([0]) + bytes(code)
        out['swf-first-tag-length-damaged'] = bytes([2]) + bytes(length)
        bare = b''
        for name in ('archive.zip', 'picture.tif', 'movie.avi'):
            bare += files[name][:512] + noise(8 * 1024 - 512)
        out['bare-headers-in-random'] = bytes([4]) + bare
        movie, sound = files['movie.avi'], files['sound.wav']
        giant = bytearray(movie[:512])
        giant[4:8] = (48 << 20).to_bytes(4, 'little')
        cut = movie[:len(movie) * 3 // 5]
        photos = files['baseline.jpg'] + files['progressive.jpg']
        movies = FIXTURES / 'raw' / 'contained'
        read = lambda name: lzma.decompress((movies / name).read_bytes())
        out['movie-cut-in-frames'] = bytes([0]) + pad(read('faststart.mov.xz')[:15597]) + \
            pad(read('faststart.mp4.xz')[:18754]) + noise(4096) + pad(photos[:80 * 1024])
        out['riff-whole-cut-and-bare'] = bytes([2]) + pad(movie) + pad(sound) + bytes(giant) + noise(8 * 1024) + \
            pad(cut) + sound[:512] + noise(4096)
    elif harness == 'carve_pictures':
        png = bytearray(files['picture.png'])
        at, nth = 8, 0
        while at + 8 <= len(png):
            size = int.from_bytes(png[at:at + 4], 'big')
            if png[at + 4:at + 8] == b'IDAT':
                nth += 1
                if nth == 2:
                    png[at + 5] = 0x01
                    break
            at += size + 12
        out['png-damaged-chunk-type'] = bytes([0]) + bytes(png)[:128 * 1024]
        eps = files['picture.eps']
        data = eps.index(b'\n', eps.index(b'%%BeginData:')) + 1
        end = eps.index(b'%%EndData')
        zeros = bytearray(eps)
        zeros[data + 1000:data + 3000] = bytes(2000)
        zeros[end - 160:end - 2:2] = bytes(79)
        out['eps-binary-data-zeros'] = bytes([0]) + bytes(zeros)[:128 * 1024]
        out['eps-binary-data-cut'] = bytes([2]) + pad(eps[:data + 20000]) + files['plain.eps'][:8192]
        # Ending two bytes before a sector's end (a comment line after the first line moves it), then
        # random bytes.
        line = eps.index(b'\n') + 1
        grow = (512 - 2 - len(eps) % 512) % 512 + 512
        near = eps[:line] + b'%' + b' ' * (grow - 2) + b'\n' + eps[line:]
        rng = random.Random(97)
        out['eps-ends-before-sector-end'] = bytes([0]) + pad(near)[:120 * 1024] + bytes(rng.getrandbits(8) | 1 for _ in range(8192))
        # ImageMagick's pictures filling their last sector (their "%%EOF" closing it), then random bytes,
        # then a picture of another type.
        def filling(name):
            made = lzma.decompress((FIXTURES / 'raw' / 'eps-ends' / (name + '.xz')).read_bytes())
            line = made.index(b'\n') + 1
            grow = (512 - len(made) % 512) % 512
            grow += 512 if grow < 2 else 0
            return made[:line] + b'%' + b' ' * (grow - 2) + b'\n' + made[line:]
        out['eps-fills-last-sector'] = bytes([0]) + filling('lzw.eps') + bytes(rng.getrandbits(8) | 1 for _ in range(2048)) + \
            filling('zip.eps') + files['picture.png'][:8192]
    return out


# ---- harnesses -------------------------------------------------------------------------------------

def seeds_exif():
    out = {}
    for start, photo in jpegs().items():
        at = 2
        while at + 4 <= len(photo) and photo[at] == 0xFF:
            marker, length = photo[at + 1], int.from_bytes(photo[at + 2:at + 4], 'big')
            if marker == 0xE1 and photo[at + 4:at + 10] == b'Exif\0\0':
                out[f'photo-{start}'] = photo[at + 4:at + 2 + length]
                break
            if marker == 0xDA:
                break
            at += 2 + length
    return out


def seeds_jpeg_carve():
    photos = jpegs()
    plain = min((p for p in photos.values() if b'Exif' not in p[:64]), key=len)
    camera = min((p for p in photos.values() if b'Exif' in p[:64]), key=len)
    pad = lambda b: b + bytes(-len(b) % 512)
    return {
        'camera': bytes([0]) + camera,
        'plain-then-camera': bytes([2]) + pad(plain) + camera[:128 * 1024 - len(pad(plain))],
    }


def apfs_object(block):
    """True when the block's Fletcher-64 checksum (its first 8 bytes) holds: an APFS object."""
    lo = hi = 0
    for (word,) in struct.iter_unpack('<I', block[8:]):
        lo = (lo + word) % 0xFFFFFFFF
        hi = (hi + lo) % 0xFFFFFFFF
    c1 = 0xFFFFFFFF - (lo + hi) % 0xFFFFFFFF
    c2 = 0xFFFFFFFF - (lo + c1) % 0xFFFFFFFF
    return block[:8] == struct.pack('<II', c1, c2)


def fold_size(wanted):
    """The n of fold for these sectors."""
    n = len(wanted)
    while len({s % n for s in wanted}) != len(wanted):
        n += 1
    return n


def apfs_blocks(data):
    """The blocks the scan and the walks read: those that hold an object, and of the others (file
    contents, bitmaps) the first that folds in among them without growing the fold, so a block that is
    not an object is still met."""
    blocks = [data[b * 4096:(b + 1) * 4096] for b in range(len(data) // 4096)]
    objects = [b for b, block in enumerate(blocks) if any(block) and apfs_object(block)]
    others = [b for b, block in enumerate(blocks) if any(block) and not apfs_object(block)]
    n = fold_size(objects)
    extra = next((b for b in others if fold_size(objects + [b]) == n), None)
    return objects + ([extra] if extra is not None else [])


def seeds_apfs_container():
    """The blocks of the APFS images that the scan parses, folded at 4096 bytes (every block the scan
    and the walks read lands where its address folds to)."""
    out = {}
    for name in ('apfs-records', 'apfs-longname'):
        data = image('apfs/' + name)
        out[name] = fold(data, apfs_blocks(data), sector_size=4096, header=device_header(512, len(data) // 512))
    data = image('apfs/apfs-longname')
    out['apfs-longname-4096'] = fold(data, apfs_blocks(data), sector_size=4096,
                                     header=device_header(4096, len(data) // 4096))
    # A data stream recording 2^62 bytes over one block (the hostile table's case).
    data = patched('apfs', 'hostile.tsv', 'data-stream-2-to-62')
    out['apfs-data-stream-2-to-62'] = fold(data, apfs_blocks(data), sector_size=4096,
                                           header=device_header(512, len(data) // 512))
    return out


def seeds_carve_camera():
    return carve_seeds({'TIF', 'NEF', 'CR2', 'PEF', 'ORF', 'SRW', 'RW2', 'DNG', 'RAF', '3FR', 'ARW', 'DCR', 'ERF',
                        'KDC', 'MEF', 'SR2', 'RAW', 'X3F', 'MRW', 'CRW'}, 128 * 1024)


def seeds_carve_pictures():
    out = carve_seeds({'PNG', 'GIF', 'PSD', 'PSP', 'WPG', 'BMP', 'ICO', 'CUR', 'icns', 'WMF', 'EMF', 'EPS'},
                      128 * 1024)
    out.update(damaged_seeds('carve_pictures'))
    return out


def seeds_carve_office():
    return carve_seeds({'DOC', 'XLS', 'PPT', 'VSD', 'MPP', 'PUB', 'MAX', 'MOF', 'QPW', 'IPT', 'DOCX', 'XLSX', 'PPTX',
                        'ODT', 'ODS', 'ODP', 'EPUB', 'ZIP', 'KEY', 'NUMBERS', 'PAGES', 'IPA', 'PDF', 'AI'},
                       256 * 1024)


def hfs_sectors(data, limit_blocks=64):
    """The 512-byte sectors of an HFS+ image that its quick search reads: the volume header, the first
    blocks of each special file's extents (extents, catalog, attributes), the journal's info block, header
    and first log blocks, and the alternate header."""
    h = data[1024:1536]
    block = struct.unpack_from('>I', h, 40)[0]
    per = block // 512
    wanted = {2, len(data) // 512 - 2}
    for fork in (0xC0, 0x110, 0x160):
        for e in range(8):
            start, count = struct.unpack_from('>II', h, fork + 16 + 8 * e)
            for b in range(start, start + min(count, limit_blocks)):
                wanted.update(range(b * per, (b + 1) * per))
    if struct.unpack_from('>I', h, 4)[0] & 0x2000:  # journaled
        info = struct.unpack_from('>I', h, 12)[0] * block
        wanted.add(info // 512)
        offset, length = struct.unpack_from('>QQ', data, info + 36)
        wanted.update(range(offset // 512, (offset + min(length, 32 * 1024)) // 512))
    return wanted


def damage_catalog_leaves(data):
    """Every leaf node of the catalog (through the header's catalog extents) with each record's key
    length 0xFFFF: a volume whose header is whole and none of whose catalog records can be read."""
    data = bytearray(data)
    block = struct.unpack_from('>I', data, 1024 + 40)[0]
    blocks = []
    for e in range(8):
        start, count = struct.unpack_from('>II', data, 1024 + 0x110 + 16 + 8 * e)
        blocks += [(start + k) * block for k in range(count)]
    node_size = struct.unpack_from('>H', data, blocks[0] + 14 + 18)[0]
    for n in range(1, len(blocks) * block // node_size):
        at = blocks[n * node_size // block] + n * node_size % block
        kind, records = struct.unpack_from('>bxH', data, at + 8)
        if kind != -1:
            continue
        for r in range(records):
            offset = struct.unpack_from('>H', data, at + node_size - 2 * (r + 1))[0]
            if 14 <= offset <= node_size - 2:
                struct.pack_into('>H', data, at + offset, 0xFFFF)
    return bytes(data)


def seeds_hfsplus_volume():
    out = {}
    for name in ('plain', 'hfsx', 'journaled'):
        data = image('hfsplus/' + name)
        total = len(data) // 512
        out[name] = fold(data, hfs_sectors(data), header=device_header(512, total))
    damaged = damage_catalog_leaves(image('hfsplus/plain'))
    out['plain-catalog-damaged'] = fold(damaged, hfs_sectors(damaged), header=device_header(512, len(damaged) // 512))
    # A block count of 1 in both header copies: the volume is bounded by the device instead.
    counted = bytearray(image('hfsplus/plain'))
    for at in (1024, len(counted) - 1024):
        struct.pack_into('>I', counted, at + 44, 1)
    counted = bytes(counted)
    out['plain-count-damaged'] = fold(counted, hfs_sectors(counted), header=device_header(512, len(counted) // 512))
    return out


def seeds_jpeg_size():
    photos = jpegs()
    plain = min((p for p in photos.values() if b'Exif' not in p[:64]), key=len)
    camera = min((p for p in photos.values() if b'Exif' in p[:64]), key=len)
    return {'plain': plain, 'camera': camera}


def seeds_ntfs_deep():
    """The boot sector and its backup, the table's first records and users' records, and the index
    blocks of the NTFS images, folded; a copy without the boot sectors (a volume known by its records)."""
    out = {}
    for name in ('ntfs512', 'ntfs4k'):
        ntfs = Ntfs(image('ntfs/' + name))
        data, bps = ntfs.data, ntfs.bps
        per = ntfs.record_size // bps
        first = ntfs.mft_byte // bps
        wanted = {0, len(data) // bps - 1}
        wanted.update(range(first, first + 16 * per))
        wanted.update(range(first + 64 * per, first + 72 * per))
        at, blocks = data.find(b'INDX'), 0
        while at >= 0 and blocks < 2:
            if at % bps == 0:
                wanted.update(range(at // bps, (at + 4096) // bps))
                blocks += 1
            at = data.find(b'INDX', at + 1)
        header = device_header(bps, len(data) // bps)
        header = bytes([header[0] | 2]) + header[1:]  # blocks of 32 sectors
        out[name] = fold(data, wanted, bps, header)
        if name == 'ntfs512':
            blank = bytearray(data)
            blank[0:bps] = bytes(bps)
            blank[len(data) - bps:] = bytes(bps)
            out[name + '-no-boot'] = fold(bytes(blank), wanted, bps, header)
    # A volume formatted for 4096-byte sectors (4 KiB records) read as a device of 512-byte sectors, as
    # an image file is read.
    ntfs = Ntfs(image('ntfs-4kn/n4k'))
    data = ntfs.data
    first = ntfs.mft_byte // 512
    wanted = {*range(0, 8), *range(len(data) // 512 - 8, len(data) // 512)}
    wanted.update(range(first, first + 16 * ntfs.record_size // 512))
    wanted.update(range(first + 64 * ntfs.record_size // 512, first + 72 * ntfs.record_size // 512))
    header = device_header(512, len(data) // 512)
    out['n4k-in-512-byte-sectors'] = fold(data, wanted, 512, bytes([header[0] | 2]) + header[1:])
    # The table's own record with runs past the volume (its $MFTMirr copy serves), and both copies so
    # (the records in sequence where the boot sector places the table serve).
    for case, seed in (('table-runs-past-volume', 'table-mirror-copy'),
                       ('table-and-mirror-runs-past-volume', 'table-in-sequence')):
        ntfs = Ntfs(damaged('table', case))
        header = device_header(ntfs.bps, len(ntfs.data) // ntfs.bps)
        header = bytes([header[0] | 2]) + header[1:]
        out[seed] = fold(ntfs.data, damaged_table_sectors(ntfs), ntfs.bps, header)
    # Records whose magic alone is damaged (read with it put back) and live files whose record names no
    # folder (placed by their folder's index entry).
    ntfs = Ntfs(fields_damaged(FIELDS_CASES))
    header = device_header(ntfs.bps, len(ntfs.data) // ntfs.bps)
    header = bytes([header[0] | 2]) + header[1:]
    out['fields-damaged'] = fold(ntfs.data, damaged_table_sectors(ntfs), ntfs.bps, header)
    return out


# One damage to each test file of ntfs-fields: a file's own name and folder gone from a live record,
# the magic of the deleted ones.
FIELDS_CASES = {('fn-type-0x31', 'target file.txt'), ('fn-parent-11', 'small file.txt'),
                ('magic-B', 'gone file 1.txt'), ('magic-B', 'gone file 2.txt')}


def fields_damaged(cases):
    """fields.img of tests/fixtures/ntfs-fields with the patches of the (case, file) pairs given."""
    data = bytearray(image('ntfs-fields/fields'))
    for line in (FIXTURES / 'ntfs-fields' / 'damage.tsv').read_text().splitlines()[1:]:
        case, file, offset, patch = line.split('\t')
        if (case, file) in cases:
            data[int(offset):int(offset) + len(patch) // 2] = bytes.fromhex(patch)
    return bytes(data)


def damaged(name, case):
    """An image of tests/fixtures/ntfs-damage with the patches of one case of its damage.tsv."""
    data = bytearray(image('ntfs-damage/' + name))
    for line in (FIXTURES / 'ntfs-damage' / 'damage.tsv').read_text().splitlines()[1:]:
        fields = line.split('\t')
        if fields[0] == case and fields[1] == name + '.img':
            patch = bytes.fromhex(fields[3])
            data[int(fields[2]):int(fields[2]) + len(patch)] = patch
    return bytes(data)


def damaged_table_sectors(ntfs):
    """The sectors a deep or quick search of ntfs-damage/table reads: boot sectors, the table's records
    and their copies at $MFTMirr, the index blocks and log pages that follow them."""
    data, bps = ntfs.data, ntfs.bps
    first = ntfs.mft_byte // bps
    mirror = struct.unpack_from('<q', data, 56)[0] * ntfs.cluster // bps
    wanted = {0, len(data) // bps - 1}
    wanted.update(range(first, first + 96 * ntfs.record_size // bps))
    wanted.update(range(mirror, mirror + 8))
    return wanted


def fat_deep_sectors(fat, data_sectors):
    """The sectors of a FAT volume a deep seed keeps: the boot sector and its backup, the tables' first
    sectors, the root folder's first ones and data_sectors from cluster 2 on."""
    table = fat.table_byte // fat.bps
    root = (fat.root_byte - fat.base) // fat.bps
    wanted = {0, 1, 6}
    wanted.update(range(table, table + 2))
    wanted.update(range(table + fat.spf, table + fat.spf + 2))
    wanted.update(range(root, root + 8))
    wanted.update(range(fat.cluster_sector(2), fat.cluster_sector(2) + data_sectors))
    return wanted


def seeds_fat_deep():
    """The boot sector, the tables' first sectors, the root folder and the first clusters of the FAT
    images, folded; copies without the boot sector (the volume inferred from its tables and folders)."""
    out = {}
    for name in ('fat12', 'fat16', 'fat32', 'fat32-4k'):
        data = image('fat/' + name)
        fat = Fat(data)
        wanted = fat_deep_sectors(fat, min(8, 4 * fat.spc))
        header = device_header(fat.bps, len(data) // fat.bps)
        out[name] = fold(data, wanted, fat.bps, header)
        blank = bytearray(data)
        blank[0:fat.bps] = bytes(fat.bps)
        out[name + '-no-boot'] = fold(bytes(blank), wanted, fat.bps, header)
    # A FAT16 volume's first sectors as they lie (its boot sector zeroed): the layout is taken from the
    # two tables met before the root folder, and the volume's chains are read from them.
    data = image('fat-damage/damage16')
    fat = Fat(data)
    first = fat.cluster_sector(2) + 16 * fat.spc
    blank = bytearray(data[:first * fat.bps])
    blank[0:fat.bps] = bytes(fat.bps)
    out['damage16-layout-from-tables'] = device_header(fat.bps, len(data) // fat.bps) + bytes(blank)
    # A lost FAT32 (boot sector and backup zeroed) on a device far longer than its tables map: its two
    # tables' first sectors and the start of its data area, on a device of 2^19 sectors.
    data = image('fat-lost-tail/tail')
    heads = [s for s in range(2048, 2048 + 8192)
             if data[s * 512:s * 512 + 8] == bytes.fromhex('f8ffff0fffffff0f')]
    data_start = heads[1] + (heads[1] - heads[0])
    wanted = set(heads) | set(range(data_start, data_start + 64))
    out['tail-lost-boot-long-device'] = fold(data, wanted, 512, device_header(512, 1 << 19))
    # The same with both tables' first sectors zeroed: the room before the data area sizes it.
    blank = bytearray(data)
    for head in heads:
        blank[head * 512:head * 512 + 512] = bytes(512)
    out['tail-lost-boot-and-table-heads'] = fold(bytes(blank), wanted, 512, device_header(512, 1 << 19))
    # A lost FAT16 (boot sector and both tables' first sectors zeroed) inside the partition its disk's
    # MBR lists, on a device far longer than a FAT16 could map: the MBR, the root folder and the start
    # of the data area.
    data = image('fat-lost-record/record')
    root, data_start = 2048 + 88, 2048 + 120
    wanted = {0} | set(range(root, data_start + 64))
    out['record-lost-boot-and-table-heads'] = fold(data, wanted, 512, device_header(512, 1 << 20))
    # The same without the partition's entry: the root folder before the data area types it FAT16.
    blank = bytearray(data)
    blank[446:462] = bytes(16)
    out['record-lost-boot-heads-and-entry'] = fold(bytes(blank), wanted, 512, device_header(512, 1 << 20))
    # A lost FAT32 whose two tables lost their first sectors (fat-lost-heads): the tables' other sectors
    # that hold chains (found by their content) and the start of the data area.
    data = image('fat-lost-heads/heads')
    tables, data_start = 2048 + 32, 4098
    wanted = {s for s in range(tables, data_start) if any(data[s * 512:s * 512 + 512])}
    wanted |= set(range(data_start, data_start + 64))
    out['heads-lost-tables-by-content'] = fold(data, wanted, 512, device_header(512, 1 << 18))
    # A lost FAT16 zeroed up to its data area (fat-lost-type): only its folders' clusters are left, so
    # its type is a guess and its top folders hang nowhere known.
    data = image('fat-lost-type/type')
    data_start = 2048 + 196
    out['type-lost-up-to-data-area'] = fold(data, set(range(data_start, data_start + 192)), 512,
                                            device_header(512, 1 << 17))
    # Folders whose "." names a wrong cluster or whose ".." has reserved attribute bits
    # (fat-entries/damage.tsv): filed where they lie.
    for case in ('f16-dot-cluster', 'f32-dot-cluster', 'f32-sub-dotdot-attr-c7'):
        data = patched('fat-entries', 'damage.tsv', case)
        fat = Fat(data)
        wanted = fat_deep_sectors(fat, 64)
        out['entries-' + case] = fold(data, wanted, fat.bps, device_header(fat.bps, len(data) // fat.bps))
    return out


def seeds_store_carve():
    """Files of the archive, text, mail and database family cut out of the carving image, each as the
    start of an image of its own and, for the small ones, several in a row."""
    data = image('raw/carving')
    files = {}
    for line in (FIXTURES / 'raw' / 'carving-manifest.tsv').read_text().splitlines():
        if line.startswith('#'):
            continue
        fields = line.split('\t')
        kind, start, planted = fields[1], int(fields[0]), int(fields[8])
        if kind in ('TAR', 'GZ', 'LZH', 'RAR', 'SIT', 'SITX', 'DMG', 'RTF', 'FCPEVENT', 'ONE', 'MOBI', 'MBOX',
                    'pkg', 'MUSE', 'ACCDB', 'PSAFE3', 'HTM') and kind not in files:
            files[kind] = data[start * 512:start * 512 + planted]
    pad = lambda b: b + bytes(-len(b) % 512)
    limit = 128 * 1024
    out = {kind.lower(): bytes([0]) + body[:limit] for kind, body in files.items()}
    row = b''.join(pad(files[k]) for k in ('RAR', 'LZH', 'SITX', 'DMG', 'ONE', 'MOBI', 'MBOX') if k in files)
    out['several'] = bytes([2]) + row[:limit]
    return out


def mkv_cut_seeds(read):
    """Matroska files cut inside their last element (Cues, Tags), then the photo they hold at the next
    sector."""
    out = {}
    for name, cut, at in (('clusters.mkv', 20700, 12288), ('cover.mkv', 14500, 5632)):
        data = read(name + '.xz')
        photo = data[at:data.index(b'\xff\xd9', at) + 2]
        head = data[:cut] + bytes(-cut % 512)
        out[name.replace('.', '-') + '-cut-in-last-element'] = bytes([0]) + head + photo
    return out


def rar_no_end_seeds(read):
    """The RAR with a photo stored, its end block cut off or wiped, then the photo at the next sector."""
    rar = read('stored.rar.xz')
    photo = rar[1024:-7]
    no_end = rar[:-7] + bytes(-(len(rar) - 7) % 512)
    return {'stored-rar-no-end-block': bytes([0]) + no_end + photo,
            'stored-rar-end-block-wiped': bytes([2]) + rar[:-7] + bytes(7)}


def seeds_carve_contained():
    """The containers of tests/fixtures/raw/make-contained.sh (a motion-JPEG movie, the tar of one of its
    frames, a zip, an EPUB, a PDF, a motion-JPEG AVI and a DNG, each with a JPEG at a sector start) and of
    make-contained-media.sh, alone and the movie and tar back to back, and the movies, Matroska files,
    RAR archives and photos of the carving image."""
    fixtures = FIXTURES / 'raw' / 'contained'
    read = lambda name: lzma.decompress((fixtures / name).read_bytes())
    movie = read('mjpeg.mov.xz')
    tar = read('photo.tar.xz')
    out = {'mjpeg-mov': bytes([0]) + movie, 'photo-tar': bytes([2]) + tar,
           'movie-then-tar': bytes([4]) + movie + bytes(-len(movie) % 512) + tar}
    for header, name in enumerate(('stored.zip', 'photo.epub', 'photo.pdf', 'mjpeg.avi', 'preview.dng')):
        out[name.replace('.', '-')] = bytes([header % 4 * 2]) + read(name + '.xz')
    # make-contained-media.sh: movies whose index comes first, a Matroska file, a RAR with a photo stored.
    for header, name in enumerate(('faststart.mov', 'faststart.mp4', 'clusters.mkv', 'stored.rar', 'cover.mkv')):
        out[name.replace('.', '-')] = bytes([header % 4 * 2]) + read(name + '.xz')
    out.update(mkv_cut_seeds(read))
    out.update(rar_no_end_seeds(read))
    out.update(carve_seeds({'MOV', 'MP4', 'M4A', 'M4V', '3GP', 'TAR', 'GIF', 'MKV', 'RAR'}, 128 * 1024))
    out.update(damaged_seeds('carve_contained'))
    return out


def seeds_carve_ends():
    """The files of the carving image whose ends their own structure states, the smallest of each type
    as the start of an image of its own and all of them in a row; and lists, stores and databases made by
    plistlib and sqlite3 (event database and plain)."""
    import plistlib
    import sqlite3
    import tempfile
    seeds = carve_seeds({'PLIST', 'JKS', 'SQLITE', 'FCPEVENT', 'GZ', 'MBOX', 'RM', 'MP3', 'PDF', 'GIF', 'MID', 'MPG',
                         'MXF', 'SVG', 'GPX', 'ZIP', 'AAC', 'RTF', 'HTM', 'RAF'}, 128 * 1024)
    # One file of each type (its smallest), besides the row of all.
    out = {}
    for name, data in sorted(seeds.items(), key=lambda item: len(item[1])):
        kind = name.split('-')[0]
        if name.startswith('several') or not any(n.split('-')[0] == kind for n in out):
            out[name] = data
    out['bplist-small'] = bytes([0]) + plistlib.dumps({'a': 1, 'list': [1, 2, 'x']}, fmt=plistlib.FMT_BINARY)
    large = {'Key%04d' % i: ['item %d' % i, i * 3, i % 2 == 0, b'data' * (i % 5)] for i in range(400)}
    out['bplist-large'] = bytes([2]) + plistlib.dumps(large, fmt=plistlib.FMT_BINARY)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, 'event.db')
        db = sqlite3.connect(path)
        db.execute('PRAGMA page_size=1024')
        for statement in (
                'CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER)',
                'CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID VARCHAR(255), Z_PLIST BLOB)',
                'CREATE TABLE ZCATALOGROOT (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, ZIDENTIFIER VARCHAR)',
                'CREATE TABLE ZCOLLECTION (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, ZPARENT INTEGER, ZDATA BLOB)'):
            db.execute(statement)
        for i in range(8):
            db.execute('CREATE INDEX ZCOLLECTION_INDEX_%d ON ZCOLLECTION (ZPARENT, Z_ENT)' % i)
        for i in range(40):
            db.execute('INSERT INTO ZCOLLECTION (Z_ENT, ZPARENT, ZDATA) VALUES (2, ?, ?)', (i // 4, bytes([i]) * 150))
        db.commit()
        db.close()
        out['fcpevent-schema-pages'] = bytes([0]) + open(path, 'rb').read()[:128 * 1024]
    out.update(text_end_seeds())
    out.update(damaged_seeds('carve_ends'))
    return out


def seeds_fat_folder():
    out = {}
    for name, sector_size in (('fat16', 512), ('fat32', 512), ('fat32-4k', 4096)):
        data = image('fat/' + name)
        fat = Fat(data)
        flags = (1 if fat.fat32 else 0) | (2 if sector_size == 4096 else 0) | (fat.spc.bit_length() - 1) << 2
        table = data[fat.table_byte:fat.table_byte + 512]
        content = data[fat.root_byte:fat.root_byte + 32 * 1024]
        out[name] = bytes([flags]) + table + content
    # Folders whose own "." or ".." or whose files' entries lost a byte, and a name stored with 0x05 first
    # (fat-entries/damage.tsv): the entries are read, the folders kept.
    for case in ('f16-dot-name-pad', 'f16-dot-cdate', 'f16-sub-dotdot-attr-c7', 'f16-file-high-word',
                 'f16-folder-attr-80', 'f32-dot-cluster', 'f32-dotdot-ctime', 'f32-file-mdate'):
        data = patched('fat-entries', 'damage.tsv', case)
        fat = Fat(data)
        flags = (1 if fat.fat32 else 0) | (fat.spc.bit_length() - 1) << 2
        table = data[fat.table_byte:fat.table_byte + 512]
        content = data[fat.root_byte:fat.root_byte + 48 * 1024]
        out['entries-' + case] = bytes([flags]) + table + content
    return out


def seeds_fat_table():
    out = {}
    for name, width in (('fat12', 0), ('fat16', 1), ('fat32', 2), ('fat32-4k', 2)):
        data = image('fat/' + name)
        fat = Fat(data)
        flags = width | (4 if fat.bps == 4096 else 0) | (fat.spc.bit_length() - 1) << 3
        table = bytearray(data[fat.table_byte:fat.table_byte + min(fat.spf * fat.bps, 128 * 1024)])
        if width == 2:
            # A table cut short: its chains end where it ends, as a whole table of that length would.
            entries = len(table) // 4
            for k in range(2, entries):
                value = struct.unpack_from('<I', table, 4 * k)[0] & 0x0FFFFFFF
                if entries <= value < 0x0FFFFFF7:
                    struct.pack_into('<I', table, 4 * k, 0x0FFFFFFF)
        out[name] = bytes([flags]) + struct.pack('<I', 100000) + bytes(table)
    # Two copies that differ as damage leaves them (fat-damage/damage.tsv): each copy's first 64 KiB.
    for case in ('f16-folder-loops-in-first', 'f16-cross-link-in-first', 'f16-chain-freed-in-first',
                 'f32-cross-link-in-first', 'f32-folder-loops-in-second', 'f16-cross-link-in-both',
                 'f32-cross-link-rest-free', 'f16-end-mark-in-first', 'f32-first-copy-lost-entries',
                 'f16-link-past-table', 'f16-entry1-flags-cleared', 'f16-free-stretch-junk-in-both',
                 'f16-first-copy-blank'):
        data = patched('fat-damage', 'damage.tsv', case)
        fat = Fat(data)
        width = 2 if fat.fat32 else 1
        flags = width | 0x40 | (fat.spc.bit_length() - 1) << 3
        length = min(fat.spf * fat.bps, 64 * 1024)
        first = data[fat.table_byte:fat.table_byte + length]
        second = data[fat.table_byte + fat.spf * fat.bps:fat.table_byte + fat.spf * fat.bps + length]
        out['damage-' + case] = bytes([flags]) + struct.pack('<I', 100000) + first + second
    return out


def seeds_volume_recognition():
    out = {}
    for name in ('fat12', 'fat16', 'fat32', 'fat32-4k'):
        data = image('fat/' + name)
        fat = Fat(data)
        root = (fat.root_byte - fat.base) // fat.bps
        wanted = [0, fat.table_byte // fat.bps] + list(range(root, root + fat.spc))
        out[name] = fold(data, wanted, fat.bps, device_header(fat.bps, len(data) // fat.bps))
    # One byte of the boot sector's type text damaged (FAT32: in the backup too): the layout tells the type.
    for case in ('f16-boot-type-text', 'f32-boot-type-text-and-backup'):
        data = patched('fat-damage', 'damage.tsv', case)
        fat = Fat(data)
        root = (fat.root_byte - fat.base) // fat.bps
        wanted = [0, 6, fat.table_byte // fat.bps] + list(range(root, root + fat.spc))
        out[case] = fold(data, wanted, fat.bps, device_header(fat.bps, len(data) // fat.bps))
    for name in ('exfat-4k', 'exfat-4kn'):
        data = image('exfat/' + name)
        bps = 1 << data[108]
        out[name] = fold(data, range(12), bps, device_header(bps, len(data) // bps))
    for name in ('ntfs512', 'ntfs4k'):
        data = image('ntfs/' + name)
        bps = struct.unpack_from('<H', data, 11)[0]
        out[name] = fold(data, [0], bps, device_header(bps, len(data) // bps))
        # The OEM text damaged: the volume is recognised through the backup at its last sector.
        damaged = bytearray(data)
        damaged[3] = ord('X')
        last = len(data) // bps - 1
        out[name + '-boot-backup'] = fold(bytes(damaged), [0, last], bps, device_header(bps, len(data) // bps))
    return out


def seeds_partition_table():
    out = {}
    mbr = image('partitions/mbr')
    out['mbr-extended'] = fold(mbr, [0, 40960, 51200, 69632], 512, device_header(512, len(mbr) // 512))
    gpt = image('partitions/gpt')
    last = len(gpt) // 512 - 1
    out['gpt'] = fold(gpt, list(range(34)) + [last], 512, device_header(512, len(gpt) // 512))
    gpt4k = image('partitions/gpt4k')
    last = len(gpt4k) // 4096 - 1
    out['gpt-4096'] = fold(gpt4k, list(range(6)) + [last], 4096, device_header(4096, len(gpt4k) // 4096))
    apm = image('partitions/apm')
    out['apple-map'] = fold(apm, range(6), 512, device_header(512, len(apm) // 512))
    return out


def compressed_volume():
    """The compressed fixture: its image, cluster size and {file: [(lcn or None, clusters)]}."""
    data = image('ntfs-compressed/ntfs-compressed')
    runs, cluster = {}, 4096
    for line in (FIXTURES / 'ntfs-compressed' / 'expected.txt').read_text().splitlines():
        fields = line.split()
        if fields and fields[0] == 'cluster':
            cluster = int(fields[1])
        elif fields and fields[0] == 'run':
            lcn = int(fields[2])
            runs.setdefault(fields[1], []).append((None if lcn < 0 else lcn, int(fields[3])))
    return data, cluster, runs


def seeds_lznt1():
    data, cluster, runs = compressed_volume()
    out = {}
    for name, file_runs in runs.items():
        # The first compression unit that holds a hole is compressed: its stored clusters are LZNT1.
        lcn, length = file_runs[0]
        if lcn is not None and len(file_runs) > 1 and file_runs[1][0] is None and length + file_runs[1][1] == 16:
            out[f'unit-{name}'] = struct.pack('<H', 0) + data[lcn * cluster:(lcn + length) * cluster]
    return out


def pairs_of(runs):
    """Mapping pairs of [(lcn or None, clusters)]."""
    out, previous = bytearray(), 0
    for lcn, length in runs:
        lb = (length.bit_length() + 8) // 8
        if lcn is None:
            out += bytes([lb]) + length.to_bytes(lb, 'little')
            continue
        delta = lcn - previous
        ob = (delta.bit_length() + 8) // 8
        out += bytes([ob << 4 | lb]) + length.to_bytes(lb, 'little') + delta.to_bytes(ob, 'little', signed=True)
        previous = lcn
    return bytes(out + b'\0')


def seeds_compressed_file():
    data, cluster, runs = compressed_volume()
    sizes = {}
    for line in (FIXTURES / 'ntfs-compressed' / 'expected.txt').read_text().splitlines():
        fields = line.split()
        if fields and fields[0] == 'file':
            sizes[fields[1]] = int(fields[2])
    out = {}
    flags = (cluster // 512).bit_length() - 1

    def moved_runs(name):
        # The file's stored clusters moved to the volume's start, its runs named there.
        volume, moved, next_lcn = bytearray(), [], 0
        for lcn, length in runs[name]:
            if lcn is None:
                moved.append((None, length))
                continue
            volume += data[lcn * cluster:(lcn + length) * cluster]
            moved.append((next_lcn, length))
            next_lcn += length
        return volume, moved

    for name in ('g', 'h'):
        volume, moved = moved_runs(name)
        pairs = pairs_of(moved)
        out[f'file-{name}'] = bytes([flags]) + struct.pack('<II', sizes[name], 4096) + bytes([len(pairs)]) + pairs + volume
    # f's record damaged (tests/fixtures/ntfs-compressed/damage.tsv): its first run 16 clusters longer
    # (a unit read raw, the next not decompressing), and a size past what its runs hold.
    volume, moved = moved_runs('f')
    longer = [(moved[0][0], moved[0][1] + 16)] + moved[1:]
    pairs = pairs_of(longer)
    out['file-f-run-past-allocation'] = bytes([flags]) + struct.pack('<II', sizes['f'], 4096) + bytes([len(pairs)]) + \
        pairs + volume
    pairs = pairs_of(moved)
    out['file-f-size-past-runs'] = bytes([flags]) + struct.pack('<II', 0xFFFFFFFF, 4096) + bytes([len(pairs)]) + \
        pairs + volume
    return out


def seeds_ntfs_record():
    out = {}
    for name in ('ntfs512', 'ntfs4k'):
        ntfs = Ntfs(image('ntfs/' + name))
        flags = (1 if ntfs.bps == 4096 else 0) | (2 if ntfs.record_size == 4096 else 0) | (ntfs.spc.bit_length() - 1) << 2
        # The system files' first records, then the users' files and folders (from record 64 on).
        records = 64 * 1024 // ntfs.record_size
        system = records // 8
        table = b''.join(ntfs.raw_record(n) for n in list(range(system)) + list(range(64, 64 + records - system)))
        out[name] = bytes([flags]) + table
    # 4 KiB records of a volume formatted for 4096-byte sectors, read in 512-byte sectors.
    ntfs = Ntfs(image('ntfs-4kn/n4k'))
    flags = 2 | (ntfs.spc * ntfs.bps // 512).bit_length() - 1 << 2
    out['n4k-in-512-byte-sectors'] = bytes([flags]) + b''.join(ntfs.raw_record(n) for n in list(range(8)) + list(range(64, 72)))
    # Files with several names: hard links across folders, a DOS name (records 64 on of links.img).
    ntfs = Ntfs(image('ntfs-damage/links'))
    flags = (ntfs.spc.bit_length() - 1) << 2
    out['links'] = bytes([flags]) + b''.join(ntfs.raw_record(n) for n in list(range(8)) + list(range(64, 80)))
    # Names written in the POSIX namespace (" * : < > ? \\ |), live and deleted (records 64 on of names.img).
    ntfs = Ntfs(image('ntfs-names/names'))
    flags = (ntfs.spc.bit_length() - 1) << 2
    out['posix-names'] = bytes([flags]) + b''.join(ntfs.raw_record(n) for n in list(range(8)) + list(range(64, 74)))
    # One field of a file's record damaged (tests/fixtures/ntfs-fields/damage.tsv): each damaged record
    # after the undamaged table of fields.img (records 64 on).
    ntfs = Ntfs(image('ntfs-fields/fields'))
    flags = (ntfs.spc.bit_length() - 1) << 2
    damaged = []
    for line in (FIXTURES / 'ntfs-fields' / 'damage.tsv').read_text().splitlines()[1:]:
        _, _, offset, data = line.split('\t')
        offset, data = int(offset), bytes.fromhex(data)
        n = (offset - ntfs.mft_byte) // ntfs.record_size
        r = bytearray(ntfs.raw_record(n))
        at = offset - ntfs.mft_byte - n * ntfs.record_size
        r[at:at + len(data)] = data
        damaged.append(bytes(r))
    out['field-damage'] = bytes([flags]) + b''.join(ntfs.raw_record(n) for n in list(range(8)) + list(range(64, 70))) + \
        b''.join(damaged)
    return out


def seeds_ntfs_dataruns():
    out = {}
    ntfs = Ntfs(image('ntfs/ntfs512'))
    sums = (FIXTURES / 'ntfs' / 'ntfs512.icat.txt').read_text().splitlines()
    wanted = {'$MFT': 0, '$LogFile': 2}
    for line in sums:
        fields = line.split('\t')
        if len(fields) >= 4 and fields[3] in ('frag.bin', 'sparse.bin'):
            wanted[fields[3]] = int(fields[0])
    for name, n in wanted.items():
        pairs = ntfs.pairs(n)
        if pairs:
            end = 0
            while pairs[end] != 0:
                end += 1 + (pairs[end] & 15) + (pairs[end] >> 4)
            out[name.strip('$').replace('.', '-')] = struct.pack('<q', 0) + pairs[:end + 1]
    return out


def log_record(lsn, client, record=0, record_offset=0, attribute_offset=0, spc=4):
    """A log record: its 48-byte header (LSN, client length) and client data whose undo part (offset 40
    from byte 48) is `client`, aimed at (record, record offset, attribute offset)."""
    r = bytearray(88 + len(client))
    struct.pack_into('<Q', r, 0, lsn)
    struct.pack_into('<I', r, 24, len(r) - 48)
    struct.pack_into('<HH', r, 56, 40, len(client))
    struct.pack_into('<HHH', r, 64, record_offset, attribute_offset, 0 if spc < 3 else (record % 4) * 2)
    struct.pack_into('<Q', r, 72, record if spc < 3 else record // 4)
    r[88:] = client
    return bytes(r)


def log_page(records, last_lsn, last_end_lsn):
    """A 4096-byte log record page ("RCRD") holding the records at their offsets, protected."""
    p = bytearray(4096)
    p[0:4] = b'RCRD'
    struct.pack_into('<HH', p, 4, 40, 9)
    struct.pack_into('<Q', p, 8, last_lsn)
    struct.pack_into('<Q', p, 32, last_end_lsn)
    for at, r in records:
        p[at:at + len(r)] = r[:4096 - at]
    struct.pack_into('<H', p, 40, 3)
    for k in range(8):
        p[42 + 2 * k:44 + 2 * k] = p[512 * k + 510:512 * k + 512]
        struct.pack_into('<H', p, 512 * k + 510, 3)
    return bytes(p)


def inode(name, path):
    for line in (FIXTURES / 'ntfs' / (name + '.icat.txt')).read_text().splitlines():
        fields = line.split('\t')
        if len(fields) >= 4 and fields[3] == path:
            return int(fields[0])
    raise KeyError(path)


def fixture_log_pages(ntfs, name):
    """Log pages as the log writes them, around file records of the fixture: a whole FILE record (a
    deleted file's twin) and undo data aimed at the $DATA of a deleted empty file, one record continued
    on the next page."""
    twin = log_record(12, ntfs.raw_record(inode(name, 'Deleted Report.txt'))[:1024])
    empty = inode(name, 'Deleted Empty.txt')
    record = ntfs.record(empty)
    data = struct.unpack_from('<H', record, 20)[0]
    for kind, _, a in ntfs.attributes(empty):
        if kind == 0x80:
            break
        data += len(a)
    spc = ntfs.spc
    undo = log_record(10, bytes(range(48)), record=empty, record_offset=data, attribute_offset=8, spc=spc)
    cut = 4096 - 40
    first = log_page([(64, twin), (64 + (len(twin) + 7 & ~7), undo), (cut, log_record(13, bytes(200)))], 13, 12)
    rest = log_record(13, bytes(200))[40:]
    second = log_page([(64, rest), (64 + (len(rest) + 7 & ~7), log_record(14, bytes(16)))], 14, 14)
    return first, second


def seeds_ntfs_index():
    out = {}
    ntfs = Ntfs(image('ntfs/ntfs512'))
    data = ntfs.data
    at = data.find(b'INDX')
    while at >= 0 and at % 512 != 0:
        at = data.find(b'INDX', at + 1)
    if at >= 0:
        out['index-block'] = data[at:at + 4096]
    out['log-page'] = fixture_log_pages(ntfs, 'ntfs512')[0]
    return out


def seeds_ntfs_log():
    out = {}
    for name in ('ntfs512', 'ntfs4k'):
        ntfs = Ntfs(image('ntfs/' + name))
        bps = ntfs.bps
        placed = {}
        table = ntfs.data[ntfs.mft_byte:ntfs.mft_byte + 16 * 1024]
        for k in range(len(table) // bps):
            placed[k] = table[k * bps:(k + 1) * bps]
        log_lcn, log_clusters = ntfs.runs(2)[0]
        first = log_lcn * ntfs.cluster // bps
        pages = log_clusters * ntfs.cluster // 4096
        # The fixture's log is empty (no record pages): pages 4 and 5 get records, as a log holds them.
        written = dict(zip((4, 5), fixture_log_pages(ntfs, name)))
        for page in (0, 1, 4, 5, pages - 1):
            content = written.get(page, ntfs.data[(first * bps + page * 4096):(first * bps + (page + 1) * 4096)])
            for k in range(4096 // bps):
                placed[first + page * 4096 // bps + k] = content[k * bps:(k + 1) * bps]
        # The table is at cluster 0 of the harness's volume, where it was at LCN mft_lcn: the log's
        # runs in record 2 stay as they are, so its pages keep their sectors (the device is as large).
        flags = (1 if bps == 4096 else 0) | (ntfs.spc.bit_length() - 1) << 1
        header = bytes([flags, max(len(ntfs.data) // bps - 1, 1).bit_length()])
        out[name] = fold_map(placed, bps, header)
    return out


def seeds_exfat_boot():
    out = {}
    for name in ('exfat-4k', 'exfat-4kn', 'exfat-32k'):
        data = image('exfat/' + name)
        bps, sc = 1 << data[108], data[109]
        fat, heap, root = struct.unpack_from('<I', data, 80)[0], struct.unpack_from('<I', data, 88)[0], \
            struct.unpack_from('<I', data, 96)[0]
        root_sector = heap + ((root - 2) << sc)
        wanted = [0, fat] + list(range(root_sector, root_sector + min(1 << sc, 16)))
        out[name] = fold(data, wanted, bps, device_header(bps, len(data) // bps))
    # A main boot sector with a must-be-zero byte set: the quick search reads the backup at sector 12.
    data = patched('exfat-damage', 'bytes.tsv', 'boot-must-be-zero-byte')
    bps, sc = 1 << data[108], data[109]
    fat, heap, root = struct.unpack_from('<III', data, 80)[0], struct.unpack_from('<I', data, 88)[0], \
        struct.unpack_from('<I', data, 96)[0]
    root_sector = heap + ((root - 2) << sc)
    wanted = [0, 12, fat] + list(range(root_sector, root_sector + min(1 << sc, 16)))
    out['damage-boot-must-be-zero-byte'] = fold(data, wanted, bps, device_header(bps, len(data) // bps))
    # A main boot sector whose root folder's cluster lies past the heap: the backup's root is read.
    data = patched('exfat-damage', 'bytes.tsv', 'boot-root-cluster-past-heap')
    backup = 12 * bps
    root = struct.unpack_from('<I', data, backup + 96)[0]
    root_sector = heap + ((root - 2) << sc)
    wanted = [0, 12, fat] + list(range(root_sector, root_sector + min(1 << sc, 16)))
    out['damage-boot-root-cluster-past-heap'] = fold(data, wanted, bps, device_header(bps, len(data) // bps))
    return out


def seeds_exfat_deep():
    """Three pieces of exFAT volumes at their own sectors (see the harness): the boot regions, the FAT and
    the heap's first clusters; copies without boot regions (the FAT found before the heap) and with entries
    of no set before the root's first file set (exfat-damage/damage.tsv)."""
    out = {}
    sources = {'exfat-4k': image('exfat/exfat-4k'), 'damage': image('exfat-damage/damage')}
    for case in ('boot-regions-zeroed', 'boot-zeroed-and-root-odd'):
        sources['damage-' + case] = patched('exfat-damage', 'damage.tsv', case)
    # One damaged byte of a set, a folder length, the up-case entry (exfat-damage/bytes.tsv).
    # Sets crossing a sector edge with their checksum off, read on into the next sector.
    # A name entry's type byte and a name length damaged; a file's first cluster made its sibling's.
    for case in ('file-secondary-count-plus-one', 'folder-length-plus-one', 'upcase-length-high-byte',
                 'crossing-file-set-checksum', 'crossing-deleted-file-name-flags-next-sector',
                 'deleted-file-name-type-in-use-bit', 'folder-name-length-short',
                 'nested-file-first-cluster-of-sibling'):
        sources['damage-' + case] = patched('exfat-damage', 'bytes.tsv', case)
    # A folder sector whose first entry's type byte is damaged, whole sets behind it (exfat-damage/sectors.tsv).
    sources['damage-root-sector-first-entry-type'] = patched('exfat-damage', 'sectors.tsv',
                                                             'root-sector-first-entry-type')
    # A folder of two contiguous files, the first one's length over its sibling's first cluster, or both
    # its lengths past the heap, or the sibling's first cluster inside the first one's run
    # (exfat-damage/pair.tsv).
    for case in ('pair-first-length-over-sibling', 'pair-first-run-past-heap', 'pair-second-inside-first'):
        sources[case] = patched('exfat-damage', 'pair.tsv', case)
    # A volume of 4096-byte sectors read as a device of 512-byte ones (an image file): its boot sector
    # counts in its own sectors.
    kn = image('exfat/exfat-4kn')
    fat, fat_len, heap = struct.unpack_from('<III', kn, 80)
    pieces = [(0, 24 * 8), (fat * 8, fat_len * 8), (heap * 8, (160 * 1024) // 512 - 24 * 8 - fat_len * 8)]
    header = bytes([1 << 1]) + b''.join(struct.pack('<IH', f, n) for f, n in pieces)
    out['exfat-4kn-in-512-byte-sectors'] = header + b''.join(kn[f * 512:(f + n) * 512] for f, n in pieces)
    # A set running from the last sector of a folder's first cluster into its next one, 43 clusters on,
    # its checksum off (exfat-damage/cross.tsv): the boot region, the FAT and the folder's clusters.
    many = patched('exfat-damage', 'cross.tsv', 'cross-set-checksum')
    fat, fat_len, heap = struct.unpack_from('<III', many, 80)
    at = int((FIXTURES / 'exfat-damage' / 'cross.tsv').read_text().splitlines()[1].split('\t')[2]) // 512
    first = at - at % 8
    pieces = [(0, 24), (fat, fat_len), (first, 44 * 8 + 8)]
    header = bytes([1 << 1]) + b''.join(struct.pack('<IH', f, n) for f, n in pieces)
    out['many-cross-set-checksum'] = header + b''.join(many[f * 512:(f + n) * 512] for f, n in pieces)
    for name, data in sources.items():
        ref = sources['damage'] if name.startswith('damage-') else data
        bps = 1 << ref[108]
        fat, fat_len, heap = struct.unpack_from('<III', ref, 80)
        budget = (160 * 1024) // bps
        heap_len = budget - 24 - fat_len
        pieces = [(0, 24), (fat, fat_len), (heap, heap_len)]
        header = bytes([(1 if bps == 4096 else 0) | 1 << 1]) + b''.join(struct.pack('<IH', f, n) for f, n in pieces)
        out[name] = header + b''.join(data[f * bps:(f + n) * bps] for f, n in pieces)
    return out


def seeds_exfat_entries():
    out = {}
    sources = {name: image('exfat/' + name) for name in ('exfat-4k', 'exfat-4kn', 'exfat-32k')}
    # Sets with a secondary count one too many, name flags and a unit past the name length
    # (exfat-damage/bytes.tsv).
    for case in ('folder-secondary-count-plus-one', 'file-name-flags', 'file-unit-past-name-length',
                 'file-name-type-unknown', 'file-name-length-short'):
        sources['damage-' + case] = patched('exfat-damage', 'bytes.tsv', case)
    # A folder whose first cluster lies past the volume: it is not read, and named (exfat-damage/unread.tsv).
    sources['damage-folder-first-cluster-past-volume'] = patched('exfat-damage', 'unread.tsv',
                                                                 'folder-first-cluster-past-volume')
    for name, data in sources.items():
        shift, sc = data[108], data[109]
        bps = 1 << shift
        fat, heap, root = struct.unpack_from('<I', data, 80)[0], struct.unpack_from('<I', data, 88)[0], \
            struct.unpack_from('<I', data, 96)[0]
        cluster = bps << sc
        table = data[fat * bps:fat * bps + 512]
        heap_bytes = data[heap * bps:heap * bps + 64 * 1024]
        if (root - 2) * cluster >= 48 * 1024:
            # A large cluster: the root folder's cluster put first, as cluster 2.
            heap_bytes = data[heap * bps + (root - 2) * cluster:][:cluster]
            root = 2
        flags = (1 if shift == 12 else 0) | sc << 1
        out[name] = bytes([flags, root - 2]) + table + heap_bytes[:64 * 1024]
    return out


def crc16(data, polynomial=0x8005):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ polynomial) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


SIGNATURE = bytes([0xea, 0xf4, 0xb3, 0x1c, 0x05, 0x43, 0xb6, 0x4a, 0xb4, 0xb8, 0x24, 0x4a, 0x33, 0xd9, 0x13, 0xbb])
TAGS = {
    'controllers': bytes([0x94, 0x63, 0x9b, 0x40, 0x81, 0xf6, 0x88, 0x4e, 0xa2, 0x0f, 0x5d, 0x63, 0x57, 0x82, 0xed, 0x75]),
    'disk': bytes([0x76, 0xa6, 0x72, 0xb0, 0x48, 0x05, 0x8b, 0x46, 0xba, 0x9e, 0x91, 0x09, 0x3a, 0x63, 0xb5, 0x17]),
    'nodes': bytes([0x6c, 0xf2, 0x08, 0xd2, 0x8c, 0x07, 0x34, 0x4e, 0x9d, 0x71, 0xd9, 0x1f, 0x53, 0x5f, 0x7b, 0x57]),
    'valid lengths': bytes([0x1f, 0x94, 0xa6, 0x16, 0xa4, 0xbd, 0x49, 0xe5, 0xbe, 0x23, 0xe2, 0xe0, 0x6b, 0x63, 0xa4, 0xc1]),
    'held clusters': bytes([0x6e, 0x2b, 0xd1, 0x40, 0x93, 0x5c, 0x4f, 0x0a, 0x8d, 0x71, 0x3c, 0xe4, 0x25, 0xb8, 0x9f, 0x16]),
    'copy marks': bytes([0x3a, 0xc5, 0x7e, 0x92, 0x1b, 0x64, 0x4d, 0xf8, 0xa0, 0x37, 0x5e, 0xd9, 0x82, 0x0c, 0x6b, 0x41]),
}


def seeds_saved_results():
    # An archive as a save of the ntfs512 fixture's quick scan writes its records: the NTFS partition
    # record, the table's finding with its runs, a run of records, a run list and its compact form.
    ntfs = Ntfs(image('ntfs/ntfs512'))
    runs = ntfs.runs(0)
    run_list, vcn = b'', 0
    for lcn, length in runs:
        run_list += struct.pack('<qqq', -1 if lcn is None else lcn, length, vcn)
        vcn += length
    run_list = struct.pack('<Q', len(runs)) + run_list
    mft_sector = ntfs.mft_byte // 512
    partition = struct.pack('<qIIIIqqqqqqqqq', 0x1234, 2, 1, 0, 0, len(ntfs.data) // ntfs.cluster, -1, -1, -1,
                            mft_sector, -1, -1, -1, -1)
    table = struct.pack('<qBB', mft_sector, 2, ntfs.spc) + run_list
    position = struct.pack('<qq', mft_sector, 64)
    pairs = pairs_of(runs)
    compact = struct.pack('<I', len(pairs)) + pairs + struct.pack('<H', 0)
    body = partition + table + position + run_list + compact

    description = b'fuzz seed'
    header = bytearray(132)
    header[0:16] = SIGNATURE
    struct.pack_into('<III', header, 16, 5800, 0, 1)
    struct.pack_into('<I', header, 28, len(description))
    header[32:32 + len(description)] = description
    struct.pack_into('<I', header, 20, crc16(bytes(header)))
    frames = b''
    for tag in ('disk', 'controllers', 'nodes'):
        data = body if tag != 'disk' else body[:40]
        frames += SIGNATURE + TAGS[tag] + struct.pack('<I', len(data)) + data
    # The saved 3-node tree of the bridge's golden file, with a frame of valid lengths for its two files
    # (root 0: node 1 at 1000 bytes, node 2 at 7).
    golden = bytearray()
    for line in (FIXTURES / 'saved-result' / 'three-nodes.hex').read_text().splitlines():
        if line and not line.startswith('#'):
            golden += bytes(int(word, 16) for word in line.split()[1:])
    valid = struct.pack('<Q', 2) + struct.pack('<QQQ', 0, 1, 1000) + struct.pack('<QQQ', 0, 2, 7)
    with_valid = bytes(golden) + SIGNATURE + TAGS['valid lengths'] + struct.pack('<I', len(valid)) + valid
    # The same tree with a frame of files whose clusters other files hold (root 0: its deleted node 1).
    held = struct.pack('<Q', 1) + struct.pack('<QQ', 0, 1)
    with_held = bytes(golden) + SIGNATURE + TAGS['held clusters'] + struct.pack('<I', len(held)) + held
    # The same tree with a frame of copy marks (root 0: node 1 a guess, node 2 from a damaged record).
    marks = struct.pack('<Q', 2) + struct.pack('<QQI', 0, 1, 1) + struct.pack('<QQI', 0, 2, 2)
    with_marks = bytes(golden) + SIGNATURE + TAGS['copy marks'] + struct.pack('<I', len(marks)) + marks
    return {'ntfs-scan': bytes(header) + frames, 'valid-lengths': with_valid, 'held-clusters': with_held,
            'copy-marks': with_marks}


def seeds_recycle_record():
    def record(version, path, size=4096, deleted=132000000000000000):
        units = (path + '\0').encode('utf-16-le')
        head = struct.pack('<QQQ', version, size, deleted)
        if version == 1:
            return head + units.ljust(520, b'\0')
        return head + struct.pack('<I', len(units) // 2) + units
    return {
        'layout-1': record(1, 'D:\\notes.txt'),
        'layout-2': record(2, 'C:\\Users\\al\\Documents\\Report 2023.docx'),
    }


def seeds_thumbnails():
    """The media fixture's movies, camera raws and Photoshop files whole, as the previews copy them."""
    data = image('media/media')
    places = {}
    for line in (FIXTURES / 'media' / 'media.files.tsv').read_text().splitlines():
        path, offset, size, _ = line.split('\t')
        places[path] = (int(offset), int(size))
    out = {}
    for path in ('Movies/clip.mp4', 'Movies/clip.mov', 'Movies/clip.m4v', 'Movies/clip.avi', 'Raw/IMG_0101.DNG',
                 'Raw/IMG_0103.DNG', 'Raw/IMG_0104.NEF', 'Design/layers.psd', 'Design/cmyk.psd'):
        offset, size = places[path]
        out[path.split('/')[1].lower()] = data[offset:offset + size]
    return out


def seeds_ini():
    return {
        'revise-off': b'[UserExperience]\r\nbRevise=0\r\n[Other]\nkey = value\n',
        'sections': b'; settings\n[UserExperience]\nbRevise=1\nname=\n[Window]\nx=10\ny=20\n',
    }


def seeds_plist():
    import plistlib
    out = {}
    resources = HERE.parent.parent / 'resources'
    for path in (resources / 'FileType.plist', resources / 'l10n' / 'en.plist'):
        xml = path.read_bytes()
        name = path.stem.lower()
        if len(xml) <= 64 * 1024:
            out[name + '-xml'] = xml
        binary = plistlib.dumps(plistlib.loads(xml), fmt=plistlib.FMT_BINARY)
        if len(binary) <= 64 * 1024:
            out[name + '-binary'] = binary
    defaults = {'AppleLanguages': ['de-AT', 'en'], 'Participate': True, 'ShowExisting': 1, 'Nested': {'a': [1, 'b']}}
    out['defaults-binary'] = plistlib.dumps(defaults, fmt=plistlib.FMT_BINARY)
    return out


def seeds_dmg_image():
    """UDIF images built as the bridge tests build them (a data fork, XML block tables, a big-endian
    trailer): all raw, one with a zlib chunk, one with a raw chunk off its place; and a flat image."""
    import plistlib

    def mish(first, count, chunks):
        m = bytearray(204 + 40 * len(chunks))
        m[0:4] = b'mish'
        struct.pack_into('>IQQQI', m, 4, 1, first, count, 0, 2056)
        struct.pack_into('>I', m, 200, len(chunks))
        for i, (kind, cfirst, ccount, offset, length) in enumerate(chunks):
            struct.pack_into('>IIQQQQ', m, 204 + 40 * i, kind, 0, cfirst, ccount, offset, length)
        return bytes(m)

    def udif(tables, sectors=32):
        data = bytes((s * 7 + i) & 0xFF for s in range(sectors) for i in range(512))
        blkx = [{'Data': t, 'Name': 'table %d' % i, 'ID': str(i)} for i, t in enumerate(tables)]
        xml = plistlib.dumps({'resource-fork': {'blkx': blkx}}, fmt=plistlib.FMT_XML)
        koly = bytearray(512)
        koly[0:4] = b'koly'
        struct.pack_into('>II', koly, 4, 4, 512)
        struct.pack_into('>QQ', koly, 24, 0, len(data))
        struct.pack_into('>QQ', koly, 216, len(data), len(xml))
        struct.pack_into('>Q', koly, 492, sectors)
        return data + xml + bytes(koly)

    raw = [mish(0, 16, [(1, 0, 8, 0, 4096), (1, 8, 8, 4096, 4096), (0xFFFFFFFF, 16, 0, 8192, 0)]),
           mish(16, 16, [(1, 0, 16, 8192, 8192), (0x7FFFFFFE, 16, 0, 16384, 0), (0xFFFFFFFF, 16, 0, 16384, 0)])]
    zlib = [mish(0, 32, [(0x80000005, 0, 32, 0, 16384), (0xFFFFFFFF, 32, 0, 16384, 0)])]
    off = [mish(0, 32, [(1, 0, 32, 512, 16384), (0xFFFFFFFF, 32, 0, 16384, 0)])]
    return {
        'udif-raw': udif(raw),
        'udif-zlib': udif(zlib),
        'udif-raw-off-place': udif(off),
        'flat': bytes(range(256)) * 6,
    }


def seeds_recovery():
    """A found file system of each kind, folded (byte 0 picks the searcher: 0 HFS+, 1 FAT16, 2 FAT32,
    3 exFAT, 4 NTFS): its metadata and the first sectors of its data. One HFS+ volume records a file's
    size as 2^63 - 1."""
    out = {}
    for name in ('plain', 'journaled'):
        data = image('hfsplus/' + name)
        total = len(data) // 512
        out['hfsplus-' + name] = b'\x00' + fold(data, hfs_sectors(data, 16), header=device_header(512, total))
    # The plain volume with the data fork of notes.txt (5000 bytes) recorded as 2^63 - 1 bytes long.
    data = bytearray(image('hfsplus/plain'))
    h = data[1024:1536]
    block = struct.unpack_from('>I', h, 40)[0]
    start = struct.unpack_from('>I', h, 0x110 + 16)[0]
    count = struct.unpack_from('>I', h, 0x110 + 20)[0]
    patched = 0
    for at in range(start * block, (start + count) * block - 248):
        if data[at:at + 2] == b'\x00\x02' and struct.unpack_from('>Q', data, at + 88)[0] == 5000:
            struct.pack_into('>Q', data, at + 88, (1 << 63) - 1)
            patched += 1
    if patched:
        out['hfsplus-huge-size'] = b'\x00' + fold(bytes(data), hfs_sectors(bytes(data), 16),
                                                    header=device_header(512, len(data) // 512))
    # The same volume with the first extent of notes.txt claiming 2^32 - 1 blocks and its fork as many:
    # its runs end at the volume's last block.
    for at in range(start * block, (start + count) * block - 248):
        if data[at:at + 2] == b'\x00\x02' and struct.unpack_from('>Q', data, at + 88)[0] == (1 << 63) - 1:
            struct.pack_into('>I', data, at + 100, 0xFFFFFFFF)
            struct.pack_into('>I', data, at + 108, 0xFFFFFFFF)
            out['hfsplus-huge-extent'] = b'\x00' + fold(bytes(data), hfs_sectors(bytes(data), 16),
                                                         header=device_header(512, len(data) // 512))
            break
    for kind, name in ((1, 'fat16'), (2, 'fat32')):
        data = image('fat/' + name)
        fat = Fat(data)
        first = (fat.root_byte - fat.base) // fat.bps
        wanted = [0] + list(range(fat.table_byte // fat.bps, fat.table_byte // fat.bps + 8)) + \
            list(range(first, first + 128))
        out[name] = bytes([kind]) + fold(data, wanted, fat.bps, device_header(fat.bps, len(data) // fat.bps))
        # Every file entry of the root recording 2^32 - 1 bytes, more than the volume holds.
        huge = bytearray(data)
        for at in range(fat.root_byte, fat.root_byte + 128 * fat.bps, 32):
            if huge[at] not in (0, 0xE5) and huge[at + 11] & 0x0F != 0x0F and not huge[at + 11] & 0x18:
                struct.pack_into('<I', huge, at + 28, 0xFFFFFFFF)
        out[name + '-huge-sizes'] = bytes([kind]) + fold(bytes(huge), wanted, fat.bps,
                                                         device_header(fat.bps, len(data) // fat.bps))
    data = image('exfat/exfat-4k')
    bps, sc = 1 << data[108], data[109]
    fat, heap = struct.unpack_from('<I', data, 80)[0], struct.unpack_from('<I', data, 88)[0]
    wanted = list(range(24)) + list(range(fat, fat + 8)) + list(range(heap, heap + 96))
    out['exfat-4k'] = b'\x03' + fold(data, wanted, bps, device_header(bps, len(data) // bps))
    # Every file's stream entry recording 2^63 - 1 bytes (valid and whole), its set's checksum mended.
    huge = bytearray(data)
    for at in range(heap * bps, (heap + 96) * bps, 32):
        if huge[at] != 0x85:
            continue
        secondaries = huge[at + 1]
        end = at + 32 * (secondaries + 1)
        if secondaries < 2 or huge[at + 32] != 0xC0 or end > len(huge):
            continue
        struct.pack_into('<Q', huge, at + 32 + 8, (1 << 63) - 1)
        struct.pack_into('<Q', huge, at + 32 + 24, (1 << 63) - 1)
        checksum = 0
        for i in range(at, end):
            if i - at in (2, 3):
                continue
            checksum = (((checksum << 15) | (checksum >> 1)) + huge[i]) & 0xFFFF
        struct.pack_into('<H', huge, at + 2, checksum)
    out['exfat-4k-huge-sizes'] = b'\x03' + fold(bytes(huge), wanted, bps, device_header(bps, len(data) // bps))
    ntfs = Ntfs(image('ntfs/ntfs512'))
    first = ntfs.mft_byte // ntfs.bps
    wanted = [0] + list(range(first, first + 96 * ntfs.record_size // ntfs.bps))
    out['ntfs512'] = b'\x04' + fold(ntfs.data, wanted, ntfs.bps, device_header(ntfs.bps, len(ntfs.data) // ntfs.bps))
    # Every file's non-resident data recording 2^63 - 1 bytes, and its first run 2^55 - 1 clusters
    # long (its length bytes all 0xFF but the top one).
    huge = bytearray(ntfs.data)
    for n in range(16, 96):
        base = ntfs.mft_byte + n * ntfs.record_size
        if ntfs.data[base:base + 4] != b'FILE':
            continue
        r = ntfs.record(n)
        at = struct.unpack_from('<H', r, 20)[0]
        while at + 8 <= len(r):
            kind, length = struct.unpack_from('<II', r, at)
            if kind == 0xFFFFFFFF or length < 16 or at + length > len(r):
                break
            if kind == 0x80 and r[at + 8]:
                spots = [at + 40, at + 48, at + 56]
                pairs = at + struct.unpack_from('<H', r, at + 32)[0]
                lb = r[pairs] & 15
                if all((p % 512) + 8 <= 510 for p in spots) and lb and all((pairs + k) % 512 < 510 for k in range(1, lb + 1)):
                    for p in spots:
                        struct.pack_into('<q', huge, base + p, (1 << 63) - 1)
                    for k in range(1, lb + 1):
                        huge[base + pairs + k] = 0x7F if k == lb else 0xFF
            at += length
    out['ntfs512-huge-runs'] = b'\x04' + fold(bytes(huge), wanted, ntfs.bps,
                                             device_header(ntfs.bps, len(ntfs.data) // ntfs.bps))
    # Byte 23 of the boot sector set (a must-be-zero byte): the volume is read through the backup at
    # its last sector.
    data = bytearray(ntfs.data)
    data[23] = 0xFF
    last = len(data) // ntfs.bps - 1
    out['ntfs512-boot-backup'] = b'\x04' + fold(bytes(data), wanted + [last], ntfs.bps,
                                                device_header(ntfs.bps, len(data) // ntfs.bps))
    # Files whose records' magic is damaged (fields.img: one in clusters, one resident): reached through
    # their folder's index entry.
    ntfs = Ntfs(image('ntfs-fields/fields'))
    data = bytearray(ntfs.data)
    for line in (FIXTURES / 'ntfs-fields' / 'damage.tsv').read_text().splitlines()[1:]:
        case, file, offset, patch = line.split('\t')
        if case == 'magic-B' and file in ('target file.txt', 'small file.txt'):
            data[int(offset):int(offset) + len(patch) // 2] = bytes.fromhex(patch)
    first = ntfs.mft_byte // ntfs.bps
    wanted = [0] + list(range(first, first + 96 * ntfs.record_size // ntfs.bps))
    out['ntfs-magic-damaged'] = b'\x04' + fold(bytes(data), wanted, ntfs.bps,
                                               device_header(ntfs.bps, len(data) // ntfs.bps))
    # Deleted files whose records' magic is damaged (no index names them), live ones whose $FILE_NAME's
    # type or parent is (their folder's index entry names them).
    data = bytearray(fields_damaged(FIELDS_CASES))
    out['ntfs-fields-damaged'] = b'\x04' + fold(bytes(data), wanted, ntfs.bps,
                                                device_header(ntfs.bps, len(data) // ntfs.bps))
    # Both copies of the table's own record with runs past the volume: the quick search takes the
    # records in sequence where the boot sector places the table.
    ntfs = Ntfs(damaged('table', 'table-and-mirror-runs-past-volume'))
    out['ntfs-table-in-sequence'] = b'\x04' + fold(ntfs.data, damaged_table_sectors(ntfs), ntfs.bps,
                                                   device_header(ntfs.bps, len(ntfs.data) // ntfs.bps))
    return out


HARNESSES = {
    'apfs_container': seeds_apfs_container,
    'carve_camera': seeds_carve_camera,
    'carve_contained': seeds_carve_contained,
    'carve_ends': seeds_carve_ends,
    'carve_office': seeds_carve_office,
    'carve_pictures': seeds_carve_pictures,
    'compressed_file': seeds_compressed_file,
    'dmg_image': seeds_dmg_image,
    'exfat_boot': seeds_exfat_boot,
    'exfat_deep': seeds_exfat_deep,
    'exfat_entries': seeds_exfat_entries,
    'exif': seeds_exif,
    'fat_deep': seeds_fat_deep,
    'fat_folder': seeds_fat_folder,
    'fat_table': seeds_fat_table,
    'hfsplus_volume': seeds_hfsplus_volume,
    'ini': seeds_ini,
    'jpeg_carve': seeds_jpeg_carve,
    'jpeg_size': seeds_jpeg_size,
    'lznt1': seeds_lznt1,
    'ntfs_dataruns': seeds_ntfs_dataruns,
    'ntfs_deep': seeds_ntfs_deep,
    'ntfs_index': seeds_ntfs_index,
    'ntfs_log': seeds_ntfs_log,
    'ntfs_record': seeds_ntfs_record,
    'partition_table': seeds_partition_table,
    'plist': seeds_plist,
    'recovery': seeds_recovery,
    'recycle_record': seeds_recycle_record,
    'saved_results': seeds_saved_results,
    'store_carve': seeds_store_carve,
    'thumbnails': seeds_thumbnails,
    'volume_recognition': seeds_volume_recognition,
}


def main(names):
    for name in names or sorted(HARNESSES):
        folder = SEEDS / name
        folder.mkdir(parents=True, exist_ok=True)
        for old in folder.iterdir():
            old.unlink()
        for seed, data in sorted(HARNESSES[name]().items()):
            (folder / seed).write_bytes(data)
        print(f'{name}: {len(list(folder.iterdir()))} seeds')


if __name__ == '__main__':
    main(sys.argv[1:])
