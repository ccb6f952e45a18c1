// Text files that end by their own structure: RTF after the brace that closes its outermost group, the
// XML types after their root element's end tag, each with the line end its writer put after it. Real
// writers' files (tests/fixtures/raw/make-text-ends.sh) planted so that their end falls anywhere in a
// sector, with another file's sector right after (also with the prologs other writers put first: a
// comment, other XML declarations, CR LF lines); files cut short; and the walks themselves, fed in every
// split of their bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "RawTestSupport.h"
#include "RecordingTreeBuilder.h"
#include "engine/RAWSearch/Analysers/TextEnds.h"
#include "engine/RAWSearch/Controller/RAWSearchController.h"
#include "engine/RAWSearch/Tree/RAWFileNode.h"
#include "support/Fixtures.h"

using rawtest::MemoryDevice;
using rawtest::RecordingTreeBuilder;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Written(const std::string& name) {
    return testsupport::ReadFileBytes(
        testsupport::UnpackXzShared(testsupport::FixturePath("raw/text-ends/" + name + ".xz")));
}

// The file with its first line (the XML declaration) replaced by another.
Bytes FirstLine(const Bytes& file, const std::string& line) {
    const auto end = std::find(file.begin(), file.end(), '\n');
    Bytes out(line.begin(), line.end());
    out.insert(out.end(), end, file.end());
    return out;
}

// Other writers' prologs on the writers' files: a drawing saved with a comment first, tracks whose
// declaration is not one of the two usual lengths, and a track with CR LF lines.
Bytes CommentFirst(const Bytes& f) { return FirstLine(f, "<!-- Generator: drawing editor, SVG export -->"); }
Bytes StandaloneNo(const Bytes& f) {
    return FirstLine(f, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>");
}
Bytes ShortDeclaration(const Bytes& f) { return FirstLine(f, "<?xml version=\"1.0\"?>"); }
Bytes CrLf(const Bytes& f) {
    Bytes out;
    for (const unsigned char c : f) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

// A writer's file (changed by `variant` when set) and the text before which blanks may go without
// changing how it ends (its last brace or its root's end tag).
struct Writer {
    const char* file;
    const char* ext;
    const char* last;
    Bytes (*variant)(const Bytes&) = nullptr;
    const char* label = "";
};

const Writer kWriters[] = {
    {"pandoc.rtf", "RTF", "}"},
    {"office.rtf", "RTF", "}"},
    {"office.svg", "SVG", "</svg>"},
    {"rsvg.svg", "SVG", "</svg>"},
    {"rsvg.svg", "SVG", "</svg>", CommentFirst, " with a comment first"},
    {"hand.gpx", "GPX", "</gpx>"},
    {"hand.gpx", "GPX", "</gpx>", StandaloneNo, " declared standalone=\"no\""},
    {"hand.gpx", "GPX", "</gpx>", ShortDeclaration, " with a short declaration"},
    {"hand.gpx", "GPX", "</gpx>", CrLf, " in CR LF lines"},
    {"hand.enex", "ENEX", "</en-export>"},
    {"hand.csl", "CSL", "</style>"},
};

Bytes Made(const Writer& w) {
    const Bytes file = Written(w.file);
    return w.variant != nullptr ? w.variant(file) : file;
}

// The file with blanks before its last brace or end tag, so that it ends `gap` bytes before a sector's end.
Bytes EndingAt(const Bytes& file, const std::string& last, size_t gap) {
    const std::string text(file.begin(), file.end());
    const size_t at = text.rfind(last);
    const size_t want = (512 - gap) % 512;
    const size_t blanks = (want + 512 - file.size() % 512) % 512;
    Bytes out(file.begin(), file.begin() + static_cast<long>(at));
    out.insert(out.end(), blanks, ' ');
    out.insert(out.end(), file.begin() + static_cast<long>(at), file.end());
    return out;
}

// Each piece from a sector start (zero-padded to the sector's end), from sector 2, then zeros; the
// listing by start sector: extension and size.
std::map<i64, std::string> Listed(const std::vector<Bytes>& pieces) {
    Bytes image(1024, 0);
    for (const Bytes& piece : pieces) {
        image.insert(image.end(), piece.begin(), piece.end());
        image.resize((image.size() + 511) / 512 * 512, 0);
    }
    image.resize(image.size() + 64 * 1024, 0);
    MemoryDevice device(image);
    RecordingTreeBuilder builder;
    std::map<i64, std::string> listed;
    if (!rawtest::SearchInBlocks(device, builder)) return listed;
    for (const auto& f : builder.Files()) {
        const DataRun* run = static_cast<CRAWFileNode*>(f.node)->GetDataRunList()->GetFirst();
        if (run != nullptr) listed[run->start] = f.name.substr(f.name.rfind('.') + 1) + " " + std::to_string(f.size);
    }
    return listed;
}

std::string Expected(const char* ext, size_t size) {
    return std::string(ext) + " " + std::to_string(size);
}

// The sizes and last bytes of the writers' files as the generator listed them (what each writer puts
// after its last brace or end tag).
std::map<std::string, std::pair<size_t, std::string>> Listing() {
    std::map<std::string, std::pair<size_t, std::string>> rows;
    std::ifstream in(testsupport::FixturePath("raw/text-ends/listing.tsv"));
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> f = testsupport::SplitFields(line);
        if (f.size() == 3) rows[f[0]] = {std::stoul(f[1]), f[2]};
    }
    return rows;
}

std::string HexTail(const Bytes& file) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = file.size() - 16; i < file.size(); ++i) {
        hex += kDigits[file[i] >> 4];
        hex += kDigits[file[i] & 15];
    }
    return hex;
}

// Every writer's file, its end 0 to 200 bytes before a sector's end, followed at once by the sector of
// another file of its family: listed with its own size, and the next file found at its own start.
TEST(TextEnds, WritersFilesEndExactlyBeforeTheNextFile) {
    const auto listing = Listing();
    for (const Writer& w : kWriters) {
        const Bytes file = Made(w);
        ASSERT_GT(file.size(), 1000u) << w.file;
        ASSERT_TRUE(listing.count(w.file)) << w.file << " is not in the listing";
        const Bytes written = Written(w.file);
        EXPECT_EQ(written.size(), listing.at(w.file).first) << w.file;
        EXPECT_EQ(HexTail(written), listing.at(w.file).second) << w.file;
        const Bytes next = std::string(w.ext) == "RTF" ? Written("pandoc.rtf") : Written("office.svg");
        const char* nextExt = std::string(w.ext) == "RTF" ? "RTF" : "SVG";
        for (size_t gap : {0, 1, 2, 3, 7, 8, 9, 200}) {
            SCOPED_TRACE(std::string(w.file) + w.label + ", " + std::to_string(gap) + " bytes before the sector's end");
            const Bytes planted = EndingAt(file, w.last, gap);
            ASSERT_EQ((planted.size() + gap) % 512, 0u);
            const auto listed = Listed({planted, next});
            const i64 nextStart = 2 + static_cast<i64>((planted.size() + 511) / 512);
            ASSERT_TRUE(listed.count(2)) << "not found";
            EXPECT_EQ(listed.at(2), Expected(w.ext, planted.size()));
            ASSERT_TRUE(listed.count(nextStart)) << "the next file not found";
            EXPECT_EQ(listed.at(nextStart), Expected(nextExt, next.size()));
        }
    }
}

// A file cut short (the rest of it zeros, then noise) keeps the rule of its zero run: it ends at its last
// byte of data, never before.
TEST(TextEnds, CutFilesEndAtTheirData) {
    Bytes noise(2048);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<unsigned char>(0x80 | ((i * 37) & 0x7F));
    for (const Writer& w : kWriters) {
        const Bytes file = Made(w);
        for (size_t cut : {file.size() * 3 / 5, file.size() / 512 * 512 - 512 + 300}) {
            SCOPED_TRACE(std::string(w.file) + w.label + " cut at " + std::to_string(cut));
            Bytes planted(file.begin(), file.begin() + static_cast<long>(cut));
            planted.resize((cut + 511) / 512 * 512 + 1024, 0);
            const auto listed = Listed({planted, noise});
            ASSERT_TRUE(listed.count(2)) << "not found";
            EXPECT_EQ(listed.at(2), Expected(w.ext, cut));
        }
    }
}

// A walk's answer: the end, -1 while open, -2 given up.
template <typename Walk>
long long Answer(Walk walk, const std::string& text, const std::vector<size_t>& cuts) {
    size_t from = 0;
    for (size_t cut : cuts) {
        walk.Feed(reinterpret_cast<const unsigned char*>(text.data()) + from, cut - from);
        from = cut;
    }
    walk.Feed(reinterpret_cast<const unsigned char*>(text.data()) + from, text.size() - from);
    walk.Finish();
    if (walk.Ended()) return static_cast<long long>(walk.End());
    return walk.Open() ? -1 : -2;
}

// The same answer whole, in two pieces split anywhere, and byte by byte.
template <typename Walk>
void ExpectEverySplit(const Walk& walk, const std::string& text, long long expected, bool splits = true) {
    EXPECT_EQ(Answer(walk, text, {}), expected) << "whole";
    if (!splits) return;
    for (size_t cut = 1; cut < text.size(); ++cut) EXPECT_EQ(Answer(walk, text, {cut}), expected) << "split at " << cut;
    std::vector<size_t> bytes;
    for (size_t cut = 1; cut < text.size(); ++cut) bytes.push_back(cut);
    EXPECT_EQ(Answer(walk, text, bytes), expected) << "byte by byte";
}

struct WalkCase {
    const char* name;
    std::string file;  // the file's bytes: it ends after them (open or given up when `ends` is 0)
    std::string after;
    long long ends;  // 1: at the file's end; -1 open; -2 given up
    u64 bound = 1 << 20;
    // Fed in every split; false where the bytes after the close must come in one piece (the next
    // document begins at a sector's start, whole in its sector).
    bool splits = true;
};

long long Expect(const WalkCase& c) {
    return c.ends == 1 ? static_cast<long long>(c.file.size()) : c.ends;
}

TEST(TextEnds, RtfGroupWalk) {
    const std::vector<WalkCase> cases = {
        {"closed, then LF", "{\\rtf1\\ansi a}\n", "junk", 1},
        {"closed, then CR LF", "{\\rtf1 a}\r\n", "X", 1},
        {"closed, then a CR before other bytes: theirs", "{\\rtf1 a}", "\rX", 1},
        {"closed, then a CR before zeros", "{\\rtf1 a}\r", std::string(3, '\0'), 1},
        {"closed, then a CR at the data's end", "{\\rtf1 a}\r", "", 1},
        {"closed, no line end", "{\\rtf1 a}", "X", 1},
        {"closed at the very end", "{\\rtf1 a}", "", 1},
        {"escaped braces and backslash are text", "{\\rtf1 a\\{b\\}c\\\\}\n", "}", 1},
        {"a group right after the close goes on", "{\\rtf1 a}{\\b x}\n", "rest", 1},
        {"nested groups and a control word's number", "{\\rtf1{\\fonttbl{\\f0 T;}}\\fs24 x}\n", "{y}", 1},
        {"binary data holds braces", "{\\rtf1{\\*\\pict\\bin6 {{}}}}}}\n", "x", 1},
        {"binary data after a count without blank", "{\\rtf1\\bin2}}}", "}", 1},
        {"a binary run of 0 bytes", "{\\rtf1\\bin0 }\n", "x", 1},
        {"binx is no binary run", "{\\rtf1\\binx5 }", "}}", 1},
        {"a count past the bound is text", "{\\rtf1\\bin99999999999999999999999 }", "x{}", 1},
        {"another document right after the close", "{\\rtf1 a}", "{\\rtf1 b}", 1, 1 << 20, false},
        {"braces never balanced", "{\\rtf1{{{ text }}", "", -1},
        {"a binary run past the data", "{\\rtf1\\bin100000 }}}}}", "", -1},
        {"only an escaped brace", "{\\rtf1 \\}", "", -1},
        {"past the bound", "{\\rtf1 " + std::string(100, 'a') + "}", "", -2, 64},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectEverySplit(RtfGroupWalk(c.bound), c.file + c.after, Expect(c), c.splits);
        if (!c.splits)
            EXPECT_EQ(Answer(RtfGroupWalk(c.bound), c.file + c.after, {c.file.size()}), Expect(c)) << "at its start";
    }
}

TEST(TextEnds, XmlRootWalk) {
    struct XmlCase {
        const char* root;
        WalkCase c;
    };
    const std::string decl = "<?xml version=\"1.0\"?>\n";
    const std::vector<XmlCase> cases = {
        {"svg", {"root closed, then LF", decl + "<svg x=\"1\">\n<g/>\n</svg>\n", "<svg>", 1}},
        {"svg", {"nested roots", "<svg>\n<svg width=\"2\">\n</svg>\n</svg>", std::string(2, '\0'), 1}},
        {"svg", {"capitals, CR LF", "<SVG>\n</SVG>\r\n", "x", 1}},
        {"svg", {"a CR before another file's bytes is not the file's", "<svg>\n</svg>", "\r\xFB\x1D", 1}},
        {"svg", {"an end tag before the start is not counted", decl + "<!-- </svg> --><svg>a</svg>\n", "</svg>", 1}},
        {"svg", {"other names", "<svg>\n<svgx>\n</svgx>\n<svg:defs/></svg>\n", "", 1}},
        {"svg", {"an empty element without attributes", "<svg>\n<svg/>\n</svg>\n", "x", 1}},
        {"svg", {"a start tag split by line ends", "<svg\r\n  x=\"1\">\n<svg\twidth=\"1\">\n</svg></svg>\n", "", 1}},
        {"gpx", {"track", decl + "<gpx version=\"1.1\">\n<trk></trk>\n</gpx>\n", std::string(2, '\0'), 1}},
        {"en-export", {"note export", decl + "<en-export>\n<note></note>\n</en-export>\r\n", "<en", 1}},
        {"style", {"citation style at the very end", decl + "<style class=\"in-text\">\n</style>", "", 1}},
        {"plist", {"property list", decl + "<plist version=\"1.0\">\n<dict/>\n</plist>\n", "", 1}},
        {"svg", {"nested elements closing themselves keep it open", "<svg>\n<svg x=\"1\"/>\n</svg>\n", "", -1}},
        {"svg", {"an end tag with a blank is not counted", "<svg>\n</svg >\n", "", -1}},
        {"svg", {"no root at all", decl + "<html></html>\n", "", -1}},
        {"svg", {"past the bound", "<svg>" + std::string(100, ' ') + "</svg>", "", -2, 64}},
        {"a-root-name-far-too-long", {"a name past the longest kept", "<a></a>", "", -2}},
    };
    for (const XmlCase& x : cases) {
        SCOPED_TRACE(x.c.name);
        ExpectEverySplit(XmlRootWalk(x.root, x.c.bound), x.c.file + x.c.after, Expect(x.c));
    }
}

// Pieces out of order end the walk: a close already read keeps its end, an open walk gives up.
TEST(TextEnds, PiecesOutOfOrder) {
    const std::string closed = "<svg>\n</svg>";
    XmlRootWalk xml("svg", 1 << 20);
    xml.FeedAt(0, reinterpret_cast<const unsigned char*>(closed.data()), closed.size());
    EXPECT_TRUE(xml.AwaitsLineEnd());
    xml.FeedAt(closed.size() + 512, reinterpret_cast<const unsigned char*>("\n"), 1);
    ASSERT_TRUE(xml.Ended());
    EXPECT_EQ(xml.End(), closed.size());

    const std::string open = "{\\rtf1{ a}";
    RtfGroupWalk rtf(1 << 20);
    rtf.FeedAt(0, reinterpret_cast<const unsigned char*>(open.data()), open.size());
    rtf.FeedAt(open.size() + 1, reinterpret_cast<const unsigned char*>("}"), 1);
    EXPECT_EQ(rtf.GetState(), TextEndWalk::State::GivenUp);
}

}  // namespace
