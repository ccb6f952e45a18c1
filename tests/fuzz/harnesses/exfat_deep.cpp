// The deep exFAT search over a disk laid out from the input: every sector classified (up-case table,
// boot sector, FAT start, folder entries), folder runs pre-analysed into file sets (entries of no set
// passed over, sets cut at a sector edge joined), volumes inferred from boot sectors, root sets, up-case
// tables and folder trees, a volume without boot sectors given the FAT found before its heap, and the
// files of the chosen volumes made into nodes with their chains.
//   byte 0: bit 0 4096-byte sectors (else 512), bits 1-2 the block (8, 32, 128 or 512 sectors);
//   then three pieces, each a u32 first sector (taken modulo 2^17) and a u16 sector count (little-
//   endian), and the pieces' sectors one after the other (the last one cut where the input ends).
#include <algorithm>
#include <vector>

#include "engine/Common/ByteReader.h"
#include "engine/EXFatSearch/ExFatCompleteSearch.h"
#include "fuzz/support/Deep.h"
#include "fuzz/support/FuzzDevice.h"
#include "fuzz/support/FuzzTarget.h"

namespace {

constexpr size_t kPieces = 3;
constexpr size_t kHeader = 1 + kPieces * 6;
// The device never reaches past 2^17 sectors and a piece: the search over it stays short.
constexpr u32 kMaxFirstSector = 1u << 17;

}  // namespace

BRELVOX_FUZZ_TARGET(kHeader + 256 * 1024) {
    if (size < kHeader) return;
    const ByteReader header(data, kHeader);
    const u32 s = (data[0] & 1) != 0 ? 4096 : 512;
    const i64 blockSectors = i64{8} << (2 * ((data[0] >> 1) & 3));
    std::vector<fuzz::PiecesDevice::Piece> pieces;
    size_t at = kHeader;
    i64 total = 1;
    for (size_t k = 0; k < kPieces && at < size; ++k) {
        const u64 first = header.Le32(1 + 6 * k).value_or(0) % kMaxFirstSector;
        const size_t bytes = std::min<size_t>(size_t{header.Le16(5 + 6 * k).value_or(0)} * s, size - at);
        pieces.push_back({first * s, data + at, bytes});
        total = std::max<i64>(total, static_cast<i64>(first + (bytes + s - 1) / s));
        at += bytes;
    }
    fuzz::PiecesDevice device(std::move(pieces), s, total, STORAGE_DEVICE_DISK);
    device.SetDiskRecord();
    fuzz::DeepScan(device, total, blockSectors, CreateEXFatSearcher);
}
