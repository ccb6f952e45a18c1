// The check that every source compiles as a unit of its own: a small compile database whose sources
// compile alone passes; one whose source compiles only after another source of its unity batch (which
// includes the header it misses) fails, naming that source, though the batch itself compiles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ScriptCheck.h"

namespace {

namespace fs = std::filesystem;

// A compile database of sources under root/src, compiled by the compiler that built this program.
void WriteDatabase(const fs::path& root, const std::vector<std::string>& sources) {
    std::string entries;
    for (const std::string& source : sources) {
        if (!entries.empty()) entries += ",\n";
        const fs::path file = root / "src" / source;
        entries += "{\"directory\": \"" + (root / "build").string() + "\", \"command\": \"" BRELVOX_CXX_COMPILER
                   " -I" + (root / "src").string() + " -std=c++20 -o " + source + ".o -c " + file.string() +
                   "\", \"file\": \"" + file.string() + "\"}";
    }
    scriptcheck::Write(root / "build/compile_commands.json", "[\n" + entries + "\n]\n");
}

// Shape.h declares Shape; Shape.cpp defines its use with the full type; Area.cpp uses it too.
void Sources(const fs::path& root, bool areaIncludesTheHeader) {
    scriptcheck::Write(root / "src/Shape.h", "#pragma once\nstruct Shape { int width; int height; };\n");
    scriptcheck::Write(root / "src/Forward.h", "#pragma once\nstruct Shape;\nint Area(const Shape& shape);\n");
    scriptcheck::Write(root / "src/Shape.cpp", "#include \"Shape.h\"\nint Width(const Shape& s) { return s.width; }\n");
    scriptcheck::Write(root / "src/Area.cpp", std::string(areaIncludesTheHeader ? "#include \"Shape.h\"\n" : "") +
                                                  "#include \"Forward.h\"\n"
                                                  "int Area(const Shape& s) { return s.width * s.height; }\n");
}

scriptcheck::Outcome CheckUnits(const fs::path& root) { return scriptcheck::Run("check-units", root / "build"); }

TEST(CheckUnits, PassesSourcesThatCompileAloneAndFailsOneThatCompilesOnlyInItsBatch) {
    {
        testsupport::TempDir dir;
        Sources(dir.path(), true);
        WriteDatabase(dir.path(), {"Shape.cpp", "Area.cpp"});
        const scriptcheck::Outcome run = CheckUnits(dir.path());
        EXPECT_EQ(run.status, 0) << run.output;
    }
    testsupport::TempDir dir;
    Sources(dir.path(), false);
    // The batch a unity build would make of the two compiles: Shape.cpp brings the type Area.cpp uses.
    scriptcheck::Write(dir.path() / "build/unity_0_cxx.cxx",
                       "#include \"" + (dir.path() / "src/Shape.cpp").string() + "\"\n#include \"" +
                           (dir.path() / "src/Area.cpp").string() + "\"\n");
    const std::string batch = std::string(BRELVOX_CXX_COMPILER) + " -std=c++20 -fsyntax-only -I" +
                              (dir.path() / "src").string() + " " + (dir.path() / "build/unity_0_cxx.cxx").string();
    ASSERT_EQ(std::system(batch.c_str()), 0) << "the batch compiles";
    WriteDatabase(dir.path(), {"Shape.cpp", "Area.cpp"});
    const scriptcheck::Outcome run = CheckUnits(dir.path());
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("src/Area.cpp: does not compile as a unit of its own"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("src/Shape.cpp:"), std::string::npos) << run.output;
}

// A unity build's database lists batches, not sources: the check refuses it rather than passing it.
TEST(CheckUnits, RefusesTheDatabaseOfAUnityBuild) {
    testsupport::TempDir dir;
    Sources(dir.path(), true);
    const fs::path batch = dir.path() / "build/CMakeFiles/shapes.dir/Unity/unity_0_cxx.cxx";
    scriptcheck::Write(batch, "#include \"" + (dir.path() / "src/Shape.cpp").string() + "\"\n");
    scriptcheck::Write(dir.path() / "build/compile_commands.json",
                       "[{\"directory\": \"" + (dir.path() / "build").string() + "\", \"command\": \"" BRELVOX_CXX_COMPILER
                       " -c " + batch.string() + "\", \"file\": \"" + batch.string() + "\"}]\n");
    const scriptcheck::Outcome run = CheckUnits(dir.path());
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("unity build"), std::string::npos) << run.output;
}

// A source whose precompiled header cannot be made is not checked against nothing: the check stops and
// says so instead of passing (the folder has no build to make the header with).
TEST(CheckUnits, StopsWhenAPrecompiledHeaderCannotBeMade) {
    testsupport::TempDir dir;
    Sources(dir.path(), true);
    const fs::path file = dir.path() / "src/Shape.cpp";
    scriptcheck::Write(dir.path() / "build/compile_commands.json",
                       "[{\"directory\": \"" + (dir.path() / "build").string() + "\", \"command\": \"" BRELVOX_CXX_COMPILER
                       " -Xclang -include-pch -Xclang " + (dir.path() / "build/CMakeFiles/shapes.dir/cmake_pch.hxx.pch").string() +
                       " -I" + (dir.path() / "src").string() + " -std=c++20 -o Shape.cpp.o -c " + file.string() +
                       "\", \"file\": \"" + file.string() + "\"}]\n");
    const scriptcheck::Outcome run = CheckUnits(dir.path());
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("precompiled headers did not build"), std::string::npos) << run.output;
}

// A target whose sources read a precompiled header of Qt's (as the window targets do under clang): a
// source that names QTimer without including it compiles there, and fails a build without the header
// (GCC's, file by file). The check compiles such a source without the header and names it; the same
// source including <QTimer> passes. A real CMake folder, configured with clang, makes the header; one
// configured folder serves both sources (the header and the compile commands do not depend on them), and
// the check runs over each in turn.
TEST(CheckUnits, FailsASourceThatNamesAQtClassOnlyItsPrecompiledHeaderDeclares) {
    testsupport::TempDir dir;
    const auto writeTick = [&](bool includesItsHeader) {
        scriptcheck::Write(dir.path() / "src/Tick.cpp",
                           std::string(includesItsHeader ? "#include <QTimer>\n" : "") +
                               "#include <QObject>\nvoid Tick(QObject* owner) { QTimer::singleShot(0, owner, [] {}); }\n");
    };
    scriptcheck::Write(dir.path() / "CMakeLists.txt",
                       "cmake_minimum_required(VERSION 3.25)\nproject(probe CXX)\n"
                       "set(CMAKE_CXX_STANDARD 20)\nfind_package(Qt6 REQUIRED COMPONENTS Core)\n"
                       "add_library(probe STATIC src/Tick.cpp src/Plain.cpp)\n"
                       "target_link_libraries(probe PRIVATE Qt6::Core)\n"
                       "target_precompile_headers(probe PRIVATE <QTimer>)\n");
    writeTick(true);
    scriptcheck::Write(dir.path() / "src/Plain.cpp", "#include <QObject>\nint Plain() { return 1; }\n");
    const std::string configure = "cmake -S '" + dir.str() + "' -B '" + (dir.path() / "build").string() +
                                  "' -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_EXPORT_COMPILE_COMMANDS=ON"
                                  " >/dev/null 2>&1";
    ASSERT_EQ(std::system(configure.c_str()), 0) << "the probe configures";
    for (const bool includesItsHeader : {true, false}) {
        SCOPED_TRACE(includesItsHeader ? "includes <QTimer>" : "leans on the precompiled header");
        writeTick(includesItsHeader);
        const scriptcheck::Outcome run = CheckUnits(dir.path());
        if (includesItsHeader) {
            EXPECT_EQ(run.status, 0) << run.output;
        } else {
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_NE(run.output.find("src/Tick.cpp: does not compile as a unit of its own"), std::string::npos)
                << run.output;
            EXPECT_EQ(run.output.find("src/Plain.cpp:"), std::string::npos) << run.output;
        }
    }
}

}  // namespace
