/*
 * Gives each test a fresh home and display, drives the program there with keys and clicks, and
 * checks the outcome through the safe store, the disk and /proc. SetUp points this process's
 * environment at the private home, so settings written by a test and those seen by the program are
 * the same. Safes and settings are therefore prepared first, then Start launches the program, and
 * the window steps follow. The steps wait for a window before sending keys to it, and those that
 * close a dialog wait until it is gone. TearDown saves evidence of a failure while the program and
 * display still exist.
 */
#include "e2e/E2eTest.h"

#include "safe/EntryManager.h"
#include "util/Settings.h"
#include "util/TextConv.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace zelbrin::e2e {
namespace {

namespace fs = std::filesystem;

// The pointer leads into the string's own buffer, so it is good only while `s` lives unchanged;
// callers pass the length separately.
const unsigned char* Bytes(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Empty parts are dropped: "a//b/" gives {"a", "b"}, and "" gives no parts, which leaves SafeNames
// at the top folder.
std::vector<std::string> PathParts(const std::string& path)
{
    std::vector<std::string> parts;
    std::stringstream in(path);
    for (std::string part; std::getline(in, part, '/');)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

std::string Tail(const std::string& path, size_t lines)
{
    std::ifstream in(path);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) all.push_back(line);
    std::string out;
    // The sizes are unsigned, so the comparison comes before the subtraction: 100 lines with
    // `lines` 30 start at index 70, while 10 lines start at 0 instead of wrapping around. A log
    // that cannot be read gives an empty string.
    for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) out += all[i] + "\n";
    return out;
}

}  // namespace

HomeDir::HomeDir()
{
    // Counts on through all tests of this process, while the process id in the name keeps test
    // processes running side by side apart.
    static int count = 0;
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        m_path = base / ("zelbrin-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
        // mkdir fails when the name already exists, so a folder left by another run is never taken
        // over; the next number is tried instead.
        if (::mkdir(m_path.c_str(), 0700) == 0) return;
    }
    throw std::runtime_error("no private folder can be made in " + base.string());
}

HomeDir::~HomeDir()
{
    // With an error code the removal reports failure without a filesystem exception, which must
    // not leave a destructor.
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

void E2eTest::SetUp()
{
    for (const char* sub : {"config", "data", "cache", "logs", "source", "run"})
        fs::create_directories(m_home.path() / sub);
    fs::permissions(m_home.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
    m_logs = m_home / "logs";
    // The program started here, and the settings calls of this test, use
    // only the private home.
    setenv("HOME", m_home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (m_home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (m_home / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (m_home / "run").c_str(), 1);
    // The user's session bus (their keyring, their screen lock) stays out;
    // a test that brings a private one passes it on itself.
    static const std::string sessionBus = [] {
        // Read once per process, in the first SetUp: the variable is unset below, so a later test
        // would find it missing. A null result becomes an empty string.
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        return std::string(address ? address : "");
    }();
    m_sessionBus = sessionBus;
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("ZELBRIN_CONFIG", ZELBRIN_PROGRAM_CONFIG, 1);
    // Made after the environment is set, so that the processes it starts inherit the private
    // folders too.
    m_desktop = std::make_unique<Desktop>(m_logs);
}

void E2eTest::TearDown()
{
    // Running() also reaps an ended process, which is what makes ExitStatus() available. The
    // failure added here counts in HasFailure() below, so an unexpected end keeps the screen and
    // logs as well.
    if (m_program && !m_program->Running() && !m_programMayEnd)
        ADD_FAILURE() << "the program ended by itself (status " << m_program->ExitStatus().value_or(0) << "):\n"
                      << Tail(m_logs + "/zelbrin.log", 30);
    if (HasFailure() && m_desktop) {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const fs::path keep = fs::path(ZELBRIN_E2E_ARTIFACTS) / (std::string(info->test_suite_name()) + "." +
                                                                  info->name());
        std::error_code ec;
        // Clears what an earlier run of the same test kept, so old and new logs do not mix.
        fs::remove_all(keep, ec);
        fs::create_directories(keep, ec);
        m_desktop->SaveScreenshot((keep / "screen.png").string());
        fs::copy(m_logs, keep, fs::copy_options::overwrite_existing | fs::copy_options::recursive, ec);
        std::printf("screen and logs kept in %s\n", keep.c_str());
    }
    // The program goes before its display, or it would lose its X connection while still running.
    // The home folder outlives both, being removed with the fixture.
    m_program.reset();
    m_desktop.reset();
}

// The ASSERT macros return from this function only; a caller that must stop on failure has to
// check HasFatalFailure() itself.
void E2eTest::MakeSafe(const std::string& path, const std::string& password,
                       const std::map<std::string, std::string>& entries)
{
    CDBEntryManager manager;
    ASSERT_TRUE(manager.CreateDatabase(path, Bytes(password), static_cast<int>(password.size())));
    manager.SetPassword(Bytes(password), static_cast<int>(password.size()));
    ASSERT_TRUE(manager.OpenDatabase(path));
    int sources = 0;
    for (const auto& [entryPath, content] : entries) {
        const std::vector<std::string> parts = PathParts(entryPath);
        // Looks at the last character, so an entry path must not be empty.
        const bool isFolder = entryPath.back() == '/';
        DirPtr folder = manager.GetRoot();
        // Walks the folders only: "a/b.txt" has two parts and stops after "a", while "a/" has one
        // part and includes it.
        for (size_t i = 0; i + (isFolder ? 0 : 1) < parts.size(); ++i) {
            // Loaded before the lookup, so that a folder made for an earlier entry is reused:
            // "a/b.txt" and "a/c.txt" share one "a".
            folder->EnsureChildrenLoaded(folder);
            EntryPtr child = folder->FindChildByName(Utf8ToUtf16(parts[i]));
            folder = child ? AsFolder(child) : manager.CreateFolder(folder, Utf8ToUtf16(parts[i]));
            ASSERT_TRUE(folder) << entryPath;
        }
        if (isFolder) continue;
        // Sources are named by number, so "a/x.txt" and "b/x.txt" do not overwrite each other on
        // disk; the name in the safe comes from the last path part.
        const std::string source = m_home / ("source/" + std::to_string(++sources));
        test::WriteFile(source, content);
        ASSERT_TRUE(manager.ImportFile(folder, source, Utf8ToUtf16(parts.back()), ConflictFail)) << entryPath;
    }
}

void E2eTest::WriteSetting(const char* name, const std::string& value)
{
    ASSERT_TRUE(WriteRegString(RegRoot::CurrentUser, SettingsKeyPath, name, value, false, false, nullptr, 0));
}

void E2eTest::RememberPassword(const std::string& password)
{
    std::string key;
    ASSERT_TRUE(RememberedPasswordKey(key));
    WriteSetting("rem_pass", "r");
    ASSERT_TRUE(WriteRegString(RegRoot::CurrentUser, SettingsKeyPath, "password", password, false, true, Bytes(key),
                               static_cast<int>(key.size())));
}

// Joins the raw bytes of all regular files below the config folder in no fixed order, so the
// result suits searching for a text, not parsing.
std::string E2eTest::SettingsFileText() const
{
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator(m_home / "config")) {
        if (!entry.is_regular_file()) continue;
        const std::vector<unsigned char> bytes = test::ReadFile(entry.path().string());
        text.append(bytes.begin(), bytes.end());
    }
    return text;
}

void E2eTest::Start(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{ZELBRIN_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env{"DISPLAY=" + m_desktop->DisplayName(), "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1",
                                 "LC_ALL=C.UTF-8", "LANGUAGE="};
    env.insert(env.end(), m_env.begin(), m_env.end());
    // On a second Start the new process is launched before the assignment stops the previous one,
    // and both append to the same log.
    m_program = std::make_unique<Process>(argv, env, m_logs + "/zelbrin.log");
}

WindowId E2eTest::MainWindow()
{
    const WindowId frame = m_desktop->WaitMainWindow(m_program->Pid());
    m_desktop->Activate(frame);
    // Shown, the window moves to the middle of the screen; aim only after.
    Rect last{};
    // Counts readings equal to the one before. With a poll every 25 ms, eight in a row mean about
    // 200 ms without movement; any change starts again at 0. After 3 seconds the window is used as
    // it is.
    int same = 0;
    WaitUntil([&] {
        const Rect now = m_desktop->Geometry(frame);
        same = now.x == last.x && now.y == last.y && now.w == last.w && now.h == last.h ? same + 1 : 0;
        last = now;
        return same >= 8;
    }, 3000);
    return frame;
}

WindowId E2eTest::StartWithSafe(const std::string& safe, const std::string& password)
{
    NotFirstStart();
    WriteSetting("last_path", safe);
    RememberPassword(password);
    Start();
    const WindowId dialog = Await("^Select a file$");
    m_desktop->Key("Return");
    if (!m_desktop->WaitGone(dialog)) throw std::runtime_error("the open dialog stays open");
    const WindowId frame = MainWindow();
    // The safe is shown once the tree has its ROOT item.
    if (!WaitUntil([&] { return ReadMainView(*m_desktop, frame).treeFirstRow.has_value(); }))
        throw std::runtime_error("the safe is not shown");
    return frame;
}

WindowId E2eTest::Await(const std::string& title)
{
    const WindowId window = m_desktop->WaitWindow(title);
    // Keys go to whichever window has the keyboard, so the window is made active before a caller
    // types.
    m_desktop->Activate(window);
    return window;
}

void E2eTest::ChooseFolder(const std::string& folder)
{
    const WindowId chooser = Await("^Select a directory$");
    m_desktop->Key("alt+Home");
    m_desktop->Key("ctrl+l");
    m_desktop->Type(folder + "/");
    m_desktop->Key("Return");
    if (!m_desktop->WaitGone(chooser)) throw std::runtime_error("the folder chooser stays open");
}

void E2eTest::ChooseFile(const std::string& name)
{
    // The title is a regular expression: without the backslashes, "(s)" would be a group and the
    // pattern would match "Choose files".
    const WindowId chooser = Await("^Choose file\\(s\\)$");
    m_desktop->Key("ctrl+l");
    m_desktop->Type(name);
    m_desktop->Key("Return");
    if (!m_desktop->WaitGone(chooser)) throw std::runtime_error("the file chooser stays open");
}

void E2eTest::MenuCommand(WindowId frame, const std::string& letters)
{
    m_desktop->Activate(frame);
    m_desktop->Key("F10");
    m_desktop->WaitMenu();
    // The letters reach the opened menu's items once one of them is
    // selected; before that they go to the menu bar.
    m_desktop->Key("Down");
    m_desktop->Key(letters);
}

void E2eTest::PopupCommand(int x, int y, const std::string& letter)
{
    m_desktop->Click(x, y, 3);
    // Under load a right-click right after keys or a refill is sometimes
    // not followed by a menu; a second one, a pixel aside, is.
    if (!WaitUntil([&] { return m_desktop->MenuShown(); }, 3000)) m_desktop->Click(x + 1, y, 3);
    // Throws if the second click brings no menu either, so the letter is not typed into the window
    // beneath.
    m_desktop->WaitMenu();
    m_desktop->Key(letter);
}

void E2eTest::Answer(const std::string& title, const std::string& keys)
{
    const WindowId box = Await(title);
    m_desktop->Key(keys);
    // Waiting here keeps the next step's keys from landing in a box that is still closing.
    if (!m_desktop->WaitGone(box)) throw std::runtime_error("the box \"" + title + "\" stays open");
}

bool E2eTest::SafeOpens(const std::string& path, const std::string& password)
{
    CDBEntryManager manager;
    manager.SetPassword(Bytes(password), static_cast<int>(password.size()));
    return manager.OpenDatabase(path);
}

// A folder that is missing gives an empty list too, just like a wrong password, so an expected
// empty result says more together with SafeOpens.
std::vector<std::string> E2eTest::SafeNames(const std::string& path, const std::string& password,
                                            const std::string& folder)
{
    std::vector<std::string> names;
    CDBEntryManager manager;
    manager.SetPassword(Bytes(password), static_cast<int>(password.size()));
    if (!manager.OpenDatabase(path)) return names;
    try {
        DirPtr current = manager.GetRoot();
        for (const std::string& part : PathParts(folder)) {
            current->EnsureChildrenLoaded(current);
            current = AsFolder(current->FindChildByName(Utf8ToUtf16(part)));
            if (!current) return names;
        }
        current->EnsureChildrenLoaded(current);
        for (const EntryPtr& child : current->GetChildren())
            names.push_back(Utf16ToUtf8(child->GetName()) + (child->IsFolder() ? "/" : ""));
    } catch (const CppSQLite3Exception&) {
        // Drops a partly read list, so that a caller polling with Eventually gets all names or
        // none.
        names.clear();
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> E2eTest::DiskNames(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // The error code makes a missing folder give an empty list. A link to a folder counts as a
    // folder and gets the slash.
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
}

bool E2eTest::ProgramHolds(const std::string& path)
{
    std::error_code ec;
    const fs::path fds = "/proc/" + std::to_string(m_program->Pid()) + "/fd";
    // Compares the link text of each open descriptor, so `path` must be absolute and free of
    // symbolic links. A descriptor closed meanwhile reads as an empty path and does not match; an
    // ended process gives false. Start must have been called before.
    for (const auto& fd : fs::directory_iterator(fds, ec))
        if (fs::read_symlink(fd.path(), ec) == path) return true;
    return false;
}

}  // namespace zelbrin::e2e
