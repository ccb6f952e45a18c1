// make run and the test command's normal build in CI configure their folders from one definition
// (CMakePresets.json): configured side by side, every source of the product and the engine driver
// compiles with the same command, in the same unity batches, in both. Only what is built differs (the
// tests and benchmarks, and their flags, are CI's alone).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "support/Fixtures.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

struct Compile {
    std::string directory;
    std::string command;
    bool operator==(const Compile&) const = default;
};

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Configures preset into folder; the output on failure.
std::string Configure(const std::string& preset, const fs::path& folder) {
    std::string output;
    const int status = testsupport::RunCommand(std::string("cd '") + BRELVOX_SOURCE_DIR + "' && cmake --preset " +
                                                   preset + " -B '" + folder.string() + "' 2>&1",
                                               &output);
    return status == 0 ? std::string() : output.empty() ? "cmake failed" : output;
}

// The compile commands of the product and the driver (not tests/ or bench/), by source; the folder's
// own path written as <build> so that two folders compare.
std::map<std::string, Compile> ProductCommands(const fs::path& folder) {
    std::map<std::string, Compile> commands;
    std::istringstream lines(ReadText(folder / "compile_commands.json"));
    const std::regex field(R"re(^\s*"(directory|command|file)": "(.*)",?$)re");
    Compile entry;
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (!std::regex_match(line, match, field)) continue;
        const std::string value = Replaced(match[2].str(), folder.string(), "<build>");
        if (match[1] == "directory") entry.directory = value;
        if (match[1] == "command") entry.command = value;
        if (match[1] != "file") continue;
        const std::string source = Replaced(value, BRELVOX_SOURCE_DIR, "<source>");
        if (source.find("/tests/") == std::string::npos && source.find("/bench/") == std::string::npos)
            commands[source] = entry;
        entry = {};
    }
    return commands;
}

// The unity batches of the product and the driver: which sources each batch compiles together.
std::map<std::string, std::string> ProductBatches(const fs::path& folder) {
    std::map<std::string, std::string> batches;
    for (const char* top : {"src", "tools"}) {
        for (const auto& item : fs::recursive_directory_iterator(folder / top)) {
            if (item.path().parent_path().filename() != "Unity") continue;
            batches[fs::relative(item.path(), folder).string()] = ReadText(item.path());
        }
    }
    return batches;
}

TEST(NormalConfiguration, MakeRunAndCiCompileTheProductWithTheSameCommandsAndBatches) {
    testsupport::TempDir dir;
    const fs::path ci = dir.path() / "ci", run = dir.path() / "run";
    ASSERT_EQ(Configure("ci", ci), "");
    ASSERT_EQ(Configure("run", run), "");

    const auto ciCommands = ProductCommands(ci), runCommands = ProductCommands(run);
    // Not a vacuous comparison: the engine, the windows and the driver are there.
    ASSERT_GE(runCommands.size(), 40u);
    for (const char* part : {"/src/engine/", "/src/ui/", "/tools/"}) {
        const bool found = std::any_of(runCommands.begin(), runCommands.end(),
                                       [&](const auto& item) { return item.first.find(part) != std::string::npos; });
        EXPECT_TRUE(found) << part;
    }
    for (const auto& [source, compile] : runCommands) {
        const auto other = ciCommands.find(source);
        ASSERT_NE(other, ciCommands.end()) << "compiled by make run only: " << source;
        EXPECT_EQ(other->second, compile) << source;
    }
    for (const auto& [source, compile] : ciCommands) EXPECT_EQ(runCommands.count(source), 1u) << "CI only: " << source;

    const auto ciBatches = ProductBatches(ci), runBatches = ProductBatches(run);
    ASSERT_FALSE(runBatches.empty()) << "a unity build";
    EXPECT_EQ(ciBatches, runBatches);
}

}  // namespace
