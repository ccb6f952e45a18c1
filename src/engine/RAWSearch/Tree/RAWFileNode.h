// A file found by signature as a result node: one data run from its start sector, a name made of the
// analyser's proposal, a per-type counter and the extension, and times read from the found time text.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/Common/IFileProperties.h"
#include "engine/RAWSearch/Core/RawFileInfo.h"
#include "engine/RAWSearch/Tree/RawSearchNumbers.h"
#include "engine/Utility/FileNode.h"

// Resets the name counters of the nodes named without a search (RawSearchNumbers).
void ResetRawNameCounters();
// True when text is valid UTF-8 (null is not).
bool RawIsValidUtf8(const char* text);

class CRAWFileProperties : public IFileProperties {
public:
    static constexpr u16 kAttributeDirectory = 16;
    static constexpr u16 kAttributeFile = 32;

    ~CRAWFileProperties() override;
    static CRAWFileProperties* Create() { return new CRAWFileProperties(); }
    static void Destory(CRAWFileProperties* properties) { delete properties; }

    u16 GetFileNameLength() override;
    void SetFileName(const char*) override {}
    const char* GetFileName() override { return m_name.c_str(); }
    i64 GetFileSize() override { return static_cast<i64>(m_size); }
    u16 GetAttribute() override { return m_attribute; }
    const char* GetRawFileCreateTime() override { return m_time.c_str(); }
    _FILETIME GetCreationTime() override { return 0; }
    _FILETIME GetModificationTime() override { return 0; }
    _FILETIME GetLastAccessTime() override { return 0; }
    u16 GetState() override { return m_state; }
    void SetState(u16 state) override { m_state = static_cast<u8>(state); }
    IDataRunList* GetDataRunList() override { return m_dataRuns; }
    // A copy the caller owns (handing out the record itself would let the caller delete it twice).
    IFileProperties* Clone() override;
    virtual u8 GetCheckState() { return m_checkState; }
    virtual void SetCheckState(u8 state) { m_checkState = state; }
    virtual u32 GetMaskFlag() { return 463; }
    virtual u8 GetMatchState() { return m_matchState; }
    virtual int SetMatchState(int state) {
        m_matchState = static_cast<u8>(state);
        return 1;
    }

    int InitRawFileProperties(CRawFileInfo& info);
    void SetRawFileName(const char* name);
    void SetRawFileTime(std::string time) { m_time = std::move(time); }
    void SetAttribute(u16 attribute) { m_attribute = attribute; }
    const std::string& GetTimeText() const { return m_time; }

private:
    CRAWFileProperties() = default;
    CRAWFileProperties(const CRAWFileProperties& other);

    std::string m_name;
    u64 m_size = 0;
    u16 m_attribute = 0;
    u8 m_checkState = 0;
    u8 m_matchState = 0;
    u8 m_state = 0;
    std::string m_time;
    IDataRunList* m_dataRuns = nullptr;  // owned
};

// A node's two texts, its name and found time, as "name\0time\0": in the object itself when both fit in
// kInPlace bytes (a found file's name, its start and end sectors and a number, with an empty time mostly
// do), else in one allocation of their own length. Byte-aligned, so a node packs it behind its other
// fields: a scan keeps one node per found file.
class RawNodeTexts {
public:
    static constexpr size_t kInPlace = 36;

    RawNodeTexts() { m_bytes[0] = m_bytes[1] = 0; }
    ~RawNodeTexts() { delete[] Heap(); }
    RawNodeTexts(const RawNodeTexts& other) : RawNodeTexts() { Set(other.Name(), other.Time()); }
    RawNodeTexts& operator=(const RawNodeTexts& other) {
        if (this != &other) Set(other.Name(), other.Time());
        return *this;
    }

    const char* Name() const { return Start(); }
    const char* Time() const {
        const char* name = Start();
        return name + strlen(name) + 1;
    }
    // Each text up to its first zero byte (a node's texts are C strings to its callers).
    void SetName(const char* name) { Set(name, Time()); }
    void SetTime(const char* time) { Set(Name(), time); }
    void Set(const char* name, const char* time);

private:
    static constexpr unsigned char kOnHeap = 1;
    const char* Start() const { return m_onHeap == kOnHeap ? Heap() : m_bytes; }
    char* Heap() const {
        if (m_onHeap != kOnHeap) return nullptr;
        char* heap = nullptr;
        memcpy(&heap, m_bytes, sizeof heap);
        return heap;
    }

    char m_bytes[kInPlace];  // the texts, or the address of their allocation
    unsigned char m_onHeap = 0;
};

// A result node of the signature search: its name, size, attribute and found time are held in the node
// itself (a scan keeps one per found file, so nothing else is allocated for it), and its one data run in
// its run list.
class CRAWFileNode : public CFileNode {
public:
    CRAWFileNode() = default;
    ~CRAWFileNode() override = default;

    const char* GetFileName() override { return m_texts.Name(); }
    i64 GetFileSize() override { return static_cast<i64>(m_size); }
    u16 GetAttribute() override { return m_attribute; }
    _FILETIME GetCreationTime() override { return GetLastAccessTime(); }
    _FILETIME GetModificationTime() override { return GetLastAccessTime(); }
    _FILETIME GetLastAccessTime() override;
    // A node not yet initialised counts as a folder.
    u32 IsDirectory() override { return !m_initialised ? 1 : ((m_attribute & 16) != 0 ? 1 : 0); }
    u32 IsDeleted() override { return 0; }
    _tagSearcherType GetSearcheType() override { return SEARCHER_RAW; }
    // A copy without tree links that the caller owns.
    IFileNode* Clone() override;
    void MarkDeleted() override {}
    void FilterFileNameByDot() override {}

    // 0 for a null record. Folders (attribute bit 16) take the record's name; files are named by
    // BuildFileName with the name counters of numbers (null: the process's). The record's time text is
    // kept whether or not it has a name; its size and time are taken unless properties were set first.
    int Initilaize(CRawFileInfo* info, unsigned attribute, long long parentID, long long nodeID,
                   RawSearchNumbers* numbers = nullptr);
    // "%s%03d.%s" (name, the type's counter, extension) or "FILE%03d.%s"; the type's counter grows.
    static std::string BuildFileName(unsigned short type, const char* name, RawSearchNumbers& numbers);
    // Cuts the text at blanks, "-" and ":"; 0 for a text shorter than 2 characters or only blanks.
    static int FileTimeStructs(std::string text, std::vector<std::string>& fields);

    // Used by the tag tree, which makes the properties before the node is initialised: the node takes
    // their size, attribute, states and time and deletes them.
    void SetProperties(CRAWFileProperties* properties);

private:
    CRAWFileNode(const CRAWFileNode& other) = default;

    u64 m_size = 0;
    u16 m_attribute = 0;
    bool m_initialised = false;  // size and time taken (from a record or properties)
    RawNodeTexts m_texts;        // packed behind the fields above: the node fills a 128-byte slot
};
