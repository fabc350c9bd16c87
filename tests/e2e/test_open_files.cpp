// A stored file used in another application as a user does it: opened from
// the list's popup (a test opener edits the copy), the change offered back
// and stored; files dragged out of the list onto another program's window.
// Nothing of them stays in the runtime folder once the safe is closed.
#include "e2e/E2eTest.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace zelbrin::e2e {
namespace {

namespace fs = std::filesystem;

using Names = std::vector<std::string>;

std::string Content(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct OpenFilesE2eTest : E2eTest {
    const std::string safe = Path("open.zbn");
    WindowId frame = 0;
    MainView view;

    void StartWith(const std::map<std::string, std::string>& entries, size_t rows)
    {
        MakeSafe(safe, "pw", entries);
        frame = StartWithSafe(safe, "pw");
        view = WaitListRows(*m_desktop, frame, rows);
    }
    // What `zelbrin-cli cat` prints of `path` in the safe.
    std::string Cat(const std::string& path)
    {
        const std::string out = Path("logs/cat.out");
        fs::remove(out);
        Process cli({ZELBRIN_CLI, "cat", safe, path}, {"ZELBRIN_PASSWORD=pw"}, out);
        if (!cli.WaitExit(kWaitMs) || cli.ExitStatus() != 0) return "<cat failed>";
        return Content(out);
    }
    Names RuntimeLeft() { return DiskNames(Path("run")); }
};

TEST_F(OpenFilesE2eTest, AFileOpenedWithItsApplicationIsStoredBackOnChangeAndWipedWhenTheSafeCloses)
{
    // The opener notes the copy's mode and content, then saves a new version.
    const std::string seen = Path("logs/seen.txt"), opener = Path("source/opener.sh");
    std::ofstream(opener) << "#!/bin/sh\nstat -c '%a' \"$1\" > " << seen << "\ncat \"$1\" >> " << seen
                          << "\nprintf ' edited' >> \"$1\"\n";
    fs::permissions(opener, fs::perms::owner_all);
    setenv("ZELBRIN_OPEN_WITH", opener.c_str(), 1);
    StartWith({{"notes.txt", "draft"}}, 1);

    PopupCommand(view.ListRowX(), view.listRows[0].Center(), "a");  // Open with Application
    Answer("^Open with Application$", "Return");                    // store the new version: Yes is the default
    EXPECT_TRUE(Eventually(std::string("draft edited"), [&] { return Cat("/notes.txt"); }));
    EXPECT_EQ(Content(seen), "600\ndraft");

    m_desktop->Activate(frame);
    MenuCommand(frame, "l");  // File > Close ZB
    EXPECT_TRUE(Eventually(Names{}, [&] { return RuntimeLeft(); }));
    unsetenv("ZELBRIN_OPEN_WITH");
}

TEST_F(OpenFilesE2eTest, FilesAndFoldersDraggedOntoAnotherProgramAreSavedThere)
{
    StartWith({{"docs/a.txt", "alpha"}, {"docs/sub/b.txt", "beta"}, {"notes.txt", "N"}}, 2);
    const std::string out = Path("out");
    fs::create_directory(out);
    Process target({ZELBRIN_DROP_TARGET, out},
                   {"DISPLAY=" + m_desktop->DisplayName(), "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"},
                   m_logs + "/drop_target.log");
    const WindowId dropWindow = m_desktop->WaitWindow("^Drop here$");
    const Rect drop = m_desktop->Geometry(dropWindow);

    // Both rows (docs, notes.txt): a click on the first, Shift+Down.
    m_desktop->Activate(frame);
    m_desktop->Click(view.ListRowX(), view.listRows[0].Center());
    m_desktop->Key("shift+Down");
    m_desktop->Drag(view.ListRowX(), view.listRows[1].Center(), drop.CenterX(), drop.CenterY());
    EXPECT_TRUE(Eventually(Names{"docs/", "notes.txt"}, [&] { return DiskNames(out); }));
    // A file is there by name before it is there by content.
    EXPECT_TRUE(Eventually(std::string("N"), [&] { return Content(out + "/notes.txt"); }));
    EXPECT_TRUE(Eventually(std::string("beta"), [&] { return Content(out + "/docs/sub/b.txt"); }));
    EXPECT_EQ(SafeNames(safe, "pw"), (Names{"docs/", "notes.txt"})) << "a drag out moves nothing out of the safe";

    m_desktop->Activate(frame);
    MenuCommand(frame, "l");  // File > Close ZB
    EXPECT_TRUE(Eventually(Names{}, [&] { return RuntimeLeft(); }));
}

// A folder dragged from a file manager onto the list comes in as a folder,
// with everything in it.
TEST_F(OpenFilesE2eTest, AFolderDraggedFromAnotherProgramIsImportedWhole)
{
    StartWith({{"notes.txt", "N"}}, 1);
    const std::string folder = Path("photos");
    fs::create_directories(folder + "/2024");
    test::WriteFile(folder + "/a.jpg", "A");
    test::WriteFile(folder + "/2024/b.jpg", "B");
    Process source({ZELBRIN_DROP_TARGET, "--drag", folder},
                   {"DISPLAY=" + m_desktop->DisplayName(), "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"},
                   m_logs + "/drag_source.log");
    const Rect from = m_desktop->Geometry(m_desktop->WaitWindow("^Drag from here$"));

    m_desktop->Drag(from.CenterX(), from.CenterY(), view.list.CenterX(), view.list.Bottom() - 20);
    Answer("^Confirm$", "alt+y");  // import the dropped item
    EXPECT_TRUE(Eventually(Names{"notes.txt", "photos/"}, [&] { return SafeNames(safe, "pw"); }));
    EXPECT_EQ(SafeNames(safe, "pw", "photos"), (Names{"2024/", "a.jpg"}));
    EXPECT_EQ(SafeNames(safe, "pw", "photos/2024"), (Names{"b.jpg"}));
}

}  // namespace
}  // namespace zelbrin::e2e
