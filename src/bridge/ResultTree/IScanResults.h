// What the result-tree model reads of a scan: the maps of the files it found by category and by year
// and month, and the texts and conversions the rows show. The windows' controller (IUIController) is
// one; the process's is the controller the application or a test set (SetUIController).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/Common/SearcherTypes.h"

class IFileNode;

class IScanResults {
public:
    // Category bit (_FILTER_TYPE) -> the engine nodes the scan filed under it, in the order found.
    using TypeMap = std::map<u32, std::vector<IFileNode*>>;
    // Year -> month (1-12) -> the engine nodes of that month, in the order found.
    using TimeMap = std::map<int, std::map<int, std::vector<IFileNode*>>>;
    // Where a reader of the maps stands: the index of the first entry of a list it has not read yet
    // (a list missing from it: 0), by category bit and by (year, month).
    using TypeResume = std::map<u32, size_t>;
    using TimeResume = std::map<std::pair<int, int>, size_t>;

    virtual ~IScanResults() = default;

    // The view type of the result window's current tab: 0 path, 1 type, 2 created, 3 modified.
    virtual int GetScanType() = 0;

    // Copies of the scan's maps, taken under the scan's own lock.
    virtual TypeMap GetTypeMap() = 0;
    virtual TimeMap GetCreateTimeMap() = 0;
    virtual TimeMap GetModifyTimeMap() = 0;
    // The same maps holding only each list's entries from the reader's index on (lists with nothing
    // past it left out), so a reader that keeps up copies only what is new. The defaults cut down
    // the whole copies; the adapter copies the new entries alone.
    virtual TypeMap GetTypeMapFrom(const TypeResume& from) { return TypeTails(GetTypeMap(), from); }
    virtual TimeMap GetCreateTimeMapFrom(const TimeResume& from) { return TimeTails(GetCreateTimeMap(), from); }
    virtual TimeMap GetModifyTimeMapFrom(const TimeResume& from) { return TimeTails(GetModifyTimeMap(), from); }
    static TypeMap TypeTails(const TypeMap& map, const TypeResume& from);
    static TimeMap TimeTails(const TimeMap& map, const TimeResume& from);
    // The text after the last "." of the node's name, lower-cased; empty when the node, its name or
    // a "." is missing.
    virtual std::string GetNodeExt(IFileNode* node) = 0;
    // The size a row lists for a file: its recorded size, never more than its volume or the scanned
    // source holds (a damaged record may claim more; its copy still counts as cut short).
    virtual i64 GetListedFileSize(IFileNode* node) = 0;

    // The "/"-joined path of a node up to its root (the root gives its volume name); empty for null.
    virtual std::string GetPathByFileNode(IFileNode* node) = 0;
    // A node time (100-ns ticks since 1601) as the lists show it.
    virtual std::string FormatFileTimeToString(_FILETIME time) = 0;
    // Local calendar year and month (1-12) of a node time; both 0 when it cannot be converted.
    virtual void GetYearMonthByFileTime(int* year, int* month, _FILETIME time) = 0;
    // The localised title of a category bit (empty for any other value), and the first bit whose
    // title equals text (64 when none does or text is null).
    virtual std::string FilterTypeToString(u32 bit) = 0;
    virtual u32 StringToFilterType(const char* text) = 0;
};

// The results the model reads: the process's controller (SetUIController sets both); null until one
// is set. Calls that need it answer their neutral value (empty, 0, nothing placed) without one.
IScanResults* GetScanResults();
void SetScanResults(IScanResults* results);
