/*
 * Reads the headers of ZIP blocks to find each block's byte length and to narrow down what kind of
 * archive holds them. GetBlockSize decodes one block and, for local and central headers, passes
 * the entry name to ClassifyLocalName or ClassifyCentralName. These update the caller's `type` in
 * place, so the caller carries the type from block to block and a later entry can refine an
 * earlier guess. The Guess walk adds rules and limits that the other walk lacks. The `office` flag
 * swaps the iWork, EPUB and ODF rules for Office and Outlook ones.
 */
#include "engine/RAWSearch/Analysers/ZipSearch.h"

#include <algorithm>
#include <strings.h>

#include <cstring>

namespace {

// In the Guess walk, a header whose name is longer than this is rejected.
constexpr u16 kGuessNameLimit = 1024;
// FindFirstOf matches a pattern only if it lies wholly within the first 256 bytes after a name.
constexpr size_t kSearchPositions = 256;
constexpr size_t kMimetypeWindow = 64;


// The builtin reports overflow, so this returns true only when the sum fits in 64 bits.
bool AddWithoutOverflow(u64 a, u64 b, u64& sum) { return !__builtin_add_overflow(a, b, &sum); }

}  // namespace

bool classZipSearch::IsValidHeader(const ByteReader& block) {
    using namespace zip_layout;
    // A local header must also have a method no higher than kMaxMethod and a name no longer than
    // kMaxNameLength. The other four block kinds pass on their signature alone. An unreadable
    // field makes the header invalid.
    const std::optional<u32> signature = block.Le32(kSignature);
    if (!signature) return false;
    switch (*signature) {
        case kLocalSignature: {
            const std::optional<u16> method = block.Le16(kLocalMethod);
            const std::optional<u16> nameLength = block.Le16(kLocalNameLength);
            return method && nameLength && *method <= kMaxMethod && *nameLength <= kMaxNameLength;
        }
        case kCentralSignature:
        case kEndSignature:
        case kZip64EndSignature:
        case kZip64LocatorSignature: return true;
        default: return false;
    }
}

int classZipSearch::FindFirstOf(const ByteReader& data, const char* const* patterns, int count) {
    // The outer loop walks positions, so the pattern that occurs earliest wins. At the same
    // position, the lower index wins. The result is -1 when none matches.
    for (size_t at = 0; at < kSearchPositions; ++at) {
        for (int k = 0; k < count; ++k) {
            const size_t length = strlen(patterns[k]);
            if (at + length <= kSearchPositions && data.Equals(at, patterns[k], length)) return k;
        }
    }
    return -1;
}

bool classZipSearch::FoundWithin(const ByteReader& data, size_t window, const char* pattern) {
    const size_t length = strlen(pattern);
    // The window is cut to the bytes held, so a pattern longer than the limit is never found.
    const size_t limit = std::min(window, data.size());
    for (size_t at = 0; at + length <= limit; ++at) {
        if (data.Equals(at, pattern, length)) return true;
    }
    return false;
}

void classZipSearch::ClassifyCentralName(const std::string& name, bool office, u32& type) {
    if (!office) return;
    if (name == "word/_rels/document.xml.rels") {
        type = RAW_TYPE_DOCX;
    } else if (name == "xl/_rels/workbook.xml.rels") {
        type = RAW_TYPE_XLSX;
    } else if (name == "ppt/_rels/presentation.xml.rels") {
        type = RAW_TYPE_PPTX;
    } else if (name == "Accounts/Outlook/") {
        type = RAW_TYPE_OLM;
    } else if (name.size() >= 5 && name.starts_with("word")) {
        type = RAW_TYPE_DOCX;
    }
}

u32 classZipSearch::TypeFromContentTypes(std::string_view xml) {
    // "application/vnd.openxmlformats-officedocument." or "application/vnd.ms-...": the part name that
    // follows says the kind; the main part's type ends in "main+xml".
    static constexpr struct {
        const char* part;
        u32 type;
    } kMainParts[] = {
        {"wordprocessingml.document.main+xml", RAW_TYPE_DOCX},
        {"wordprocessingml.template.main+xml", RAW_TYPE_DOCX},
        {"ms-word.document.macroEnabled.main+xml", RAW_TYPE_DOCX},
        {"ms-word.template.macroEnabledTemplate.main+xml", RAW_TYPE_DOCX},
        {"spreadsheetml.sheet.main+xml", RAW_TYPE_XLSX},
        {"spreadsheetml.template.main+xml", RAW_TYPE_XLSX},
        {"ms-excel.sheet.macroEnabled.main+xml", RAW_TYPE_XLSX},
        {"ms-excel.template.macroEnabled.main+xml", RAW_TYPE_XLSX},
        {"presentationml.presentation.main+xml", RAW_TYPE_PPTX},
        {"presentationml.slideshow.main+xml", RAW_TYPE_PPTX},
        {"presentationml.template.main+xml", RAW_TYPE_PPTX},
        {"ms-powerpoint.presentation.macroEnabled.main+xml", RAW_TYPE_PPTX},
        {"ms-powerpoint.slideshow.macroEnabled.main+xml", RAW_TYPE_PPTX},
    };
    // This is a plain substring search: the first table row found anywhere in the XML decides, and
    // 0 means no main part was recognised.
    for (const auto& main : kMainParts) {
        if (xml.find(main.part) != std::string_view::npos) return main.type;
    }
    return 0;
}

bool classZipSearch::IsIpaEntryName(const std::string& name) {
    static constexpr char kPayload[] = "Payload/";
    static constexpr size_t kPayloadLength = sizeof(kPayload) - 1;
    // The prefix is compared without regard to case. For "Payload/Foo.app/Info.plist", ".app/" is
    // at 11 and the first "/" after the prefix is at 15 = 11 + 4, so the name matches.
    // "Payload/a/b.app/x" fails because its first "/" comes at 9. "Payload/.app/" fails because
    // app is not past the prefix.
    if (name.size() <= kPayloadLength || strncasecmp(name.c_str(), kPayload, kPayloadLength) != 0) return false;
    // The application folder directly inside Payload: a name without "/" before ".app/".
    const size_t app = name.find(".app/", kPayloadLength);
    return app != std::string::npos && app > kPayloadLength && name.find('/', kPayloadLength) == app + 4;
}

void classZipSearch::ClassifyLocalName(const std::string& name, const ByteReader& afterName, Walk walk, bool office,
                                       u32& type) {
    const bool guess = walk == Walk::Guess;
    // An iOS package: an entry of its application folder, wherever it stands in the archive.
    if (!office && type == RAW_TYPE_ZIP && IsIpaEntryName(name)) {
        type = RAW_TYPE_IPA;
        return;
    }
    // The first rule that matches sets the type and ends the examination.
    if (office) {
        if (name == "word/_rels/document.xml.rels" || (guess && name == "word/theme/theme1.xml")) {
            type = RAW_TYPE_DOCX;
            return;
        }
        if (name == "xl/_rels/workbook.xml.rels") {
            type = RAW_TYPE_XLSX;
            return;
        }
        if (name == "ppt/_rels/presentation.xml.rels") {
            type = RAW_TYPE_PPTX;
            return;
        }
    }
    // A 36-byte name with four "-" (a GUID) is a tax file; no other rule looks at such a name.
    if (guess && name.size() == 36) {
        if (std::count(name.begin(), name.end(), '-') == 4) type = RAW_TYPE_TAX;
        return;
    }
    if (office) {
        if (name == "Accounts/Outlook/com.microsoft.__Messages/" || name == "Accounts/Outlook/" ||
            name == "Local/com.microsoft.__Messages/") {
            type = RAW_TYPE_OLM;
        } else if (name.size() >= 5 && name.starts_with("word")) {
            type = RAW_TYPE_DOCX;
        }
        // Office archives stop here and never reach the iWork, EPUB or mimetype rules.
        return;
    }
    // Once the archive is taken for Pages or Keynote, these iWork rules no longer run.
    if (type != RAW_TYPE_PAGES && type != RAW_TYPE_KEY) {
        if (name.find("numbers/") != std::string::npos) {
            type = RAW_TYPE_NUMBERS;
            return;
        }
        if (name == "Index/Slide1.iwa" || name == "Index/Slide2.iwa" || name == "index.apxl") {
            type = RAW_TYPE_KEY;
            return;
        }
        // iWork documents: a few bytes after the name tell Pages from Numbers.
        if (name == "buildVersionHistory.plist") {
            static const char* const kTrunks[] = {"<string>numbers-trunk", "<string>pages-trunk"};
            // In the Guess walk, the trunk found earliest decides, and no match means Numbers. The
            // other walk prefers Numbers whenever its trunk occurs at all, and chooses Pages only
            // when the Numbers trunk is absent and the Pages trunk is present.
            if (guess) {
                type = FindFirstOf(afterName, kTrunks, 2) == 1 ? RAW_TYPE_PAGES : RAW_TYPE_NUMBERS;
            } else {
                type = FindFirstOf(afterName, kTrunks, 1) == 0   ? RAW_TYPE_NUMBERS
                       : FindFirstOf(afterName, kTrunks + 1, 1) == 0 ? RAW_TYPE_PAGES
                                                                     : RAW_TYPE_NUMBERS;
            }
            return;
        }
        if (name == "Index/DocumentStylesheet.iwa" || (guess && name == "Index/Tables/HeaderStorageBuckt-1.iwa")) {
            static const char* const kStyles[] = {"imported-paragraph-style-", "layout-style-"};
            type = FindFirstOf(afterName, kStyles, 2) >= 0 ? RAW_TYPE_PAGES : RAW_TYPE_NUMBERS;
            return;
        }
        if (guess && (name == "Index/Metadata.iwa" || name == "Metadata/Properties.plist")) {
            static const char* const kPages[] = {"CalculationEngine", "DocumentMetadata", "Xrevision"};
            type = FindFirstOf(afterName, kPages, 3) >= 0 ? RAW_TYPE_PAGES : RAW_TYPE_NUMBERS;
            return;
        }
    }
    // A type already in the range from Pages to Numbers skips the EPUB and mimetype rules.
    if (type >= RAW_TYPE_PAGES && type <= RAW_TYPE_NUMBERS) return;
    if (guess && (name.starts_with("OEBPS/Text/chapter") || name == "OPS/chapter.html")) {
        type = RAW_TYPE_EPUB;
        return;
    }
    if (name == "mimetype") {
        // Each later match overrides.
        if (FoundWithin(afterName, kMimetypeWindow, "application/epub+")) type = RAW_TYPE_EPUB;
        if (FoundWithin(afterName, kMimetypeWindow, "application/vnd.oasis.opendocument.text")) type = RAW_TYPE_ODT;
        if (FoundWithin(afterName, kMimetypeWindow, "application/vnd.oasis.opendocument.spreadsheet")) type = RAW_TYPE_ODS;
        if (FoundWithin(afterName, kMimetypeWindow, "application/vnd.oasis.opendocument.presentation")) {
            type = RAW_TYPE_ODP;
        }
    }
}

bool classZipSearch::GetBlockSize(const ByteReader& block, u64* blockSize, Walk walk, bool office, u32& type,
                                  std::string& name, u16* flags, int* metadataFound,
                                  tagZipLocalFileHeader* metadataHeader) {
    using namespace zip_layout;
    const std::optional<u32> signature = block.Le32(kSignature);
    if (!signature || blockSize == nullptr) return false;
    switch (*signature) {
        case kLocalSignature: {
            // The Has check makes the fixed fields readable, so the dereferences of the two
            // lengths below have values.
            if (!block.Has(0, kLocalHeaderSize)) return false;
            const u16 nameLength = *block.Le16(kLocalNameLength);
            const u16 extraLength = *block.Le16(kLocalExtraLength);
            if (walk == Walk::Guess && nameLength > kGuessNameLimit) return false;
            if (!block.Has(kLocalHeaderSize, nameLength)) return false;
            u64 data = *block.Le32(kLocalCompressedSize);
            // The all-ones marker means the real size is in the Zip64 extra field. It is read as 8
            // bytes at offset 12 of the extra field, which therefore needs at least 20 bytes.
            if (data == kSizeInZip64) {
                const std::optional<u64> size =
                    extraLength >= kZip64ExtraCompressedSize + 8
                        ? block.Le64(kLocalHeaderSize + nameLength + kZip64ExtraCompressedSize)
                        : std::nullopt;
                if (!size) return false;
                data = *size;
            }
            u64 size = 0;
            // The block is header, name, extra field and data. For example, an 8-byte name, no
            // extra field and 1000 data bytes give 30 + 8 + 0 + 1000 = 1038.
            if (!AddWithoutOverflow(u64{kLocalHeaderSize} + nameLength + extraLength, data, size)) return false;
            *blockSize = size;
            name.assign(reinterpret_cast<const char*>(block.data()) + kLocalHeaderSize, nameLength);
            if (flags != nullptr) *flags = *block.Le16(kLocalFlags);
            // Only the Guess walk records the metadata entries, together with a copy of their
            // 30-byte header.
            if (walk == Walk::Guess && metadataFound != nullptr &&
                (name == "docProps/core.xml" || name == "[Content_Types].xml")) {
                *metadataFound = name == "docProps/core.xml" ? kCoreProperties : kContentTypes;
                if (metadataHeader != nullptr) block.CopyTo(0, metadataHeader->bytes, kLocalHeaderSize);
            }
            ClassifyLocalName(name, block.From(kLocalHeaderSize + nameLength), walk, office, type);
            return true;
        }
        case kCentralSignature: {
            if (!block.Has(0, kCentralHeaderSize)) return false;
            const u16 nameLength = *block.Le16(kCentralNameLength);
            if (walk == Walk::Guess && nameLength > kGuessNameLimit) return false;
            if (!block.Has(kCentralHeaderSize, nameLength)) return false;
            const std::string central(reinterpret_cast<const char*>(block.data()) + kCentralHeaderSize, nameLength);
            ClassifyCentralName(central, office, type);
            *blockSize = u64{kCentralHeaderSize} + nameLength + *block.Le16(kCentralExtraLength) +
                         *block.Le16(kCentralCommentLength);
            return true;
        }
        case kEndSignature: {
            const std::optional<u16> comment = block.Le16(kEndCommentLength);
            if (!comment) return false;
            *blockSize = kEndSize + *comment;
            return true;
        }
        // The Zip64 end record and its locator are taken at fixed sizes.
        case kZip64EndSignature: *blockSize = kZip64EndSize; return true;
        case kZip64LocatorSignature: *blockSize = kZip64LocatorSize; return true;
        default: return false;
    }
}
