/*
 * Runs a raw signature search ("carving") over fuzz input with only the named analysers, then
 * checks that every file it lists lies on the device. Byte 0 picks the sector size and block size,
 * and the rest of the input becomes one piece at offset 0 of a PiecesDevice. The analyser tables
 * are built from the signature rows, handed to the controller, and cleared here after the
 * controller is gone. The nodes live in the NodeSink, which outlives the controller's scope.
 */
#include "fuzz/support/Carve.h"

#include <algorithm>

#include "engine/RAWSearch/Controller/RAWSearchController.h"
#include "engine/RAWSearch/Core/RawFileAnalyserListSingle.h"
#include "engine/RAWSearch/Core/RawFileInfo.h"
#include "engine/RAWSearch/Core/SignatureTable.h"
#include "engine/Utility/FileNode.h"
#include "engine/Utility/IDataRunList.h"
#include "fuzz/support/FuzzDevice.h"
#include "fuzz/support/FuzzTarget.h"
#include "fuzz/support/NodeSink.h"

namespace fuzz {

void Carve(const uint8_t* data, size_t size, std::initializer_list<std::string_view> analysers) {
    if (size < kCarveHeaderBytes) return;
    // Bit 0 picks 4096 or 512. Bits 1-2 give 8, 32, 128 or 512 sectors per block: for example,
    // 0x05 gives 4096-byte sectors and 8 << 4 = 128.
    const u32 sectorSize = (data[0] & 1) != 0 ? 4096 : 512;
    const int blockSectors = 8 << (2 * ((data[0] >> 1) & 3));
    const uint8_t* image = data + kCarveHeaderBytes;
    const size_t imageSize = size - kCarveHeaderBytes;
    // The device reaches eight zeroed sectors past the input's last one: a 5000-byte image of
    // 4096-byte sectors gives 2 + 8 = 10 sectors.
    const i64 sectors = static_cast<i64>((imageSize + sectorSize - 1) / sectorSize) + 8;
    PiecesDevice device({{0, image, imageSize}}, sectorSize, sectors, STORAGE_DEVICE_DISK);

    // A row counts only if it can make an analyser and its analyser's name is one of those asked
    // for.
    auto wanted = [&](const RawSignatureRow& row) {
        return row.create != nullptr &&
               std::find(analysers.begin(), analysers.end(), std::string_view(row.analyser)) != analysers.end();
    };
    RawAnalyserMap map;
    RawAnalyserMultimap multimap;
    RawAnalyserList list;
    for (const RawSignatureRow& row : RawSignatureRows()) {
        if (!wanted(row)) continue;
        switch (row.kind) {
            case RawTableKind::Map: {
                IRawFileAnalyser*& slot = map[RawMapKey(reinterpret_cast<const unsigned char*>(row.key))];
                // When two rows share a map key, the later analyser takes the slot and the earlier
                // one is freed, so the map owns exactly one per key.
                delete slot;
                slot = row.create();
                break;
            }
            case RawTableKind::Multimap:
                multimap.emplace(RawMultimapKey(reinterpret_cast<const unsigned char*>(row.key)), row.create());
                break;
            case RawTableKind::List:
                list.push_back(row.create());
                break;
        }
    }

    NodeSink sink;
    {
        CRAWSearchController search;
        search.SetAnalyserTables(&map, &multimap, &list);
        search.SetDevice(&device);
        search.SetBlockSize(blockSectors);
        search.SetDirecotryTreeBuilder(&sink);
        if (search.PreparetoSearch() == 1) {
            // The last block is shortened to what is left: 10 sectors in blocks of 8 are fed as
            // 0-7, then 8-9.
            for (i64 s = 0; s < sectors; s += blockSectors) search.AnalyzeBlock(s, std::min<i64>(blockSectors, sectors - s));
            search.EndSearch(1);
        }
    }
    // Whatever the bytes claim, every file listed lies on the device.
    const i64 deviceBytes = sectors * sectorSize;
    for (IFileNode* node : sink.Nodes()) {
        if (node->IsDirectory() != 0) continue;
        auto* file = dynamic_cast<CFileNode*>(node);
        DataRun* run = file != nullptr && file->GetDataRunList() != nullptr ? file->GetDataRunList()->GetFirst() : nullptr;
        FUZZ_CHECK(run != nullptr && run->start >= 0 && run->start < sectors);
        // The size check below measures from the run's start, so it is skipped when there is no
        // first run or the run lies off the device.
        if (run == nullptr || run->start < 0 || run->start >= sectors) continue;
        // A file may reach no further than the device's end: with 10 sectors of 4096 bytes and a
        // run at sector 2, the size may be at most 40960 - 8192 = 32768.
        FUZZ_CHECK(node->GetFileSize() >= 0 && node->GetFileSize() <= deviceBytes - run->start * sectorSize);
    }
    // The analysers made above are freed here, after the controller that used them has been
    // destroyed at the end of its scope.
    CRawFileAnalyserListSingle::ClearMapContents(map);
    CRawFileAnalyserListSingle::ClearMultiMapContents(multimap);
    CRawFileAnalyserListSingle::ClearListContents(list);
}

}  // namespace fuzz
