/*
 * Types MP4, M4A and M4V files by the brand after "ftyp", and measures them by walking top-level
 * boxes. AnalyseBuffer only sets the type. GetRawFileSize passes the device to m_boxes, whose
 * GetFileSize adds up box sizes while each box's type, at offset kType or kAlternateType, is one
 * of kDeviceBoxes. A 64-bit size is followed only for "mdat", and the offset where the walk stops
 * is the file's length.
 */
#include <strings.h>

#include <cassert>

#include "engine/Common/ByteReader.h"
#include "engine/RAWSearch/Analysers/BoxLayout.h"
#include "engine/RAWSearch/Analysers/MediaTypes.h"
#include "engine/RAWSearch/Analysers/Mp4Analyzer.h"
#include "engine/RAWSearch/Core/RawFileBuffer.h"

namespace {

// The device walk reads a type at the box's offset 4, or else at 12 (after a 64-bit size).
constexpr u32 kAlternateType = 12;
// Box types the walk steps over; any other type ends the file.
constexpr const char* kDeviceBoxes[] = {"mdat", "moov", "free", "moof", "mfra", "uuid"};

bool TypeIs(const unsigned char* box, const char* type) {
    using namespace box_layout;
    // Case-insensitive, and a match at either offset counts, so a box is accepted by a type at
    // offset 12 even with a 32-bit size.
    return strncasecmp(reinterpret_cast<const char*>(box + kType), type, 4) == 0 ||
           strncasecmp(reinterpret_cast<const char*>(box + kAlternateType), type, 4) == 0;
}

bool TypeIsDeviceBox(const unsigned char* box) {
    for (const char* type : kDeviceBoxes) {
        if (TypeIs(box, type)) return true;
    }
    return false;
}

}  // namespace

bool CRawBoxFileAnalyser::GetBoxSize(const unsigned char* bytes, i32& out) {
    // A 32-bit big-endian size above INT32_MAX does not give a positive i32 and is refused like 0.
    out = static_cast<i32>(ByteReader(bytes, 4).Be32(0).value_or(0));
    return out > 0;
}

bool CRawBoxFileAnalyser::GetBoxSizeEx(const unsigned char* bytes, i64& out) {
    const u64 value = ByteReader(bytes, 8).Be64(0).value_or(0);
    // Values that do not fit in i64 become 0 and are refused.
    out = value > static_cast<u64>(INT64_MAX) ? 0 : static_cast<i64>(value);
    return out > 0;
}

bool CRawBoxFileAnalyser::GetFileSize(CRawFileInfo& info, IStorageDevice* device) {
    using namespace box_layout;
    info.m_size = 0;
    RawFileBuffer buffer(device, static_cast<unsigned long long>(info.m_startSector));
    unsigned char box[kLargeHeader];
    i32 first = 0;
    // Only the first box's size is checked, since its ftyp type was matched by AnalyseBuffer; the
    // walk starts right after it.
    if (!buffer.CopyOut(0, box, sizeof(box)) || !GetBoxSize(box, first)) return false;
    i64 offset = first;
    for (u32 n = 0; n < kMaxBoxes; ++n) {
        if (!buffer.CopyOut(static_cast<u64>(offset), box, sizeof(box))) break;
        i32 field = 0;
        if (!GetBoxSize(box, field)) break;
        i64 size = field;
        // A size field of 1 means a 64-bit size follows the type; only "mdat" may use it.
        if (field == 1) {
            if (!TypeIs(box, "mdat")) break;
            // The whole 64-bit size: videos of 4 GiB and more keep their length.
            if (!GetBoxSizeEx(box + kLargeSize, size)) return false;
        } else if (!TypeIsDeviceBox(box)) {
            break;
        }
        // An addition that would overflow ends the walk at the current offset. Example: ftyp 32,
        // moov 1000 and mdat 5000 give 6032 when the next box is unreadable or of another type.
        if (size > INT64_MAX - offset) break;
        offset += size;
    }
    if (offset <= 0) return false;
    info.m_size = static_cast<u64>(offset);
    return true;
}

FileMP4Analyser::FileMP4Analyser() : IRawFileAnalyser(RAW_TYPE_MP4) {}

int FileMP4Analyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    using namespace box_layout;
    assert(nullptr != sector && "NULL != pBuffer");
    if (sector == nullptr) return 0;
    const char* brand = reinterpret_cast<const char*>(sector + kType);
    if (strncasecmp(brand, "ftypisom", 8) == 0 || strncasecmp(brand, "ftypmp41", 8) == 0 ||
        strncasecmp(brand, "ftypmp42", 8) == 0) {
        info.m_type = RAW_TYPE_MP4;
    } else if (strncasecmp(brand, "ftypM4A ", 8) == 0) {
        info.m_type = RAW_TYPE_M4A;
    } else if (strncasecmp(brand, "ftypM4V ", 8) == 0) {
        info.m_type = RAW_TYPE_M4V;
    } else {
        return 0;
    }
    // The size is left at 0 for GetRawFileSize to measure.
    info.m_size = 0;
    return 1;
}

bool FileMP4Analyser::GetRawFileSize(CRawFileInfo& info, IStorageDevice* device) {
    assert(nullptr != device && "NULL != pDevice");
    if (device == nullptr) return false;
    return m_boxes.GetFileSize(info, device);
}
