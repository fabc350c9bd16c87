// The end-to-end harness: a private X server with a window manager, the real
// program started on it, real input through xdotool, and what the screen
// shows read back from the X server. Helpers throw std::runtime_error with a
// readable reason when something does not happen in time; gtest reports it
// as the test's failure.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelbrin::e2e {

using WindowId = unsigned long;

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    int CenterX() const { return x + w / 2; }
    int CenterY() const { return y + h / 2; }
    int Right() const { return x + w; }
    int Bottom() const { return y + h; }
};

// Waits are generous, since two tests share two loaded cores.
constexpr int kWaitMs = 15000;

// The theme's selection and focus colour (a strong blue), 0xRRGGBB.
bool IsSelectionBlue(uint32_t pixel);

// Polls `done` every 25 ms until it holds (true) or `timeoutMs` passed (false).
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kWaitMs);

// A child process; stopped (TERM, then KILL) and reaped when destroyed.
class Process {
public:
    // Runs `argv` with `env` added to this process's environment; standard
    // output and error go to `logPath` (appended). With `notifyFd` the child
    // keeps that descriptor open (as descriptor 3).
    Process(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& logPath,
            int notifyFd = -1);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t Pid() const { return m_pid; }
    // False once the process has ended (it is reaped then).
    bool Running();
    // The exit status once ended by itself (-signal when killed by one).
    std::optional<int> ExitStatus() const { return m_status; }
    bool WaitExit(int timeoutMs);
    void Stop();

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// An image of part of the screen, 0xRRGGBB per pixel.
struct Image {
    Rect area;  // in screen coordinates
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y - area.y) * area.w + (x - area.x)]; }
    // Writes a PNG (uncompressed); false when it cannot be written.
    bool SavePng(const std::string& path) const;
};

// A private Xvfb display with openbox, for one test. With ZELBRIN_E2E_DISPLAY
// set, that display is used instead (to watch a test) and openbox is started
// there only when no window manager runs. ZELBRIN_E2E_SLOW=<ms> pauses after
// every input.
class Desktop {
public:
    explicit Desktop(const std::string& logDir);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    const std::string& DisplayName() const { return m_display; }

    // ---- windows managed by the window manager (dialogs and main windows)
    // The first shown window of a client process whose title matches the
    // regular expression `title` (ECMAScript, searched).
    WindowId WaitWindow(const std::string& title, int timeoutMs = kWaitMs);
    std::optional<WindowId> FindWindow(const std::string& title);
    bool WaitGone(WindowId window, int timeoutMs = kWaitMs);
    std::string Title(WindowId window);
    // A shown top-level window of the program that is no dialog (not
    // transient for another window).
    WindowId WaitMainWindow(pid_t pid, int timeoutMs = kWaitMs);
    Rect Geometry(WindowId window);
    // Makes `window` the active one (the window manager gives it the
    // keyboard) and waits until it is.
    void Activate(WindowId window);
    WindowId ActiveWindow();
    // Asks the window manager to close `window`, as its close button does.
    void RequestClose(WindowId window);
    // Whether a popup menu is shown; waits for one.
    bool MenuShown();
    void WaitMenu();

    // ---- input, as a user gives it
    void Key(const std::string& keys);  // xdotool key names, space separated: "ctrl+l Return"
    void Type(const std::string& text);
    void Click(int x, int y, int button = 1);
    void DoubleClick(int x, int y);
    // Presses the left button at (x, y), moves to (toX, toY) in steps and
    // lets go there, as a drag with the mouse.
    void Drag(int x, int y, int toX, int toY);
    // The text the clipboard holds (CLIPBOARD as UTF-8), asked of its owner
    // as a program pasting does; empty when there is none.
    std::string ClipboardText();
    // Presses `keys` until `done` holds, up to three times: a button's
    // underlined letter is heard only once the toolkit has set up the page
    // that shows it. For keys that do nothing more when pressed again.
    void PressUntil(const std::string& keys, const std::function<bool()>& done);

    // ---- the screen
    Image Grab(const Rect& area);
    Image GrabWindow(WindowId window) { return Grab(Geometry(window)); }
    // Waits until `window` shows a new page (not just a blinking caret)
    // since `before`; `withFocusedField` waits for a text field's focus
    // ring (the theme's selection blue) too: typing then goes into it.
    void WaitRedrawn(WindowId window, const Image& before, bool withFocusedField = false);
    // Whether `window` shows a new page since `before`: more differs than a
    // blinking caret or underlined letters.
    bool Redrawn(WindowId window, const Image& before);
    bool SaveScreenshot(const std::string& path);

private:
    void StartServer(const std::string& logDir);
    void StartWindowManager(const std::string& logDir);
    bool WindowManagerRuns();
    void RunTool(const std::vector<std::string>& argv);
    void Pause();

    std::string m_display;
    std::string m_toolLog;
    std::unique_ptr<Process> m_server;
    std::unique_ptr<Process> m_windowManager;
    struct X;
    std::unique_ptr<X> m_x;
    int m_slowMs = 0;
};

}  // namespace zelbrin::e2e
