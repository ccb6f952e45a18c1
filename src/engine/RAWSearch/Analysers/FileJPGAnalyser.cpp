/*
 * Recognises JPEG photos by the identifier in their first segment or by their opening marker
 * bytes, then sizes them from the device. GetRawFileSize clears the per-file state, picks a form
 * (JFIF, Exif or plain) and reads camera and time fields from an Exif segment. WalkAndScan then
 * steps from segment to segment up to the start of scan. From there ScanForEnd searches sector by
 * sector for the end marker, under a cap that comes from the form and the frame's dimensions.
 * ScanForEnd uses m_sectorSize, which GetRawFileSize sets first.
 */
#include "engine/RAWSearch/Analysers/FileJPGAnalyser.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/Common/ByteReader.h"
#include "engine/RAWSearch/Analysers/JpegLayout.h"
#include "engine/RAWSearch/Core/RawFileBuffer.h"
#include "engine/RAWSearch/Core/StreamWindow.h"
#include "engine/RAWSearch/Exif/ExifReader.h"
#include "engine/StorageDevice/IStorageDevice.h"

namespace {

// Size caps by form: a walk or scan that reaches its cap reports the cap as the size.
constexpr u64 kJfifCap = 0x1A000000;
constexpr u64 kOtherCap = 0xD000000;
// Bounds the number of markers walked before the candidate is rejected.
constexpr int kMaxMarkers = 20479;

}  // namespace

// Returns 1 at the first character that is not a letter, digit, space, comma, hyphen, dot, at sign
// or underscore, and 0 for an empty or fully allowed string.
int ApiIsInvalidCharInFileName(const std::string& text) {
    for (unsigned char c : text) {
        if (isalnum(c) != 0 || c == ' ' || c == ',' || c == '-' || c == '.' || c == '@' || c == '_') continue;
        return 1;
    }
    return 0;
}

// The identifier match ignores case; the sector must hold at least kFirstIdentifier + 4 bytes.
bool IsJpegSignatureSector(const unsigned char* sector) {
    using namespace jpeg_layout;
    const char* identifier = reinterpret_cast<const char*>(sector) + kFirstIdentifier;
    if (strncasecmp(identifier, "JFIF", 4) == 0 || strncasecmp(identifier, "Exif", 4) == 0) {
        return true;
    }
    static constexpr unsigned char kDQT[4] = {0xFF, 0xD8, 0xFF, 0xDB};
    static constexpr unsigned char kAdobe[4] = {0xFF, 0xD8, 0xFF, 0xEE};
    return memcmp(sector, kDQT, 4) == 0 || memcmp(sector, kAdobe, 4) == 0;
}

// Skips trailing zeros and returns the offset just past an FF D9 pair that ends the data, or 0.
// For example, FF D9 at 300 and 301 followed by zeros gives 302, while an all-zero sector gives 0.
int EndMarkerBeforeZeroTail(const unsigned char* sector, int length) {
    int last = length - 1;
    while (last >= 0 && sector[last] == 0) --last;
    if (last < 1 || sector[last] != 0xD9 || sector[last - 1] != 0xFF) return 0;
    return last + 1;
}

int FileJPGAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    if (!IsJpegSignatureSector(sector)) return 0;
    info.m_type = RAW_TYPE_JPG;
    return 1;
}

// `offset` points at "Exif"; the 2-byte length before it counts itself, so the block is length − 2
// bytes. For example, 256 copies 254 bytes.
bool ReadExifBlock(RawFileBuffer& window, u64 offset, tag_ExifInfo& exif) {
    exif = tag_ExifInfo{};
    // The segment's length field stands just before "Exif".
    unsigned char lengthBytes[2];
    if (offset < 2 || !window.CopyOut(offset - 2, lengthBytes, 2)) return false;
    const u32 segmentLength = ByteReader(lengthBytes, sizeof(lengthBytes)).Be16(0).value_or(0);
    if (segmentLength < 8) return false;
    // The bytes from "Exif" to the segment end, copied so the reader never runs past them.
    std::vector<unsigned char> block(segmentLength - 2);
    if (!window.CopyOut(offset, block, block.size())) return false;
    // exif is registered only for the duration of the parse and unregistered before the local goes
    // out of scope.
    SetExitInfo(&exif);
    const bool ok = EXIF_process_EXIF(nullptr, 0, block.data(), static_cast<unsigned>(block.size()));
    SetExitInfo(nullptr);
    (void)ok;  // fields read before an error are still used
    return true;
}

void FileJPGAnalyser::ReadExif(RawFileBuffer& window, u64 offset, CRawFileInfo& info) {
    tag_ExifInfo exif{};
    if (!ReadExifBlock(window, offset, exif)) return;
    std::string model(exif.cameraModel, strnlen(exif.cameraModel, sizeof(exif.cameraModel)));
    std::string make(exif.cameraMake, strnlen(exif.cameraMake, sizeof(exif.cameraMake)));
    // A model containing '<' is replaced by the cleaned make.
    m_name = model.find('<') != std::string::npos ? CleanRawFileName(make) : model;
    m_tagValue = m_name;
    m_tagKind = m_tagValue.empty() ? RAW_TAG_NONE : RAW_TAG_CAMERA;
    m_time.assign(exif.dateTime, strnlen(exif.dateTime, sizeof(exif.dateTime)));
    info.SetRawFileName(m_name);
    info.SetRawFileTime(m_time);
}

// Returns the offset just past the end marker, the point where reading stops, or `cap`. The two
// remembered values carry across sectors so that a marker at a boundary can still be found.
u64 FileJPGAnalyser::ScanForEnd(RawFileBuffer& window, u64 offset, u64 cap) {
    const u64 n = static_cast<u64>(m_sectorSize);
    bool previousEndsFF = false;
    u64 previousDataEnd = 0;  // just after an end marker that closed the previous sector's data, or 0
    u64 zeroRun = 0;          // the first of the all-zero sectors in a row before this one, 0 for none
    while (offset < cap) {
        // The first pass may begin partway into a sector, at `from`; later passes start at offset
        // 0 of each sector.
        const u64 sectorStart = offset - offset % n;
        unsigned char* p = window.GetRawFileBuffer(sectorStart);
        if (p == nullptr) return offset;  // device end, read failure or cancel
        const u64 from = offset - sectorStart;
        // A cheap test on the last six bytes comes before the full all-zero test.
        const bool zeroTail = p[n - 1] == 0 && p[n - 2] == 0 && p[n - 3] == 0 && p[n - 4] == 0 && p[n - 5] == 0 &&
                              p[n - 6] == 0;
        // Free space after a photo cut short: a megabyte of zero sectors ends it at the first of them.
        if (zeroTail && std::all_of(p, p + n, [](unsigned char b) { return b == 0; })) {
            // 0 means no run, so a run that starts at offset 0 is recorded as 1.
            if (zeroRun == 0) zeroRun = std::max<u64>(sectorStart, 1);
            if (sectorStart + n - zeroRun >= static_cast<u64>(ZeroRunEnd::kBytes)) return zeroRun;
        } else {
            zeroRun = 0;
        }
        // An FF at the end of one sector followed by D9 and zeros at the start of the next ends
        // the file one byte into the new sector.
        if (previousEndsFF && from == 0 && p[0] == 0xD9 && p[1] == 0 && p[2] == 0 && p[3] == 0) {
            return sectorStart + 1;  // the marker's FF closed the previous sector
        }
        // A new photo begins right after the end marker: this one ended there, however few zeros followed.
        if (previousDataEnd != 0 && from == 0 && IsJpegSignatureSector(p)) return previousDataEnd;
        // A sector that ends exactly on FF D9 ends the file at the sector's end.
        if (p[n - 2] == 0xFF && p[n - 1] == 0xD9) return sectorStart + n;
        // In a sector with a zero tail, the first FF D9 at or after `from` ends the file; for
        // example, a match at 200 gives sectorStart + 202.
        if (zeroTail) {
            static constexpr unsigned char kEnd[2] = {0xFF, 0xD9};
            if (unsigned char* m = Apimemstr(p + from, static_cast<int>(n - from), kEnd, 2)) {
                return sectorStart + static_cast<u64>(m - p) + 2;
            }
        }
        previousEndsFF = p[n - 1] == 0xFF;
        const u64 after = static_cast<u64>(EndMarkerBeforeZeroTail(p, static_cast<int>(n)));
        // The end is only remembered when the marker lies at or after the scan start within this
        // sector.
        previousDataEnd = after >= from + 2 ? sectorStart + after : 0;
        offset = sectorStart + n;
    }
    return cap;
}

// Walks segments from kFirstSegment to the start-of-scan marker and then hands off to ScanForEnd.
// Anything that is not a marker rejects the candidate.
bool FileJPGAnalyser::WalkAndScan(RawFileBuffer& window, Form form, CRawFileInfo& info) {
    using namespace jpeg_layout;
    const u64 formCap = form == Form::Jfif ? kJfifCap : kOtherCap;
    u64 offset = kFirstSegment;
    u32 width = 0, height = 0;
    bool frameSeen = false;
    for (int markers = 0; markers < kMaxMarkers; ++markers) {
        // A walk past the form's cap accepts the file with the cap as its size.
        if (offset > formCap) {
            info.m_size = formCap;
            return true;
        }
        unsigned char bytes[kFrameHeaderEnd];
        if (!window.CopyOut(offset, bytes, sizeof(bytes))) return false;
        const ByteReader m(bytes, sizeof(bytes));
        if (m.U8(kMarker) != kMarkerByte) return false;
        const u8 code = *m.U8(kCode);
        // A second FF in the code position is stepped over as fill.
        if (code == kMarkerByte) {
            offset += kMarkerSize;
            continue;
        }
        const u32 length = *m.Be16(kLength);
        // The length field counts its own two bytes, so anything below 2 is invalid.
        if (length < 2) return false;
        if (IsFrameMarker(code)) {
            // Plain files take every frame marker, and every form takes SOF0; JFIF also takes
            // SOF2, but only when it is the first frame. Plain files must have 3 components.
            const bool counts =
                form == Form::Plain || code == kSOF0 || (form == Form::Jfif && code == kSOF2 && !frameSeen);
            if (counts) {
                if (m.U8(kFramePrecision) != 8) return false;
                if (form == Form::Plain && m.U8(kFrameComponents) != 3) return false;
                height = *m.Be16(kFrameHeight);
                width = *m.Be16(kFrameWidth);
                frameSeen = true;
            }
        } else if (code == kSOS) {
            if (form == Form::Plain && (!frameSeen || m.U8(kScanComponents) != 3)) return false;
            const u64 afterHeader = offset + kMarkerSize + length;
            u64 cap = formCap;
            // The product is taken in 64 bits; for example, 640 × 480 gives a cap of 921600, which
            // never exceeds formCap.
            if (frameSeen && width != 0 && height != 0) cap = std::min<u64>(formCap, 3ULL * width * height);
            if (!frameSeen && form == Form::Jfif) cap = kJfifCap;
            info.m_size = ScanForEnd(window, afterHeader, cap);
            return info.m_size > 0;
        }
        // The segment is skipped as its marker plus its length.
        offset += kMarkerSize + length;
    }
    return false;
}

// The per-file fields are cleared first so that a failed call leaves nothing from a previous file.
bool FileJPGAnalyser::GetRawFileSize(CRawFileInfo& info, IStorageDevice* device) {
    using namespace jpeg_layout;
    m_name.clear();
    m_time.clear();
    m_tagKind = RAW_TAG_NONE;
    m_tagValue.clear();
    if (device == nullptr) return false;
    // A sector size of 0 is taken as 512, and sizes above kRawMaxSectorSize are refused.
    m_sectorSize = device->GetSectorSize() == 0 ? 512 : device->GetSectorSize();
    if (m_sectorSize > static_cast<i64>(kRawMaxSectorSize)) return false;
    RawFileBuffer window(device, static_cast<unsigned long long>(info.m_startSector));
    unsigned char head[32];
    if (!window.CopyOut(0, head, sizeof(head))) return false;
    const ByteReader start(head, sizeof(head));
    const char* identifier = reinterpret_cast<const char*>(head) + kFirstIdentifier;
    Form form = Form::Plain;
    if (strncasecmp(identifier, "JFIF", 4) == 0) {
        form = Form::Jfif;
    } else if (strncasecmp(identifier, "Exif", 4) == 0) {
        form = Form::Exif;
    }
    if (form == Form::Jfif) {
        // Unlike the case-insensitive form check, this match is exact; an Exif APP1 in the second
        // segment is read for the camera fields.
        if (!start.Equals(kFirstIdentifier, "JFIF") || start.U8(kFirstSegment) != kMarkerByte) return false;
        if (start.U8(kSecondSegment + kMarker) == kMarkerByte && start.U8(kSecondSegment + kCode) == kAPP1 &&
            start.Equals(kSecondIdentifier, "Exif")) {
            ReadExif(window, kSecondIdentifier, info);
        }
    } else if (form == Form::Exif) {
        ReadExif(window, kFirstIdentifier, info);
    }
    // On failure the size is zeroed so that no partial value remains.
    if (!WalkAndScan(window, form, info)) {
        info.m_size = 0;
        return false;
    }
    info.m_type = RAW_TYPE_JPG;
    return true;
}
