// Character-set converters of a deep scan: the ID3 tags of the MP3s it finds are converted to UTF-8
// through the converter pool (engine/Common/IconvPool.h). Every conversion used to open and close a
// converter of its own; the pool opens one per pair of encodings and thread and lends it.
//
//   raw_id3_converters IMAGE
//
// Prints the files listed, the conversions (converters lent) and the converters opened during the scan,
// then the cost of one conversion with a converter opened and closed for it and with the pool's.
#include <iconv.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "brelvox-scan/ScanRun.h"
#include "engine/Common/IconvPool.h"
#include "engine/RAWSearch/Util/IconvText.h"

namespace {

// One conversion as every ID3 frame made it before the pool: a converter of its own.
std::string OpenedForIt(const char* from, const std::string& text) {
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string in = text;
    std::string out(256, '\0');
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

template <typename F>
double MicrosEach(int rounds, F&& convert) {
    const auto start = std::chrono::steady_clock::now();
    size_t bytes = 0;
    for (int i = 0; i < rounds; ++i) bytes += convert().size();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (bytes == 0) std::printf("(nothing converted)\n");
    return seconds * 1e6 / rounds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: raw_id3_converters IMAGE\n");
        return 2;
    }
    const std::string list = std::string(argv[1]) + ".list";
    scan::Options options;
    options.source = argv[1];
    options.listPath = list;
    std::string reason;
    {
        scan::ScanRun session(options);
        if (!session.Run(reason) || !session.WriteList(reason)) {
            std::fprintf(stderr, "raw_id3_converters: %s\n", reason.c_str());
            return 1;
        }
    }
    size_t files = 0;
    std::ifstream lines(list);
    for (std::string line; std::getline(lines, line);) ++files;
    const auto counts = iconv_pool::CountsSoFar();
    std::printf("%zu files listed, %llu conversions, %llu converters opened: %.4f opens per listed file "
                "(one per conversion before: %.2f)\n",
                files, static_cast<unsigned long long>(counts.lends), static_cast<unsigned long long>(counts.opens),
                files ? double(counts.opens) / double(files) : 0.0,
                files ? double(counts.lends) / double(files) : 0.0);

    const std::string latin = "Caf\xE9 del Mar - Ann\xE9" "e 1999";
    const auto* bytes = reinterpret_cast<const unsigned char*>(latin.data());
    const double opened = MicrosEach(20000, [&] { return OpenedForIt("WINDOWS-1252", latin); });
    const double pooled = MicrosEach(20000, [&] { return IconvToUtf8("WINDOWS-1252", bytes, latin.size(), 256); });
    std::printf("one conversion: %.2f us with a converter opened for it, %.2f us with the pool's (%.1fx)\n", opened,
                pooled, pooled > 0 ? opened / pooled : 0.0);
    return 0;
}
