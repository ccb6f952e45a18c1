#include "engine/RAWSearch/Controller/RAWSearchController.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/Common/DebugChannel.h"
#include "engine/Common/IDirecotryTreeBuilder.h"
#include "engine/Common/IProgress.h"
#include "engine/RAWSearch/Core/NotifyCenter.h"
#include "engine/RAWSearch/Core/RawAnalyserLookup.h"
#include "engine/RAWSearch/Core/RawFileAnalyserListSingle.h"
#include "engine/RAWSearch/Core/RawFileBuffer.h"
#include "engine/RAWSearch/Tree/RAWFileManager.h"
#include "engine/RAWSearch/Tree/RAWFileNode.h"
#include "engine/StorageDevice/IStorageDevice.h"
#include "engine/Utility/SearchedPartitionInfo.h"
#include "engine/Utility/TBitmap.h"

namespace {

// Sectors between two questions to the progress sink: a pause or stop is noticed within this many.
constexpr i64 kContinueStride = 64;

// True when the four bytes at p are zero (one word load: no integer is read, so no byte order).
bool ZeroWord(const unsigned char* p) {
    u32 v;
    memcpy(&v, p, 4);
    return v == 0;
}

// Zero bytes at the sector's end in whole 32-bit words, at most 32: most sectors end in data (one
// load), a zero tail of 32 bytes is told by four.
u32 TrailingZeroBytes(const unsigned char* sector, u32 sectorSize) {
    const unsigned char* end = sector + sectorSize;
    if (!ZeroWord(end - 4)) return 0;
    u64 tail[4];
    memcpy(tail, end - 32, sizeof(tail));
    if ((tail[0] | tail[1] | tail[2] | tail[3]) == 0) return 32;
    u32 zero = 4;
    while (zero < 32 && ZeroWord(end - zero - 4)) zero += 4;
    return zero;
}

// 64 bytes at a time, so that a sector with data stops at its first non-zero block.
bool AllZero(const unsigned char* sector, u32 sectorSize) {
    for (u32 i = 0; i + 64 <= sectorSize; i += 64) {
        u64 w[8];
        memcpy(w, sector + i, sizeof(w));
        if ((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) != 0) return false;
    }
    return true;
}

// A list this short is asked directly at sectors that start with a zero word: asking it costs less
// than proving the sector all zero (its analysers refuse such sectors in any case).
constexpr size_t kShortList = 2;

}  // namespace

CRAWSearchController::CRAWSearchController() = default;

CRAWSearchController::~CRAWSearchController() {
    ClearRecords();
    for (auto& entry : m_managers) delete entry.second;
    m_managers.clear();
    m_lookBack.Close();
}

void CRAWSearchController::ClearRecords() {
    for (CRawFileInfo* r : m_found) delete r;
    for (CRawFileInfo* r : m_pending) delete r;
    for (CRawFileInfo* r : m_held) delete r;
    m_found.clear();
    m_pending.clear();
    m_held.clear();
    m_claims.clear();
    m_confirmedAhead.clear();
    m_openEnclosers.clear();
    m_confirmedSectors.clear();
    m_guessCount = 0;  // guessing records live in the found list
}

int CRAWSearchController::GetSearchedPartitionInfo(CSearchedPartitionInfo** out, int capacity) {
    if (out == nullptr || capacity < 1) return 1;
    u32 sectorSize = m_device != nullptr ? m_device->GetSectorSize() : 512;
    if (sectorSize == 0) sectorSize = 512;
    auto* record = new CSearchedPartitionInfo(sectorSize);
    record->m_sectorsPerCluster = 1;
    record->m_cluster0Sector = 0;
    record->m_partitionStartSector = 0;
    record->m_weight = 1.0;
    if (m_device != nullptr) record->SetTotalSectors(static_cast<u64>(m_device->GetTotalSectors()));
    out[0] = record;
    return 1;
}

void CRAWSearchController::SetDevice(IStorageDevice* device) {
    assert(nullptr != device && "NULL != pDevice");
    m_device = device;
}

void CRAWSearchController::SetBlockSize(int sectorsPerBlock) {
    assert(0 < sectorsPerBlock && "0 < iSectorsperBlock");
    if (sectorsPerBlock > 0) m_sectorsPerBlock = sectorsPerBlock;
}

void CRAWSearchController::SetIProgressSink(IProgress* progress) {
    m_progress = progress;
    CNotifyCenter::Instance().SetProgress(progress);
}

int CRAWSearchController::PreparetoSearch() {
    ClearRecords();
    m_refused = true;
    m_lookup.reset();
    if (m_builder == nullptr || m_device == nullptr || m_sectorsPerBlock <= 0) return 0;
    const bool own = m_ownMap != nullptr && m_ownMultimap != nullptr && m_ownList != nullptr;
    if (!own) m_analysers.Rebuild();
    RawAnalyserMap& map = own ? *m_ownMap : m_analysers.map;
    RawAnalyserMultimap& multimap = own ? *m_ownMultimap : m_analysers.multimap;
    RawAnalyserList& list = own ? *m_ownList : m_analysers.list;
    for (auto& entry : map) entry.second->ResetFollowState();
    for (auto& entry : multimap) entry.second->ResetFollowState();
    for (IRawFileAnalyser* a : list) a->ResetFollowState();
    m_lookup = std::make_unique<RawAnalyserLookup>(map, multimap, list);
    m_numbers = RawSearchNumbers{};
    m_sectorSize = m_device->GetSectorSize() == 0 ? 512 : m_device->GetSectorSize();
    // The reading window and the ring handle sectors up to 4096 bytes; larger ones are refused here.
    if (m_sectorSize > kRawMaxSectorSize || m_sectorSize % 512 != 0) return 0;
    // Each block is read into the ring's incoming slot and searched there, the previous block before it.
    m_lookBack.InitBufferDevice(m_device, 0, m_sectorSize, static_cast<unsigned>(m_sectorsPerBlock), kLookBackBlocks);
    m_fileTypeManager.Initialize();
    m_builder->AddSearcherInfo(SEARCHER_RAW, 1);
    m_builder->AddSearcherInfo(SEARCHER_RAW_TAG, 1000);
    m_windowReady = m_lookBack.IsInitialised();
    m_refused = false;
    return 1;
}

CRAWFileManager* CRAWSearchController::GetFileManager(RAW_FILE_TYPE type) {
    if (type >= kRawFileTypeRows) return nullptr;
    const std::string ext = RawFileExtension(type);
    const u32 category = m_fileTypeManager.GetFileTypeID(ext.c_str());
    auto it = m_managers.find(category);
    if (it != m_managers.end()) return it->second;
    auto* manager = new CRAWFileManager(1, category, m_builder, &m_numbers);
    m_managers[category] = manager;
    return manager;
}

bool CRAWSearchController::Publish(CRawFileInfo* record) {
    CRAWFileManager* manager = GetFileManager(record->m_type);
    if (manager == nullptr) return false;
    switch (EnclosureOf(*record)) {
        case Enclosure::Inside: return true;  // a part of a file found whole, not a file of its own
        case Enclosure::Waiting: m_held.push_back(new CRawFileInfo(*record)); return true;
        case Enclosure::Free: break;
    }
    if (!ClampToDevice(record)) return true;  // no byte of it lies on the device
    manager->AddRawFileInfo(record);
    return true;
}

CRAWSearchController::Enclosure CRAWSearchController::EnclosureOf(const CRawFileInfo& record) const {
    bool waiting = false;
    for (const u64 serial : record.m_enclosers) {
        if (m_openEnclosers.count(serial) != 0) {
            waiting = true;
            continue;
        }
        const auto ended = m_confirmedSectors.find(serial);
        if (ended == m_confirmedSectors.end()) continue;
        for (const auto& [first, end] : ended->second) {
            if (record.m_startSector >= first && record.m_startSector < end) return Enclosure::Inside;
        }
    }
    return waiting ? Enclosure::Waiting : Enclosure::Free;
}

void CRAWSearchController::AddEncloser(CRawFileInfo* found, CRawFileInfo* open, u64& nextSerial,
                                       std::set<u64>& openEnclosers) {
    if (open->m_serial == 0) open->m_serial = nextSerial++;
    found->m_enclosers.push_back(open->m_serial);
    openEnclosers.insert(open->m_serial);
}

void CRAWSearchController::NoteEnclosers(CRawFileInfo* found, i64 sectorNumber) {
    found->m_serial = m_nextSerial++;
    for (int k = 0; k < m_guessCount; ++k) {
        CRawFileInfo* open = m_guessing[k].record;
        if (open->Encloses(sectorNumber)) AddEncloser(found, open, m_nextSerial, m_openEnclosers);
    }
    // Starts come in order: a claim that ends here encloses nothing from now on.
    std::erase_if(m_claims, [&](const auto& claim) { return claim.first <= sectorNumber; });
    for (const auto& [end, open] : m_claims) {
        if (open->m_startSector < sectorNumber) AddEncloser(found, open, m_nextSerial, m_openEnclosers);
    }
    if (m_confirmedAhead.empty()) return;
    std::erase_if(m_confirmedAhead, [&](const ConfirmedRange& r) { return r.end <= sectorNumber; });
    for (const ConfirmedRange& r : m_confirmedAhead) {
        if (r.first <= sectorNumber) found->m_enclosers.push_back(r.serial);  // ended: a part of it
    }
}

void CRAWSearchController::NoteClaim(CRawFileInfo* record) {
    const u64 claimed = record->ClaimedBytes();
    if (claimed == 0 || m_claims.size() >= static_cast<size_t>(kMaxGuessing)) return;
    const u64 sectors = claimed / m_sectorSize + (claimed % m_sectorSize != 0 ? 1 : 0);
    const i64 room = std::numeric_limits<i64>::max() - record->m_startSector;
    m_claims.emplace_back(record->m_startSector + static_cast<i64>(std::min<u64>(sectors, static_cast<u64>(room))),
                          record);
}

void CRAWSearchController::Resolve(CRawFileInfo* record) {
    // A record sized from the device while the search has not yet read all it claimed: what its
    // structure confirmed still hides the starts found there later.
    const bool claimed = record->ClaimedBytes() != 0;
    // Never left behind in the claims once its record goes.
    if (claimed && !m_claims.empty()) {
        std::erase_if(m_claims, [&](const auto& claim) { return claim.second == record; });
    }
    const bool enclosing = record->m_serial != 0 && m_openEnclosers.erase(record->m_serial) != 0;
    if (!enclosing && !claimed) return;
    // The sectors whose start lies inside a confirmed part; found only in part, a file confirms nothing.
    std::vector<CRawFileInfo::Extent> extents;
    record->ConfirmedExtents(extents);
    if (extents.empty() && !enclosing) return;
    if (record->m_serial == 0) record->m_serial = m_nextSerial++;
    std::vector<std::pair<i64, i64>>& sectors = m_confirmedSectors[record->m_serial];
    const u64 n = m_sectorSize;
    for (const CRawFileInfo::Extent& e : extents) {
        // A part the listed file does not hold whole would be lost with the start it hides.
        if (e.end <= e.begin || e.end > record->m_size) continue;
        const i64 first = record->m_startSector + static_cast<i64>(e.begin / n + (e.begin % n != 0 ? 1 : 0));
        const i64 end = record->m_startSector + static_cast<i64>(e.end / n + (e.end % n != 0 ? 1 : 0));
        if (first >= end) continue;
        sectors.emplace_back(first, end);
        if (claimed && m_confirmedAhead.size() < static_cast<size_t>(kMaxGuessing)) {
            m_confirmedAhead.push_back({first, end, record->m_serial});
        }
    }
    if (enclosing) ReleaseHeld();
}

void CRAWSearchController::ReleaseHeld() {
    std::vector<CRawFileInfo*> waiting;
    for (CRawFileInfo* held : m_held) {
        const Enclosure e = EnclosureOf(*held);
        if (e == Enclosure::Waiting) {
            waiting.push_back(held);
            continue;
        }
        if (e == Enclosure::Free) Publish(held);
        delete held;
    }
    m_held.swap(waiting);
}

bool CRAWSearchController::ClampToDevice(CRawFileInfo* record) const {
    // A size read from a header or reached by a scan that ran into the zeros past the device end
    // never reaches beyond the sectors that exist: a file cut by the device's end keeps the bytes it
    // has there, and a length that lies cannot list (nor have copied out) more than the device holds.
    const i64 total = m_device != nullptr ? m_device->GetTotalSectors() : 0;
    if (total <= 0) return true;  // a device of unknown size: nothing to bound by
    if (record->m_startSector < 0 || record->m_startSector >= total) return false;
    const u64 available = static_cast<u64>(total - record->m_startSector) * m_sectorSize;
    if (record->m_size > available) record->m_size = available;
    return true;
}

int CRAWSearchController::AnalyzeBlock(i64 startSector, i64 sectorCount) {
    if (m_refused || m_lookup == nullptr || m_lookup->Empty() || !m_windowReady || !m_lookBack.IsInitialised()) return 1;
    if (sectorCount <= 0 || startSector < 0) return 1;
    // A block longer than the buffer is taken in pieces of the block size.
    for (i64 done = 0; done < sectorCount; done += m_sectorsPerBlock) {
        AnalyzeSectors(startSector + done, std::min<i64>(m_sectorsPerBlock, sectorCount - done));
    }
    return 1;
}

void CRAWSearchController::AnalyzeSectors(i64 start, i64 count) {
    const u64 half = u64{m_sectorSize} * static_cast<u64>(m_sectorsPerBlock);
    unsigned char* current = m_lookBack.IncomingBlock();
    const u64 bytes = static_cast<u64>(count) * m_sectorSize;
    if (m_device->ReadSector(current, start, count) == 0) {
        // Skipped, but its place in the buffer and the ring holds zeros, so the ring stays in step.
        memset(current, 0, half);
        FinishBlock(count);
        return;
    }
    // A short block leaves zeros after its data; a slot never used before holds them already.
    if (bytes < half && !m_lookBack.IncomingIsZero()) memset(current + bytes, 0, half - bytes);

    const bool useBitmap = m_bitmap != nullptr && m_bitmap->GetBitmapData() != nullptr;
    const i64 scale = useBitmap ? std::max<i64>(1, m_bitmap->GetScale()) : 1;
    CRawFileInfo::SearchContext ctx;
    ctx.bufferStartSector = start > 0 ? start - m_sectorsPerBlock : start;
    ctx.blockEndSector = start + count;
    CNotifyCenter& notify = CNotifyCenter::Instance();
    const RawAnalyserLookup& lookup = *m_lookup;
    const u32 sectorSize = m_sectorSize;
    const bool askListDirectly = lookup.ListSize() <= kShortList;
    // One sector: most leave after a few table tests.
    const auto search = [&](unsigned char* p, i64 s) __attribute__((always_inline)) {
        const bool zeroStart = ZeroWord(p);
        // A sector starting with a zero word is offered only to the list (an empty list takes none); an
        // all-zero one to nothing. Sectors that no table can claim are not looked up.
        const bool ask = !zeroStart ? lookup.MayAccept(p)
                                    : lookup.ListMayAcceptZeroStart(p) && (askListDirectly || !AllZero(p, sectorSize));
        LookUpResult looked{nullptr, false};
        if (ask) looked = LookUp(p, s, ctx);
        // The open guesses read every sector, also one where a file sized at its header was published
        // at once: that sector is where many of them see their file end (the page after a database's
        // last page, the pack after a stream's last one).
        if (m_guessCount > 0) {
            // What the open guesses read of the sector's edges, told once for all of them.
            ctx.leadingZero = zeroStart ? 4 : 0;
            ctx.trailingZeroBytes = TrailingZeroBytes(p, sectorSize);
            ctx.newFileHere = nullptr;
            CalcRawFileSize(p, s, ctx, looked.found);
        }
        if (looked.published) delete looked.found;
    };
    // Runs of sectors between the checks for a stop; sectors the bitmap marks are skipped.
    for (i64 i = 0; i < count;) {
        if (notify.isContinue() == 0) break;
        const i64 runEnd = std::min(count, i + kContinueStride);
        if (!useBitmap) {
            unsigned char* p = current + static_cast<u64>(i) * sectorSize;
            for (; i < runEnd; ++i, p += sectorSize) search(p, start + i);
            continue;
        }
        while (i < runEnd) {
            const i64 s = start + i;
            if (m_bitmap->GetBit(s / scale) != 0) {
                i += s % scale == 0 ? scale : 1;
                continue;
            }
            search(current + static_cast<u64>(i) * sectorSize, s);
            ++i;
        }
    }
    FinishBlock(count);
}

CRAWSearchController::LookUpResult CRAWSearchController::LookUp(unsigned char* sector, i64 sectorNumber,
                                                                const CRawFileInfo::SearchContext& ctx) {
    IRawFileAnalyser* analyser = m_lookup->Find(sector, m_scratch, m_sectorSize, sectorNumber, ctx.bufferStartSector,
                                                 ctx.blockEndSector, false);
    if (analyser == nullptr) return {nullptr, false};
    // A signature inside a file still being followed that the file claims as its own part is no new
    // file (the open guesses read the sector as usual).
    for (int k = 0; k < m_guessCount; ++k) {
        if (m_guessing[k].record->OwnsStart(sector, static_cast<int>(m_sectorSize), sectorNumber)) {
            return {nullptr, false};
        }
    }
    CRawFileInfo* found = analyser->CreateRawFileInfo();
    if (found == nullptr) return {nullptr, false};
    found->m_type = m_scratch.m_type;
    found->m_size = m_scratch.m_size;
    found->m_startSector = sectorNumber;
    found->m_analyser = analyser;
    found->m_analyserType = static_cast<u32>(analyser->GetDefaultType());
    NoteEnclosers(found, sectorNumber);
    if (m_sectorMap != nullptr) m_sectorMap->emplace(sectorNumber, found->m_type);
    if (found->m_size != 0 && GetFileManager(found->m_type) != nullptr) {
        // Published at once; the open guesses still learn that a file starts here (the caller deletes it).
        Publish(found);
        return {found, true};
    }
    AddRawFileInfoToList(found, sector, sectorNumber);
    return {found, false};
}

void CRAWSearchController::FinishBlock(i64 count) {
    if (m_lookBack.IsFullBuffer()) SizePendingFromLookBack(count);
    m_lookBack.AddIncomingBlock();
    // Only a file waiting to be sized reads the ring back, and every file found from now on starts
    // in a later block: with none waiting and no guess open (a guess ends as a waiting file that may
    // start far back), the held blocks' bytes are not needed.
    if (m_pending.empty() && m_guessCount == 0) m_lookBack.DropHeldBlocks();
}

void CRAWSearchController::SizePendingFromLookBack(i64 blockSectors) {
    CNotifyCenter& notify = CNotifyCenter::Instance();
    const i64 oldestEnd = static_cast<i64>(m_lookBack.GetDeviceStartSector()) + blockSectors - 1;
    while (!m_pending.empty()) {
        if (notify.isContinue() == 0) return;
        CRawFileInfo* record = m_pending.front();
        if (record->m_startSector > oldestEnd) return;
        if (record->m_analyser != nullptr) {
            try {
                record->m_analyser->GetRawFileSize(*record, &m_lookBack);
            } catch (...) {
                // An analyser that throws loses only its own file.
            }
        }
        Resolve(record);
        if (record->m_analyser != nullptr && record->m_size != 0) Publish(record);
        delete record;
        m_pending.pop_front();
    }
}

void CRAWSearchController::AddRawFileInfoToList(CRawFileInfo* record, unsigned char* sector, i64 sectorNumber) {
    const bool guess = record->WhetherImplementGuess();
    if (!guess && record->m_size == 0) {
        m_pending.push_back(record);
        NoteClaim(record);
        return;
    }
    if (guess && record->m_size == 0) {
        if (m_guessCount == kMaxGuessing) {
            // The oldest gives up; it stays in the found list and is sized at the end of the search.
            CRawFileInfo* oldest = m_guessing[0].record;
            if (oldest->m_analyser != nullptr) oldest->m_analyser->ResetFollowState();
            oldest->WillBeRemove(sector, sectorNumber);
            Resolve(oldest);
            for (int k = 1; k < m_guessCount; ++k) m_guessing[k - 1] = m_guessing[k];
            --m_guessCount;
        }
        m_found.push_back(record);
        m_guessing[m_guessCount++] = {record, std::prev(m_found.end())};
        return;
    }
    m_found.push_back(record);
}

void CRAWSearchController::CalcRawFileSize(unsigned char* sector, i64 sectorNumber,
                                           CRawFileInfo::SearchContext& ctx, CRawFileInfo* foundHere) {
    for (int k = 0; k < m_guessCount;) {
        Guess member = m_guessing[k];
        ctx.newFileHere = member.record == foundHere ? nullptr : foundHere;
        if (member.record->CalcRawSize(sector, static_cast<int>(m_sectorSize), sectorNumber, ctx) != 1) {
            ++k;
            continue;
        }
        CRawFileInfo* record = member.record;
        Resolve(record);
        if (record->m_size != 0) {
            if (GetFileManager(record->m_type) != nullptr) {
                Publish(record);
                m_found.erase(member.inFound);
                delete record;
            }
        } else if (record->m_analyser != nullptr) {
            record->WillBeRemove(sector, sectorNumber);
            m_found.erase(member.inFound);
            m_pending.push_back(record);
        }
        for (int j = k + 1; j < m_guessCount; ++j) m_guessing[j - 1] = m_guessing[j];
        --m_guessCount;
    }
}

int CRAWSearchController::EndSearch(int finish) {
    if (finish == 0) return 1;
    for (int k = 0; k < m_guessCount; ++k) {
        CRawFileInfo* record = m_guessing[k].record;
        if (record->m_analyser != nullptr) record->m_analyser->ResetFollowState();
        record->WillBeRemove(nullptr, -1);
        Resolve(record);
    }
    m_guessCount = 0;
    m_found.splice(m_found.end(), m_pending);
    EngineDebug("--------------%s:%d:list size = %d--------\n", "EndSearch", 401, static_cast<int>(m_found.size()));
    // Every start the search took, false ones included.
    if (m_sectorMap != nullptr) EngineDebug("--------------%s:%d:file sector map size = %zu--------\n", "EndSearch", 402, m_sectorMap->size());
    CNotifyCenter& notify = CNotifyCenter::Instance();
    const u64 total = m_found.size();
    u64 done = 0;
    while (!m_found.empty()) {
        if (notify.isContinue() == 0) break;
        CRawFileInfo* record = m_found.front();
        m_found.pop_front();
        if (record->m_size == 0 && record->m_analyser != nullptr && !m_refused) {
            try {
                record->m_analyser->GetRawFileSize(*record, m_device);
            } catch (...) {
            }
        }
        Resolve(record);
        // Every record that has a size is published, whether it was sized now or earlier.
        if (record->m_size != 0) Publish(record);
        delete record;
        ++done;
        if (m_progress != nullptr && (done % 64 == 0 || done == total)) {
            _PROGRESS_INFO info = MakeProgressInfo(PROGRESS_RUNNING, total, done);
            m_progress->UpdateProgress(&info);
        }
    }
    // Every enclosing file has ended: what was held back for them is published now or dropped.
    m_openEnclosers.clear();
    ReleaseHeld();
    ClearRecords();
    EngineDebug("--------------%s:%d:--------\n", "EndSearch", 436);
    CNotifyCenter::Instance().Reset();
    m_windowReady = false;
    m_lookBack.Close();
    if (m_builder != nullptr) {
        m_builder->FlashBuild(SEARCHER_RAW);
        m_builder->FlashBuild(SEARCHER_RAW_TAG);
    }
    m_bitmap = nullptr;
    return 1;
}

void CRAWSearchController::CalcReverseBufferZeroCnt(unsigned char* sector, int length, int& count) {
    for (int w = 0; w < length / 4; ++w) {
        const int at = length - count - 4;
        if (at < 0 || !ZeroWord(sector + at)) return;
        count += 4;
    }
}

ICompleteFileSystemSearchController* CreateRAWSearcher() { return new CRAWSearchController(); }
