/*
 * Builds the signature search's analyser tables from the signature rows and frees them again. Each
 * row's kind sends it to one of three tables: a map keyed by RawMapKey of the row's key, a
 * multimap keyed by RawMultimapKey, or a list. RawAnalyserTables runs the same builders for a set
 * of its own; the process-wide instance builds set 1 in its constructor and leaves set 0 empty
 * until ReinitAnalyzeList first runs. Whoever holds a table owns its analysers, which the Clear
 * functions delete.
 */
#include "engine/RAWSearch/Core/RawFileAnalyserListSingle.h"

#include "engine/RAWSearch/Core/RawAnalyserFactories.h"
#include "engine/RAWSearch/Core/RawFileInfo.h"
#include "engine/RAWSearch/Core/SignatureTable.h"

void RawAnalyserTables::Rebuild() {
    // Clearing first matters: the multimap and list would otherwise gain a second copy of every
    // analyser, and the old ones would leak.
    Clear();
    CRawFileAnalyserListSingle::BuildRawFileAnalyserMap(map);
    CRawFileAnalyserListSingle::BuildRawFileListMultimap(multimap);
    CRawFileAnalyserListSingle::BuildRawFileAnalyserList(list);
}

void RawAnalyserTables::Clear() {
    CRawFileAnalyserListSingle::ClearMapContents(map);
    CRawFileAnalyserListSingle::ClearMultiMapContents(multimap);
    CRawFileAnalyserListSingle::ClearListContents(list);
}

CRawFileAnalyserListSingle* CRawFileAnalyserListSingle::CreateInstance() {
    static CRawFileAnalyserListSingle instance;
    return &instance;
}

CRawFileAnalyserListSingle::CRawFileAnalyserListSingle() {
    BuildRawFileAnalyserMap(m_map1);
    BuildRawFileListMultimap(m_multimap1);
    BuildRawFileAnalyserList(m_list1);
}

CRawFileAnalyserListSingle::~CRawFileAnalyserListSingle() {
    ClearMapContents(m_map0);
    ClearMultiMapContents(m_multimap0);
    ClearListContents(m_list0);
    ClearMapContents(m_map1);
    ClearMultiMapContents(m_multimap1);
    ClearListContents(m_list1);
}

void CRawFileAnalyserListSingle::ReinitAnalyzeList(IRecoveryFilter*) {
    ClearMapContents(m_map0);
    ClearMultiMapContents(m_multimap0);
    ClearListContents(m_list0);
    BuildRawFileAnalyserMap(m_map0);
    BuildRawFileListMultimap(m_multimap0);
    BuildRawFileAnalyserList(m_list0);
}

void CRawFileAnalyserListSingle::BuildRawFileAnalyserMap(RawAnalyserMap& map) {
    for (const RawSignatureRow& row : RawSignatureRows()) {
        if (row.kind != RawTableKind::Map || row.create == nullptr) continue;
        // On a key's first row operator[] inserts null, so the delete does nothing.
        IRawFileAnalyser*& slot = map[RawMapKey(reinterpret_cast<const unsigned char*>(row.key))];
        delete slot;  // a key inserted twice keeps the later analyser
        slot = row.create();
    }
}

void CRawFileAnalyserListSingle::BuildRawFileListMultimap(RawAnalyserMultimap& multimap) {
    for (const RawSignatureRow& row : RawSignatureRows()) {
        if (row.kind != RawTableKind::Multimap || row.create == nullptr) continue;
        // Rows sharing a key all stay; std::multimap keeps equal keys in insertion order, so their
        // analysers stay in row order.
        multimap.emplace(RawMultimapKey(reinterpret_cast<const unsigned char*>(row.key)), row.create());
    }
}

void CRawFileAnalyserListSingle::BuildRawFileAnalyserList(RawAnalyserList& list) {
    for (const RawSignatureRow& row : RawSignatureRows()) {
        if (row.kind != RawTableKind::List || row.create == nullptr) continue;
        list.push_back(row.create());
    }
}

void CRawFileAnalyserListSingle::ClearMapContents(RawAnalyserMap& map) {
    for (auto& entry : map) delete entry.second;
    map.clear();
}

void CRawFileAnalyserListSingle::ClearMultiMapContents(RawAnalyserMultimap& multimap) {
    for (auto& entry : multimap) delete entry.second;
    multimap.clear();
}

void CRawFileAnalyserListSingle::ClearListContents(RawAnalyserList& list) {
    for (IRawFileAnalyser* analyser : list) delete analyser;
    list.clear();
}

void CRawFileAnalyserListSingle::BuildRawFileAnalyserListByFileType(RawAnalyserList& list,
                                                                    std::vector<RAW_FILE_TYPE>* types) {
    // Null or empty types means every type from 1 to kRawFileTypeFilled; otherwise duplicates are
    // not merged: {36, 36, 5} yields two LZH analysers and none for 5.
    if (types == nullptr || types->empty()) {
        for (RAW_FILE_TYPE type = 1; type <= kRawFileTypeFilled; ++type) CraetePartRawFileAnalyser(type, list);
        return;
    }
    for (RAW_FILE_TYPE type : *types) CraetePartRawFileAnalyser(type, list);
}

void CRawFileAnalyserListSingle::CraetePartRawFileAnalyser(RAW_FILE_TYPE type, RawAnalyserList& list) {
    // The device analysers this builder knows: 26 FileEMFAnalyser, 36 FileLZHAnalyser, 116 FileEMLXAnalyser.
    struct PartRow {
        RAW_FILE_TYPE type;
        IRawFileAnalyser* (*create)();
    };
    static constexpr PartRow kRows[] = {{26, CreateFileEMFAnalyser}, {36, CreateFileLZHAnalyser}, {116, CreateFileEMLXAnalyser}};
    for (const PartRow& row : kRows) {
        // Appends only, never clears: the caller owns what is added and repeated calls accumulate.
        if (row.type == type && row.create != nullptr) list.push_back(row.create());
    }
}
