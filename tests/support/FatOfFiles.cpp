/*
 * Builds a FAT32 test image with the system's mkfs.fat and mtools, filling it with files whose
 * bytes are computed here. The image file is created and sized first, then formatted, then each
 * file is written to the image's folder, copied in with mcopy and removed again. With deleted set,
 * every file is removed with mdel only after all were copied. The generated contents are returned
 * in file order so tests can compare recovered bytes against them.
 */
#include "support/FatOfFiles.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "support/Fixtures.h"
#include "support/TempDir.h"

namespace testsupport {

std::vector<std::string> MakeFatOfFiles(const std::filesystem::path& image, int count, size_t bytes, bool deleted,
                                        std::string* error) {
    namespace fs = std::filesystem;
    const auto failed = [error](const std::string& command) {
        if (error) *error = command;
        return std::vector<std::string>{};
    };
    WriteFile(image, "");
    // Room for every file plus 40 MiB for the file system itself; for example, 10 files of 4096
    // bytes give 40960 + 41943040 bytes.
    fs::resize_file(image, std::uint64_t(count) * bytes + (std::uint64_t(40) << 20));
    const std::string img = "'" + image.string() + "'";
    const std::string format = "mkfs.fat -F 32 " + img + " >/dev/null 2>&1";
    if (RunCommand(format) != 0) return failed(format);
    std::vector<std::string> contents;
    for (int n = 0; n < count; ++n) {
        std::string content(bytes, '\0');
        // Only whole 4-byte words are filled, so when bytes is not a multiple of 4 the trailing
        // bytes stay zero.
        for (size_t at = 0; at + 4 <= bytes; at += 4) {
            // Each word mixes its own index with the file number, so no two files and no two words
            // of one file are expected to share a pattern.
            const std::uint32_t word = (std::uint32_t(at / 4) + std::uint32_t(n) * 0x01000193u) * 2654435761u;
            std::memcpy(&content[at], &word, 4);
        }
        char name[16];
        std::snprintf(name, sizeof name, "F%02d.BIN", n);
        const fs::path file = image.parent_path() / name;
        WriteFile(file, content);
        const std::string copy = "MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " '" + file.string() + "' ::" + name;
        const int status = RunCommand(copy);
        // The host copy is removed before the status is checked, so a failed copy leaves no stray
        // file behind.
        fs::remove(file);
        if (status != 0) return failed(copy);
        contents.push_back(std::move(content));
    }
    // Runs only after every copy has succeeded; a failing mdel still returns nothing, even though
    // the image already holds the files.
    for (int n = 0; deleted && n < count; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "F%02d.BIN", n);
        const std::string remove = "MTOOLS_SKIP_CHECK=1 mdel -i " + img + " ::" + name;
        if (RunCommand(remove) != 0) return failed(remove);
    }
    return contents;
}

}  // namespace testsupport
