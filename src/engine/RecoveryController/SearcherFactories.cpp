/*
 * Fills the factory table from every traits row. Searchers() builds one table for the process on
 * its first use.
 */
#include "engine/RecoveryController/SearcherFactories.h"

SearcherFactories::SearcherFactories() {
    for (const FileSystemTraits* row : AllFileSystemTraits()) {
        Quick(row->type) = row->quick;
        Deep(row->type) = row->deep;
    }
}

SearcherFactories& Searchers() {
    static SearcherFactories table;
    return table;
}

IQuickFileSystemSearchController* CreateAPFSQuickSearcher() { return nullptr; }
