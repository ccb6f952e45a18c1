/*
 * Implements the nodes of the result trees. A node is either a group with its own name, state and
 * type, made by NewGroup, or a row over one IFileNode, and its children mix group pointers with
 * raw IFileNode pointers. Names, sizes, times and paths of rows are read from the IFileNode or the
 * scan controller. Tick state lives in m_state for groups and in the IFileNode for engine rows;
 * setNodeState writes it, climbs through group parents with setParentNodeState and pushes it down
 * with SetChildrenNodeState, all under g_lockerAddData.
 */
#include "bridge/ResultTree/OpNodeData.h"

#include <algorithm>

#include "bridge/ResultTree/IScanResults.h"
#include "engine/Common/IRecoveryFilter.h"
#include "engine/Common/Locks.h"
#include "engine/Common/ResultTreeLock.h"
#include "engine/Common/TextFunctions.h"
#include "engine/Utility/FileNode.h"

namespace {

// Groups nest a few levels deep; a longer climb can only come from a parent ring set by mistake.
constexpr int kMaxClimb = 1024;

constexpr const char* kUnknownName = "Unknown";

// Accepts the three tick states; setFileNode narrows further, passing only none and all to a file.
bool IsTickState(int state) {
    return state >= CHECKED_NONE && state <= CHECKED_ALL;
}

// Icon kind of a type-tree group by the category whose title it carries.
int CategoryIconKind(u32 bit) {
    switch (bit) {
        case FILTER_DOCUMENT:
            return 2;
        case FILTER_PICTURE:
            return 3;
        case FILTER_MOVIE:
            return 4;
        case FILTER_MUSIC:
            return 5;
        case FILTER_ARCHIVE:
            return 6;
        case FILTER_EMAIL:
            return 7;
        default:
            // Every other category gets icon kind 8.
            return 8;
    }
}

}  // namespace

OpNodeData::OpNodeData(IFileNode* node)
    : m_fileNode(node), m_createTime(std::time(nullptr)), m_modifyTime(m_createTime) {}

OpNodeData::OpNodeData(const __TreeNodeData__& record)
    : m_isFileSystem(record.fileSystemFlag ? 1 : 0),
      m_fileNode(record.node),
      m_createTime(std::time(nullptr)),
      m_modifyTime(m_createTime) {}

OpNodeData::Ptr OpNodeData::NewGroup(int type, std::string name, int expandable) {
    // make_shared gives the group a shared owner, which the weak_from_this in setSubNode needs to
    // link children back.
    auto group = std::make_shared<OpNodeData>(__TreeNodeData__{});
    group->setType(type);
    group->setFadeName(std::move(name));
    group->setExpandAble(expandable);
    return group;
}

std::string OpNodeData::name() const {
    // A group without a name reads "Unknown"; a row with no file node reads empty, and one whose
    // name fails isValidString reads "Unknown".
    if (isFadeNode()) return m_fadeName.value_or(kUnknownName);
    if (!m_fileNode) return {};
    return fileNodeName(m_fileNode).value_or(kUnknownName);
}

std::string OpNodeData::path() const {
    if (isFadeNode()) return {};
    IScanResults* controller = GetScanResults();
    return controller ? controller->GetPathByFileNode(m_fileNode) : std::string();
}

i64 OpNodeData::size() const {
    if (isDirect() || !m_fileNode) return 0;
    // What the file's volume can hold at most, though its record may claim more.
    IScanResults* controller = GetScanResults();
    // Without a controller, a negative file size is shown as 0.
    return controller ? controller->GetListedFileSize(m_fileNode) : std::max<i64>(m_fileNode->GetFileSize(), 0);
}

bool OpNodeData::isDirect() const {
    if (isFadeNode()) return true;
    return isFileNodeDirect(m_fileNode);
}

bool OpNodeData::isDeleted() const {
    if (isFadeNode()) return false;
    return isFileNodeDeleted(m_fileNode);
}

std::string OpNodeData::createTime() const {
    const _FILETIME value = createTimeValue();
    // A zero time means none is known and is shown as an empty string.
    if (value == 0) return {};
    IScanResults* controller = GetScanResults();
    return controller ? controller->FormatFileTimeToString(value) : std::string();
}

_FILETIME OpNodeData::createTimeValue() const {
    if (isFadeNode() || !m_fileNode) return 0;
    return m_fileNode->GetCreationTime();
}

bool OpNodeData::isHasFolderChildren() const {
    if (isFadeNode()) return m_isExpandAble != 0;
    if (!m_fileNode) return false;
    // Walks the direct children only; the first directory found answers true.
    for (IFileNode* child = m_fileNode->GetFirstChild(); child; child = child->GetNextNode()) {
        if (child->IsDirectory()) return true;
    }
    return false;
}

int OpNodeData::nodeType() const {
    if (!isFadeNode()) return m_isFileSystem ? 0 : 1;
    switch (m_type) {
        case OPNODE_TYPE_TREE: {
            IScanResults* controller = GetScanResults();
            const std::string title = name();
            return CategoryIconKind(controller ? controller->StringToFilterType(title.c_str()) : FILTER_OTHER);
        }
        case OPNODE_CREATE_DATE:
        case OPNODE_MODIFY_DATE:
            // A date group with a parent gets 10, one without, such as a root, gets 9.
            return parent() ? 10 : 9;
        default:
            return 11;
    }
}

void OpNodeData::setSubNode(std::vector<Child> children) {
    m_children = std::move(children);
    const std::weak_ptr<OpNodeData> self = weak_from_this();
    for (const Child& child : m_children) {
        // Only group children can point back; raw file pointers carry no parent.
        if (const Ptr* node = std::get_if<Ptr>(&child); node && *node) (*node)->m_parent = self;
    }
}

void OpNodeData::addChildObject(Child child) {
    m_children.push_back(std::move(child));
}

void OpNodeData::insertChildObject(Child child, size_t index) {
    // An index at or past the end appends, so callers can pass size() for the end.
    if (index >= m_children.size()) {
        m_children.push_back(std::move(child));
    } else {
        m_children.insert(m_children.begin() + static_cast<std::ptrdiff_t>(index), std::move(child));
    }
}

int OpNodeData::state() const {
    // Engine rows report the file's own check status, groups their stored state.
    return isEngineRow() ? fileNodeState(m_fileNode) : m_state;
}

int OpNodeData::childState(const Child& child) {
    if (const Ptr* node = std::get_if<Ptr>(&child)) return *node ? (*node)->state() : 0;
    return fileNodeState(std::get<IFileNode*>(child));
}

int OpNodeData::stateFromChildren() const {
    u64 sum = 0;
    for (const Child& child : m_children) sum += static_cast<u64>(childState(child));
    if (sum == 0) return CHECKED_NONE;
    // Each child must add 2 for the sum to reach 2 per child: three children at 2 sum to 6,
    // CHECKED_ALL; 2, 0, 2 sum to 4, CHECKED_PARTLY; no children sum to 0, CHECKED_NONE.
    if (sum == 2ULL * m_children.size()) return CHECKED_ALL;
    return CHECKED_PARTLY;
}

void OpNodeData::setNodeState(int state) {
    if (!IsTickState(state)) return;
    SimpleLock hold(&g_lockerAddData);
    if (isEngineRow()) {
        setFileNode(m_fileNode, state);
    } else {
        m_state = state;
    }
    const Ptr above = parent();
    // The climb runs only when the parent is a group; under any other parent only this node and
    // those below it change.
    if (above && above->isFadeNode()) setParentNodeState(state);
    SetChildrenNodeState(state);
}

void OpNodeData::setParentNodeState(int state) {
    if (!IsTickState(state)) return;
    SimpleLock hold(&g_lockerAddData);
    m_state = state;
    // Climb group by group; each parent takes 1 at once when a child is 1, else what its children sum to.
    Ptr above = parent();
    int value = state;
    for (int step = 0; above && above->isFadeNode() && step < kMaxClimb; ++step) {
        // Once a level is partly ticked, every ancestor is too, so the sums are skipped from there
        // up.
        if (value != CHECKED_PARTLY) value = above->stateFromChildren();
        above->m_state = value;
        above = above->parent();
    }
}

void OpNodeData::SetChildrenNodeState(int state) {
    if (!IsTickState(state)) return;
    SimpleLock hold(&g_lockerAddData);
    if (isEngineRow()) {
        const Ptr above = parent();
        // A row changes its file only under a group parent; rows elsewhere are left as they are.
        if (above && above->isFadeNode()) setFileNode(m_fileNode, state);
        return;
    }
    m_state = state;
    // A partial tick sets only this group; its children keep their own states.
    if (state == CHECKED_PARTLY) return;
    for (const Child& child : m_children) {
        if (const Ptr* node = std::get_if<Ptr>(&child)) {
            if (*node) (*node)->SetChildrenNodeState(state);
        } else {
            setFileNode(std::get<IFileNode*>(child), state);
        }
    }
}

bool OpNodeData::isFileNodeDirect(IFileNode* node) {
    return node && node->IsDirectory();
}

bool OpNodeData::isFileNodeDeleted(IFileNode* node) {
    return node && node->IsDeleted();
}

int OpNodeData::fileNodeState(IFileNode* node) {
    return node ? static_cast<int>(node->GetCheckedStatus()) : 0;
}

void OpNodeData::setFileNode(IFileNode* node, int state) {
    // A partial state is never written to a file, and a null node is ignored.
    if (!node || (state != CHECKED_NONE && state != CHECKED_ALL)) return;
    node->SetCheck(static_cast<_tagCheckedStatus>(state));
}

std::optional<std::string> OpNodeData::fileNodeName(IFileNode* node) {
    // A null node yields an empty name, while a node with an invalid name yields nothing, so
    // name() falls back to "Unknown".
    if (!node) return std::string();
    const char* name = node->GetFileName();
    if (!isValidString(name)) return std::nullopt;
    return std::string(name);
}
