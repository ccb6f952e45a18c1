// The searchers of each file system, and the table through which the recovery controllers reach
// them. The table starts as the file systems' own factories (their traits rows); tests swap in fakes
// and put the old table back.
#pragma once

#include <array>

#include "engine/Common/FileSystemTraits.h"

// Quick searchers (one intact volume). Each returns a new searcher, or null.
IQuickFileSystemSearchController* CreateFATQuickSearcher();
IQuickFileSystemSearchController* CreateEXFatQuickSearcher();
IQuickFileSystemSearchController* CreateNTFSQuickSearcher();
IQuickFileSystemSearchController* CreateHFSPlusQuickSearcher();
// APFS volumes have no quick search: always null.
IQuickFileSystemSearchController* CreateAPFSQuickSearcher();

// Deep searchers (a whole device, block by block). Each returns a new searcher, or null.
ICompleteFileSystemSearchController* CreateHFSPlusSearcher();
ICompleteFileSystemSearchController* CreateEXFatSearcher();
ICompleteFileSystemSearchController* CreateFATSearcher();
ICompleteFileSystemSearchController* CreateRAWSearcher();
ICompleteFileSystemSearchController* CreateNTFSSearcher();
ICompleteFileSystemSearchController* CreateAPFSDeepSearcher();

// The factories by searcher type. A null entry means "none".
class SearcherFactories {
public:
    // The traits rows' factories.
    SearcherFactories();

    QuickSearcherFactory& Quick(_tagSearcherType type) { return m_quick[FileSystemSlot(type)]; }
    DeepSearcherFactory& Deep(_tagSearcherType type) { return m_deep[FileSystemSlot(type)]; }
    QuickSearcherFactory Quick(_tagSearcherType type) const { return m_quick[FileSystemSlot(type)]; }
    DeepSearcherFactory Deep(_tagSearcherType type) const { return m_deep[FileSystemSlot(type)]; }

private:
    // SEARCHER_NONE and unknown values share the last slot, which the controllers never read.
    std::array<QuickSearcherFactory, kFileSystemSlots + 1> m_quick{};
    std::array<DeepSearcherFactory, kFileSystemSlots + 1> m_deep{};
};

// The table in use (the real factories unless a test replaced it).
SearcherFactories& Searchers();
