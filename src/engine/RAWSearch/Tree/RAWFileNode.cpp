#include "engine/RAWSearch/Tree/RAWFileNode.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <new>

#include "engine/Utility/IDataRunList.h"
#include "engine/Utility/NodeMemory.h"

namespace {

// Seconds of a local date and time as mktime gives them; false when it cannot be represented.
bool LocalSeconds(int year, int month, int day, int hour, int minute, int second, i64& out) {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    const time_t v = mktime(&t);
    if (v == static_cast<time_t>(-1) && !(year == 1969 && month == 12 && day == 31)) return false;
    out = static_cast<i64>(v);
    return true;
}

}  // namespace

RawSearchNumbers& ProcessRawSearchNumbers() {
    static RawSearchNumbers numbers;
    return numbers;
}

void ResetRawNameCounters() {
    ProcessRawSearchNumbers().nameCounters.fill(0);
}

bool RawIsValidUtf8(const char* text) {
    if (text == nullptr) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        int n = 0;
        u32 c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            n = 1;
            c &= 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            c &= 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            c &= 0x07;
        } else {
            return false;
        }
        for (int i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            c = (c << 6) | (p[i] & 0x3F);
        }
        static constexpr u32 kMin[4] = {0, 0x80, 0x800, 0x10000};
        if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        p += n + 1;
    }
    return true;
}

CRAWFileProperties::~CRAWFileProperties() {
    if (m_dataRuns != nullptr) m_dataRuns->Release();
}

CRAWFileProperties::CRAWFileProperties(const CRAWFileProperties& other)
    : IFileProperties(),
      m_name(other.m_name),
      m_size(other.m_size),
      m_attribute(other.m_attribute),
      m_checkState(other.m_checkState),
      m_matchState(other.m_matchState),
      m_state(other.m_state),
      m_time(other.m_time),
      m_dataRuns(other.m_dataRuns != nullptr ? other.m_dataRuns->Clone() : nullptr) {}

IFileProperties* CRAWFileProperties::Clone() { return new CRAWFileProperties(*this); }

u16 CRAWFileProperties::GetFileNameLength() {
    return static_cast<u16>(std::min<size_t>(m_name.size() + 1, 0xFFFF));
}

int CRAWFileProperties::InitRawFileProperties(CRawFileInfo& info) {
    m_size = info.m_size;
    m_time = info.GetRawFileTime();
    if (m_dataRuns != nullptr) m_dataRuns->Release();
    m_dataRuns = CreateDataRunList();
    DataRun run;
    run.start = info.m_startSector;
    run.length = (m_size + 511) / 512;
    m_dataRuns->AddDataRun(run);
    return 1;
}

void CRAWFileProperties::SetRawFileName(const char* name) {
    if (name == nullptr) return;  // "NULL != pfileName"
    m_name = name;
}

namespace {

// The run list of a found file: its one run held in place (a found file is one run from its start
// sector); runs added after it move them all into a general list. 32 bytes: whether the run is there and
// where the cursor stands are kept in the low bits of the general list's address (lists are aligned to
// at least 8 bytes), as a scan keeps one list per found file.
class CRawRunList final : public IDataRunList, public CChunkAllocated {
public:
    CRawRunList() = default;
    CRawRunList(const CRawRunList&) = delete;
    CRawRunList& operator=(const CRawRunList&) = delete;
    ~CRawRunList() override {
        if (IDataRunList* more = More()) more->Release();
    }

    DataRun* GetFirst() override {
        if (IDataRunList* more = More()) return more->GetFirst();
        SetFlag(kAtEnd, !Has());
        return Has() ? &m_run : nullptr;
    }
    DataRun* GetNext() override {
        if (IDataRunList* more = More()) return more->GetNext();
        SetFlag(kAtEnd, true);
        return nullptr;
    }
    int IsDone() override {
        if (IDataRunList* more = More()) return more->IsDone();
        return (m_word & kAtEnd) != 0 ? 1 : 0;
    }
    u32 IsResident() override { return 0; }
    IDataRunList* Clone() override {
        if (IDataRunList* more = More()) return more->Clone();
        auto* copy = new (std::nothrow) CRawRunList();
        if (copy != nullptr && Has()) copy->AddDataRun(&m_run);
        return copy;
    }
    using IDataRunList::AddDataRun;
    void AddDataRun(const DataRun* run) override {
        if (run == nullptr) return;
        IDataRunList* more = More();
        if (more == nullptr && !Has()) {
            m_run = *run;
            SetFlag(kHas, true);
            return;
        }
        if (more == nullptr) {
            more = CreateDataRunList();
            if (more == nullptr) return;
            more->AddDataRun(&m_run);
            m_word = reinterpret_cast<std::uintptr_t>(more) | (m_word & kFlags);
        }
        more->AddDataRun(run);
    }
    i64 GetOffset() override { return 0; }
    u32 GetDataRunListType() override { return 5; }
    void Release() override { delete this; }

private:
    static constexpr std::uintptr_t kHas = 1, kAtEnd = 2, kFlags = kHas | kAtEnd;
    IDataRunList* More() const { return reinterpret_cast<IDataRunList*>(m_word & ~kFlags); }
    bool Has() const { return (m_word & kHas) != 0; }
    void SetFlag(std::uintptr_t flag, bool on) { m_word = on ? (m_word | flag) : (m_word & ~flag); }

    DataRun m_run;
    // The general list (owned; the runs once there are more than one) and the two flags.
    std::uintptr_t m_word = kAtEnd;
};
static_assert(sizeof(CRawRunList) <= 32);
// Every list (an object with a virtual table) is aligned to more than the two flag bits.
static_assert(alignof(IDataRunList) >= 4);

}  // namespace

void RawNodeTexts::Set(const char* name, const char* time) {
    const size_t nameLength = strlen(name), timeLength = strlen(time);
    const size_t bytes = nameLength + 1 + timeLength + 1;
    // Both may point into the texts being replaced: copied out before those are freed.
    char* old = Heap();
    if (bytes <= kInPlace) {
        char copy[kInPlace];
        memcpy(copy, name, nameLength + 1);
        memcpy(copy + nameLength + 1, time, timeLength + 1);
        memcpy(m_bytes, copy, bytes);
        m_onHeap = 0;
    } else {
        auto* heap = new char[bytes];
        memcpy(heap, name, nameLength + 1);
        memcpy(heap + nameLength + 1, time, timeLength + 1);
        memcpy(m_bytes, &heap, sizeof heap);
        m_onHeap = kOnHeap;
    }
    delete[] old;
}

// The texts packed behind the node's fields: a found file's node and name in a 128-byte slot of the node
// memory (its name in an allocation of its own took 32 bytes more beside a 112-byte node).
static_assert(sizeof(CRAWFileNode) <= 128);

IFileNode* CRAWFileNode::Clone() {
    return new CRAWFileNode(*this);
}

void CRAWFileNode::SetProperties(CRAWFileProperties* properties) {
    if (properties == nullptr) return;
    m_size = static_cast<u64>(properties->GetFileSize());
    m_attribute = properties->GetAttribute();
    m_texts.SetTime(properties->GetTimeText().c_str());
    m_initialised = true;
    CRAWFileProperties::Destory(properties);
}

std::string CRAWFileNode::BuildFileName(unsigned short type, const char* name, RawSearchNumbers& numbers) {
    const std::string ext = RawFileExtension(type);
    u32 counter = 0;
    if (type < kRawFileTypeRows) counter = numbers.nameCounters[type]++;
    char number[16];
    snprintf(number, sizeof(number), "%03u", counter);
    if (name != nullptr && name[0] != 0 && RawIsValidUtf8(name)) return std::string(name) + number + "." + ext;
    return std::string("FILE") + number + "." + ext;
}

int CRAWFileNode::Initilaize(CRawFileInfo* info, unsigned attribute, long long parentID, long long nodeID,
                             RawSearchNumbers* numbers) {
    if (info == nullptr) return 0;
    if (!m_initialised) {
        m_size = info->m_size;
        m_texts.SetTime(info->GetRawFileTime().c_str());
        m_initialised = true;
    }
    m_attribute = static_cast<u16>(attribute);
    if ((attribute & CRAWFileProperties::kAttributeDirectory) != 0) {
        m_texts.SetName(CleanRawFileName(info->GetRawFileName()).c_str());
    } else {
        m_texts.SetName(BuildFileName(static_cast<unsigned short>(std::min<u32>(info->m_type, 0xFFFF)),
                                      info->GetRawFileName().c_str(),
                                      numbers != nullptr ? *numbers : ProcessRawSearchNumbers())
                            .c_str());
    }
    // The file's one run: from its start sector, its size in whole 512-byte sectors (a folder's is
    // empty, from sector -1).
    IDataRunList* runs = new (std::nothrow) CRawRunList();
    if (runs != nullptr) {
        DataRun run;
        run.start = info->m_startSector;
        run.length = (m_size + 511) / 512;
        runs->AddDataRun(run);
    }
    SetDataRunList(runs);
    SetCurrentNodeID(nodeID);
    SetParentNodeID(parentID);
    return 1;
}

int CRAWFileNode::FileTimeStructs(std::string text, std::vector<std::string>& fields) {
    fields.clear();
    if (text.size() < 2) return 0;
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return 0;
    text = text.substr(first);
    std::string field;
    for (char c : text) {
        if (c == ' ' || c == '-' || c == ':') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    fields.push_back(field);
    return 1;
}

_FILETIME CRAWFileNode::GetLastAccessTime() {
    if (!m_initialised) return 0;
    std::vector<std::string> f;
    if (FileTimeStructs(m_texts.Time(), f) == 0 || f.size() < 6) return 0;
    // The text comes from the found file itself: a field past any date's (a year of 50000, a number
    // beyond int) is no time, and neither is a date a FILETIME cannot hold.
    constexpr long kMaxField = 99999;
    int v[6];
    for (int i = 0; i < 6; ++i) {
        char* end = nullptr;
        const long x = strtol(f[static_cast<size_t>(i)].c_str(), &end, 10);
        if (f[static_cast<size_t>(i)].empty() || *end != 0 || x < 0 || x > kMaxField) return 0;
        v[i] = static_cast<int>(x);
    }
    i64 when = 0, epoch1904 = 0;
    if (!LocalSeconds(v[0], v[1], v[2], v[3], v[4], v[5], when) || !LocalSeconds(1904, 1, 1, 0, 0, 0, epoch1904)) {
        return 0;
    }
    i64 ticks = 0;
    if (__builtin_mul_overflow(when - epoch1904, i64{10000000}, &ticks) ||
        __builtin_add_overflow(ticks, i64{95616288000000000}, &ticks)) {
        return 0;
    }
    return ticks;
}
