#include "engine/RAWSearch/Tree/RAWFileNode.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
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
// sector); runs added after it move them all into a general list.
class CRawRunList final : public IDataRunList, public CChunkAllocated {
public:
    CRawRunList() = default;
    CRawRunList(const CRawRunList&) = delete;
    CRawRunList& operator=(const CRawRunList&) = delete;
    ~CRawRunList() override {
        if (m_more != nullptr) m_more->Release();
    }

    DataRun* GetFirst() override {
        if (m_more != nullptr) return m_more->GetFirst();
        m_atEnd = !m_has;
        return m_has ? &m_run : nullptr;
    }
    DataRun* GetNext() override {
        if (m_more != nullptr) return m_more->GetNext();
        m_atEnd = true;
        return nullptr;
    }
    int IsDone() override { return m_more != nullptr ? m_more->IsDone() : (m_atEnd ? 1 : 0); }
    u32 IsResident() override { return 0; }
    IDataRunList* Clone() override {
        if (m_more != nullptr) return m_more->Clone();
        auto* copy = new (std::nothrow) CRawRunList();
        if (copy != nullptr && m_has) copy->AddDataRun(&m_run);
        return copy;
    }
    using IDataRunList::AddDataRun;
    void AddDataRun(const DataRun* run) override {
        if (run == nullptr) return;
        if (m_more == nullptr && !m_has) {
            m_run = *run;
            m_has = true;
            return;
        }
        if (m_more == nullptr) {
            m_more = CreateDataRunList();
            if (m_more == nullptr) return;
            m_more->AddDataRun(&m_run);
        }
        m_more->AddDataRun(run);
    }
    i64 GetOffset() override { return 0; }
    u32 GetDataRunListType() override { return 5; }
    void Release() override { delete this; }

private:
    DataRun m_run;
    IDataRunList* m_more = nullptr;  // owned; the runs once there are more than one
    bool m_has = false;
    bool m_atEnd = true;
};

}  // namespace

void RawNodeText::Assign(const char* text, size_t length) {
    length = strnlen(text, length);
    if (length == 0) {
        m_text.reset();
        return;
    }
    auto copy = std::make_unique_for_overwrite<char[]>(length + 1);
    memcpy(copy.get(), text, length);
    copy[length] = 0;
    m_text = std::move(copy);
}

IFileNode* CRAWFileNode::Clone() {
    return new CRAWFileNode(*this);
}

void CRAWFileNode::SetProperties(CRAWFileProperties* properties) {
    if (properties == nullptr) return;
    m_size = static_cast<u64>(properties->GetFileSize());
    m_attribute = properties->GetAttribute();
    m_time = properties->GetTimeText();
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
        m_time = info->GetRawFileTime();
        m_initialised = true;
    }
    m_attribute = static_cast<u16>(attribute);
    if ((attribute & CRAWFileProperties::kAttributeDirectory) != 0) {
        m_name = CleanRawFileName(info->GetRawFileName());
    } else {
        m_name =
            BuildFileName(static_cast<unsigned short>(std::min<u32>(info->m_type, 0xFFFF)),
                          info->GetRawFileName().c_str(), numbers != nullptr ? *numbers : ProcessRawSearchNumbers());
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
    if (FileTimeStructs(m_time.str(), f) == 0 || f.size() < 6) return 0;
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
