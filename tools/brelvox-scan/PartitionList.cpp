/*
 * Builds one tab-separated line per searched partition, for each file system whose traits keep
 * partitions. Each line gives the searcher type, index, file-system type, start sector, cluster-0
 * sector, total sectors, sectors per cluster, sector size and score.
 */
#include "PartitionList.h"

#include "engine/Common/FileSystemTraits.h"
#include "engine/DataRecovery/DataRecovery.h"
#include "engine/RecoveryController/IRecoveryController.h"
#include "engine/Utility/SearchedPartitionInfo.h"

namespace scan {

std::string PartitionLines(IRecoveryController& controller) {
    std::string text;
    for (const FileSystemTraits* row : AllFileSystemTraits()) {
        if (!row->keepsPartitions) continue;
        const _tagSearcherType type = row->type;
        IDataRecovery* recovery = controller.GetDataRecovery(type);
        if (!recovery) continue;
        // A recovery that is not a CDataRecovery adds no lines but is still released below.
        if (auto* records = dynamic_cast<CDataRecovery*>(recovery)) {
            const auto& partitions = records->GetSearchedPartition();
            // The loop is bounded by both the reported count and the vector's size. Null entries
            // are skipped.
            for (u32 i = 0; i < records->GetPartitionCount() && i < partitions.size(); ++i) {
                const CSearchedPartitionInfo* p = partitions[i];
                if (!p) continue;
                text += std::to_string(u32(type)) + "\t" + std::to_string(p->m_partitionIndex) + "\t" +
                        std::to_string(p->m_fileSystemType) + "\t" + std::to_string(p->m_partitionStartSector) + "\t" +
                        std::to_string(p->m_cluster0Sector) + "\t" + std::to_string(p->m_totalSectors) + "\t" +
                        std::to_string(p->m_sectorsPerCluster) + "\t" + std::to_string(p->m_sectorSize) + "\t" +
                        std::to_string(p->m_score) + "\n";
            }
        }
        // Every recovery got from the controller is released once its lines are written.
        recovery->Release();
    }
    return text;
}

}  // namespace scan
