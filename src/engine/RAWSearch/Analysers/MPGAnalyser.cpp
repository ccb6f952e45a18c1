/*
 * Recognises MPEG program streams by an accepted form at kPackBytes, confirmed by the device
 * analyser, and walks their packs with MpgWalk as sectors stream past. Each info reports its walk
 * to the owning MPGAnalyser through Followed and tells it through FileEnded when it finishes or is
 * removed. AnalyseBufferEx uses the recorded walk to turn down pack starts that fall inside the
 * stream it last accepted. ResetFollowState clears this state here and in the device analyser.
 */
#include "engine/RAWSearch/Analysers/AvLayout.h"
#include "engine/RAWSearch/Analysers/StreamMedia.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"

namespace Brance {

MPGAnalyser::MPGAnalyser() : IRawFileAnalyser(RAW_TYPE_MPG), m_device(std::make_unique<FileMPGAnalyser>()) {}

int MPGAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    using namespace mpg_layout;
    if (sector == nullptr) return 0;
    const ByteReader head(sector, 8);
    bool listed = false;
    for (const auto& form : kAccepted) listed = listed || head.Equals(kPackBytes, form, 4);
    if (!listed || !m_device->AnalyseBuffer(sector, info)) return 0;
    info.m_type = RAW_TYPE_MPG;
    return 1;
}

int MPGAnalyser::AnalyseBufferEx(unsigned char* sector, CRawFileInfo& info, long long sectorSize,
                                 long long sectorNumber, long long, long long) {
    using namespace mpg_layout;
    // A pack inside a stream accepted less than 21 sectors before starts no file, unless that stream's
    // walk stands right at this sector and this pack begins another stream.
    if (m_previousStart >= 0 && sectorNumber >= m_previousStart && sectorNumber - m_previousStart < kMinStartDistance) {
        // Example: with a previous start at 100 and 512-byte sectors, sector 105 can start a file
        // only if the followed walk stands at exactly 2560 bytes.
        const bool another = sector != nullptr && sectorSize > 0 && m_followedStart == m_previousStart &&
                             m_followed.Walked() == static_cast<u64>(sectorNumber - m_previousStart) *
                                                        static_cast<u64>(sectorSize) &&
                             m_followed.StartsAnotherStream(ByteReader(sector, static_cast<size_t>(sectorSize)));
        if (!another) return 0;
    }
    if (AnalyseBuffer(sector, info) != 1) return 0;
    // Recorded so that later sectors are measured against this start.
    m_previousStart = sectorNumber;
    return 1;
}

CRawFileInfo* MPGAnalyser::CreateRawFileInfo() { return new MPGRawFileInfo(this); }

void MPGAnalyser::ResetFollowState() {
    m_previousStart = -1;
    m_followedStart = -1;
    m_device->ResetFollowState();
}

MPGRawFileInfo::MPGRawFileInfo(MPGAnalyser* owner) : m_owner(owner) { m_type = RAW_TYPE_MPG; }

// The owner is told first, so it stops treating later sectors as inside this stream.
int MPGRawFileInfo::Finish(long long s, u64 size) {
    m_owner->FileEnded(m_startSector);
    return End(s, size);
}

void MPGRawFileInfo::WillBeRemove(unsigned char*, long long) {
    m_owner->FileEnded(m_startSector);
    // The device analyser takes over the sizing of a file removed before it finished.
    m_analyser = m_owner->Device();
}

int MPGRawFileInfo::CalcRawSize(unsigned char* sector, int n, long long s, SearchContext& ctx) {
    using namespace mpg_layout;
    if (m_ended) return RAW_SIZE_FINISHED;
    if (sector == nullptr || n <= 0 || s < m_startSector) return RAW_SIZE_CONTINUE;
    const StreamWindow w(sector, n, s, m_startSector, ctx);
    const WindowSource source(w);
    if (!m_walk) {
        // The walk's pack length comes from the first sector; too few bytes there give size 0.
        const std::optional<ByteReader> head = source.Bytes(0, kPackBytes + 4);
        if (!head) return Finish(s, 0);
        m_walk = std::make_unique<MpgWalk>(MpgWalk::PackLength(*head));
    }
    // Past ten times kCap bytes walked, the size is set to kCap.
    if (m_walk->Walked() >= 10 * kCap) return Finish(s, kCap);
    switch (m_walk->Run(source, static_cast<u64>(w.SectorEnd()), MpgWalk::Until::Guess)) {
        case WalkStep::End: return Finish(s, m_walk->Size());
        default: m_owner->Followed(m_startSector, *m_walk); return RAW_SIZE_CONTINUE;
    }
}

}  // namespace Brance

IRawFileAnalyser* CreateMPGAnalyser() { return new Brance::MPGAnalyser(); }
