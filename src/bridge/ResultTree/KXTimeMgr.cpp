/*
 * Builds the created and modified date trees under a root the caller supplies. refreshTimeTree
 * reads the scan's per-year, per-month file lists from where the last call stopped and hands each
 * shown file to PlaceFile, while AddFileNode converts one file's time itself first. PlaceFile
 * finds or makes the year group and the month group, inserting each in name order, and records
 * them in per-key maps so later files reuse them. The per-(year, month) resume indexes and two
 * atomic refresh flags are shared state that clear and clearKey reset, and every path that changes
 * a tree holds g_lockerAddData.
 */
#include "bridge/ResultTree/KXTimeMgr.h"

#include <algorithm>
#include <cstdio>

#include "bridge/ResultTree/IScanResults.h"
#include "engine/Common/Locks.h"
#include "engine/Common/ResultTreeLock.h"
#include "engine/Utility/IFileNode.h"

namespace {

// Formats one number into a fixed buffer; 16 bytes hold any int under "%04d" or "%02d". Year 7
// gives "0007" and month 3 gives "03", so the zero-padded names sort the same way as their
// numbers.
std::string Padded(const char* format, int value) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Byte-wise comparison folding ASCII letters, as a case-insensitive compare of these names does.
int CompareIgnoringCase(const std::string& a, const std::string& b) {
    // Compares the common prefix first, then puts the shorter string first; with padded digits
    // "0999" sorts before "1000" and "09" before "10".
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
        const int x = fold(static_cast<unsigned char>(a[i])), y = fold(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

KXTimeMgr::KXTimeMgr(IScanResults* controller) : m_controller(controller) {}

IScanResults* KXTimeMgr::controller() const {
    return m_controller ? m_controller : GetScanResults();
}

bool KXTimeMgr::refreshTimeTree(const OpNodeData::Ptr& root, int keyType, size_t budget) {
    SimpleLock hold(&g_lockerAddData);
    // Stored before the checks because insertYear and insertMonth take their group type and their
    // maps from m_iKeyType, not from a parameter.
    m_iKeyType = keyType;
    IScanResults* scan = controller();
    if (!scan || !root || (keyType != kCreateKey && keyType != kModifyKey)) return false;
    // Only the entries past the resume indexes are copied: a refresh costs what it places.
    const ResumeMap& resume = keyType == kCreateKey ? m_createTimeMap : m_modifyTimeMap;
    const IScanResults::TimeMap fresh =
        keyType == kCreateKey ? scan->GetCreateTimeMapFrom(resume) : scan->GetModifyTimeMapFrom(resume);
    size_t examined = 0;
    for (const auto& [year, months] : fresh) {
        for (const auto& [month, list] : months) {
            // Every list here holds something new: what the budget does not reach is left for later.
            const size_t take = std::min(list.size(), budget - examined);
            if (take == 0) return true;
            examined += take;
            // The resume index moves past every examined entry, placed or skipped, so the next
            // copy starts after them: index 10 plus take 3 stores 13.
            setIndex(getIndex(year, month, keyType) + take, year, month, keyType);
            for (size_t i = 0; i < take; ++i) {
                IFileNode* node = list[i];
                if (!node || node->IsDirectory() || !node->IsNodeShow()) continue;
                const _FILETIME time = keyType == kCreateKey ? node->GetCreationTime() : node->GetModificationTime();
                if (time == 0) continue;
                // The scan filed the node under the year and month of this very time, converted as
                // AddFileNode converts it: the key is its group, without a second local-time conversion.
                PlaceFile(node, root, keyType, year, month);
            }
            if (take < list.size()) return true;
        }
    }
    return false;
}

void KXTimeMgr::AddFileNode(IFileNode* node, const OpNodeData::Ptr& root) {
    // Uses the key type stored by the most recent refresh or placement call on this manager.
    AddFileNode(node, root, m_iKeyType);
}

void KXTimeMgr::AddFileNode(IFileNode* node, const OpNodeData::Ptr& root, int keyType) {
    SimpleLock hold(&g_lockerAddData);
    m_iKeyType = keyType;
    IScanResults* scan = controller();
    if (!node || !root || !scan || (keyType != kCreateKey && keyType != kModifyKey)) return;
    int year = 0, month = 0;
    // Unlike refreshTimeTree, the year and month come from converting the file's own time here; a
    // zero time is not skipped, and PlaceFile drops whatever falls out of range.
    scan->GetYearMonthByFileTime(&year, &month,
                                 keyType == kModifyKey ? node->GetModificationTime() : node->GetCreationTime());
    PlaceFile(node, root, keyType, year, month);
}

void KXTimeMgr::PlaceFile(IFileNode* node, const OpNodeData::Ptr& root, int keyType, int year, int month) {
    // An out-of-range date makes no group: a year of 0 or a month of 13 places nothing.
    if (year <= 0 || month <= 0 || month > 12) return;
    YearGroups& years = yearGroups(keyType);
    const auto knownYear = years.find(year);
    if (knownYear == years.end()) {
        const OpNodeData::Ptr yearGroup = insertYear(year, root);
        insertMonth(month, year, yearGroup)->addChildObject(node);
        return;
    }
    const OpNodeData::Ptr& yearGroup = knownYear->second;
    // Month groups are keyed by the year group's raw pointer; operator[] creates an empty month
    // map on first use.
    auto& months = monthGroups(keyType)[yearGroup.get()];
    const auto knownMonth = months.find(month);
    const OpNodeData::Ptr monthGroup = knownMonth != months.end() ? knownMonth->second : insertMonth(month, year, yearGroup);
    monthGroup->addChildObject(node);
}

OpNodeData::Ptr KXTimeMgr::insertYear(int year, const OpNodeData::Ptr& root) {
    SimpleLock hold(&g_lockerAddData);
    auto group = OpNodeData::NewGroup(m_iKeyType, Padded("%04d", year), 1);
    group->setSubNode({});
    group->setParent(root);
    const int at = GetDateInsertIndex(group->name(), root->children());
    // A -1 from GetDateInsertIndex means no greater name exists, so the group goes at the end.
    root->insertChildObject(group, at < 0 ? root->children().size() : static_cast<size_t>(at));
    yearGroups(m_iKeyType)[year] = group;
    return group;
}

OpNodeData::Ptr KXTimeMgr::insertMonth(int month, int year, const OpNodeData::Ptr& yearGroup) {
    SimpleLock hold(&g_lockerAddData);
    auto group = OpNodeData::NewGroup(m_iKeyType, Padded("%02d", month), 0);
    group->setParent(yearGroup);
    const std::time_t value = MonthTimeValue(year, month);
    // The year and the month group both carry the month's time value, so the year group is
    // overwritten with the value of each month added to it.
    if (m_iKeyType == kModifyKey) {
        yearGroup->setModifyTime(value);
        group->setModifyTime(value);
    } else if (m_iKeyType == kCreateKey) {
        yearGroup->setCreateTime(value);
        group->setCreateTime(value);
    }
    const int at = GetDateInsertIndex(group->name(), yearGroup->children());
    yearGroup->insertChildObject(group, at < 0 ? yearGroup->children().size() : static_cast<size_t>(at));
    monthGroups(m_iKeyType)[yearGroup.get()][month] = group;
    return group;
}

int KXTimeMgr::GetDateInsertIndex(const std::string& name, const std::vector<OpNodeData::Child>& groups) {
    for (size_t i = 0; i < groups.size(); ++i) {
        // Only group children are compared; raw file children are passed over. Groups "01", "03",
        // "07" and the new name "05" give index 2; an equal name is not greater, so it would go
        // after its twin.
        const OpNodeData::Ptr* group = std::get_if<OpNodeData::Ptr>(&groups[i]);
        if (group && *group && CompareIgnoringCase((*group)->name(), name) > 0) return static_cast<int>(i);
    }
    return -1;
}

std::time_t KXTimeMgr::MonthTimeValue(int year, int month) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    // The 15th at noon keeps the value inside the month whatever the zone offset or daylight
    // shift; tm_year counts from 1900 and tm_mon from 0.
    local.tm_mday = 15;
    local.tm_hour = 12;
    local.tm_isdst = -1;  // whatever the zone's rule for that day is
    return std::mktime(&local);
}

size_t KXTimeMgr::getIndex(int year, int month, int keyType) const {
    const ResumeMap* map = keyType == kCreateKey ? &m_createTimeMap : keyType == kModifyKey ? &m_modifyTimeMap : nullptr;
    if (!map) return 0;
    const auto found = map->find({year, month});
    return found == map->end() ? 0 : found->second;
}

void KXTimeMgr::setIndex(size_t index, int year, int month, int keyType) {
    if (keyType == kCreateKey) m_createTimeMap[{year, month}] = index;
    if (keyType == kModifyKey) m_modifyTimeMap[{year, month}] = index;
}

void KXTimeMgr::initMap() {
    m_createTimeMap.clear();
    m_modifyTimeMap.clear();
}

void KXTimeMgr::clear() {
    SimpleLock hold(&g_lockerAddData);
    initMap();
    m_createYearTimeDic.clear();
    m_createMonthTimeDic.clear();
    m_modifyYearTimeDic.clear();
    m_modifyMonthTimeDic.clear();
    // The groups are forgotten but stay attached to the roots the caller owns; the flags mark both
    // trees stale so they get rebuilt.
    m_createTreeNeedRefresh.store(1);
    m_modifyTreeNeedRefresh.store(1);
}

void KXTimeMgr::setSearch(bool) {
    clear();
}

void KXTimeMgr::clearKey(int keyType) {
    SimpleLock hold(&g_lockerAddData);
    if (keyType != kCreateKey && keyType != kModifyKey) return;
    yearGroups(keyType).clear();
    monthGroups(keyType).clear();
    (keyType == kCreateKey ? m_createTimeMap : m_modifyTimeMap).clear();
    (keyType == kCreateKey ? m_createTreeNeedRefresh : m_modifyTreeNeedRefresh).store(1);
}

void KXTimeMgr::KXSetNeedRefreshTree() {
    IScanResults* scan = controller();
    // On a path or type tab (0, 1), or without a controller, both trees are flagged; on the
    // created tab (2) only the modified tree, on the modified tab (3) only the created tree.
    switch (scan ? scan->GetScanType() : 0) {
        case 0:
        case 1:
            m_createTreeNeedRefresh.store(1);
            m_modifyTreeNeedRefresh.store(1);
            break;
        case 2:
            m_modifyTreeNeedRefresh.store(1);
            break;
        case 3:
            m_createTreeNeedRefresh.store(1);
            break;
        default:
            break;
    }
}

void KXTimeMgr::KXResetNeedRefreshTree() {
    IScanResults* scan = controller();
    // Clears only the flag of the tree matching the tab: created on 2, modified on 3; other tabs
    // leave both flags.
    switch (scan ? scan->GetScanType() : 0) {
        case 2:
            m_createTreeNeedRefresh.store(0);
            break;
        case 3:
            m_modifyTreeNeedRefresh.store(0);
            break;
        default:
            break;
    }
}

bool KXTimeMgr::KXGetNeedRefreshTree() {
    IScanResults* scan = controller();
    // Other tabs, and no controller, report a refresh as needed.
    switch (scan ? scan->GetScanType() : 0) {
        case 2:
            return m_createTreeNeedRefresh.load() != 0;
        case 3:
            return m_modifyTreeNeedRefresh.load() != 0;
        default:
            return true;
    }
}
