/*
 * Places each tagged found file into a folder tree: a top folder per tag kind 0-5, a value folder
 * beneath it, and the file node under that. Office files get an extra Word, Excel or PowerPoint
 * folder between the top and the value folder. InsertNodeToTree drives the work, using
 * m_topFolders and m_valueFolders to reuse folders made by earlier calls. Folders created during
 * one call are gathered in m_newFolders and handed to the builder only after the file. Any folder
 * the builder refuses is dropped from both caches and released.
 */
#include "engine/RAWSearch/Tree/LABELRAWTreeBuilder.h"

#include <algorithm>
#include <cstdio>

#include "engine/Common/IDirecotryTreeBuilder.h"
#include "engine/RAWSearch/Core/RawFileInfo.h"
#include "engine/RAWSearch/Tree/RAWFileNode.h"

// Binds the static counter to the process-wide nextTagId itself, so both names read and advance
// one value.
i64& CLABELRAWTreeBuilder::m_gRawCount = ProcessRawSearchNumbers().nextTagId;

namespace {

// Each kind has a fixed id, so a top folder gets the same id every time it is created.
struct TopFolder {
    const char* name;
    i64 id;
    const char* suffix;
};
// By tag kind 0-5.
constexpr TopFolder kTop[6] = {{"Artists", -14, "_MP3"}, {"Camera", -15, "_CAMERA"}, {"Office", -13, ""},
                               {"MOV", -8, "_MOV"},      {"PDF", -7, "_PDF"},        {"AI", -6, ""}};

struct OfficeFolder {
    const char* name;
    i64 id;
    const char* suffix;
};
// Returns pointers to function-local statics, which stay valid across calls. Any type outside the
// six Office types gives nullptr.
const OfficeFolder* OfficeFolderOf(RAW_FILE_TYPE type) {
    static constexpr OfficeFolder kWord{"Word", -12, "_Word"};
    static constexpr OfficeFolder kExcel{"Excel", -11, "_Excel"};
    static constexpr OfficeFolder kPowerPoint{"PowerPoint", -10, "_PowerPoint"};
    switch (type) {
        case RAW_TYPE_DOC:
        case RAW_TYPE_DOCX: return &kWord;
        case RAW_TYPE_XLS:
        case RAW_TYPE_XLSX: return &kExcel;
        case RAW_TYPE_PPT:
        case RAW_TYPE_PPTX: return &kPowerPoint;
        default: return nullptr;
    }
}

}  // namespace

CLABELRAWTreeBuilder::CLABELRAWTreeBuilder(RawSearchNumbers* numbers)
    : m_numbers(numbers != nullptr ? *numbers : ProcessRawSearchNumbers()) {}

// Builds the cache key from the tag value plus the kind's suffix. A value X therefore keys "X_MP3"
// under Artists and "X_MOV" under MOV, while an Office file keys "X_Word", "X_Excel" or
// "X_PowerPoint".
std::string CLABELRAWTreeBuilder::GetKeyName(CRawFileInfo* info) {
    RAW_FILE_TAG kind;
    std::string value;
    info->GetRawFileTagAndValue(kind, value);
    if (kind == RAW_TAG_OFFICE) {
        const OfficeFolder* office = OfficeFolderOf(info->m_type);
        return office != nullptr ? value + office->suffix : value;
    }
    if (kind >= 0 && kind <= 5) return value + kTop[kind].suffix;
    return value;
}

// The counter is only read here, never advanced, and a type past the counter table uses 0. With
// counter 7, name "IMG" and extension E, the result is "IMG007.E"; with no name it is "FILE007.E".
std::string CLABELRAWTreeBuilder::BuildFileName(unsigned short type, const char* name) const {
    const u32 counter = type < kRawFileTypeRows ? m_nameCounters[type] : 0;
    char number[16];
    snprintf(number, sizeof(number), "%03u", counter);
    const std::string ext = RawFileExtension(type);
    if (name != nullptr && name[0] != 0) return std::string(name) + number + "." + ext;
    return std::string("FILE") + number + "." + ext;
}

CRAWFileNode* CLABELRAWTreeBuilder::MakeDirNode(long long parentID, long long nodeID, const char* name) {
    CRawFileInfo folder;
    folder.m_startSector = -1;
    folder.SetRawFileName(name != nullptr ? name : "");
    auto* node = new CRAWFileNode();
    node->Initilaize(&folder, CRAWFileProperties::kAttributeDirectory, parentID, nodeID);
    return node;
}

// The type is clamped before it is narrowed, so a value of 70000 becomes 65535 instead of wrapping
// to a small type.
CRAWFileNode* CLABELRAWTreeBuilder::MakeFileNode(long long parentID, long long nodeID, CRawFileInfo* info) {
    auto* properties = CRAWFileProperties::Create();
    properties->InitRawFileProperties(*info);
    properties->SetAttribute(CRAWFileProperties::kAttributeFile);
    properties->SetRawFileName(
        BuildFileName(static_cast<unsigned short>(std::min<u32>(info->m_type, 0xFFFF)), info->GetRawFileName().c_str())
            .c_str());
    properties->SetRawFileTime(info->GetRawFileTime());
    auto* node = new CRAWFileNode();
    node->SetProperties(properties);
    node->Initilaize(info, CRAWFileProperties::kAttributeFile, parentID, nodeID, &m_numbers);
    return node;
}

// The new top folder goes into m_newFolders so that it reaches the builder after the file does.
CRAWFileNode* CLABELRAWTreeBuilder::InsertTagKeyNodeToTree(CRawFileInfo* info) {
    RAW_FILE_TAG kind;
    std::string value;
    info->GetRawFileTagAndValue(kind, value);
    if (kind < 0 || kind > 5) return nullptr;
    CRAWFileNode* folder = MakeDirNode(kRootID, kTop[kind].id, kTop[kind].name);
    m_newFolders.push_front(folder);
    m_topFolders[kind] = {folder, kTop[kind].id};
    return folder;
}

// A cached Office folder is returned without entering m_newFolders, because it was handed over
// before.
CRAWFileNode* CLABELRAWTreeBuilder::InsertOfficeNode(long long parentID, CRawFileInfo* info) {
    const OfficeFolder* office = OfficeFolderOf(info->m_type);
    if (office == nullptr) return nullptr;
    auto it = m_valueFolders.find(office->name);
    if (it != m_valueFolders.end()) return it->second.node;
    CRAWFileNode* folder = MakeDirNode(parentID, office->id, office->name);
    m_valueFolders[office->name] = {folder, office->id};
    m_newFolders.push_front(folder);
    return folder;
}

// The value folder draws a fresh id from the shared counter. It is cached under GetKeyName so that
// GetParentNode finds it for the next file with the same tag.
CRAWFileNode* CLABELRAWTreeBuilder::InsertSubTagNodeToTree(long long parentID, CRawFileInfo* info,
                                                           IDirecotryTreeBuilder*) {
    RAW_FILE_TAG kind;
    std::string value;
    info->GetRawFileTagAndValue(kind, value);
    long long parent = parentID;
    if (kind == RAW_TAG_OFFICE) {
        CRAWFileNode* office = InsertOfficeNode(parentID, info);
        if (office == nullptr) return nullptr;
        parent = office->GetCurrentNodeID();
    }
    const i64 id = m_numbers.nextTagId++;
    CRAWFileNode* folder = MakeDirNode(parent, id, value.c_str());
    m_newFolders.push_front(folder);
    m_valueFolders[GetKeyName(info)] = {folder, id};
    return folder;
}

CRAWFileNode* CLABELRAWTreeBuilder::GetParentNode(CRawFileInfo* info) {
    auto it = m_valueFolders.find(GetKeyName(info));
    return it == m_valueFolders.end() ? nullptr : it->second.node;
}

// Removes every cache entry that points at the folder, so a later file creates it again instead of
// reaching a released node.
void CLABELRAWTreeBuilder::Forget(CRAWFileNode* folder) {
    for (auto it = m_topFolders.begin(); it != m_topFolders.end();) {
        it = it->second.node == folder ? m_topFolders.erase(it) : std::next(it);
    }
    for (auto it = m_valueFolders.begin(); it != m_valueFolders.end();) {
        it = it->second.node == folder ? m_valueFolders.erase(it) : std::next(it);
    }
}

// Returns 0 when there is nothing to place or the builder refused. It returns 1 when a folder
// could not be made, and otherwise the answer to the last AddNode call. The placed flag reports
// only whether the file itself was accepted.
int CLABELRAWTreeBuilder::InsertNodeToTree(CRawFileInfo* info, IDirecotryTreeBuilder* builder, bool* placed) {
    if (placed != nullptr) *placed = false;
    if (info == nullptr || builder == nullptr) return 0;
    RAW_FILE_TAG kind;
    std::string value;
    info->GetRawFileTagAndValue(kind, value);
    if (kind == RAW_TAG_NONE) return 0;
    // Cleared first so that only this call's folders are handed over.
    m_newFolders.clear();
    CRAWFileNode* valueFolder = nullptr;
    if (m_topFolders.count(kind) != 0) {
        valueFolder = GetParentNode(info);
        if (valueFolder == nullptr) {
            valueFolder = InsertSubTagNodeToTree(m_topFolders[kind].id, info, builder);
            if (valueFolder == nullptr) return 1;
        }
    } else {
        CRAWFileNode* top = InsertTagKeyNodeToTree(info);
        if (top == nullptr) return 1;
        valueFolder = InsertSubTagNodeToTree(top->GetCurrentNodeID(), info, builder);
        if (valueFolder == nullptr) {
            // The top folder was never handed over: drop it.
            Forget(top);
            for (CRAWFileNode* f : m_newFolders) f->Release();
            m_newFolders.clear();
            return 1;
        }
    }
    // The file's id comes from the same counter as the value folders' ids.
    CRAWFileNode* file = MakeFileNode(valueFolder->GetCurrentNodeID(), m_numbers.nextTagId++, info);
    int answer = builder->AddNode(file, SEARCHER_RAW_TAG);
    if (answer == 0) {
        file->Release();
    } else if (placed != nullptr) {
        *placed = true;
    }
    // Because folders were pushed to the front, they go in reverse creation order: new top T,
    // Office O and value V are added as V, O, T.
    for (CRAWFileNode* folder : m_newFolders) {
        answer = builder->AddNode(folder, SEARCHER_RAW_TAG);
        if (answer == 0) {
            // Refused: it is still ours; forget it so later files create it again.
            Forget(folder);
            folder->Release();
        }
    }
    m_newFolders.clear();
    return answer;
}
