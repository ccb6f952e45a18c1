/*
 * Types a sector as PDF when it begins "%PDF-" or opens an Illustrator PostScript file. It sizes
 * such a file from the device by handing each sector in turn to the streaming PdfRawFileInfo walk,
 * with a search context built for that sector. The walk's type and size are then copied back to
 * the caller's info.
 */
#include "engine/RAWSearch/Analysers/FilePDFAnalyser.h"

#include <cassert>
#include <cstring>

#include "engine/RAWSearch/Analysers/PdfAnalyzer.h"
#include "engine/RAWSearch/Core/RawFileBuffer.h"
#include "engine/RAWSearch/Core/StreamWindow.h"
#include "engine/RAWSearch/Util/RawUtility.h"
#include "engine/StorageDevice/IStorageDevice.h"

namespace {

// Once the next sector would start past this many bytes the loop ends; a file still unsized then
// takes the offset where the walk stopped.
constexpr u64 kWalkLimit = 0xD000000;
// How many bytes of the first sector are searched for the Illustrator texts.
constexpr int kFallbackWindow = 200;

bool WindowHolds(const unsigned char* bytes, int length, const char* text) {
    return Apimemstr(const_cast<unsigned char*>(bytes), length, reinterpret_cast<const unsigned char*>(text),
                     static_cast<int>(strlen(text))) != nullptr;
}

}  // namespace

bool IsIllustratorPostScript(const unsigned char* bytes, int window) {
    // Fewer than 10 bytes cannot hold the "%!PS-Adobe" prefix, so such a window is refused before
    // any comparison.
    if (bytes == nullptr || window < 10 || memcmp(bytes, "%!PS-Adobe", 10) != 0) return false;
    return WindowHolds(bytes, window, "Adobe Illustrator") && !WindowHolds(bytes, window, " EPSF-");
}

int FilePDFAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    if (sector == nullptr) return 0;
    if (memcmp(sector, "%PDF-", 5) != 0 && !IsIllustratorPostScript(sector, kFallbackWindow)) return 0;
    info.m_type = RAW_TYPE_PDF;
    return 1;
}

bool FilePDFAnalyser::GetRawFileSize(CRawFileInfo& info, IStorageDevice* device) {
    assert(nullptr != device && "NULL != pDevice");
    if (device == nullptr) return false;
    return GetRawFileSizeEx(info, device);
}

bool FilePDFAnalyser::GetRawFileSizeEx(CRawFileInfo& info, IStorageDevice* device) {
    // The same walk as while the search reads on, over the device's sectors: the file ends on its
    // "%%EOF", or, cut short, after the last object that closed before a sector without PDF syntax.
    RawFileBuffer file(device, static_cast<unsigned long long>(info.m_startSector));
    const u64 sectorSize = file.GetSectorSize();
    const u64 perWindow = RawFileBuffer::kWindowSectors;
    BruteForce::PdfAnalyzer::PdfRawFileInfo walk(this);
    walk.m_startSector = info.m_startSector;
    u64 index = 0;
    for (; index * sectorSize <= kWalkLimit; ++index) {
        unsigned char* p = file.GetRawFileBuffer(index * sectorSize);
        if (p == nullptr) {
            walk.WillBeRemove(nullptr, -1);  // the device's end (or a read that fails)
            break;
        }
        // The next document begins here.
        if (index != 0 && memcmp(p, "%PDF-", 5) == 0) {
            // A new document at sector index 3 with 512-byte sectors ends this one at 1536 bytes.
            walk.m_size = index * sectorSize;
            break;
        }
        CRawFileInfo::SearchContext ctx;
        // The buffer is taken to start at the window boundary at or below this sector: with a
        // 16-sector window, index 21 gives a start of the first sector plus 16 and a block end at
        // plus 32.
        ctx.bufferStartSector = info.m_startSector + static_cast<i64>(index / perWindow * perWindow);
        ctx.blockEndSector = ctx.bufferStartSector + static_cast<i64>(perWindow);
        // The walk is told how many zero bytes end this sector, so an "%%EOF" followed by padding
        // can end the file.
        ctx.trailingZeroBytes = SectorZeroTail(p, static_cast<u32>(sectorSize));
        if (walk.CalcRawSize(p, static_cast<int>(sectorSize), info.m_startSector + static_cast<i64>(index), ctx) ==
            RAW_SIZE_FINISHED) {
            break;
        }
    }
    if (index * sectorSize > kWalkLimit && walk.m_size == 0) walk.m_size = index * sectorSize;
    info.m_type = walk.m_type;
    info.m_size = walk.m_size;
    return info.m_size != 0;
}
