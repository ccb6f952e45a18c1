// The extents of a FAT file: a live file follows its cluster chain, a deleted one (or a live one when no
// copy of the table could be used) is taken to occupy the clusters from its first on that the table
// marks free. Runs count clusters from cluster 2 (run
// start 0).
#pragma once

#include <unordered_set>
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
    // Whether the last list built is a guess rather than the file's own record: a live file read
    // straight on for want of a chain (no table, or no copy of a damaged one gives its chain whole), or
    // a deleted file whose clusters a damaged table could not tell free.
    bool LastListGuessed() const { return m_guessed; }
    // The first clusters live entries of the volume name (met so far). With it, a deleted file whose
    // first cluster begins a chain no live entry names, ending before the file's size (its own chain,
    // never freed: an entry whose first byte was damaged into the deleted mark), gets that chain, cut
    // where it ends, as a guess; without it such a file gets an empty list.
    void SetLiveFirstClusters(const std::unordered_set<u64>* clusters) { m_liveFirstClusters = clusters; }
    // Whether the table gives firstCluster to a chain that is not the file's own (one that does not end
    // where the size does): another file holds it now.
    bool HeldByOtherChain(u64 firstCluster, u64 size) const;
    // Whether the clusters `size` needs from firstCluster on lie inside the volume and are part of no chain.
    bool ClustersFreeFor(u64 firstCluster, u64 size) const;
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
    // Whether the chain from `first` begins there (no cluster leads to it), stays inside the volume and
    // ends in an end mark before the clusters `size` needs.
    bool ChainBeginsAndEndsShort(u64 first, u64 size) const;
    // Whether table gives the chain from `first` whole: exactly the clusters `size` needs, inside the
    // volume, ending in an end mark, none of them led to from two clusters of the table asked.
    bool ChainIsWhole(IFATTable* table, u64 first, u64 size) const;
    // A live file's list from a table whose chains need proof: the chain of the first copy (or the
    // pair's choice) that gives it whole; else its clusters read straight on, a guess.
    IDataRunList* ProvenChainList(IDataRunList* list, u64 firstCluster, u64 size);
    // Sets the bits of the list's clusters in m_clusterBits (when given).
    void MarkClusters(IDataRunList* list) const;
    // Whether the link c -> n, into a cluster two chains lead to, is this file's: walked clusters of the
    // file so far, needed for its size.
    bool OwnsLedCluster(u64 c, u64 n, u64 walked, u64 needed) const;

    IFATTable* m_table;
    u32 m_sectorSize;
    u32 m_sectorsPerCluster;
    u64 m_totalSectors;
    std::vector<bool>* m_clusterBits;
    const std::unordered_set<u64>* m_liveFirstClusters = nullptr;
    bool m_guessed = false;
};
