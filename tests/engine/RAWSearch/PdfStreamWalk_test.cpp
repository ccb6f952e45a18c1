// The walk of a PDF's streams that decides whether a document vouches for the starts found inside its
// stream data: every stream must close where its length says (a length given by reference checked
// against its object), or the document confirms nothing. Hostile lengths, keywords cut by the end of
// the bytes and streams that never close are read without reading outside the bytes held.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/RAWSearch/Analysers/PdfStreamWalk.h"
#include "engine/RAWSearch/Core/StreamWindow.h"

namespace pdfwalktest {

constexpr int kSector = 512;

// The bytes of a document padded to whole sectors, in a buffer exactly that long (an overread shows
// under AddressSanitizer).
struct Sectors {
    explicit Sectors(const std::string& text)
        : count(static_cast<i64>((text.size() + kSector - 1) / kSector)),
          bytes(new unsigned char[static_cast<size_t>(count) * kSector]()) {
        std::copy(text.begin(), text.end(), bytes.get());
    }
    i64 count;
    std::unique_ptr<unsigned char[]> bytes;
};

// Reads the document sector by sector: in one block holding it all (wholeBlock) or in blocks of one
// sector after the one before. probe() is asked before each sector is read, as the search asks.
template <typename Probe>
void Walk(PdfStreamWalk& walk, const Sectors& doc, bool wholeBlock, Probe probe) {
    for (i64 s = 0; s < doc.count; ++s) {
        probe(s);
        CRawFileInfo::SearchContext ctx;
        ctx.bufferStartSector = wholeBlock ? 0 : std::max<i64>(0, s - 1);
        ctx.blockEndSector = wholeBlock ? doc.count : s + 1;
        walk.Read(StreamWindow(doc.bytes.get() + s * kSector, kSector, s, 0, ctx));
    }
}

bool Confirmed(const std::string& text, bool wholeBlock) {
    const Sectors doc(text);
    PdfStreamWalk walk;
    Walk(walk, doc, wholeBlock, [](i64) {});
    return walk.Confirmed();
}

std::string PdfStreamObject(const std::string& dictionary, const std::string& data,
                            const std::string& close = "\nendstream") {
    return "4 0 obj\n<<" + dictionary + ">>\nstream\n" + data + close + "\nendobj\n";
}

}  // namespace pdfwalktest

using namespace pdfwalktest;

TEST(PdfStreamWalk, ConfirmsOnlyStreamsThatCloseWhereTheirLengthSays) {
    const std::string head = "%PDF-1.4\n1 0 obj\n<</Type/Catalog>>\nendobj\n";
    const std::string data(700, 'x');  // a stream that crosses sectors
    struct Case {
        const char* name;
        std::string text;
        bool confirmed;
    };
    const Case cases[] = {
        {"a direct length", head + PdfStreamObject("/Length 700", data), true},
        {"a length by reference, its object after the stream",
         head + PdfStreamObject("/Length 9 0 R", data) + "9 0 obj\n700\nendobj\n", true},
        {"a length by reference, its object before the stream",
         head + "9 0 obj 700 endobj\n" + PdfStreamObject("/Length 9 0 R", data), true},
        {"a length that leaves out the line end before endstream",
         head + PdfStreamObject("/Length 700", data + "\r\n", "endstream"), true},
        {"font lengths beside the length", head + PdfStreamObject("/Length1 5 /Length 700 /Length2 9", data), true},
        {"no stream at all", head, true},
        {"data that holds keywords two sectors on",
         head + PdfStreamObject("/Length 1600", std::string(1300, 'x') + "1 0 obj stream\nendstream" +
                                                    std::string(276, 'x')),
         true},
        {"a length one short", head + PdfStreamObject("/Length 699", data), false},
        {"a length past the line end before endstream", head + PdfStreamObject("/Length 702", data), false},
        {"no length", head + PdfStreamObject("/Filter/DCTDecode", data), false},
        {"a length that is no number", head + PdfStreamObject("/Length /Six", data), false},
        {"a length of twenty digits", head + PdfStreamObject("/Length 99999999999999999999", data), false},
        {"a length that overflows the offset", head + PdfStreamObject("/Length 9223372036854775800", data), false},
        {"a referenced length that differs", head + PdfStreamObject("/Length 9 0 R", data) + "9 0 obj\n702\nendobj\n",
         false},
        {"a referenced length never defined", head + PdfStreamObject("/Length 9 0 R", data), false},
        {"a reference to object 0", head + PdfStreamObject("/Length 0 0 R", data) + "0 0 obj 700 endobj\n", false},
        {"a reference past 32 bits", head + PdfStreamObject("/Length 4294967296 0 R", data), false},
        {"a stream that never closes", head + PdfStreamObject("/Length 700", data, ""), false},
        {"a referenced stream that never closes",
         head + PdfStreamObject("/Length 9 0 R", data, "") + "9 0 obj 700 endobj\n", false},
        {"the document cut after the keyword's line end", head + "4 0 obj\n<</Length 700>>\nstream\n", false},
        {"the document cut inside the data", head + "4 0 obj\n<</Length 700>>\nstream\nxxxx", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Confirmed(c.text, true), c.confirmed) << c.name << " (one block)";
        EXPECT_EQ(Confirmed(c.text, false), c.confirmed) << c.name << " (blocks of one sector)";
    }
}

TEST(PdfStreamWalk, AStartInsideAStreamIsInsideAlsoWhenTheWalkClosedItAhead) {
    // The stream's data fills sectors 1 to 3; sector 4 begins after it.
    const std::string doc = "%PDF-1.4\n4 0 obj\n<</Length 1536>>\n" + std::string(kSector - 41, ' ') + "stream\n" +
                            std::string(3 * kSector, 'x') + "\nendstream\nendobj\n%%EOF\n";
    ASSERT_EQ(doc.find("stream\n") + 7, static_cast<size_t>(kSector));
    for (const bool wholeBlock : {true, false}) {
        const Sectors sectors(doc);
        PdfStreamWalk walk;
        std::string inside;
        Walk(walk, sectors, wholeBlock, [&](i64 s) {
            if (s > 0) inside += walk.Inside(s * kSector) ? '1' : '0';
        });
        EXPECT_EQ(inside, "1110") << (wholeBlock ? "one block" : "blocks of one sector");
        EXPECT_TRUE(walk.Confirmed());
    }
}

TEST(PdfStreamWalk, KeywordsInHostileBytesNeverReadOutsideTheBytesHeld) {
    // Keywords and numbers at every place a sector can cut them, with no line end after them.
    const std::string pieces[] = {"stream",        "endstream", "obj",       "/Length",  "/Length 12",
                                  "/Length 9 0 R", "1 0 obj",   "1 0 obj 5", "stream\r", "12345678901234567890"};
    for (const std::string& piece : pieces) {
        for (int cut = 1; cut <= static_cast<int>(piece.size()); ++cut) {
            std::string text(static_cast<size_t>(kSector - cut), ' ');
            text += piece;
            text.resize(((text.size() + kSector - 1) / kSector) * kSector, '\0');
            text.back() = 's';
            for (const bool wholeBlock : {true, false}) Confirmed(text, wholeBlock);
        }
    }
    SUCCEED();
}
