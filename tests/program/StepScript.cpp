/*
 * Parses a line-based step script into Step records and maps symbolic target names to widget
 * paths. ParseStepScript cuts the text into lines, and Words splits each line. The first word is
 * matched against kVerbs to fix the step kind and the allowed word count, and Fill then checks and
 * stores the remaining words for that kind. Targets come from the kTargets table through
 * KnownTarget, and ParseTarget adds a row index or row text. Blank lines and lines whose first
 * word starts with '#' are skipped, and the first bad line stops parsing with its number in the
 * error.
 */
#include "program/StepScript.h"

#include <array>
#include <charconv>
#include <cmath>
#include <utility>

namespace testbuild {

namespace {

// Every name a step may use, with the object names that find it in the shown windows.
struct KnownName {
    std::string_view name;
    TargetKind kind;
    // Slash-separated object names, window name first.
    std::string_view path;
    // Entries that name no click take Tick; every Row entry below names its click explicitly.
    RowClick click = RowClick::Tick;
};

// KnownTarget scans this table linearly and returns the first entry of a name, so names must stay
// unique. Several names share one path and differ only in kind or click: result.list,
// result.list-tick, result.list-row and result.list-header all use ExhibitionXib/tableView.
constexpr KnownName kTargets[] = {
    {"main", TargetKind::Window, "MainXib"},
    {"result", TargetKind::Window, "ExhibitionXib"},
    {"recovery-progress", TargetKind::Window, "ScanProgressWC"},
    {"recovery-end", TargetKind::Window, "EndSaveWC"},
    {"recovery-not-end", TargetKind::Window, "NotEndSaveWC"},
    {"preview", TargetKind::Window, "SpacePreviewWindow"},
    {"main.import", TargetKind::Control, "MainXib/importButton"},
    {"main.about", TargetKind::Control, "MainXib/aboutButton"},
    {"type.next", TargetKind::Control, "MainXib/TypeXib/nextButton"},
    {"type.all-types", TargetKind::Control, "MainXib/TypeXib/alltypesButton"},
    {"type.deleted", TargetKind::Control, "MainXib/TypeXib/deleteButton"},
    {"type.formatted", TargetKind::Control, "MainXib/TypeXib/formatButton"},
    {"type.complete", TargetKind::Control, "MainXib/TypeXib/completeButton"},
    {"disk.scan", TargetKind::Control, "MainXib/ListDiskXib/scanButton"},
    {"disk.back", TargetKind::Control, "MainXib/ListDiskXib/backButton"},
    {"disk.open-image", TargetKind::Control, "MainXib/ListDiskXib/openImageButton"},
    {"disk.outline", TargetKind::View, "MainXib/ListDiskXib/outlineView"},
    {"disk.row", TargetKind::Row, "MainXib/ListDiskXib/outlineView", RowClick::Choose},
    {"result.recover", TargetKind::Control, "ExhibitionXib/recoveryButton"},
    {"result.home", TargetKind::Control, "ExhibitionXib/homeButton"},
    {"result.export", TargetKind::Control, "ExhibitionXib/exportButton"},
    {"result.pause", TargetKind::Control, "ExhibitionXib/pauseButton"},
    {"result.continue", TargetKind::Control, "ExhibitionXib/continueButton"},
    {"result.stop", TargetKind::Control, "ExhibitionXib/stopButton"},
    {"result.deep-scan", TargetKind::Control, "ExhibitionXib/deepScanButton"},
    {"result.path-tab", TargetKind::Control, "ExhibitionXib/pathButton"},
    {"result.type-tab", TargetKind::Control, "ExhibitionXib/typeButton"},
    {"result.created-tab", TargetKind::Control, "ExhibitionXib/timeButton"},
    {"result.modified-tab", TargetKind::Control, "ExhibitionXib/modifyButton"},
    {"result.search", TargetKind::Control, "ExhibitionXib/search"},
    {"result.list-view", TargetKind::Control, "ExhibitionXib/segment/segment0"},
    {"result.grid-view", TargetKind::Control, "ExhibitionXib/segment/segment1"},
    {"result.flow-view", TargetKind::Control, "ExhibitionXib/segment/segment2"},
    {"result.grid", TargetKind::View, "ExhibitionXib/gridMainView"},
    {"result.flow", TargetKind::View, "ExhibitionXib/flowView"},
    {"result.select-all", TargetKind::Control, "ExhibitionXib/listViewSelectAllButton"},
    {"result.path-tree", TargetKind::View, "ExhibitionXib/pathOutlineView"},
    {"result.type-tree", TargetKind::View, "ExhibitionXib/typeOutlineView"},
    {"result.created-tree", TargetKind::View, "ExhibitionXib/createTimeOutlineView"},
    {"result.modified-tree", TargetKind::View, "ExhibitionXib/modifyTimeOutlineView"},
    {"result.list", TargetKind::View, "ExhibitionXib/tableView"},
    {"result.path-tick", TargetKind::Row, "ExhibitionXib/pathOutlineView", RowClick::Tick},
    {"result.path-root-tick", TargetKind::Row, "ExhibitionXib/pathOutlineView", RowClick::RootTick},
    {"result.type-tick", TargetKind::Row, "ExhibitionXib/typeOutlineView", RowClick::Tick},
    {"result.list-tick", TargetKind::Row, "ExhibitionXib/tableView", RowClick::Tick},
    {"result.list-row", TargetKind::Row, "ExhibitionXib/tableView", RowClick::Choose},
    {"result.list-header", TargetKind::Row, "ExhibitionXib/tableView", RowClick::Header},
    {"result.path-row", TargetKind::Row, "ExhibitionXib/pathOutlineView", RowClick::Choose},
    {"result.type-row", TargetKind::Row, "ExhibitionXib/typeOutlineView", RowClick::Choose},
    {"preview.image", TargetKind::Control, "SpacePreviewWindow/imageView"},
    {"recovery-progress.stop", TargetKind::Control, "ScanProgressWC/stopButton"},
    {"recovery-progress.no", TargetKind::Control, "ScanProgressWC/noButton"},
    {"recovery-end.ok", TargetKind::Control, "EndSaveWC/okButton"},
    {"recovery-not-end.ok", TargetKind::Control, "NotEndSaveWC/okButton"},
};

// The views whose rows carry tick boxes: the result window's trees and list.
constexpr std::string_view kTickedWindow = "ExhibitionXib/";

Target TargetOf(const KnownName& known) {
    Target target;
    target.name = std::string(known.name);
    target.kind = known.kind;
    target.path = std::string(known.path);
    target.click = known.click;
    // Only Row targets under "ExhibitionXib/" get tickBoxes; disk.row, whose path is under
    // MainXib, gets false.
    target.tickBoxes = known.kind == TargetKind::Row && known.path.substr(0, kTickedWindow.size()) == kTickedWindow;
    return target;
}

// kKeys lists the keys the key verb accepts with a target; kPressKeys lists those the press verb
// accepts on its own, including ctrl+q.
constexpr std::array<std::string_view, 6> kKeys = {"space", "return", "escape", "up", "down", "pagedown"};
constexpr std::array<std::string_view, 11> kPressKeys = {"tab",  "backtab", "space", "return",     "escape", "up",
                                                         "down", "left",    "right", "ctrl+space", "ctrl+q"};
constexpr std::array<std::string_view, 8> kStates = {"shown",   "hidden",   "enabled",  "gone",
                                                    "picture", "focused", "scanning", "thumbnails"};
// Limit on tab presses stored in step.code for tab-to and tab-round when no count word is given.
constexpr int kDefaultTabPresses = 40;
// No wait of a test run lasts longer than an hour.
constexpr double kLongestBound = 3600;
constexpr double kDefaultClickBound = 30;

// least and most bound the number of words after the verb. ParseStepScript rejects counts outside
// them before Fill runs, so Fill can read args up to index least-1 without checks.
struct Verb {
    std::string_view name;
    StepKind kind;
    size_t least;
    size_t most;
};
// These counts must cover the indexes Fill reads; for example, wait-for reads args[0] through
// args[2], so its least is 3.
constexpr std::array<Verb, 19> kVerbs = {{
    {"click", StepKind::Click, 1, 2},
    {"press", StepKind::Press, 1, 1},
    {"tab-to", StepKind::TabTo, 1, 2},
    {"tab-round", StepKind::TabRound, 2, 3},
    {"menu", StepKind::Menu, 1, 1},
    {"key", StepKind::Key, 2, 2},
    {"type", StepKind::Type, 2, 2},
    {"answer-alert", StepKind::AnswerAlert, 1, 1},
    {"answer-panel", StepKind::AnswerPanel, 1, 1},
    {"answer-sheet", StepKind::AnswerSheet, 1, 1},
    {"wait", StepKind::Wait, 2, 3},
    {"wait-for", StepKind::WaitFor, 3, 3},
    {"grab", StepKind::Grab, 2, 2},
    {"dump", StepKind::Dump, 2, 2},
    {"dump-files", StepKind::DumpFiles, 3, 3},
    {"time", StepKind::Time, 1, 1},
    {"hold-reads", StepKind::HoldReads, 0, 0},
    {"release-reads", StepKind::ReleaseReads, 0, 0},
    {"quit", StepKind::Quit, 0, 0},
}};

template <size_t N>
bool OneOf(const std::array<std::string_view, N>& names, std::string_view word) {
    for (std::string_view name : names)
        if (name == word) return true;
    return false;
}

// The words of a line: blanks separate them, double quotes keep blanks in one (no escapes).
std::optional<std::vector<std::string>> Words(std::string_view line, std::string* why) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        if (line[at] == ' ' || line[at] == '\t' || line[at] == '\r') {
            ++at;
            continue;
        }
        if (line[at] == '"') {
            const size_t close = line.find('"', at + 1);
            if (close == std::string_view::npos) {
                *why = "a quote is not closed";
                return std::nullopt;
            }
            // Scanning resumes just after the closing quote, so "ab"cd yields two words, ab and
            // cd.
            words.emplace_back(line.substr(at + 1, close - at - 1));
            at = close + 1;
            continue;
        }
        size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
        words.emplace_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

// from_chars accepts a leading '-' but not '+' or blanks, and the whole word must be consumed.
// "12x", "" and values outside int range give nullopt.
std::optional<int> Integer(std::string_view word) {
    int value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

// A bound in seconds: a number above 0 and at most an hour.
std::optional<double> Bound(const std::string& word) {
    if (word.empty()) return std::nullopt;
    size_t used = 0;
    double value = 0;
    try {
        value = std::stod(word, &used);
    } catch (...) {
        return std::nullopt;
    }
    // stod stops at the first unusable character, so "1.5s" is rejected by the used check. "0.5"
    // passes, while "0", "nan", "inf" and "3601" fail.
    if (used != word.size() || !std::isfinite(value) || value <= 0 || value > kLongestBound) return std::nullopt;
    return value;
}

// '@' is tested first, so in "result.list-row@a:b" the whole "a:b" is row text, not an index.
// Without '@', a Row target needs ":n" with n of 0 or more; "disk.row:2" sets row 2, while
// "main.import:1" fails because only rows take an index.
std::optional<Target> ParseTarget(const std::string& word, std::string* why) {
    const size_t at = word.find('@');
    if (at != std::string::npos) {
        const std::string name = word.substr(0, at);
        std::optional<Target> target = KnownTarget(name);
        if (!target || target->kind != TargetKind::Row || at + 1 == word.size()) {
            *why = target ? "\"" + name + "\" has no rows, or no row text follows \"@\""
                          : "unknown target \"" + word + "\"";
            return std::nullopt;
        }
        target->rowText = word.substr(at + 1);
        return target;
    }
    const size_t colon = word.find(':');
    // With no colon, substr(0, npos) keeps the whole word as the name.
    const std::string name = word.substr(0, colon);
    std::optional<Target> target = KnownTarget(name);
    if (!target) {
        *why = "unknown target \"" + word + "\"";
        return std::nullopt;
    }
    if (target->kind == TargetKind::Row) {
        const std::optional<int> row =
            colon == std::string::npos ? std::nullopt : Integer(std::string_view(word).substr(colon + 1));
        if (!row || *row < 0) {
            *why = "\"" + name + "\" needs a row, as \"" + name + ":0\"";
            return std::nullopt;
        }
        target->row = *row;
    } else if (colon != std::string::npos) {
        *why = "\"" + name + "\" has no rows";
        return std::nullopt;
    }
    return target;
}

bool Absolute(const std::string& path) {
    return !path.empty() && path.front() == '/';
}

// Fills step from the words after the verb; false with why set when they do not fit it.
bool Fill(Step& step, const std::vector<std::string>& args, std::string* why) {
    // Parses one argument, accepts it only if its kind is in allowed, and appends it to
    // step.targets. dump-files pushes its two targets in argument order.
    auto target = [&](size_t index, std::initializer_list<TargetKind> allowed) {
        std::optional<Target> t = ParseTarget(args[index], why);
        if (!t) return false;
        for (TargetKind kind : allowed)
            if (t->kind == kind) {
                step.targets.push_back(*t);
                return true;
            }
        *why = "\"" + args[index] + "\" cannot be used here";
        return false;
    };
    auto file = [&](const std::string& path) {
        if (!Absolute(path)) {
            *why = "\"" + path + "\" is not an absolute path";
            return false;
        }
        step.text = path;
        return true;
    };
    auto bound = [&](const std::string& word) {
        const std::optional<double> seconds = Bound(word);
        if (!seconds) {
            *why = "\"" + word + "\" is no bound: seconds above 0, at most 3600";
            return false;
        }
        step.seconds = *seconds;
        return true;
    };
    auto code = [&](const std::string& word, int least, int most) {
        const std::optional<int> value = Integer(word);
        if (!value || *value < least || *value > most) {
            *why = "\"" + word + "\" is no answer code";
            return false;
        }
        step.code = *value;
        return true;
    };
    // Steps with a timeout set seconds before checking, so the default stands when no bound word
    // follows.
    switch (step.kind) {
        case StepKind::Click:
            step.seconds = kDefaultClickBound;
            return target(0, {TargetKind::Control, TargetKind::Row}) && (args.size() < 2 || bound(args[1]));
        case StepKind::Key:
            step.seconds = kDefaultClickBound;
            if (!OneOf(kKeys, args[1])) {
                *why = "unknown key \"" + args[1] + "\"";
                return false;
            }
            step.text = args[1];
            return target(0, {TargetKind::View, TargetKind::Control});
        case StepKind::Press:
            step.seconds = kDefaultClickBound;
            if (!OneOf(kPressKeys, args[0])) {
                *why = "unknown key \"" + args[0] + "\"";
                return false;
            }
            step.text = args[0];
            return true;
        case StepKind::TabTo:
            step.seconds = kDefaultClickBound;
            step.code = kDefaultTabPresses;
            // The count is checked before the target, so a bad count is reported even when the
            // target is also wrong.
            if (args.size() > 1 && !code(args[1], 1, 1000)) return false;
            return target(0, {TargetKind::Control, TargetKind::View});
        case StepKind::TabRound:
            step.seconds = kDefaultClickBound;
            step.code = kDefaultTabPresses;
            if (args.size() > 2 && !code(args[2], 1, 1000)) return false;
            return target(0, {TargetKind::Window}) && file(args[1]);
        case StepKind::Type:
            step.seconds = kDefaultClickBound;
            step.text = args[1];
            return target(0, {TargetKind::Control});
        case StepKind::Menu:
            step.text = args[0];
            return true;
        case StepKind::AnswerAlert:
            // Alert answers are limited to -1, 0 or 1, and sheet answers to -1000 through 1000.
            return code(args[0], -1, 1);
        case StepKind::AnswerSheet:
            return code(args[0], -1000, 1000);
        case StepKind::AnswerPanel:
            // The literal word cancel is taken first; any other word must be an absolute path.
            if (args[0] == "cancel") {
                step.cancel = true;
                return true;
            }
            return file(args[0]);
        case StepKind::Wait:
            if (args[0].empty()) {
                *why = "no notification named";
                return false;
            }
            step.text = args[0];
            if (args.size() > 2) {
                // rfind from position 0 acts as a prefix test, so only a word starting with
                // "/dev/" passes.
                if (args[2].rfind("/dev/", 0) != 0) {
                    *why = "\"" + args[2] + "\" is no device node (/dev/...)";
                    return false;
                }
                step.device = args[2];
            }
            return bound(args[1]);
        case StepKind::WaitFor:
            if (!OneOf(kStates, args[0])) {
                *why = "unknown state \"" + args[0] + "\"";
                return false;
            }
            step.text = args[0];
            return target(1, {TargetKind::Window, TargetKind::Control, TargetKind::View}) && bound(args[2]);
        case StepKind::Grab:
            // The suffix test is case-sensitive, so "shot.PNG" fails.
            if (args[1].size() < 4 || args[1].compare(args[1].size() - 4, 4, ".png") != 0) {
                *why = "a grab is saved as a .png file";
                return false;
            }
            return target(0, {TargetKind::Window}) && file(args[1]);
        case StepKind::Dump:
            return target(0, {TargetKind::Window, TargetKind::View}) && file(args[1]);
        case StepKind::DumpFiles:
            return target(0, {TargetKind::View}) && target(1, {TargetKind::View}) && file(args[2]);
        case StepKind::Time:
            // It waits for the main thread to be idle after the last action: at most the longest bound.
            step.seconds = kLongestBound;
            step.text = args[0];
            return true;
        case StepKind::HoldReads:
        case StepKind::ReleaseReads:
        case StepKind::Quit: return true;
    }
    // Reached only for a kind the switch has no case for.
    return false;
}

}  // namespace

std::optional<Target> KnownTarget(std::string_view name) {
    for (const KnownName& known : kTargets)
        if (known.name == name) return TargetOf(known);
    return std::nullopt;
}

std::vector<Target> KnownTargets() {
    std::vector<Target> targets;
    for (const KnownName& known : kTargets) targets.push_back(TargetOf(known));
    return targets;
}

std::optional<std::vector<Step>> ParseStepScript(std::string_view text, std::string* error) {
    std::vector<Step> steps;
    int lineNumber = 0;
    size_t at = 0;
    auto fail = [&](const std::string& why) {
        if (error) *error = "line " + std::to_string(lineNumber) + ": " + why;
        return std::nullopt;
    };
    while (at < text.size()) {
        // On the last line with no newline, find returns npos and min clamps it to the text end. A
        // trailing newline adds no empty line, because at then passes the size and the loop ends.
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        std::string why;
        const std::optional<std::vector<std::string>> words = Words(line, &why);
        if (!words) return fail(why);
        // Only the first word decides, so both "#x" and "# x" mark a skipped line.
        if (words->empty() || words->front().front() == '#') continue;
        const Verb* verb = nullptr;
        // Verb names are unique, so scanning to the end still finds the single match.
        for (const Verb& v : kVerbs)
            if (v.name == words->front()) verb = &v;
        if (!verb) return fail("unknown step \"" + words->front() + "\"");
        const std::vector<std::string> args(words->begin() + 1, words->end());
        // For example, "wait-for shown main" has 2 words against a least of 3 and fails with
        // "takes 3 word(s)"; a range such as tab-round's reads "takes 2 to 3 word(s)".
        if (args.size() < verb->least || args.size() > verb->most)
            return fail("\"" + std::string(verb->name) + "\" takes " + std::to_string(verb->least) +
                        (verb->most != verb->least ? " to " + std::to_string(verb->most) : std::string()) + " word(s)");
        Step step;
        step.kind = verb->kind;
        step.line = lineNumber;
        if (!Fill(step, args, &why)) return fail(why);
        steps.push_back(std::move(step));
    }
    // A script of only blanks and comments fails with no line number in the message.
    if (steps.empty()) {
        if (error) *error = "the script has no steps";
        return std::nullopt;
    }
    return steps;
}

}  // namespace testbuild
