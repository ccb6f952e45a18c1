/*
 * Finds SQLite databases and names some kinds built on them. The guessing record reads the header
 * once for the page size, stated page count and free-list count. It then steps page by page
 * through the window, reading the schema from page 1 and its child pages. It checks cells for
 * address-book table names and names Muse or Sketch files from the first cell's text. The walk
 * ends at the stated size, at the cap, or when GuessCalculate meets a page that does not fit or a
 * run of empty pages. EndSearch then trims the trailing empty pages.
 */
#include "engine/RAWSearch/Analysers/SQLiteAnalyser.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>

#include "engine/Common/ByteReader.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"
#include "engine/RAWSearch/Core/StreamWindow.h"

namespace {

// Plain substring search: "metadatas" also contains "metadata".
bool HasWord(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// The 8-bit text at the start of bytes, up to the first zero byte.
std::string_view TextUpToZero(const ByteReader& bytes) {
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    const void* zero = memchr(data, 0, bytes.size());
    // Without a zero byte the whole reader is the text.
    return {data, zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - data) : bytes.size()};
}

// A SQLite variable-length integer at offset (1 to 9 bytes, big-endian groups of 7 bits, the ninth byte
// whole); advances offset past it.
std::optional<u64> Varint(const ByteReader& bytes, size_t& offset) {
    // Example: 0x81 0x00 gives (1 << 7) | 0 = 128 and advances offset by 2. The ninth byte
    // contributes all 8 of its bits. A byte past the reader's end yields nullopt.
    u64 value = 0;
    for (int i = 0; i < 9; ++i) {
        const auto byte = bytes.U8(offset + static_cast<size_t>(i));
        if (!byte) return std::nullopt;
        if (i == 8) {
            offset += 9;
            return (value << 8) | *byte;
        }
        value = (value << 7) | (*byte & 0x7F);
        if ((*byte & 0x80) == 0) {
            offset += static_cast<size_t>(i) + 1;
            return value;
        }
    }
    return std::nullopt;
}

// The byte length of a record column of the serial type when it is text (odd types from 13), else -1.
i64 TextLength(u64 serialType) {
    // Example: serial type 23 gives (23 - 13) / 2 = 5, the length of "table"; even types and those
    // under 13 give -1.
    return serialType >= 13 && serialType % 2 == 1 ? static_cast<i64>((serialType - 13) / 2) : -1;
}

// The schema row's first two columns ("table" and the table's name) of the leaf cell at offset, or
// an empty name when the cell is not such a row.
std::string_view SchemaTableName(const ByteReader& page, size_t offset) {
    // offset is a local copy advanced through each varint. The two column types sit right after
    // the header-size varint, and the values start headerBytes after that varint's start. The name
    // is only read if it fits in the page.
    if (!Varint(page, offset) || !Varint(page, offset)) return {};  // payload length, row id
    const size_t header = offset;
    const auto headerBytes = Varint(page, offset);
    if (!headerBytes) return {};
    const auto typeColumn = Varint(page, offset);
    if (!typeColumn) return {};
    const auto nameColumn = Varint(page, offset);
    if (!nameColumn) return {};
    const i64 typeLength = TextLength(*typeColumn);
    const i64 nameLength = TextLength(*nameColumn);
    if (typeLength != 5 || nameLength <= 0 || *headerBytes > page.size()) return {};
    const size_t values = header + static_cast<size_t>(*headerBytes);
    if (!page.Equals(values, "table", 5)) return {};
    const auto name = page.Sub(values + 5, static_cast<size_t>(nameLength));
    if (!name) return {};
    return {reinterpret_cast<const char*>(name->data()), name->size()};
}

}  // namespace

namespace BruteForce {

// Returns bit k when kTables[k] names a row on a leaf page. For an interior page it returns 0 and
// appends child page numbers above 1 until children holds kSchemaPagesMax.
u32 CFCPEvtFileInfo::SchemaTables(const ByteReader& page, size_t headerAt, std::vector<u32>& children) {
    using namespace sqlite_layout;
    static constexpr std::string_view kTables[kEventTables] = {"Z_PRIMARYKEY", "Z_METADATA", "ZCATALOGROOT",
                                                                "ZCOLLECTION"};
    const auto type = page.U8(headerAt);
    const auto cells = page.Be16(headerAt + kPageCells);
    if (!type || !cells) return 0;
    u32 found = 0;
    if (*type == kInteriorTable) {
        // The cells' left children, then the right-most child named in the header.
        for (u32 i = 0; i < *cells && children.size() < kSchemaPagesMax; ++i) {
            const auto pointer = page.Be16(headerAt + kInteriorCells + 2 * static_cast<size_t>(i));
            if (!pointer) break;
            // An interior cell starts with its 4-byte left child page number.
            if (const auto child = page.Be32(*pointer); child && *child > 1) children.push_back(*child);
        }
        if (const auto right = page.Be32(headerAt + kRightChild); right && *right > 1) children.push_back(*right);
        return 0;
    }
    if (*type != kLeafTable) return 0;
    for (u32 i = 0; i < *cells; ++i) {
        const auto pointer = page.Be16(headerAt + kCellPointers + 2 * static_cast<size_t>(i));
        if (!pointer) break;
        const std::string_view name = SchemaTableName(page, *pointer);
        for (u32 k = 0; k < kEventTables; ++k) {
            // NoteSchema compares the merged bits with (1 << kEventTables) - 1.
            if (name == kTables[k]) found |= 1u << k;
        }
    }
    return found;
}

int CFCPEvtAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    using namespace sqlite_layout;
    assert(nullptr != sector && "NULL != pBuffer");
    if (sector == nullptr) return 0;
    const ByteReader h(sector, 512);
    if (!h.Equals(0, kMagic, sizeof(kMagic))) return 0;
    // Example: 4096 passes the check below, 512 does not.
    const u16 pageSize = *h.Be16(kPageSize);
    if (pageSize == 0 || pageSize % 1024 != 0) return 0;
    if (*h.Be32(kEncoding) > 3) return 0;
    info.m_type = RAW_TYPE_SQLITE;
    return 1;
}

CRawFileInfo* CFCPEvtAnalyser::CreateRawFileInfo() { return new CFCPEvtFileInfo(); }

// Cell pointers are read from the page's start. Only the first kCellTextMax + 16 bytes of each
// cell are searched. A name followed by a letter or digit is skipped, and each cell counts once,
// so true needs two separate cells.
bool CFCPEvtFileInfo::AnalyseABCDDBFileType(const ByteReader& page, u32 cellCount) {
    using namespace sqlite_layout;
    static constexpr std::string_view kNames[] = {"ABCDRecord", "ABCDPhoneNumber"};
    u32 named = 0;
    for (u32 i = 0; i < cellCount; ++i) {
        const auto pointer = page.Be16(kCellPointers + 2 * static_cast<size_t>(i));
        if (!pointer || *pointer >= page.size()) continue;
        // The cell's first bytes: its record header and the short texts that follow it.
        const size_t length = std::min<size_t>(page.size() - *pointer, kCellTextMax + 16);
        const std::string_view cell(reinterpret_cast<const char*>(page.data()) + *pointer, length);
        for (const std::string_view name : kNames) {
            const size_t at = cell.find(name);
            if (at == std::string_view::npos) continue;
            const size_t after = at + name.size();
            if (after < cell.size() && std::isalnum(static_cast<unsigned char>(cell[after])) != 0) continue;
            ++named;
            break;
        }
        if (named >= 2) return true;
    }
    return false;
}

RAW_FILE_TYPE CFCPEvtFileInfo::NameKind(const ByteReader* firstCellText, const ByteReader* contentText) {
    static constexpr std::string_view kMuse = "tableactiveactive";
    // Muse: each letter of "tableactiveactive" followed by a zero byte, read at the start of the
    // first cell's text.
    if (firstCellText != nullptr && firstCellText->size() >= 2 * kMuse.size()) {
        bool muse = true;
        for (size_t i = 0; i < kMuse.size() && muse; ++i) {
            muse = *firstCellText->U8(2 * i) == static_cast<u8>(kMuse[i]) && *firstCellText->U8(2 * i + 1) == 0;
        }
        if (muse) return RAW_TYPE_MUSE;
    }
    if (contentText != nullptr) {
        const std::string_view text = TextUpToZero(*contentText);
        // Sketch: both words in the content text before its first zero byte; 0 means no kind was
        // named.
        if (HasWord(text, "payload") && HasWord(text, "metadata")) return RAW_TYPE_SKETCH;
    }
    return 0;
}

// Returns 1 to go on and 2 to end at this page. A first byte among the listed values clears the
// empty run.
int CFCPEvtFileInfo::GuessCalculate(const ByteReader& page) {
    using namespace sqlite_layout;
    const u8 type = *page.U8(0);
    if (type == 65 || type == 1 || type == 2 || type == 5 || type == 8 || type == 10 || type == 13) {
        m_run = 0;
        return 1;
    }
    if (type != 0) return 2;
    // Pages of type 0: overflow and free-list pages, or the empty sectors after the file. A chain of
    // consecutive page numbers (byte 3) continues the file; empty pages are counted and five of them end it.
    const u8 link = *page.U8(3);
    // Example: links 7, 8, 9 on successive pages continue one chain.
    if (m_inSequence && link == static_cast<u8>(m_lastSequenceByte + 1)) {
        m_lastSequenceByte = link;
        m_run = 0;
        return 1;
    }
    if (link != 0) {
        m_inSequence = true;
        m_lastSequenceByte = link;
        // A new chain's first page counts as a run of 1, so EndSearch trims it if the file ends
        // right after.
        m_run = 1;
        return 1;
    }
    // The run is checked before it grows, so the end comes on the page after kEmptyRunEnd empty
    // pages. A nonzero byte 4 clears the run.
    if (m_run >= kEmptyRunEnd) return 2;
    m_run = *page.U8(4) == 0 ? m_run + 1 : 0;
    return 1;
}

void CFCPEvtFileInfo::NoteSchema(const ByteReader& page, size_t headerAt) {
    using namespace sqlite_layout;
    std::vector<u32> children;
    m_schemaTables |= SchemaTables(page, headerAt, children);
    for (const u32 child : children) {
        // Children at or before m_nextPage have already been passed by the walk, so they are not
        // queued.
        if (m_schemaPages.size() < kSchemaPagesMax && u64{child} * m_pageSize > m_nextPage) m_schemaPages.push_back(child);
    }
    // Only a plain SQLite type is raised to FCP event, so a kind named earlier is kept.
    if (m_schemaTables == (1u << kEventTables) - 1 && m_type == RAW_TYPE_SQLITE) m_type = RAW_TYPE_FCPEVENT;
}

int CFCPEvtFileInfo::EndSearch(i64 p, long long sectorNumber) {
    using namespace sqlite_layout;
    const i64 pageSize = m_pageSize;
    // Example: 4096-byte pages ending at 40960 with a run of 3 give 28672.
    i64 size = p - static_cast<i64>(m_run) * pageSize;
    // Free-list pages are taken to lie, empty, at the end of the file.
    if (m_namePending) size += static_cast<i64>(m_freePages) * pageSize;
    size = std::clamp<i64>(size, 0, static_cast<i64>(kCap));
    if (m_type == RAW_TYPE_SKETCH) {
        const i64 stated = static_cast<i64>(m_pages) * pageSize;
        // A Sketch file's stated size replaces the found one when the two differ by at most
        // kSketchSlackPages pages.
        if (stated > 0 && std::llabs(stated - size) <= static_cast<i64>(kSketchSlackPages) * pageSize) size = stated;
    }
    m_size = static_cast<u64>(size);
    SetRawFileName(SectorSpanName(m_startSector, sectorNumber, "_"));
    return RAW_SIZE_FINISHED;
}

int CFCPEvtFileInfo::CalcRawSize(unsigned char* sector, int sectorSize, long long sectorNumber, SearchContext& ctx) {
    using namespace sqlite_layout;
    if (sector == nullptr || sectorSize <= 0 || sectorNumber < m_startSector) return RAW_SIZE_CONTINUE;
    const StreamWindow w(sector, sectorSize, sectorNumber, m_startSector, ctx);
    if (m_first) {
        m_first = false;
        const auto h = w.Bytes(0, kHeaderNeeds);
        // A missing header or a zero page size finishes the record with size 0.
        m_pageSize = h ? *h->Be16(kPageSize) : 0;
        if (m_pageSize == 0) {
            m_size = 0;
            return RAW_SIZE_FINISHED;
        }
        m_pages = *h->Be32(kPages);
        // Writers since 2010 keep the page count in the header, valid while its counter matches: the
        // database's exact size.
        const u32 counter = *h->Be32(kChangeCounter);
        if (m_pages != 0 && counter != 0 && *h->Be32(kVersionValidFor) == counter) {
            // Example: 10 pages of 4096 bytes state 40960; a page count of 0 or a mismatched
            // counter leaves m_statedSize at 0.
            m_statedSize = std::min<u64>(u64{m_pages} * m_pageSize, kCap);
        }
        m_freePages = *h->Be32(kFreePages);
        m_cellContent = *h->Be16(kCellContent);
        m_firstCell = *h->Be16(kFirstCell);
        // The walk starts at page 2, so page 1 never reaches GuessCalculate.
        m_nextPage = m_pageSize;  // page 1 holds the file header
    }
    if (m_namePending && !m_nameLooked && static_cast<i64>(m_firstCell) < w.SectorEnd()) {
        const i64 textAt = static_cast<i64>(m_firstCell + kNameOffset);
        const auto first = w.Bytes(textAt, kMuseTextBytes);
        // The lookup runs once the first cell's text is held, already left behind, or lies past
        // page 1. m_nameLooked is set even when no kind is found.
        if (first || textAt + static_cast<i64>(kMuseTextBytes) <= w.Begin() || textAt >= static_cast<i64>(m_pageSize)) {
            ByteReader content = w.From(static_cast<i64>(m_cellContent + kNameOffset));
            content = ByteReader(content.data(), std::min<size_t>(content.size(), kSketchTextBytes));
            const RAW_FILE_TYPE kind = NameKind(first ? &*first : nullptr, content.size() > 0 ? &content : nullptr);
            m_nameLooked = true;
            if (kind != 0) {
                m_type = kind;
                m_namePending = false;
            }
        }
    }
    if (!m_schemaLooked) {
        // Page 1 must be held whole. Once the window no longer starts at 0 it cannot be, and the
        // schema is given up.
        if (const auto page1 = w.Bytes(0, m_pageSize)) {
            m_schemaLooked = true;
            NoteSchema(*page1, kPage1Header);
        } else if (w.Begin() > 0) {
            m_schemaLooked = true;  // the first page is no longer held
        }
    }
    while (static_cast<i64>(m_nextPage) < w.SectorEnd()) {
        const i64 q = static_cast<i64>(m_nextPage);
        // 1-based: offset 4096 with 4096-byte pages is page 2.
        const u64 pageNumber = m_nextPage / m_pageSize + 1;
        if (const auto it = std::find(m_schemaPages.begin(), m_schemaPages.end(), pageNumber); it != m_schemaPages.end()) {
            const auto page = w.Bytes(q, m_pageSize);
            // A queued schema page waits until it is held whole.
            if (!page) return RAW_SIZE_CONTINUE;
            m_schemaPages.erase(it);
            NoteSchema(*page, 0);
        }
        if (m_nextPage > kCap) return EndSearch(q, sectorNumber);
        // A valid stated size ends the file exactly there, with no trimming.
        if (m_statedSize != 0 && m_nextPage >= m_statedSize) {
            m_size = m_statedSize;
            SetRawFileName(SectorSpanName(m_startSector, sectorNumber, "_"));
            return RAW_SIZE_FINISHED;
        }
        const auto head = w.Bytes(q, 8);
        if (!head) return RAW_SIZE_CONTINUE;
        const u32 cells = *head->Be16(kPageCells);
        // Once the type is ABCDDB, pages are no longer checked.
        if (m_type != RAW_TYPE_ABCDDB && cells >= kAddressBookMinCells && cells <= kAddressBookMaxCells) {
            if (const auto page = w.Bytes(q, m_pageSize); page && AnalyseABCDDBFileType(*page, cells)) {
                m_type = RAW_TYPE_ABCDDB;
            }
        }
        // Only the page's first 8 bytes decide whether the walk goes on.
        if (GuessCalculate(*head) == 2) return EndSearch(q, sectorNumber);
        m_nextPage += m_pageSize;
    }
    return RAW_SIZE_CONTINUE;
}

}  // namespace BruteForce

// The caller owns the returned analyser.
IRawFileAnalyser* CreateCFCPEvtAnalyser() { return new BruteForce::CFCPEvtAnalyser(); }
