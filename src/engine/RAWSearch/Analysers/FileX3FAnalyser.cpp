/*
 * Finds X3F files. AnalyseBuffer tags any non-null sector as X3F without checking its bytes.
 * GetRawFileSize then reads sectors from the file's start through RawFileBuffer, looking for the
 * "SECd" directory marker. The size is the marker's offset plus kDirectoryEnd, or the position the
 * walk reached when no marker turns up.
 */
#include <vector>

#include "engine/Common/ByteReader.h"
#include "engine/RAWSearch/Analysers/PictureLayout.h"
#include "engine/RAWSearch/Analysers/PictureTypes.h"
#include "engine/RAWSearch/Analysers/X3FAnalyser.h"
#include "engine/RAWSearch/Core/RawFileBuffer.h"

namespace {
constexpr u64 kX3fAcrossBytes = 50;  // looked at past a sector's start when "SECd" may straddle it
const unsigned char* kDirectory = reinterpret_cast<const unsigned char*>("SECd");
}  // namespace

FileX3FAnalyser::FileX3FAnalyser() : IRawFileAnalyser(RAW_TYPE_X3F) {}

int FileX3FAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    if (sector == nullptr) return 0;
    info.m_type = RAW_TYPE_X3F;
    return 1;
}

bool FileX3FAnalyser::GetRawFileSize(CRawFileInfo& info, IStorageDevice* device) {
    using namespace x3f_layout;
    if (device == nullptr) return false;
    RawFileBuffer file(device, static_cast<unsigned long long>(info.m_startSector));
    const u64 n = file.GetSectorSize();
    // Holds the previous sector plus kX3fAcrossBytes of the current one, so a marker split by the
    // sector boundary can be found.
    std::vector<unsigned char> across(n + kX3fAcrossBytes);
    u64 position = 0;
    u64 size = 0;
    // Stops at the first marker found, at an unreadable sector, or once past kMaxPosition.
    for (; position <= kMaxPosition && size == 0; position += n) {
        unsigned char* sector = file.GetRawFileBuffer(position);
        if (sector == nullptr) break;
        const ByteReader last(sector + n - 4, 4);
        if (last.Equals(0, "SECd", 4)) {
            size = position + n - 4 + kDirectoryEnd;  // it runs on into the next sector
        } else if (last.Equals(0, "\0\0\0\0", 4)) {
            if (unsigned char* m = Apimemstr(sector, static_cast<int>(n), kDirectory, 4)) {
                size = position + static_cast<u64>(m - sector) + kDirectoryEnd;
            } else if (position >= n && file.CopyOut(position - n, across, across.size())) {
                if (unsigned char* a = Apimemstr(across.data(), static_cast<int>(across.size()), kDirectory, 4)) {
                    size = position - n + static_cast<u64>(a - across.data()) + kDirectoryEnd;
                }
            }
        }
    }
    info.m_type = RAW_TYPE_X3F;
    // With no marker, the size is the offset of the first sector not read.
    info.m_size = size != 0 ? size : position;
    return true;
}
