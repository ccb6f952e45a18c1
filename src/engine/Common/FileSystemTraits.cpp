/*
 * Keeps the file-system rows in one registry: an array indexed by searcher slot for direct lookup,
 * a list sorted by type, and a list of the rows with a deep searcher sorted by deepOrder.
 * Registration fills all three. Every query that walks rows asks them in type order and takes the
 * first that answers. The registry holds pointers, so each row must outlive it.
 */
#include "engine/Common/FileSystemTraits.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace {

struct Registry {
    std::array<const FileSystemTraits*, kFileSystemSlots> byType{};
    std::vector<const FileSystemTraits*> rows;  // by type
    std::vector<const FileSystemTraits*> deep;  // by deep order
};

// A function-local static is built on first use, so registrations run from other files' static
// initializers before main still find it.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

bool RegisterFileSystemTraits(const FileSystemTraits& row) {
    const size_t index = FileSystemSlot(row.type);
    if (index == kFileSystemSlots) return false;
    Registry& registry = TheRegistry();
    const FileSystemTraits*& slot = registry.byType[index];
    // A second row of one type is refused before either list changes, so the lists never hold two
    // rows of one type.
    if (slot) return false;
    slot = &row;
    auto& rows = registry.rows;
    rows.insert(
        std::upper_bound(rows.begin(), rows.end(), &row,
                         [](const FileSystemTraits* a, const FileSystemTraits* b) { return a->type < b->type; }),
        &row);
    if (row.deep) {
        auto& deep = registry.deep;
        // upper_bound puts a row after those of equal deepOrder, so ties keep the order of
        // registration.
        deep.insert(std::upper_bound(deep.begin(), deep.end(), &row,
                                     [](const FileSystemTraits* a, const FileSystemTraits* b) {
                                         return a->deepOrder < b->deepOrder;
                                     }),
                    &row);
    }
    return true;
}

const FileSystemTraits* FindFileSystemTraits(u32 type) {
    const size_t index = FileSystemSlot(type);
    return index == kFileSystemSlots ? nullptr : TheRegistry().byType[index];
}

DuplicateRule DuplicateRuleOf(u32 type) {
    const FileSystemTraits* row = FindFileSystemTraits(type);
    return row ? row->duplicates : DuplicateRule::kFoldersAcrossPartitions;
}

std::span<const FileSystemTraits* const> AllFileSystemTraits() {
    return TheRegistry().rows;
}

std::span<const FileSystemTraits* const> DeepScanTraits() {
    return TheRegistry().deep;
}

const FileSystemTraits* QuickScanTraits(u32 fileSystem) {
    // A shift by 32 or more is undefined, so such values are refused.
    if (fileSystem >= 32) return nullptr;
    for (const FileSystemTraits* row : TheRegistry().rows) {
        if (row->volumeFileSystems & (1u << fileSystem)) return row;
    }
    return nullptr;
}

const char* VolumeFileSystemName(u32 fileSystem) {
    const FileSystemTraits* row = QuickScanTraits(fileSystem);
    return row && row->volumeName ? row->volumeName(fileSystem) : nullptr;
}

u64 UnreadVolumeFailure(IStorageDevice& device) {
    for (const FileSystemTraits* row : TheRegistry().rows) {
        if (!row->unreadVolumeFailure) continue;
        if (const u64 code = row->unreadVolumeFailure(device)) return code;
    }
    return 0;
}

bool DescribeFileSystemFailure(u64 code, FailureText* text) {
    for (const FileSystemTraits* row : TheRegistry().rows) {
        // Each row gets a fresh FailureText, so a row that fills it and then returns false leaves
        // nothing in the caller's text.
        FailureText found;
        if (row->describeFailure && row->describeFailure(code, &found)) {
            if (text) *text = std::move(found);
            return true;
        }
    }
    return false;
}
