// The names under which a file record is listed. Each $FILE_NAME attribute names the record in one
// folder, its own name and its parent together: a file with hard links has one per link, in as many
// folders. A DOS name (namespace 2) is the short twin of a long name and is not listed (fls does not
// list it) unless no other name places the record in a folder; a name equal to one taken (same parent,
// same bytes) is taken once.
#pragma once

#include <array>

#include "engine/Common/ByteReader.h"

class CNTFSFileRecord;
class CNTFSMultiFileRecord;

struct CNTFSFileLink {
    ByteReader attribute;    // the $FILE_NAME attribute, header and value
    i64 parent = -1;         // the folder's record number
    u16 parentSequence = 0;  // the sequence number the parent reference names (0: not checked)
};

class CNTFSFileLinks {
public:
    // At most this many names of a record are taken (a 1024-byte record holds about ten).
    static constexpr u32 kMaxLinks = 16;
    // The lowest record number of a folder: below it lie $MFT .. $AttrDef, which hold no file.
    static constexpr i64 kFirstFolderRecord = 5;
    static constexpr i64 kRootRecord = 5;
    // Records below this one are the file system's own or reserved.
    static constexpr i64 kFirstUserRecord = 24;

    // The names of the record and of its extension records, in the order of their attributes; the
    // first (Primary) is the one the record's properties carry.
    static CNTFSFileLinks Of(CNTFSMultiFileRecord& multi);
    // The names in the record alone.
    static CNTFSFileLinks Of(const CNTFSFileRecord& record);

    u32 size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    const CNTFSFileLink& operator[](u32 i) const { return m_links[i]; }
    const CNTFSFileLink* begin() const { return m_links.data(); }
    const CNTFSFileLink* end() const { return m_links.data() + m_count; }
    // The name the record is known by: the first whose parent can be a folder, else the first.
    const CNTFSFileLink* Primary() const;

private:
    // Takes the attributes at(0), at(1) ... until one is empty (at most kMaxAttributes are looked at).
    template <class At>
    static CNTFSFileLinks Collect(At&& at);
    // Adds the name unless an equal one is kept.
    void Add(const ByteReader& attribute);

    static constexpr u32 kMaxAttributes = 4 * kMaxLinks;
    std::array<CNTFSFileLink, kMaxLinks> m_links{};
    u32 m_count = 0;
};
