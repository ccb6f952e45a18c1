#include "engine/NTFSLib/Lznt1.h"

#include <algorithm>
#include <cstring>

#include "engine/Common/ByteReader.h"

namespace lznt1 {

namespace {

// How many bits of a token go to the length at output position p: the displacement takes
// 4 bits up to position 16 and one more for each doubling after that.
int LengthShift(int p) {
    int k = 0;
    for (int v = p - 1; v > 15; v >>= 1) ++k;
    return k;
}

int CopyStored(u8* out, int capacity, const u8* data, size_t available, u16 header, bool* damaged) {
    const size_t stored = size_t(header & kLengthMask) + 1;
    size_t n = std::min<size_t>(stored, available);
    n = std::min<size_t>(n, size_t(capacity));
    if (damaged && n != stored) *damaged = true;
    std::memcpy(out, data, n);
    return static_cast<int>(n);
}

}  // namespace

int DecompressBlock(u8* out, int capacity, const u8* chunk, size_t available, bool* damaged) {
    if (capacity < 1 || !out || !chunk || available < 2) {
        if (damaged) *damaged = true;
        return 0;
    }
    const ByteReader bytes(chunk, available);
    const u16 header = bytes.Le16(0).value_or(0);
    if (!(header & kCompressedFlag)) return CopyStored(out, capacity, chunk + 2, available - 2, header, damaged);

    const size_t end = std::min(ChunkSize(header), available);
    if (damaged && end < ChunkSize(header)) *damaged = true;
    size_t in = 2;
    int p = 0;
    while (in < end && p < capacity) {
        const u8 flags = chunk[in++];
        for (int bit = 0; bit < 8 && in < end && p < capacity; ++bit) {
            if (!(flags & (1 << bit))) {
                out[p++] = chunk[in++];
                continue;
            }
            if (in + 2 > end) {  // a token cut by the chunk's end
                if (damaged) *damaged = true;
                return p;
            }
            const u16 token = bytes.Le16(in).value_or(0);
            in += 2;
            const int k = LengthShift(p);
            const int length = (token & (kLengthMask >> k)) + 3;
            const int displacement = (token >> (12 - k)) + 1;
            if (damaged && (displacement > p || p + length > capacity)) *damaged = true;
            for (int i = 0; i < length && p < capacity; ++i, ++p) {
                const int from = p - displacement;
                out[p] = from >= 0 ? out[from] : 0;
            }
        }
    }
    if (damaged && in < end) *damaged = true;  // bytes left when the output was full
    return p;
}

size_t DecompressUnit(const u8* in, size_t inLength, u8* out, size_t capacity, bool* damaged) {
    if (!in || !out) return 0;
    const ByteReader bytes(in, inLength);
    size_t produced = 0;
    size_t pos = 0;
    while (pos + 2 <= inLength && produced < capacity) {
        const u16 header = bytes.Le16(pos).value_or(0);
        if (header == 0) break;
        // A chunk's back-references never reach before its own start, so it decompresses in place.
        const size_t room = std::min<size_t>(capacity - produced, kChunkBytes);
        const size_t made =
            size_t(DecompressBlock(out + produced, static_cast<int>(room), in + pos, inLength - pos, damaged));
        pos += ChunkSize(header);
        const bool more = pos + 2 <= inLength && bytes.Le16(pos).value_or(0) != 0;
        if (!more || made == room) {
            produced += made;
            continue;
        }
        // Only a unit's last chunk holds less than a whole chunk: a damaged one is filled with zeros,
        // so that the chunks after it stay at their places.
        if (damaged) *damaged = true;
        std::memset(out + produced + made, 0, room - made);
        produced += room;
    }
    return produced;
}

}  // namespace lznt1
