// One per file category: names each finished file, files it under a folder named after its
// lower-case extension (or in the tag tree when it carries a tag) and hands both to the tree builder.
#pragma once

#include <map>
#include <string>

#include "engine/Common/Types.h"
#include "engine/RAWSearch/Tree/LABELRAWTreeBuilder.h"
#include "engine/RAWSearch/Tree/RawSearchNumbers.h"

class CRawFileInfo;
class CRAWFileNode;
class IDirecotryTreeBuilder;

class CRAWFileManager {
public:
    // The next folder node ID of the managers made without a search.
    static u32& g_nID;

    // numbers: those of the search the manager files for (null: the process's).
    CRAWFileManager(unsigned folderParentID, unsigned category, IDirecotryTreeBuilder* builder,
                    RawSearchNumbers* numbers = nullptr);

    int AddRawFileInfo(CRawFileInfo* info);
    // 1 when the file reached the tree builder.
    int AddNode(CRawFileInfo* info, unsigned attribute, int parentID, int nodeID);
    static std::string GetExt(CRAWFileNode* node);
    bool bFindParent(CRAWFileNode* node, int& id) const;
    CRAWFileNode* CreateParentNode(CRAWFileNode* node);
    static CRawFileInfo* MakeDirNode(const char* name);

    CLABELRAWTreeBuilder& GetTagTree() { return m_tagTree; }

private:
    RawSearchNumbers& m_numbers;
    u32 m_nextNodeID = 10000;
    u32 m_folderParentID;
    u32 m_category;
    IDirecotryTreeBuilder* m_builder;
    std::map<std::string, int> m_folders;
    CLABELRAWTreeBuilder m_tagTree;
};
