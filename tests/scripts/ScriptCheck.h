// Runs one of the repository's check scripts over a tree, for the suites that plant faults in a small
// tree and expect the script to name them.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/TempDir.h"

namespace scriptcheck {

struct Outcome {
    int status = -1;
    std::string output;
};

// scripts/<name> ROOT (run by its own interpreter line), with its standard output and error together.
inline Outcome Run(const std::string& name, const std::filesystem::path& root) {
    const std::string script = std::string(BRELVOX_SOURCE_DIR) + "/scripts/" + name;
    const std::string command = "'" + script + "' '" + root.string() + "' 2>&1";
    Outcome run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Writes a file of the tree, making its folders.
inline void Write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    testsupport::WriteFile(path, text);
}

// Appends a line to a file of the tree (made when missing).
inline void Append(const std::filesystem::path& path, const std::string& line) {
    const std::string before = std::filesystem::exists(path) ? testsupport::ReadFile(path) : "";
    Write(path, before + line + "\n");
}

}  // namespace scriptcheck
