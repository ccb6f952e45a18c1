#include "engine/Common/IconvPool.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "engine/RAWSearch/Util/IconvText.h"

namespace {

std::string Convert(const char* to, const char* from, const std::string& text, size_t room = 256) {
    std::string in = text;
    std::string out(room, '\0');
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    const auto result = iconv_pool::Convert(to, from, &inPtr, &inLeft, &outPtr, &outLeft);
    if (!result.opened) return "<none>";
    out.resize(out.size() - outLeft);
    return out;
}

TEST(IconvPool, ConvertsAndOpensAPairOnceHoweverOftenItIsUsed) {
    const auto before = iconv_pool::CountsSoFar();
    for (int i = 0; i < 50; ++i) EXPECT_EQ(Convert("UTF-8", "ISO-8859-1", "caf\xE9"), "caf\xC3\xA9");
    const auto after = iconv_pool::CountsSoFar();
    EXPECT_EQ(after.lends - before.lends, 50u);
    EXPECT_LE(after.opens - before.opens, 1u);
}

TEST(IconvPool, AnUnknownEncodingIsRefusedAndNotAskedForAgain) {
    EXPECT_EQ(Convert("UTF-8", "NO-SUCH-ENCODING-X1", "abc"), "<none>");
    const auto before = iconv_pool::CountsSoFar();
    EXPECT_EQ(Convert("UTF-8", "NO-SUCH-ENCODING-X1", "abc"), "<none>");
    EXPECT_EQ(iconv_pool::CountsSoFar().opens, before.opens);
    EXPECT_EQ(IconvToUtf8("NO-SUCH-ENCODING-X1", reinterpret_cast<const unsigned char*>("abc"), 3, 16), "");
}

TEST(IconvPool, AStopKeepsItsErrnoAndTheNextBorrowerStartsClean) {
    // An invalid UTF-8 byte stops the conversion with EILSEQ, after what came before it.
    std::string in = "ab\xFF" "cd";
    std::string out(16, '\0');
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    errno = 0;
    const auto result = iconv_pool::Convert("UTF-16LE", "UTF-8", &inPtr, &inLeft, &outPtr, &outLeft);
    EXPECT_TRUE(result.opened);
    EXPECT_EQ(result.rc, static_cast<size_t>(-1));
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_EQ(inLeft, 3u);
    EXPECT_EQ(out.size() - outLeft, 4u);

    // A stateful encoding left shifted by one text does not shift the next: the escape that enters
    // JIS X 0208 in the first call must not carry into the second.
    EXPECT_EQ(Convert("UTF-8", "ISO-2022-JP", "\x1B$B$\"", 64), "\xE3\x81\x82");
    EXPECT_EQ(Convert("UTF-8", "ISO-2022-JP", "$\"", 64), "$\"");
}

TEST(IconvPool, ThreadsConvertingAtOnceEachGetTheirOwnConverter) {
    // The ID3 road: legacy and UTF-16 text of tags converted by several searches at once.
    const std::string utf16 = std::string("h\0\xE9\0l\0l\0o\0", 10);
    std::vector<std::thread> threads;
    std::vector<int> wrong(6, 0);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const auto* bytes = reinterpret_cast<const unsigned char*>(utf16.data());
                if (IconvToUtf8("UTF-16LE", bytes, utf16.size(), 64) != "h\xC3\xA9llo") ++wrong[t];
                if (Convert("UTF-8", "WINDOWS-1252", "\x80" "5") != "\xE2\x82\xAC" "5") ++wrong[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 6; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
