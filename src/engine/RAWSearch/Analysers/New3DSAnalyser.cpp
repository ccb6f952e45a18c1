/*
 * Sizes one file type two ways. File3DSAnalyser reads the device through RawFileBuffer and follows
 * a chain of records, where each step asks NextRecord for the next position. New3DSAnalyser
 * accepts either a chain start or "NCSD" at kNcsdMark. Its infos size the file from streamed
 * sectors: an NCSD header gives the size from a unit count, and a chain is walked with the same
 * Step as the device walk.
 */
#include "engine/RAWSearch/Analysers/New3DSAnalyser.h"

#include <algorithm>
#include <cstring>

#include "engine/Common/ByteReader.h"
#include "engine/RAWSearch/Analysers/DrawingTypes.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"
#include "engine/RAWSearch/Core/RawFileBuffer.h"
#include "engine/RAWSearch/Core/StreamWindow.h"
#include "engine/StorageDevice/IStorageDevice.h"

namespace {

// Reads the three little-endian 16-bit fields of a record: the mark at 0, the length and the
// look-ahead. Callers pass kRecordRead bytes.
std::optional<i64> Step(i64 position, const ByteReader& record) {
    using namespace tds_layout;
    return NextRecord(position, *record.Le16(0), *record.Le16(kRecordLength), *record.Le16(kLookAhead));
}

}  // namespace

File3DSAnalyser::File3DSAnalyser() : IRawFileAnalyser(RAW_TYPE_3DS) {}

int File3DSAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    using namespace tds_layout;
    if (sector == nullptr) return 0;
    const ByteReader head(sector, 512);
    // The sector is accepted when either the record mark or the editor mark matches, whereas
    // New3DSAnalyser requires both.
    if (head.Le16(0) != kRecordMark && head.Le16(kEditorMark) != kEditorMarkValue) return 0;
    info.m_type = RAW_TYPE_3DS;
    // The size is left at 0 here because GetRawFileSize measures it.
    info.m_size = 0;
    return 1;
}

bool File3DSAnalyser::GetRawFileSize(CRawFileInfo& info, IStorageDevice* device) {
    using namespace tds_layout;
    if (device == nullptr) return false;
    RawFileBuffer buffer(device, static_cast<unsigned long long>(info.m_startSector));
    i64 position = 0;
    unsigned char record[kRecordRead];
    // Every step moves the position on by at least one byte, and the walk stops at the cap, at the
    // device's end and on a stop request (the buffer reads nothing then).
    while (position <= kMaxChain) {
        // A failed read, at the device's end or on a stop request, fails the whole measurement.
        if (!buffer.CopyOut(static_cast<u64>(position), record, sizeof(record))) return false;
        const auto next = Step(position, ByteReader(record, sizeof(record)));
        // No next record means the file ends at the current record's position.
        if (!next) break;
        position = *next;
    }
    info.m_type = RAW_TYPE_3DS;
    // When the walk leaves on the cap, the size is the first position past kMaxChain.
    info.m_size = static_cast<u64>(position);
    return true;
}

namespace RawSpeed {

New3DSAnalyser::New3DSAnalyser(bool listRow) : IRawFileAnalyser(RAW_TYPE_3DS), m_listRow(listRow) {}

// Only the list-row instance asks for a word. The word is the bytes "NCSD" read as a little-endian
// u32, so it matches them as they are stored at kNcsdMark.
bool New3DSAnalyser::GetRequiredWord(u32& offset, u32& value) const {
    using namespace tds_layout;
    if (!m_listRow) return false;
    offset = kNcsdMark;
    value = *ByteReader(reinterpret_cast<const unsigned char*>("NCSD"), 4).Le32(0);
    return true;
}

int New3DSAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    using namespace tds_layout;
    if (sector == nullptr) return 0;
    const ByteReader head(sector, 512);
    // For a chain, both the record mark and the editor mark must match.
    const bool chain = head.Le16(0) == kRecordMark && head.Le16(kEditorMark) == kEditorMarkValue;
    if (!chain && !head.Equals(kNcsdMark, "NCSD", 4)) return 0;
    info.m_type = RAW_TYPE_3DS;
    return 1;
}

CRawFileInfo* New3DSAnalyser::CreateRawFileInfo() { return new New3DSRawFileInfo(m_fallback.get()); }

New3DSRawFileInfo::New3DSRawFileInfo(File3DSAnalyser* fallback) : m_fallback(fallback) { m_type = RAW_TYPE_3DS; }

int New3DSRawFileInfo::CalcRawSize(unsigned char* sector, int n, long long s, SearchContext& ctx) {
    using namespace tds_layout;
    if (sector == nullptr || n <= 0 || s < m_startSector) return RAW_SIZE_CONTINUE;
    const StreamWindow window(sector, n, s, m_startSector, ctx);
    if (m_firstCall) {
        m_firstCall = false;
        // The first sector fixes the kind for all later calls: one that does not begin with the
        // record mark is treated as NCSD.
        m_ncsd = window.Sector().Le16(0) != kRecordMark;
    }
    if (window.SectorStart() > kMaxChain) {
        m_size = 0;
        return RAW_SIZE_FINISHED;
    }
    if (m_ncsd) {
        const auto units = window.Sector().Le32(kNcsdUnits);
        if (!units) {
            m_size = 0;
            return RAW_SIZE_FINISHED;
        }
        // The size is units × kNcsdUnit, capped at kNcsdMaxSize. A unit count that is itself above
        // kNcsdMaxSize gives kNcsdOversize. For example, 3 units give 3 × kNcsdUnit when that lies
        // under the cap.
        m_size = *units > kNcsdMaxSize ? kNcsdOversize : std::min<u64>(kNcsdUnit * *units, kNcsdMaxSize);
        return RAW_SIZE_FINISHED;
    }
    // A record is settled once all the bytes its step reads are held: a look-ahead that runs past this
    // sector (or this block) waits for the sector that holds it, so the walk takes the device walk's
    // steps exactly.
    while (m_position < window.SectorEnd()) {
        const auto record = window.Bytes(m_position, kRecordRead);
        if (!record) {
            // The record's bytes run past those held, so m_position is kept and the next call
            // retries it.
            if (m_position + static_cast<i64>(kRecordRead) > window.End()) return RAW_SIZE_CONTINUE;
            m_size = 0;  // behind the window: cannot happen while sectors arrive in order
            return RAW_SIZE_FINISHED;
        }
        const auto next = Step(m_position, *record);
        if (!next) {
            // The chain has ended, so the size is the offset of the record that had no successor.
            SetRawFileName(SectorSpanName(m_startSector, s, "_"));
            m_size = static_cast<u64>(m_position);
            return RAW_SIZE_FINISHED;
        }
        m_position = *next;
        // Passing the cap ends the file with that position as its size, as the device walk does.
        if (m_position > kMaxChain) {
            SetRawFileName(SectorSpanName(m_startSector, s, "_"));
            m_size = static_cast<u64>(m_position);
            return RAW_SIZE_FINISHED;
        }
    }
    return RAW_SIZE_CONTINUE;
}

}  // namespace RawSpeed

IRawFileAnalyser* CreateNew3DSAnalyser() { return new RawSpeed::New3DSAnalyser(); }
// Only this factory enables GetRequiredWord.
IRawFileAnalyser* CreateNew3DSListAnalyser() { return new RawSpeed::New3DSAnalyser(true); }
