// The fixture of the end-to-end tests: a private home, a private display
// with openbox, the real program started there, and the steps a user takes
// (real keys and clicks) shared by the tests. What a step did is checked on
// disk or by reading the safe back through the store.
#pragma once

#include "e2e/Desktop.h"
#include "e2e/MainView.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zelbrin::e2e {

// A private folder, removed with its content. Its name has lower-case
// letters and digits only: paths are typed with xdotool, and fewer shifted
// keys mean fewer ways to go wrong.
class HomeDir {
public:
    HomeDir();
    ~HomeDir();
    HomeDir(const HomeDir&) = delete;
    HomeDir& operator=(const HomeDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

class E2eTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // ---- what is there before the program starts
    std::string Path(const std::string& name) const { return m_home / name; }
    // A safe at `path` holding `entries`: "a/b.txt" is a file with the given
    // content (its folders are made), "a/" an empty folder.
    void MakeSafe(const std::string& path, const std::string& password,
                  const std::map<std::string, std::string>& entries);
    void WriteSetting(const char* name, const std::string& value);
    // The settings of a user who has started the program before.
    void NotFirstStart() { WriteSetting("first_time", "no"); }
    void RememberPassword(const std::string& password);
    std::string SettingsFileText() const;

    // ---- the program
    void Start(const std::vector<std::string>& args = {});
    WindowId MainWindow();
    // Starts the program with `safe` and `password` remembered, and opens the
    // safe by pressing Enter in the open dialog; the main window then.
    WindowId StartWithSafe(const std::string& safe, const std::string& password);
    // Waits for a window titled `title`, makes it the active one.
    WindowId Await(const std::string& title);
    // Picks `folder` in the GTK folder chooser: its home folder first (it
    // may open on the empty recent view), then the path typed after Ctrl+L.
    void ChooseFolder(const std::string& folder);
    // Picks the file `name`, relative to where the GTK file chooser opened,
    // typed after Ctrl+L: a chooser that opened elsewhere stays open.
    void ChooseFile(const std::string& name);
    // Opens the main window's menu bar with F10 and presses the menu
    // items' underlined letters, as in "n c" for New > Create Folder.
    void MenuCommand(WindowId frame, const std::string& letters);
    // Right-clicks (x, y) and picks the popup item with `letter`.
    void PopupCommand(int x, int y, const std::string& letter);
    // Waits for a box titled `title` and dismisses it with `keys`.
    void Answer(const std::string& title, const std::string& keys);

    // ---- checks
    // The names in folder `folder` ("" for the top) of the safe, sorted;
    // empty when it does not open with `password`.
    std::vector<std::string> SafeNames(const std::string& path, const std::string& password,
                                       const std::string& folder = "");
    bool SafeOpens(const std::string& path, const std::string& password);
    // Whether the program has the file at `path` open (a locked window holds
    // no safe).
    bool ProgramHolds(const std::string& path);
    // Names in a disk folder, sorted ("name/" for a folder).
    static std::vector<std::string> DiskNames(const std::string& folder);
    // Waits until `read` gives `expected`; false (with what it gave) when not.
    template <class T, class F>
    ::testing::AssertionResult Eventually(const T& expected, F read, int timeoutMs = kWaitMs)
    {
        T last{};
        if (WaitUntil([&] { return (last = read()) == expected; }, timeoutMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "still " << ::testing::PrintToString(last) << " after "
                                             << timeoutMs << " ms, not " << ::testing::PrintToString(expected);
    }

    HomeDir m_home;
    std::string m_sessionBus;  // the D-Bus session the tests started in; empty for none
    std::string m_logs;
    std::vector<std::string> m_env;  // the program's environment beside the fixture's
    std::unique_ptr<Desktop> m_desktop;
    std::unique_ptr<Process> m_program;
    bool m_programMayEnd = false;
};

}  // namespace zelbrin::e2e
