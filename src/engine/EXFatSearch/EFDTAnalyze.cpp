#include "engine/EXFatSearch/EFDTAnalyze.h"

#include "engine/EXFatSearch/ExFatLayout.h"

namespace e = exfat::entry;

void CEFDTAnalyze::PrepareAnayze(unsigned int sectorShift, unsigned int clusterShift, unsigned long long totalSectors) {
    m_rules = CExFatEntryRules(sectorShift, clusterShift, totalSectors);
    Reset();
}

void CEFDTAnalyze::Reset() {
    m_set.Clear();
    m_state = 0;
    m_expected = 0;
    m_entries = 0;
}

void CEFDTAnalyze::EndSet() {
    // A set that ends early (its secondary count too large, a later secondary damaged) is kept when its
    // stream and whole name are in hand: the count is cut to the entries that check.
    if (m_state >= 3 && m_set.HasWholeName()) m_files.push_back(m_set);
    Reset();
}

void CEFDTAnalyze::Finish() { EndSet(); }

bool CEFDTAnalyze::Analyze(const unsigned char* buffer, unsigned int length, unsigned long long sector) {
    const ByteReader all(buffer, buffer != nullptr ? length : 0);
    for (size_t at = 0; all.Has(at, e::kSize); at += e::kSize) {
        const ByteReader entry = *all.Sub(at, e::kSize);
        bool going = true;
        u8 type = entry.data()[e::kType];
        // The next secondary of a set whose name is not yet whole, parsing as a name entry, is the set's
        // name entry whatever its type byte says (a damaged type, or a deleted set's entry that kept its
        // in-use bit): the set is read by its secondary count.
        if (TakesAsName(entry)) type = m_set.inUse != 0 ? e::kName : e::kDeletedName;
        switch (type) {
            case e::kFile:
            case e::kDeletedFile: going = SetBaseData(entry, sector); break;
            case e::kStream:
            case e::kDeletedStream: going = SetStreamData(entry); break;
            case e::kName:
            case e::kDeletedName: going = SetNameData(entry); break;
            case e::kVolumeLabel:
            case e::kDeletedVolumeLabel: going = SetVloumeLabel(entry); break;
            case e::kBitmap:
            case e::kUpcase: break;
            // The folder ends here: every entry past this one is unused.
            case e::kEndOfDirectory:
                EndSet();
                going = false;
                break;
            default: SkipEntry(entry); break;
        }
        if (!going) return false;
        ++m_entries;
    }
    return true;
}

void CEFDTAnalyze::SkipEntry(ByteReader entry) {
    const u8 type = entry.data()[e::kType];
    const u8 inUse = (type & e::kInUseBit) != 0 ? 1 : 0;
    // A secondary entry of another kind (a vendor extension or allocation) inside a set whose name is
    // in hand counts among the set's secondaries; anything else (a volume GUID, TexFAT padding, a type
    // of a later version) belongs to no set of ours and ends the one in progress.
    if ((type & e::kSecondaryBit) != 0 && m_state >= 3 && m_state == m_entries && m_expected > 0 &&
        inUse == m_set.inUse) {
        ++m_state;
        if (--m_expected == 0) {
            m_files.push_back(m_set);
            Reset();
        }
        return;
    }
    EndSet();
}

bool CEFDTAnalyze::SetBaseData(ByteReader entry, u64 sector) {
    EndSet();
    // A file entry refused by its test costs its own set only.
    if (!m_rules.IsValidFileEntry(entry)) return true;
    m_set.TakeFileEntry(entry, static_cast<i64>(sector));
    m_state = 1;
    m_expected = entry.U8(exfat::file::kSecondaryCount).value_or(0);
    return true;
}

bool CEFDTAnalyze::SetStreamData(ByteReader entry) {
    const u8 inUse = (entry.data()[e::kType] & e::kInUseBit) != 0 ? 1 : 0;
    if (!m_rules.IsValidStreamEntry(entry) || m_state != 1 || m_entries != 1 || inUse != m_set.inUse) {
        EndSet();
        return true;
    }
    m_set.TakeStreamEntry(entry);
    m_state = 2;
    --m_expected;
    return true;
}

bool CEFDTAnalyze::TakesAsName(ByteReader entry) const {
    const u8 type = entry.data()[e::kType];
    return m_state >= 2 && m_state == m_entries && m_expected > 0 && !m_set.HasWholeName() &&
           ExFatMayBeDamagedName(type) && m_rules.IsValidNameEntry(entry);
}

bool CEFDTAnalyze::SetNameData(ByteReader entry) {
    const u8 inUse = (entry.data()[e::kType] & e::kInUseBit) != 0 ? 1 : 0;
    // A name entry of no set in hand, or one without a name, costs at most the set in progress (cut to
    // the entries before it), never the rest of the folder.
    if (m_state < 2 || m_state != m_entries || (inUse != m_set.inUse && !TakesAsName(entry)) || m_expected == 0 ||
        !m_set.AppendSetNameEntry(entry)) {
        EndSet();
        return true;
    }
    ++m_state;
    if (--m_expected == 0) {
        m_files.push_back(m_set);
        Reset();
    }
    return true;
}

bool CEFDTAnalyze::SetVloumeLabel(ByteReader entry) {
    // A label is no file, and no part of a set: a set in progress ends before it.
    (void)entry;
    EndSet();
    return true;
}
