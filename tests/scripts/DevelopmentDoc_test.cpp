// The "Where is what" table of docs/development.md names, for each task, a file and the functions that do
// it: every row must point at a file that exists and defines or declares each function it names, so that
// the table cannot drift from the code unnoticed. The check itself is tried on a planted table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ScriptCheck.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

struct WhereRow {
    std::string task;
    std::string file;
    std::vector<std::string> functions;
};

std::string ReadDocText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The names written in backticks in a cell ("`A`, `B::c`" -> A, B::c).
std::vector<std::string> CodeSpans(const std::string& cell) {
    std::vector<std::string> spans;
    const std::regex span("`([^`]+)`");
    for (std::sregex_iterator it(cell.begin(), cell.end(), span), end; it != end; ++it) spans.push_back((*it)[1]);
    return spans;
}

// The rows of the table under the "## Where is what" heading (its header and rule lines skipped). A row
// whose file or function cell holds no name in backticks is kept with what it has, so that the check
// names it.
std::vector<WhereRow> WhereIsWhatRows(const std::string& doc) {
    std::vector<WhereRow> rows;
    std::istringstream lines(doc);
    std::string line;
    bool inSection = false;
    int tableLine = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("## ", 0) == 0) {
            inSection = Trimmed(line.substr(3)) == "Where is what";
            tableLine = 0;
            continue;
        }
        if (!inSection || line.rfind("|", 0) != 0) continue;
        if (++tableLine <= 2) continue;  // the header and the |---| rule
        std::vector<std::string> cells;
        std::string cell;
        std::istringstream parts(line.substr(1));
        while (std::getline(parts, cell, '|')) cells.push_back(Trimmed(cell));
        WhereRow row;
        if (!cells.empty()) row.task = cells[0];
        if (cells.size() > 1) {
            const std::vector<std::string> files = CodeSpans(cells[1]);
            if (files.size() == 1) row.file = files[0];
        }
        if (cells.size() > 2) row.functions = CodeSpans(cells[2]);
        rows.push_back(row);
    }
    return rows;
}

// True when the text defines or declares name: on one line, a type (or a class, struct or enum keyword)
// then the name, maybe qualified by classes or namespaces, then "(", "{", "=", ";", "[" or a class's base
// list (": public"): a definition, a declaration or a table's definition, not a call (no type before it)
// nor an expression. A line that starts with a statement's keyword ("return f(") is not one.
bool DefinesOrDeclares(const std::string& text, const std::string& name) {
    const std::regex definition(R"(^\s*(?:[\[\]\w:<>,*&~]+\s+)*([\w:<>*&\]]+)[\s*&]+(?:\w+::)*)" + name +
                                R"(\s*(?:\(|\{|=|;|\[|:(?!:)))");
    const std::regex statement(R"(^\s*(?:return|else|case|throw|delete|new|goto|co_return|if|while|for)\b)");
    // A class's base ("class A : public B {") is named there, not defined.
    const std::regex access(R"(^(?:public|protected|private|virtual)$)");
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, statement)) continue;
        std::smatch match;
        if (std::regex_search(line, match, definition) && !std::regex_match(match[1].str(), access)) return true;
    }
    return false;
}

// What is wrong with each row, one line per fault naming the row; empty when every row holds.
std::vector<std::string> RowProblems(const std::vector<WhereRow>& rows, const fs::path& root) {
    std::vector<std::string> problems;
    const std::regex identifier(R"(^(?:\w+::)*\w+$)");
    for (const WhereRow& row : rows) {
        const std::string where = "row \"" + row.task + "\": ";
        if (row.file.empty()) {
            problems.push_back(where + "names no file");
            continue;
        }
        if (row.functions.empty()) problems.push_back(where + "names no function");
        if (!fs::is_regular_file(root / row.file)) {
            problems.push_back(where + row.file + " does not exist");
            continue;
        }
        const std::string text = ReadDocText(root / row.file);
        for (const std::string& function : row.functions) {
            if (!std::regex_match(function, identifier)) {
                problems.push_back(where + "\"" + function + "\" is not a name");
                continue;
            }
            // "Class::name": the last part is defined or declared, and the class is in the file.
            const size_t cut = function.rfind("::");
            const std::string name = cut == std::string::npos ? function : function.substr(cut + 2);
            if (!DefinesOrDeclares(text, name)) {
                problems.push_back(where + row.file + " neither defines nor declares " + function);
                continue;
            }
            if (cut != std::string::npos) {
                const std::string owner = function.substr(0, cut);
                const size_t ownerCut = owner.rfind("::");
                const std::string ownerName = ownerCut == std::string::npos ? owner : owner.substr(ownerCut + 2);
                if (!std::regex_search(text, std::regex("\\b" + ownerName + "\\b")))
                    problems.push_back(where + row.file + " does not name " + ownerName);
            }
        }
    }
    return problems;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(DevelopmentDoc, EveryWhereIsWhatRowNamesAFileThatHoldsItsFunctions) {
    const fs::path root = BRELVOX_SOURCE_DIR;
    const std::vector<WhereRow> rows = WhereIsWhatRows(ReadDocText(root / "docs/development.md"));
    // The tasks a newcomer meets first are all there (a table lost to an edit fails here).
    ASSERT_GE(rows.size(), 9u);
    for (const char* task : {"FAT entry decided deleted or live", "carved file's end", "tick state", "copy-out",
                             "saved-result format", "deep scan's read path", "destination (write-safety) check",
                             "traits row", "driver's summary line and exit code"}) {
        bool found = false;
        for (const WhereRow& row : rows) found = found || row.task.find(task) != std::string::npos;
        EXPECT_TRUE(found) << "no row for: " << task;
    }
    const std::vector<std::string> problems = RowProblems(rows, root);
    EXPECT_TRUE(problems.empty()) << Joined(problems);
}

TEST(DevelopmentDoc, PlantedRowsNamingWhatIsMissingFail) {
    testsupport::TempDir dir;
    const fs::path root = dir.path();
    scriptcheck::Write(root / "src/engine/Found.h",
                       "class CFound : public CBase {\npublic:\n    virtual int Size(const u8* data) const;\n"
                       "    static constexpr int kLimit = 4;\n};\n");
    scriptcheck::Write(root / "src/engine/Found.cpp",
                       "int CFound::Size(const u8* data) const {\n    return Helper(data);\n}\n"
                       "void Other() {\n    Called(1);\n    int x = Computed(2);\n    return Returned(3);\n}\n");
    scriptcheck::Write(root / "docs/development.md",
                       "# Developing\n\n## Where is what\n\n"
                       "| Task | File | Function |\n|---|---|---|\n"
                       "| kept declaration | `src/engine/Found.h` | `CFound::Size`, `kLimit`, `CFound` |\n"
                       "| kept definition | `src/engine/Found.cpp` | `CFound::Size`, `Other` |\n"
                       "| missing file | `src/engine/Gone.cpp` | `Size` |\n"
                       "| missing function | `src/engine/Found.cpp` | `Vanished` |\n"
                       "| only called | `src/engine/Found.cpp` | `Called` |\n"
                       "| only assigned from | `src/engine/Found.cpp` | `Computed` |\n"
                       "| only returned | `src/engine/Found.cpp` | `Returned` |\n"
                       "| wrong class | `src/engine/Found.cpp` | `CLost::Size` |\n"
                       "| base named only | `src/engine/Found.h` | `CBase` |\n"
                       "| no function | `src/engine/Found.cpp` | Size |\n"
                       "| no file | Found.cpp | `Size` |\n"
                       "\n## Next\n\n| not | a | row |\n|---|---|---|\n| x | `src/none.cpp` | `y` |\n");
    const std::vector<WhereRow> rows = WhereIsWhatRows(ReadDocText(root / "docs/development.md"));
    ASSERT_EQ(rows.size(), 11u);
    const std::vector<std::string> problems = RowProblems(rows, root);
    const std::string text = Joined(problems);
    const struct {
        const char* task;
        bool fails;
    } expected[] = {
        {"kept declaration", false}, {"kept definition", false},   {"missing file", true},  {"missing function", true},
        {"only called", true},       {"only assigned from", true}, {"only returned", true}, {"wrong class", true},
        {"base named only", true},   {"no function", true},        {"no file", true},
    };
    for (const auto& row : expected) {
        const bool named = text.find(std::string("row \"") + row.task + "\"") != std::string::npos;
        EXPECT_EQ(named, row.fails) << row.task << "\n" << text;
    }
    EXPECT_EQ(text.find("src/none.cpp"), std::string::npos) << "a table of another section was read";
}

}  // namespace
