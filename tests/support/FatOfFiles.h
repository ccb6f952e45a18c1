// A FAT32 image made by the real tools (mkfs.fat, mtools) holding files of counting patterns, for tests
// that need many files of known bytes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// Makes image a FAT32 volume holding count files F00.BIN, F01.BIN, ... of bytes bytes each, each of a
// counting pattern of its own (deleted again when deleted is true: they are then found as #00.BIN, ...).
// Their contents in order, or nothing (with the failing command in error) when a tool failed.
std::vector<std::string> MakeFatOfFiles(const std::filesystem::path& image, int count, size_t bytes, bool deleted,
                                        std::string* error = nullptr);

}  // namespace testsupport
