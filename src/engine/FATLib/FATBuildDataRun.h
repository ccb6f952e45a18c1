// The extents of a FAT file: a live file follows its cluster chain, a deleted one (or a live one when no
// copy of the table could be used) is taken to occupy the clusters from its first on that the table
// marks free. Runs count clusters from cluster 2 (run
// start 0).
#pragma once

#include <vector>

#include "engine/FATLib/FATTypes.h"

class IFATTable;
class IDataRunList;

class CFATBuildDataRun {
public:
    // clusterBits (optional, one bit per cluster counted from cluster 2) marks the clusters of live lists.
    CFATBuildDataRun(IFATTable* table, u32 sectorSize, u32 sectorsPerCluster, u64 totalSectors,
                     std::vector<bool>* clusterBits = nullptr);

    // A new list owned by the caller, or none. A deleted file whose first cluster the table gives to a
    // chain not its own (other files hold its clusters now) gets an empty list.
    IDataRunList* BuildDataRunList(u64 firstCluster, u64 size, bool deleted);
    static void BuildDeleteFileDataRunList(IDataRunList* list, u64 firstCluster, u64 size, IFATTable* table,
                                           u32 sectorsPerCluster, u64 totalSectors, u32 sectorSize);

private:
    bool FitsVolume(i64 runStart, u64 runLength) const;
    // Fills `list` with the chain's runs from firstCluster, no more than the size needs; fallsShort when
    // the chain covers less than the size or its first cluster is free. False when the first cluster
    // lies past the volume.
    bool WalkChain(IDataRunList* list, u64 firstCluster, u64 size, bool& fallsShort) const;
    // Whether the chain from `first` holds exactly the clusters `size` needs.
    bool ChainEndsWithSize(u64 first, u64 size) const;
    // Whether the link c -> n, into a cluster two chains lead to, is this file's: walked clusters of the
    // file so far, needed for its size.
    bool OwnsLedCluster(u64 c, u64 n, u64 walked, u64 needed) const;

    IFATTable* m_table;
    u32 m_sectorSize;
    u32 m_sectorsPerCluster;
    u64 m_totalSectors;
    std::vector<bool>* m_clusterBits;
};
