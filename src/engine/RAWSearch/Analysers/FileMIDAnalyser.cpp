/*
 * Recognises MIDI files by their header chunk and sizes them by walking track chunks on the
 * device. The walk stops when the header's track count is reached, a chunk is not a track, or a
 * read fails.
 */
#include "engine/RAWSearch/Analysers/AvLayout.h"
#include "engine/RAWSearch/Analysers/HeaderSizedMedia.h"
#include "engine/RAWSearch/Analysers/MIDAnalyser.h"
#include "engine/RAWSearch/Core/RawFileBuffer.h"

bool IsMidiHeader(const ByteReader& head) {
    using namespace midi_layout;
    // An unreadable format reads as 0xFFFF and fails; the track count must be nonzero.
    return head.Equals(0, "MThd") && head.Be32(kHeaderLength) == kMThdLength &&
           head.Be16(kFormat).value_or(0xFFFF) <= kMaxFormat && head.Be16(kTracks).value_or(0) != 0;
}

std::optional<u64> MidiTrackChunkLength(const ByteReader& header) {
    using namespace midi_layout;
    // The size is checked before any field is read, so the later dereference reads within the
    // header.
    if (header.size() < kChunkHeader || !FileRIFFAnalyser::CompareSignString(header.data(), "MTrk")) {
        return std::nullopt;
    }
    // The chunk's length counts its own header; for example, a length field of 100 gives
    // kChunkHeader + 100.
    return kChunkHeader + *header.Be32(kChunkLength);
}

FileMIDAnalyser::FileMIDAnalyser() : IRawFileAnalyser(RAW_TYPE_MID) {}

int FileMIDAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    if (sector == nullptr || !IsMidiHeader(ByteReader(sector, 512))) return 0;
    info.m_type = RAW_TYPE_MID;
    return 1;
}

bool FileMIDAnalyser::GetRawFileSize(CRawFileInfo& info, IStorageDevice* device) {
    using namespace midi_layout;
    info.m_size = 0;
    if (device == nullptr) return false;
    RawFileBuffer file(device, static_cast<unsigned long long>(info.m_startSector));
    unsigned char head[kFirstChunk];
    if (!file.CopyOut(0, head, sizeof(head)) || !IsMidiHeader(ByteReader(head, sizeof(head)))) return false;
    // The walk starts just after the header chunk.
    u64 walked = kFirstChunk;
    const u16 tracks = ByteReader(head, sizeof(head)).Be16(kTracks).value_or(0);
    u16 tracksWalked = 0;
    // Chunk after chunk; a chunk that cannot be read (the device's end, a bad sector, a stop request)
    // ends the file where it stands.
    while (walked < kDeviceLimit) {
        unsigned char header[kChunkHeader];
        if (!file.CopyOut(walked, header, sizeof(header))) break;
        const std::optional<u64> length = MidiTrackChunkLength(ByteReader(header, sizeof(header)));
        if (!length) break;
        walked += *length;
        // For example, with tracks = 2 the walk stops after the second track chunk.
        if (++tracksWalked == tracks) break;
    }
    info.m_type = RAW_TYPE_MID;
    // The size runs to the end of the last whole chunk walked.
    info.m_size = walked;
    return true;
}
