/*
 * Reads the core properties entry of a ZIP-based document from the search's window and fills
 * title, author, last author and times. ReadEntry checks the local header's sizes and method, then
 * finds the data after the header's name and extra fields. It either copies stored bytes or
 * inflates raw deflate through bDepress into m_output, which ends with a zero byte after any
 * successful read. AnalyzeTag then parses m_output with TinyXML. zlib's allocations go through a
 * per-call Budget capped at kInflateBudget, and the highest total seen is kept in g_peak.
 */
#include "engine/RAWSearch/Analysers/OfficeTagFromXML.h"

#include <tinyxml.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "engine/RAWSearch/Core/StreamWindow.h"

namespace Brance {

namespace {

// Any compression method number above 10 is refused.
constexpr u16 kMaxMetadataMethod = 10;
constexpr size_t kMaxText = 1024;
// zlib's raw inflate asks for its state (about 7 KiB) and a 32 KiB window; nothing more is given.
constexpr size_t kInflateBudget = 64 * 1024;

// Holds the highest Budget::used seen across all inflates on any thread, and is only ever raised.
std::atomic<size_t> g_peak{0};

struct Budget {
    size_t used = 0;
};

// Each block carries a size_t prefix holding its byte count so BoundedFree can return it to the
// budget. The division test catches an items × size product that wrapped. Because used never
// exceeds kInflateBudget, the subtraction in the budget test cannot wrap.
voidpf BoundedAlloc(voidpf opaque, uInt items, uInt size) {
    auto* budget = static_cast<Budget*>(opaque);
    const size_t bytes = static_cast<size_t>(items) * size;
    if (size != 0 && bytes / size != items) return Z_NULL;
    if (bytes > kInflateBudget - budget->used) return Z_NULL;
    auto* block = static_cast<size_t*>(calloc(1, bytes + sizeof(size_t)));
    if (block == nullptr) return Z_NULL;
    *block = bytes;
    budget->used += bytes;
    size_t peak = g_peak.load();
    // The compare-exchange loop stops once g_peak is at least used, whether this thread or another
    // one raised it.
    while (budget->used > peak && !g_peak.compare_exchange_weak(peak, budget->used)) {
    }
    // zlib receives the address just past the prefix.
    return block + 1;
}

void BoundedFree(voidpf opaque, voidpf address) {
    if (address == Z_NULL) return;
    // Steps back to the prefix that BoundedAlloc wrote.
    auto* block = static_cast<size_t*>(address) - 1;
    static_cast<Budget*>(opaque)->used -= *block;
    free(block);
}

// The text of element `name` under the root, when shorter than 1024 bytes.
std::string ChildText(TiXmlHandle root, const char* name) {
    const TiXmlElement* element = root.FirstChild(name).ToElement();
    const char* text = element != nullptr ? element->GetText() : nullptr;
    if (text == nullptr) return {};
    // strnlen scans at most kMaxText bytes, so a text of 1024 bytes or more comes back empty and
    // take leaves the field as it was.
    const size_t length = strnlen(text, kMaxText);
    return length < kMaxText ? std::string(text, length) : std::string();
}

}  // namespace

size_t OfficeTagFromXML::PeakAllocation() { return g_peak.load(); }

std::string OfficeTagFromXML::FilterFileTime(std::string time) {
    // Starting at index 1 keeps the first character. For example, "12:30Z" becomes "12-30 ".
    for (size_t i = 1; i < time.size(); ++i) {
        const char c = time[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            time[i] = ' ';
        } else if (c == ':') {
            time[i] = '-';
        }
    }
    return time;
}

OfficeTagFromXML::Result OfficeTagFromXML::GetOfficeTagFromXML(const StreamWindow& window, i64 headerOffset,
                                                              const tagZipLocalFileHeader& h, FileProperty& out) {
    const Result read = ReadEntry(window, headerOffset, h);
    if (read != Result::Read) return read;
    try {
        // An exception thrown while parsing counts as Never, as a parse failure does.
        if (AnalyzeTag(out)) return Result::Read;
    } catch (...) {
        // Left out, as an unreadable entry is.
    }
    return Result::Never;
}

OfficeTagFromXML::Result OfficeTagFromXML::ReadEntry(const StreamWindow& window, i64 headerOffset,
                                                     const tagZipLocalFileHeader& h) {
    using namespace zip_layout;
    m_output.clear();
    const ByteReader header = h.Reader();
    const u32 packed = *header.Le32(kLocalCompressedSize);
    const u32 unpacked = *header.Le32(kLocalUncompressedSize);
    const u16 method = *header.Le16(kLocalMethod);
    // Entries whose sizes are zero or at least kMaxEntrySize are refused before any byte is read.
    if (packed == 0 || packed >= kMaxEntrySize || unpacked == 0 || unpacked >= kMaxEntrySize ||
        method > kMaxMetadataMethod) {
        return Result::Never;
    }
    // The data begins after the fixed local header and the variable-length name and extra fields.
    // For example, with a 20-byte name and no extra field, it lies at headerOffset +
    // kLocalHeaderSize + 20.
    const i64 data = headerOffset + static_cast<i64>(kLocalHeaderSize) + *header.Le16(kLocalNameLength) +
                     *header.Le16(kLocalExtraLength);
    if (const std::optional<ByteReader> bytes = window.Bytes(data, packed)) {
        if (method == kMethodStored) {
            // Stored: the bytes as they stand, never more than the stated size, and the terminator.
            m_output.assign(bytes->data(), bytes->data() + std::min(packed, unpacked));
            m_output.push_back(0);
            return Result::Read;
        }
        try {
            if (bDepress(bytes->data(), h, packed)) return Result::Read;
        } catch (...) {
            // Left out, as an unreadable entry is.
        }
        m_output.clear();
        return Result::Never;
    }
    // Not all of it held: it may still come (its end lies past the bytes held), or it has gone.
    return data >= window.Begin() && data + packed > window.End() ? Result::NotInHand : Result::Never;
}

bool OfficeTagFromXML::bDepress(const unsigned char* data, const tagZipLocalFileHeader& h, u64 length) {
    using namespace zip_layout;
    m_output.clear();
    const u32 unpacked = *h.Reader().Le32(kLocalUncompressedSize);
    // The size is checked again because bDepress is public and can be called without ReadEntry.
    if (data == nullptr || unpacked > kMaxEntrySize) return false;
    // One byte more than the stated size, never written by zlib: the text's terminator.
    m_output.assign(unpacked + 1, 0);
    Budget budget;
    z_stream stream{};
    stream.zalloc = BoundedAlloc;
    stream.zfree = BoundedFree;
    stream.opaque = &budget;
    // Negative window bits select raw deflate with no zlib header, as ZIP stores it.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = m_output.data();
    stream.avail_out = unpacked;
    // One call with all the input. Any non-negative code, such as Z_OK or Z_STREAM_END, counts as
    // success, so output that fills before the stream ends is still kept.
    const int result = inflate(&stream, Z_NO_FLUSH);
    // inflateEnd frees through BoundedFree, which returns the bytes to the budget.
    inflateEnd(&stream);
    return result >= 0;
}

bool OfficeTagFromXML::AnalyzeTag(FileProperty& out) {
    // The text must begin with "<?", an XML declaration.
    if (m_output.size() < 2 || m_output[0] != '<' || m_output[1] != '?') return false;
    TiXmlDocument document;
    // Parsing stops at the zero byte that ReadEntry or bDepress appended.
    document.Parse(reinterpret_cast<const char*>(m_output.data()), nullptr, TIXML_ENCODING_UNKNOWN);
    if (document.Error() || document.FirstChildElement() == nullptr) return false;
    const TiXmlHandle root = TiXmlHandle(&document).FirstChild("cp:coreProperties");
    // Text that is missing, empty or too long leaves the field as it was. Time fields pass through
    // FilterFileTime.
    auto take = [&](const char* name, std::string& field, bool time) {
        std::string text = ChildText(root, name);
        if (text.empty()) return;
        field = time ? FilterFileTime(text) : text;
    };
    take("dc:title", out.title, false);
    take("dc:creator", out.author, false);
    take("cp:lastModifiedBy", out.lastAuthor, false);
    take("dcterms:created", out.created, true);
    take("dcterms:modified", out.modified, true);
    return true;
}

}  // namespace Brance
