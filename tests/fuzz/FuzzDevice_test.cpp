// The device the FAT, carving and other harnesses build around their input: a read holds the pieces'
// bytes where they lie (a later piece over an earlier one) and zeros everywhere else, whatever the
// buffer held before.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fuzz/support/FuzzDevice.h"

namespace {

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + 1);
    return bytes;
}

TEST(FuzzPiecesDevice, ReadsPiecesWhereTheyLieAndZerosElsewhere) {
    constexpr u32 kSector = 512;
    constexpr i64 kSectors = 16;
    const std::vector<uint8_t> a = Pattern(3 * kSector, 10), b = Pattern(700, 90), c = Pattern(100, 200);
    struct Case {
        const char* name;
        std::vector<fuzz::PiecesDevice::Piece> pieces;
    };
    const Case cases[] = {
        {"no piece", {}},
        {"one piece from 0", {{0, a.data(), a.size()}}},
        {"pieces with gaps between, before and after",
         {{kSector + 100, b.data(), b.size()}, {5 * kSector + 3, c.data(), c.size()}}},
        {"a later piece over an earlier one", {{kSector, a.data(), a.size()}, {kSector + 200, b.data(), b.size()}}},
        {"an earlier piece reaching past a later one", {{2 * kSector, c.data(), c.size()}, {kSector, a.data(), a.size()}}},
        {"touching pieces", {{0, b.data(), b.size()}, {b.size(), c.data(), c.size()}}},
        {"a piece past the device's end", {{(kSectors - 1) * kSector + 10, a.data(), a.size()}}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        // What the device holds, byte by byte.
        std::vector<uint8_t> expected(kSectors * kSector, 0);
        for (const auto& p : t.pieces) {
            for (size_t i = 0; i < p.size && p.offset + i < expected.size(); ++i) expected[p.offset + i] = p.data[i];
        }
        fuzz::PiecesDevice device(t.pieces, kSector, kSectors);
        for (i64 first = 0; first < kSectors; ++first) {
            for (i64 count = 1; first + count <= kSectors; count += 3) {
                std::vector<uint8_t> out(static_cast<size_t>(count) * kSector, 0xAB);
                ASSERT_EQ(device.ReadSector(out.data(), first, count), 1);
                const auto begin = expected.begin() + first * kSector;
                ASSERT_TRUE(std::equal(out.begin(), out.end(), begin)) << "sectors " << first << " + " << count;
            }
        }
    }
}

}  // namespace
