/*
 * Runs a desktop for end-to-end tests: it joins or starts an X server, makes sure a window manager
 * runs, finds windows through Xlib and sends input through xdotool. The constructor needs that
 * order, because the connection needs the server and the window lists read here are kept by the
 * window manager. Process owns each started program and stops it when destroyed. Waiting goes
 * through WaitUntil, which polls a condition; callers turn a timeout into an exception or a false
 * result. Grab copies screen pixels into an Image, which is compared to see a window change or
 * saved as PNG.
 */
#include "e2e/Desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

namespace zelbrin::e2e {

// Takes a pixel as 0xRRGGBB with the top byte zero, as Grab makes it. Blue must be strong and well
// above red: 0x3584E4 has blue 228 and red 53 and passes, while white has 255 for both and does
// not.
bool IsSelectionBlue(uint32_t p)
{
    const int r = static_cast<int>(p >> 16), b = static_cast<int>(p & 0xFF);
    return b >= 150 && b >= r + 80;
}

// The condition is tested before the clock, so it runs at least once even with a timeout of 0. A
// slow condition is not interrupted and can overrun the time.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    // The steady clock keeps the wait right when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

// ---------------------------------------------------------------- Process

Process::Process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::string& logPath, int notifyFd)
{
    m_pid = ::fork();
    if (m_pid < 0) throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        // Appending lets the many runs of xdotool share one log. The descriptor closes on exec,
        // while its copies at 1 and 2 stay open.
        int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        // The program finds the descriptor as number 3, the number StartServer passes to
        // -displayfd.
        if (notifyFd >= 0) ::dup2(notifyFd, 3);
        // With an empty standard input the program cannot wait for, or take, input meant for the
        // tests.
        int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (devNull >= 0) ::dup2(devNull, 0);
        // Added to the inherited environment. Each entry is split at its first '=', so a value may
        // contain more of them.
        for (const std::string& entry : env) {
            const size_t eq = entry.find('=');
            ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        // The null ends the list, as execvp requires. That call returns only on failure; the child
        // then leaves with 127, which RunTool reads as a missing program, and _exit keeps it from
        // running the parent's exit handlers.
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
}

Process::~Process()
{
    Stop();
}

// Also collects the exit status. An ended child can be waited for once, so the result is kept in
// m_status and later calls answer from there.
bool Process::Running()
{
    if (m_status) return false;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) != m_pid) return true;
    // Exit codes are kept as they are and signals become negative: a child ended by SIGTERM,
    // signal 15, gives -15.
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return false;
}

bool Process::WaitExit(int timeoutMs)
{
    return WaitUntil([this] { return !Running(); }, timeoutMs);
}

// Asks with SIGTERM first and forces the end after 3 seconds, so the destructor can block that
// long.
void Process::Stop()
{
    // A pid of 0 or less would make kill address a whole group of processes. An ended child is not
    // signalled either, as its number may have been reused.
    if (m_pid <= 0 || !Running()) return;
    ::kill(m_pid, SIGTERM);
    if (WaitExit(3000)) return;
    ::kill(m_pid, SIGKILL);
    // SIGKILL cannot be ignored, so this wait may block; it removes the zombie.
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    // Recorded by hand because the wait above bypassed Running, which would otherwise wait again
    // for a child already collected.
    m_status = -SIGKILL;
}

// ---------------------------------------------------------------- Image

namespace {

// The CRC-32 that PNG uses. The inversions at both ends cancel between calls, so passing an
// earlier result as crc continues it over more data.
uint32_t Crc32(const unsigned char* data, size_t n, uint32_t crc = 0)
{
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            // Eight shifts per byte value, folding in the polynomial whenever a 1 drops out. For
            // 128 the first seven just move the bit down to 1, and the eighth makes the entry
            // 0xEDB88320.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// PNG numbers have the highest byte first: 1280 is 0x500 and becomes 00 00 05 00.
void PutBE(std::string& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// The length counts the data alone, but the checksum covers the type and the data, hence the
// joined body. The type must have four characters.
void Chunk(std::string& png, const char* type, const std::string& data)
{
    PutBE(png, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    png += body;
    PutBE(png, Crc32(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
}

}  // namespace

// Needs area.w * area.h pixels, row by row. Returns false if the file could not be opened or the
// write failed.
bool Image::SavePng(const std::string& path) const
{
    std::string raw;
    // Each row takes three bytes per pixel and one in front for its filter.
    raw.reserve(static_cast<size_t>(area.h) * (area.w * 3 + 1));
    for (int y = 0; y < area.h; ++y) {
        // Filter 0: the row's bytes are stored as they are.
        raw.push_back('\0');
        for (int x = 0; x < area.w; ++x) {
            const uint32_t p = pixels[static_cast<size_t>(y) * area.w + x];
            // The casts keep the low eight bits, so no masking is needed after the shifts.
            raw.push_back(static_cast<char>(p >> 16));
            raw.push_back(static_cast<char>(p >> 8));
            raw.push_back(static_cast<char>(p));
        }
    }
    // A zlib stream of stored (uncompressed) blocks.
    std::string z = "\x78\x01";
    // The two sums of the Adler-32 checksum, which zlib takes over the unpacked bytes, not over
    // the block headers.
    uint32_t a = 1, b = 0;
    // The test for 0 lets an empty image through once, since the stream needs a final block even
    // without data.
    for (size_t at = 0; at < raw.size() || at == 0;) {
        // A stored block has a 16-bit length. 200000 bytes become three blocks of 65535 and a last
        // one of 3395.
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        const bool last = at + n == raw.size();
        // The lowest bit marks the final block and the zero bits above it say stored.
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<char>(n & 0xFF));
        z.push_back(static_cast<char>(n >> 8));
        // The length is repeated inverted as a check: 3395 is 0x0D43, so the four bytes are 43 0D
        // BC F2.
        z.push_back(static_cast<char>(~n & 0xFF));
        z.push_back(static_cast<char>((~n >> 8) & 0xFF));
        z.append(raw, at, n);
        for (size_t i = at; i < at + n; ++i) {
            a = (a + static_cast<unsigned char>(raw[i])) % 65521;
            b = (b + a) % 65521;
        }
        at += n;
        if (last) break;
    }
    PutBE(z, (b << 16) | a);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    PutBE(header, static_cast<uint32_t>(area.w));
    PutBE(header, static_cast<uint32_t>(area.h));
    // Eight bits per channel, RGB, and the standard compression and filter without interlacing.
    // The explicit length is needed because the literal contains zero bytes.
    header += std::string("\x08\x02\x00\x00\x00", 5);
    Chunk(png, "IHDR", header);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", "");
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(png.data(), static_cast<std::streamsize>(png.size()));
    return static_cast<bool>(f);
}

// ---------------------------------------------------------------- Desktop

struct Desktop::X {
    ::Display* display = nullptr;
    ::Window root = 0;
    // The display is still null when the constructor gave up connecting.
    ~X()
    {
        if (display) XCloseDisplay(display);
    }

    // Creates the atom if nobody has used the name yet, so the result can be compared with
    // property values without a test for None.
    Atom Intern(const char* name) { return XInternAtom(display, name, False); }

    // The values of a property of 32-bit items (windows, atoms, cardinals).
    std::vector<unsigned long> Longs(::Window window, const char* name, Atom type)
    {
        std::vector<unsigned long> out;
        Atom actualType = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The 4096 counts 32-bit units, so a longer list is cut there. A property that is missing
        // or of another type gives an empty list.
        if (XGetWindowProperty(display, window, Intern(name), 0, 4096, False, type, &actualType, &format, &count,
                               &after, &data) == Success &&
            data && format == 32) {
            // Xlib hands out 32-bit items as unsigned long, which has 64 bits on common 64-bit
            // systems; reading them as uint32_t would split them.
            auto* items = reinterpret_cast<unsigned long*>(data);
            out.assign(items, items + count);
        }
        // The buffer has to be freed even when its format was not the expected one.
        if (data) XFree(data);
        return out;
    }

    // Like Longs, but for properties made of bytes; a missing one gives an empty string.
    std::string Text(::Window window, const char* name, Atom type)
    {
        std::string out;
        Atom actualType = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, Intern(name), 0, 4096, False, type, &actualType, &format, &count,
                               &after, &data) == Success &&
            data && format == 8)
            out.assign(reinterpret_cast<char*>(data), count);
        if (data) XFree(data);
        return out;
    }

    // True when the window and all its ancestors are mapped. A destroyed window makes the request
    // fail and counts as not viewable, which WaitGone relies on.
    bool Viewable(::Window window)
    {
        XWindowAttributes attributes;
        return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
    }
};

namespace {

// Windows come and go while they are looked at; a request about one that
// is gone must not end the test program.
int IgnoreXErrors(::Display*, XErrorEvent*)
{
    // Xlib ignores this value. Callers notice a failed request by its own result, as Viewable and
    // Geometry do.
    return 0;
}

// A variable set to nothing counts as unset.
std::string EnvOr(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

}  // namespace

Desktop::Desktop(const std::string& logDir) : m_toolLog(logDir + "/xdotool.log")
{
    // Text that is not a number gives 0, which means no pauses.
    m_slowMs = std::atoi(EnvOr("ZELBRIN_E2E_SLOW", "0").c_str());
    // The handler applies to the whole process and is set before the first connection.
    XSetErrorHandler(IgnoreXErrors);
    // A display named here is used as it is, and no server is started.
    m_display = EnvOr("ZELBRIN_E2E_DISPLAY", "");
    if (m_display.empty()) StartServer(logDir);
    m_x = std::make_unique<X>();
    if (!WaitUntil([&] { return (m_x->display = XOpenDisplay(m_display.c_str())) != nullptr; }, 10000))
        throw std::runtime_error("cannot connect to the display " + m_display);
    m_x->root = DefaultRootWindow(m_x->display);
    // A window manager already on that display is kept, and then m_windowManager stays empty.
    if (!WindowManagerRuns()) StartWindowManager(logDir);
}

Desktop::~Desktop()
{
    // The connection goes first: Xlib's default reaction to a lost server is to exit the program.
    // The window manager follows while its server still runs.
    m_x.reset();
    m_windowManager.reset();
    m_server.reset();
}

void Desktop::StartServer(const std::string& logDir)
{
    // -displayfd: the server picks a free display and writes its number once
    // it accepts connections. A start that fails is tried again.
    for (int attempt = 0; attempt < 3 && m_display.empty(); ++attempt) {
        int fds[2];
        // Close-on-exec keeps both ends out of the started programs, except for the copy the
        // server gets as 3.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        m_server = std::make_unique<Process>(
            std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                                     "-noreset"},
            std::vector<std::string>{}, logDir + "/xvfb.log", fds[1]);
        ::close(fds[1]);
        // The parent has closed its writing end by now, so a server that dies without an answer
        // shows up as end of file instead of using up the 10 seconds.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            // Polling in slices of 100 ms keeps the read from blocking past the deadline.
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            const ssize_t n = ::read(fds[0], &c, 1);
            if (n <= 0) break;
            // Only the newline shows that the number is complete: "99" and a newline give ":99".
            if (c == '\n') {
                m_display = ":" + number;
                break;
            }
            number.push_back(c);
        }
        ::close(fds[0]);
        // Stops a server that gave no number before the next attempt starts another.
        if (m_display.empty()) m_server.reset();
    }
    if (m_display.empty()) throw std::runtime_error("Xvfb did not start (is the package xvfb installed?)");
}

// The root property names a window that must carry the same property naming itself. The second
// look rules out a value left behind by a window manager that has ended.
bool Desktop::WindowManagerRuns()
{
    std::vector<unsigned long> check = m_x->Longs(m_x->root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (check.empty()) return false;
    std::vector<unsigned long> self = m_x->Longs(check[0], "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    return !self.empty() && self[0] == check[0];
}

void Desktop::StartWindowManager(const std::string& logDir)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_windowManager = std::make_unique<Process>(std::vector<std::string>{"openbox", "--sm-disable"},
                                                    std::vector<std::string>{"DISPLAY=" + m_display},
                                                    logDir + "/openbox.log");
        // The wait also ends when the process dies, so a failed start is retried at once; the
        // second test tells which of the two happened.
        if (WaitUntil([&] { return WindowManagerRuns() || !m_windowManager->Running(); }, 10000) &&
            WindowManagerRuns())
            return;
        m_windowManager.reset();
    }
    throw std::runtime_error("openbox did not start (is the package openbox installed?)");
}

// The UTF-8 name comes first. The older WM_NAME is read just as a plain string, so one in another
// encoding gives an empty title.
std::string Desktop::Title(WindowId window)
{
    std::string title = m_x->Text(window, "_NET_WM_NAME", m_x->Intern("UTF8_STRING"));
    if (!title.empty()) return title;
    return m_x->Text(window, "WM_NAME", XA_STRING);
}

// The title is a regular expression that may match anywhere: "Open" also finds "Open ZB", and
// special characters need escaping. Windows that are not viewable are skipped.
std::optional<WindowId> Desktop::FindWindow(const std::string& title)
{
    const std::regex pattern(title);
    for (unsigned long window : m_x->Longs(m_x->root, "_NET_CLIENT_LIST", XA_WINDOW))
        if (m_x->Viewable(window) && std::regex_search(Title(window), pattern)) return window;
    return std::nullopt;
}

WindowId Desktop::WaitWindow(const std::string& title, int timeoutMs)
{
    std::optional<WindowId> found;
    if (!WaitUntil([&] { return (found = FindWindow(title)).has_value(); }, timeoutMs))
        throw std::runtime_error("no window titled /" + title + "/ came up");
    return *found;
}

// Gone means no longer viewable, so a hidden window counts as well as a destroyed one. A timeout
// gives false, not an exception.
bool Desktop::WaitGone(WindowId window, int timeoutMs)
{
    return WaitUntil([&] { return !m_x->Viewable(window); }, timeoutMs);
}

// Picks the first viewable window that is neither another process's, nor transient for a window,
// nor typed as a dialog, so a dialog that opens early is not mistaken for the main window.
WindowId Desktop::WaitMainWindow(pid_t pid, int timeoutMs)
{
    const Atom dialogType = m_x->Intern("_NET_WM_WINDOW_TYPE_DIALOG");
    std::optional<WindowId> found;
    auto look = [&] {
        for (unsigned long window : m_x->Longs(m_x->root, "_NET_CLIENT_LIST", XA_WINDOW)) {
            if (!m_x->Viewable(window)) continue;
            std::vector<unsigned long> owner = m_x->Longs(window, "_NET_WM_PID", XA_CARDINAL);
            // A window that does not state its process stays a candidate.
            if (!owner.empty() && static_cast<pid_t>(owner[0]) != pid) continue;
            ::Window parent = 0;
            if (XGetTransientForHint(m_x->display, window, &parent) && parent) continue;
            std::vector<unsigned long> types = m_x->Longs(window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
            if (std::find(types.begin(), types.end(), dialogType) != types.end()) continue;
            found = window;
            return true;
        }
        return false;
    };
    if (!WaitUntil(look, timeoutMs)) throw std::runtime_error("the main window did not come up");
    return *found;
}

Rect Desktop::Geometry(WindowId window)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_x->display, window, &attributes)) throw std::runtime_error("the window is gone");
    int x = 0, y = 0;
    ::Window child = 0;
    // The attributes give a position relative to the parent, which can be the window manager's
    // frame, so the corner is translated to the root. The size is that of the window without its
    // frame.
    XTranslateCoordinates(m_x->display, window, m_x->root, 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

// Gives 0 when no active window is announced.
WindowId Desktop::ActiveWindow()
{
    std::vector<unsigned long> active = m_x->Longs(m_x->root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return active.empty() ? 0 : active[0];
}

void Desktop::Activate(WindowId window)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The first round gives the window manager a second to focus a new window by itself.
        // xdotool steps in after a wait has failed, and the following waits are longer.
        if (WaitUntil([&] { return ActiveWindow() == window; }, attempt == 0 ? 1000 : 3000)) {
            // The toolkit sets a new window's first focus right after it is
            // shown; keys sent before that land elsewhere.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            return;
        }
        RunTool({"xdotool", "windowactivate", std::to_string(window)});
    }
    throw std::runtime_error("the window \"" + Title(window) + "\" does not become active");
}

// Asks the window manager to close the window, as a taskbar would, so the program can still object
// or show a question. Returns without waiting for the window to go; WaitGone does that.
void Desktop::RequestClose(WindowId window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = m_x->Intern("_NET_CLOSE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // from a user's tool
    // Sent to the root with these masks, because that is where a window manager listens for such
    // requests.
    XSendEvent(m_x->display, m_x->root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // The event may still sit in Xlib's buffer, and nothing else here would send it.
    XFlush(m_x->display);
    Pause();
}

bool Desktop::MenuShown()
{
    const Atom menuTypes[] = {m_x->Intern("_NET_WM_WINDOW_TYPE_POPUP_MENU"),
                              m_x->Intern("_NET_WM_WINDOW_TYPE_DROPDOWN_MENU"),
                              m_x->Intern("_NET_WM_WINDOW_TYPE_MENU")};
    // Menus are override-redirect windows on the root, or managed ones.
    std::vector<unsigned long> candidates = m_x->Longs(m_x->root, "_NET_CLIENT_LIST", XA_WINDOW);
    ::Window rootOut = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    // The client list lacks override-redirect menus, and the root's children may be frames instead
    // of the managed windows, so both sources are searched.
    if (XQueryTree(m_x->display, m_x->root, &rootOut, &parent, &children, &count)) {
        candidates.insert(candidates.end(), children, children + count);
        if (children) XFree(children);
    }
    for (unsigned long window : candidates) {
        if (!m_x->Viewable(window)) continue;
        for (unsigned long type : m_x->Longs(window, "_NET_WM_WINDOW_TYPE", XA_ATOM))
            if (std::find(std::begin(menuTypes), std::end(menuTypes), type) != std::end(menuTypes)) return true;
    }
    return false;
}

void Desktop::WaitMenu()
{
    if (!WaitUntil([&] { return MenuShown(); })) throw std::runtime_error("no menu came up");
    // Its items take keys once the menu has its grab.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Blocks until the tool has ended, so input steps keep their order. Needs at least two arguments,
// as the messages name the first two. On a timeout the Process destructor stops the tool.
void Desktop::RunTool(const std::vector<std::string>& argv)
{
    Process tool(argv, {"DISPLAY=" + m_display}, m_toolLog);
    if (!tool.WaitExit(10000)) throw std::runtime_error(argv[0] + " " + argv[1] + " did not end");
    // Tested before the general case to name the likely cause; a tool ended by a signal has a
    // negative status and counts as failed.
    if (tool.ExitStatus() == 127) throw std::runtime_error(argv[0] + " is missing (is the package installed?)");
    if (tool.ExitStatus() != 0) throw std::runtime_error(argv[0] + " " + argv[1] + " failed");
}

void Desktop::Pause()
{
    if (m_slowMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_slowMs));
}

// Key names are separated by spaces: "ctrl+a Delete" becomes two arguments, pressed one after the
// other.
void Desktop::Key(const std::string& keys)
{
    std::vector<std::string> argv{"xdotool", "key", "--delay", "40"};
    size_t at = 0;
    while (at < keys.size()) {
        size_t end = keys.find(' ', at);
        if (end == std::string::npos) end = keys.size();
        // Skips the empty pieces that leading or repeated spaces produce.
        if (end > at) argv.push_back(keys.substr(at, end - at));
        at = end + 1;
    }
    RunTool(argv);
    Pause();
}

// The keys may be pressed up to three times, 2 seconds apart, so they should do no harm when a
// press did work but showed late.
void Desktop::PressUntil(const std::string& keys, const std::function<bool()>& done)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        Key(keys);
        if (WaitUntil(done, 2000)) return;
    }
    throw std::runtime_error("pressing " + keys + " does nothing");
}

void Desktop::Type(const std::string& text)
{
    // The "--" ends the options, so a text that starts with a dash is typed and not parsed.
    RunTool({"xdotool", "type", "--delay", "15", "--", text});
    Pause();
}

// Takes root coordinates, and X's button numbers: 1 is left, 2 middle, 3 right. With --sync the
// click waits until the pointer has arrived.
void Desktop::Click(int x, int y, int button)
{
    RunTool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click",
             std::to_string(button)});
    Pause();
}

void Desktop::DoubleClick(int x, int y)
{
    // Both clicks come from one run of the tool, 80 ms apart; two runs would add their start-up
    // time to the gap.
    RunTool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "--repeat", "2",
             "--delay", "80", "1"});
    Pause();
}

void Desktop::Drag(int x, int y, int toX, int toY)
{
    RunTool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "mousedown", "1"});
    // Small steps first, past the toolkit's drag threshold, then on; the
    // target sees motion over it before the release.
    constexpr int kSteps = 12;
    for (int i = 1; i <= kSteps; ++i) {
        // Multiplying before dividing keeps the steps even and the end exact: from 100 to 200 the
        // first step is at 108 and the twelfth at 200.
        RunTool({"xdotool", "mousemove", "--sync", std::to_string(x + (toX - x) * i / kSteps),
                 std::to_string(y + (toY - y) * i / kSteps)});
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    // One more small motion at the target, with time to react to it before the button is released.
    RunTool({"xdotool", "mousemove", "--sync", std::to_string(toX + 2), std::to_string(toY + 2)});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    RunTool({"xdotool", "mouseup", "1"});
    Pause();
}

// Asks the clipboard's owner for UTF-8 text. No owner, no answer within 5 seconds, or content sent
// in pieces all give an empty string.
std::string Desktop::ClipboardText()
{
    ::Display* d = m_x->display;
    const Atom clipboard = m_x->Intern("CLIPBOARD"), utf8 = m_x->Intern("UTF8_STRING"),
               target = m_x->Intern("ZELBRIN_E2E_PASTE"), incr = m_x->Intern("INCR");
    // Never mapped; it exists to receive the answer and the property that holds the text.
    const ::Window own = XCreateSimpleWindow(d, m_x->root, 0, 0, 1, 1, 0, 0, 0);
    XConvertSelection(d, clipboard, utf8, target, own, CurrentTime);
    XFlush(d);
    std::string text;
    XEvent event;
    // Takes just this window's answer and leaves other events in the queue.
    const bool answered = WaitUntil([&] { return XCheckTypedWindowEvent(d, own, SelectionNotify, &event) == True; },
                                    5000);
    // The property is None when there is no owner or it cannot supply UTF-8.
    if (answered && event.xselection.property != None) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // Passing True deletes the property once it has been read completely. INCR as its type
        // announces a transfer in pieces, which is not followed here.
        if (XGetWindowProperty(d, own, target, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count, &after,
                               &data) == Success &&
            data && type != incr && format == 8)
            text.assign(reinterpret_cast<char*>(data), count);
        if (data) XFree(data);
    }
    XDestroyWindow(d, own);
    XFlush(d);
    return text;
}

// Copies the screen, so windows lying over the area are in the picture. The area is cut to the
// screen first, since XGetImage fails beyond it; the result's area can therefore be smaller than
// the one wanted.
Image Desktop::Grab(const Rect& wanted)
{
    const int screenW = DisplayWidth(m_x->display, DefaultScreen(m_x->display));
    const int screenH = DisplayHeight(m_x->display, DefaultScreen(m_x->display));
    Rect area;
    area.x = std::max(0, wanted.x);
    area.y = std::max(0, wanted.y);
    area.w = std::min(screenW, wanted.Right()) - area.x;
    area.h = std::min(screenH, wanted.Bottom()) - area.y;
    if (area.w <= 0 || area.h <= 0) throw std::runtime_error("nothing of that area is on the screen");
    XImage* image = XGetImage(m_x->display, m_x->root, area.x, area.y, static_cast<unsigned>(area.w),
                              static_cast<unsigned>(area.h), AllPlanes, ZPixmap);
    if (!image) throw std::runtime_error("the screen cannot be read");
    // Counts the zero bits below a channel's mask: 0xFF0000 gives 16. An empty mask gives 0
    // instead of looping forever.
    auto shiftOf = [](unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        return shift;
    };
    const int rs = shiftOf(image->red_mask), gs = shiftOf(image->green_mask), bs = shiftOf(image->blue_mask);
    Image out;
    out.area = area;
    out.pixels.resize(static_cast<size_t>(area.w) * area.h);
    for (int y = 0; y < area.h; ++y)
        for (int x = 0; x < area.w; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            const uint32_t r = (p & image->red_mask) >> rs, g = (p & image->green_mask) >> gs,
                           b = (p & image->blue_mask) >> bs;
            // Whatever the server's channel order, the pixel is stored as 0xRRGGBB, the form
            // SavePng and IsSelectionBlue expect.
            out.pixels[static_cast<size_t>(y) * area.w + x] = (r << 16) | (g << 8) | b;
        }
    // Frees the pixel data along with the structure.
    XDestroyImage(image);
    return out;
}

namespace {

// Another size counts as a change. Otherwise more than 500 pixels must differ, so that small
// changes pass as the same picture.
bool Differs(const Image& now, const Image& before)
{
    if (now.pixels.size() != before.pixels.size()) return true;
    size_t changed = 0;
    for (size_t i = 0; i < now.pixels.size(); ++i) changed += now.pixels[i] != before.pixels[i];
    return changed > 500;
}

// A single pixel in the selection colour is enough.
bool HasFocusRing(const Image& image)
{
    return std::any_of(image.pixels.begin(), image.pixels.end(), IsSelectionBlue);
}

}  // namespace

bool Desktop::Redrawn(WindowId window, const Image& before)
{
    return Differs(GrabWindow(window), before);
}

// The picture to compare with must be taken before the action that changes the window; one taken
// afterwards may already show the new page.
void Desktop::WaitRedrawn(WindowId window, const Image& before, bool withFocusedField)
{
    // Changed, and done drawing: the same twice, 100 ms apart.
    Image last = before;
    auto done = [&] {
        // Together with the 25 ms that WaitUntil sleeps, this makes the distance between two
        // pictures.
        std::this_thread::sleep_for(std::chrono::milliseconds(75));
        const Image now = GrabWindow(window);
        // On the first pass last is still before, so the two conditions exclude each other and at
        // least two pictures are taken.
        const bool settled = Differs(now, before) && !Differs(now, last);
        last = now;
        return settled && (!withFocusedField || HasFocusRing(now));
    };
    if (!WaitUntil(done)) throw std::runtime_error("\"" + Title(window) + "\" shows no new page");
}

// Turns an unreadable screen into false, the same result as a file that could not be written.
bool Desktop::SaveScreenshot(const std::string& path)
{
    try {
        const int screenW = DisplayWidth(m_x->display, DefaultScreen(m_x->display));
        const int screenH = DisplayHeight(m_x->display, DefaultScreen(m_x->display));
        return Grab({0, 0, screenW, screenH}).SavePng(path);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace zelbrin::e2e
