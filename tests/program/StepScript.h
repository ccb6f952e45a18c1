// The step script the test build's driver runs (BRELVOX_TEST's "script=FILE"): one step a line,
// words separated by blanks, a word with blanks in double quotes, "#" starting a comment line. The
// whole script is read and checked before the program shows anything, so a mistake ends the run with
// 2 before any step has acted.
//
// Steps (TARGET is a name of the table in StepScript.cpp, which gives the path of object names that
// finds it in the shown windows (kit/ControlNames.h), e.g. "disk.scan", "result.path-tick:0": the
// tick box of the first row shown, "result.path-root-tick:1": of the second root, wherever it shows,
// "result.type-row@jpg(": the first row shown whose text begins with "jpg(", "result.list-header@Size":
// the list's column header of that title):
//   click TARGET [SECONDS]        waits (at most SECONDS, 30 by default) until the control shows and
//                                 takes clicks, then clicks it as the pointer does
//   key TARGET KEY                a key press in a view: space, return, escape, up, down, pagedown
//                                 (a key the view does not take goes on to its parents: pagedown
//                                 on a grid scrolls its scroll view by a page)
//   press KEY                     a key press as the keyboard gives it: to the control that has the
//                                 focus (the active window when none has), going on to its parents and
//                                 the main menu's key equivalents when it does not take it: tab,
//                                 backtab, space, return, escape, up, down, left, right, ctrl+space,
//                                 ctrl+q (waits, as a click
//                                 does, at most 30 s for an active window)
//   tab-to TARGET [PRESSES]       presses Tab, one press at a time, until the target has the focus
//                                 (fails after PRESSES presses, 40 by default)
//   tab-round WINDOW PREFIX [PRESSES]
//                                 from the control with the focus, presses Tab until the focus is
//                                 back on it (fails after PRESSES presses, 40 by default); at each
//                                 stop Tab reached, the last (the first control again) included,
//                                 grabs the window to PREFIX-N.png and
//                                 writes "stop<TAB>N<TAB>NAME<TAB>CLASS<TAB>X<TAB>Y<TAB>W<TAB>H" to
//                                 PREFIX.txt: the focused control and where it draws (a list's rows)
//                                 in the window's coordinates
//   type TARGET TEXT              replaces a text field's text and presses Return in it
//                                 (both wait, as a click does, at most 30 s for their target)
//   menu OUTLET                   chooses the main menu's item of that object name ("exit", "about"...:
//                                 shell::KXAppDelegate::Outlets), as a click on it does
//   answer-alert CODE             the next alert's answer: 1 default, 0 alternate, -1 other
//   answer-panel PATH|cancel      the next open or save panel's answer: OK with an absolute path, or Cancel
//   answer-sheet CODE             the next sheet's answer
//   wait NOTIFICATION SECONDS [DEVICE]
//                                 waits for the next posting of a notification of that name (listening
//                                 from the moment the step before it acted: a search typed just before
//                                 that ends at once is not missed); with DEVICE (a /dev path), only a
//                                 device arrival or removal that names that node counts, so the
//                                 machine's other devices coming and going are not taken for it
//   hold-reads                    from now on every read of a device or image waits, until
//                                 release-reads (a scan then runs, and stays, where its reads are);
//                                 the engine's reads no longer time out from the first hold on
//   release-reads                 the reads held go on, and later reads are not held
//   wait-for STATE TARGET SECONDS waits until the target is in STATE: shown, hidden, enabled, gone,
//                                 picture (an image view shows more than an icon: above 128 points),
//                                 focused (it has the keyboard's focus), scanning (the operations
//                                 layer runs a scan), or thumbnails (a grid or the cover flow shows
//                                 items and none of those shown still waits for its picture)
//   grab TARGET FILE.png          saves a window as drawn
//   dump TARGET FILE              writes what a view shows as text: an outline's rows (expanded), a
//                                 table's rows, a grid's items shown (title and picture size, then
//                                 "selected<TAB>INDEX<TAB>TITLE" for each item selected), or a
//                                 window's labels and button titles
//   dump-files OUTLINE LIST FILE  selects each row of the outline in turn and writes the rows the list
//                                 then shows, each after its folder row
//   time LABEL                    writes "brelvox: time LABEL lap S lap-cpu S busy S cpu S" to standard
//                                 error once the last click, key, text or menu choice has left the
//                                 main thread idle: lap and lap-cpu, the wall and the main thread's
//                                 processor seconds since the previous "time" step (or the first
//                                 step); busy and cpu, the wall and processor seconds that action kept
//                                 the main thread busy (the event it came in, what it posted, the
//                                 repaint; -1 before any action)
//   quit                          closes the program as its close does
// Every wait has a bound; a wait that runs out fails the run. Files are absolute paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testbuild {

enum class StepKind {
    Click, Key, Press, TabTo, TabRound, Type, Menu, AnswerAlert, AnswerPanel, AnswerSheet, Wait, WaitFor, Grab, Dump, DumpFiles, Time,
    HoldReads, ReleaseReads, Quit
};

// What a target name stands for.
enum class TargetKind {
    Window,   // a window: grab, dump (its labels), wait-for
    Control,  // a button or field: click, type, wait-for
    View,     // an outline or table view: dump, key, wait-for
    Row,      // a row of a view, "name:N": click (a row, or its tick box)
};

// Where a click on a Row target falls.
enum class RowClick {
    Tick,      // the tick box of the row shown at that place
    RootTick,  // the tick box of that root, wherever it shows
    Choose,    // the row's name, which chooses the row
    Header,    // the middle of the list's column header, by column or by title
};

struct Target {
    std::string name;  // without the row
    TargetKind kind = TargetKind::Control;
    // The object names that find it: a window's, then those of the views inside it down to the target
    // ("MainXib/TypeXib/nextButton").
    std::string path;
    RowClick click = RowClick::Tick;  // Row targets
    // Row targets: the view's rows have tick boxes, which take no click for a moment after one.
    bool tickBoxes = false;
    int row = -1;         // Row targets: the row counted from 0 among the rows shown
    std::string rowText;  // or, given as "name@TEXT": the first row shown whose text begins with TEXT
};

struct Step {
    StepKind kind = StepKind::Quit;
    int line = 0;
    std::vector<Target> targets;
    std::string text;      // the key, text, notification, state, path or file
    std::string device;    // wait: the device node the posting must name (empty: any posting)
    int code = 0;          // answers; tab-to: the most presses
    double seconds = 0;    // bounds
    bool cancel = false;   // answer-panel cancel
};

// The target of a known name (without its row or row text), nothing for an unknown one.
std::optional<Target> KnownTarget(std::string_view name);
// Every known target, in the table's order.
std::vector<Target> KnownTargets();

// The steps of a script; nothing, with error set to the line and the reason, for a script that
// cannot run.
std::optional<std::vector<Step>> ParseStepScript(std::string_view text, std::string* error);

}  // namespace testbuild
