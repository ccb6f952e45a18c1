// The real brelvox under a window manager (openbox) on a display of the test's own (Xvfb): the window
// manager's closes of the main window (Alt-F4, and the close a taskbar asks for) end the program as its
// close button does, and the window manager's zoom lays the wizard out again, its page in the middle.
// The display is the test's alone, so no other suite's windows meet the window manager, and nothing
// here depends on them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <chrono>
#include <optional>
#include <thread>

#include "../Harness.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits until ready() holds or the bound runs out; answers ready()'s last answer.
bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds bound) {
    const auto end = Clock::now() + bound;
    for (;;) {
        if (ready()) return true;
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(50ms);
    }
}

// The environment of this process with DISPLAY set to display.
std::vector<std::string> EnvironmentWithDisplay(const std::string& display) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry)
        if (std::string_view(*entry).rfind("DISPLAY=", 0) != 0) variables.emplace_back(*entry);
    variables.push_back("DISPLAY=" + display);
    return variables;
}

// Starts program (looked up on PATH) with arguments; its output goes to log, and the descriptor
// closeInChild (when not -1) is closed in it. -1 when it could not start.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment, const fs::path& log,
            int closeInChild = -1) {
    std::vector<std::string> args = argv;
    std::vector<char*> arguments;
    for (std::string& arg : args) arguments.push_back(arg.data());
    arguments.push_back(nullptr);
    std::vector<std::string> variables = environment;
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (closeInChild >= 0) posix_spawn_file_actions_addclose(&actions, closeInChild);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Ends a process this test started, and reaps it.
void End(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    if (!WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 5s)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
}

// A display of the test's own: Xvfb at 1280 x 800, managed by openbox.
class ManagedDisplay {
public:
    explicit ManagedDisplay(const fs::path& work) : m_log(work / "display.log") {
        int fds[2];
        if (::pipe(fds) != 0) return;
        // Xvfb picks a free display and writes its number to the descriptor it is given.
        m_xvfb =
            Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                  EnvironmentWithDisplay(""), m_log, fds[0]);
        ::close(fds[1]);
        std::string number;
        pollfd readable{fds[0], POLLIN, 0};
        char c = 0;
        while (m_xvfb > 0 && ::poll(&readable, 1, 30000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) return;
        m_name = ":" + number;
        m_openbox = Spawn({"openbox", "--sm-disable"}, EnvironmentWithDisplay(m_name), m_log);
        // Managing once it answers as the window manager of the display.
        m_ready = m_openbox > 0 && WaitUntil([&] { return Tool({"wmctrl", "-m"}).has_value(); }, 30s);
    }
    ~ManagedDisplay() {
        End(m_openbox);
        End(m_xvfb);
    }
    ManagedDisplay(const ManagedDisplay&) = delete;
    ManagedDisplay& operator=(const ManagedDisplay&) = delete;

    bool ready() const { return m_ready; }
    const std::string& name() const { return m_name; }
    std::string log() const { return testsupport::ReadFile(m_log); }

    // Runs a tool (xdotool, wmctrl) on this display: its standard output, or nothing when it failed.
    std::optional<std::string> Tool(const std::vector<std::string>& argv) const {
        const fs::path out = m_log.parent_path() / "tool.out";
        fs::remove(out);
        const pid_t pid = Spawn(argv, EnvironmentWithDisplay(m_name), out);
        int status = 0;
        if (pid <= 0 || !WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30s)) {
            End(pid);
            return std::nullopt;
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
        return testsupport::ReadFile(out);
    }

private:
    fs::path m_log;
    pid_t m_xvfb = -1;
    pid_t m_openbox = -1;
    std::string m_name;
    bool m_ready = false;
};

// brelvox started on display with an empty kernel view and script; its X window, once shown.
struct Program {
    Program(const ManagedDisplay& display, const fs::path& work, const std::string& script) {
        for (const char* folder : {"sys", "proc", "udev", "dev"}) fs::create_directories(work / "kernel" / folder);
        testsupport::WriteFile(work / "run.steps", script);
        // The program takes the display from the environment.
        const char* outer = std::getenv("DISPLAY");
        const std::string saved = outer ? outer : "";
        ::setenv("DISPLAY", display.name().c_str(), 1);
        run = e2e::StartBrelvox(work / "kernel", work / "run.steps", work);
        ::setenv("DISPLAY", saved.c_str(), 1);
    }
    e2e::RunningProgram run;
};

// The visible X window of process pid, once the window manager shows it.
std::string WindowOf(const ManagedDisplay& display, pid_t pid) {
    std::string window;
    WaitUntil(
        [&] {
            const auto found = display.Tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
            if (!found || found->empty()) return false;
            window = found->substr(0, found->find('\n'));
            return true;
        },
        60s);
    return window;
}

#define NEEDS_MANAGED_DISPLAY(display)                                                             \
    do {                                                                                           \
        E2E_NEEDS_DISPLAY();                                                                       \
        ASSERT_TRUE((display).ready()) << "Xvfb and openbox did not come up\n" << (display).log(); \
    } while (0)

// The window manager's close of the main window: Alt-F4 (openbox's key for it) and the close a
// taskbar asks for (_NET_CLOSE_WINDOW, as wmctrl sends it). The program ends, as through its close
// button, instead of hiding the window and running on with no way back.
TEST(WindowManager, ItsCloseOfTheMainWindowEndsTheProgram) {
    struct Case {
        const char* name;
        std::function<bool(const ManagedDisplay&, const std::string& window)> close;
    };
    const Case cases[] = {
        {"Alt-F4",
         [](const ManagedDisplay& display, const std::string& window) {
             return display.Tool({"xdotool", "windowactivate", "--sync", window}) &&
                    display.Tool({"xdotool", "key", "--clearmodifiers", "alt+F4"});
         }},
        {"a taskbar's Close",
         [](const ManagedDisplay& display, const std::string& window) {
             return display.Tool({"wmctrl", "-i", "-c", window}).has_value();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        ManagedDisplay display(dir.path());
        NEEDS_MANAGED_DISPLAY(display);
        // The dump says that the script runs, and so listens for the quit from then on.
        const fs::path ready = dir / "ready.txt";
        Program program(display, dir.path(), "dump main " + ready.string() + "\nwait appWillTerminate 30\n");
        ASSERT_GT(program.run.pid, 0);
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(ready) || !e2e::StillRunning(program.run); }, 60s));
        ASSERT_TRUE(fs::exists(ready)) << e2e::FinishBrelvox(program.run).output;
        const std::string window = WindowOf(display, program.run.pid);
        ASSERT_FALSE(window.empty()) << "no window of the program on the display";
        EXPECT_TRUE(c.close(display, window));
        const e2e::ProgramRun ended = e2e::FinishBrelvox(program.run);
        EXPECT_EQ(ended.exitCode, 0) << ended.output;
        EXPECT_EQ(ended.output.find("failed"), std::string::npos) << ended.output;
    }
}

// Zoomed (the Window menu's Zoom, which the window manager carries out) the wizard fills the screen with
// its page in the middle and its bar's buttons at the right edge, as the result window re-lays out.
TEST(WindowManager, TheZoomedWizardHasItsPageInTheMiddle) {
    testsupport::TempDir dir;
    ManagedDisplay display(dir.path());
    NEEDS_MANAGED_DISPLAY(display);
    const fs::path shot = e2e::ArtifactDir() / "wizard-zoomed.png";
    fs::remove(shot);
    Program program(display, dir.path(),
                    "menu maximize\n"
                    "wait NSWindowDidResizeNotification 30\n"
                    "grab main " +
                        shot.string() +
                        "\n"
                        "quit\n");
    const e2e::ProgramRun ended = e2e::FinishBrelvox(program.run);
    ASSERT_EQ(ended.exitCode, 0) << ended.output;
    const QImage image(QString::fromStdString(shot.string()));
    ASSERT_EQ(image.size(), QSize(1280, 800)) << "the window manager's zoom fills the screen";
    // What the page draws (everything below the bar that is not white) stands in the middle.
    QRect drawn;
    for (int y = 60; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (QColor(image.pixel(x, y)) != QColor(Qt::white)) drawn |= QRect(x, y, 1, 1);
    EXPECT_NEAR(drawn.center().x(), 640, 24) << drawn.left() << ".." << drawn.right();
    EXPECT_NEAR(drawn.center().y(), 50 + 375, 40) << drawn.top() << ".." << drawn.bottom();
    // The menu button at the right edge of the bar.
    bool menuButton = false;
    for (int y = 20; y < 36 && !menuButton; ++y)
        for (int x = 1280 - 24; x < 1280 - 8 && !menuButton; ++x) menuButton = qGray(image.pixel(x, y)) < 200;
    EXPECT_TRUE(menuButton);
}

}  // namespace
