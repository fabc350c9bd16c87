// A folder import stopped part way, from its progress box or by closing the
// window: what was stored must be whole, and the user must be told and shown.
#include "e2e/E2eTest.h"

#include "safe/EntryManager.h"
#include "safe/SafeCheck.h"
#include "util/TextConv.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace zelbrin::e2e {
namespace {

struct ImportE2eTest : E2eTest {
    const std::string safe = Path("import.zbn");
    const std::string big = Path("big");
    WindowId frame = 0;

    // Starts importing a folder of `files` files into a safe holding one;
    // returns once the progress box shows (after about a second).
    void StartImport(size_t files)
    {
        MakeSafe(safe, "pw", {{"kept.txt", "k"}});
        std::filesystem::create_directory(big);
        for (size_t i = 0; i < files; ++i) test::WriteFile(big + "/" + std::to_string(i), Content(i));
        frame = StartWithSafe(safe, "pw");
        WaitListRows(*m_desktop, frame, 1);
        MenuCommand(frame, "n o");  // File > New > Import Folder
        ChooseFolder(big);
        m_desktop->WaitWindow("^Importing a folder$");
    }
    // Each file's own content, so a mixed-up or cut one shows.
    static std::string Content(size_t i) { return std::to_string(i) + std::string(4096, char('a' + i % 26)); }

    // The files stored in "big", each read back through the store and
    // compared with its source; a failure names the first that differs.
    ::testing::AssertionResult StoredFilesAreWhole(size_t& stored)
    {
        const SafeCheckReport check = CheckSafe(safe, test::Bytes("pw"), 2);
        if (!check.Clean())
            return ::testing::AssertionFailure() << "the safe is not sound: "
                                                 << (check.problems.empty() ? "" : check.problems[0]);
        CDBEntryManager manager;
        manager.SetPassword(test::Bytes("pw"), 2);
        if (!manager.OpenDatabase(safe)) return ::testing::AssertionFailure() << "the safe does not open";
        DirPtr root = manager.GetRoot();
        root->EnsureChildrenLoaded(root);
        DirPtr folder = AsFolder(root->FindChildByName(u"big"));
        if (!folder) return ::testing::AssertionFailure() << "big/ is not stored";
        folder->EnsureChildrenLoaded(folder);
        stored = 0;
        std::vector<unsigned char> buffer(8192);
        for (const EntryPtr& child : folder->GetChildren()) {
            const std::string name = Utf16ToUtf8(child->GetName());
            FilePtr file = AsFile(child);
            int size = static_cast<int>(buffer.size());
            if (!file || !manager.ReadFileData(file, buffer.data(), size))
                return ::testing::AssertionFailure() << name << " cannot be read";
            if (std::string(buffer.begin(), buffer.begin() + size) != Content(std::stoul(name)))
                return ::testing::AssertionFailure() << name << " is not whole";
            ++stored;
        }
        return ::testing::AssertionSuccess();
    }
};

// The tests need the import still running when they stop it or close the
// window: at some thirty thousand files a second, 40,000 could be done by then.
constexpr size_t kFilesForClosing = 100000;

TEST_F(ImportE2eTest, CancelledInItsProgressBoxKeepsWholeFilesSaysSoAndShowsTheFolder)
{
    constexpr size_t kFiles = kFilesForClosing;
    StartImport(kFiles);
    Answer("^Importing a folder$", "Escape");
    Answer("^Import Folder$", "Return");  // what was kept
    // The list shows the folder without being told to look again.
    WaitListRows(*m_desktop, frame, 2);
    size_t stored = 0;
    EXPECT_TRUE(StoredFilesAreWhole(stored));
    EXPECT_GT(stored, 0u);
    EXPECT_LT(stored, kFiles);
}

TEST_F(ImportE2eTest, ClosingTheWindowAndAnsweringYesStopsAtAFileAndCloses)
{
    constexpr size_t kFiles = kFilesForClosing;
    StartImport(kFiles);
    m_desktop->RequestClose(frame);
    Answer("^Close$", "alt+y");
    m_programMayEnd = true;
    ASSERT_TRUE(m_program->WaitExit(kWaitMs));
    EXPECT_EQ(m_program->ExitStatus(), 0);
    size_t stored = 0;
    EXPECT_TRUE(StoredFilesAreWhole(stored));
    EXPECT_GT(stored, 0u);
    EXPECT_LT(stored, kFiles);
    EXPECT_EQ(SafeNames(safe, "pw").size(), 2u);  // kept.txt, big/
}

TEST_F(ImportE2eTest, ClosingTheWindowAndAnsweringNoLetsTheImportFinish)
{
    // The import waits while the question is up. Enough files that the
    // progress box (shown after about a second) cannot be missed on a fast
    // machine; a generous wait for the rest on a loaded one.
    constexpr size_t kFiles = kFilesForClosing;
    StartImport(kFiles);
    m_desktop->RequestClose(frame);
    Answer("^Close$", "alt+n");
    size_t stored = 0;
    EXPECT_TRUE(Eventually(
        true, [&] { return m_desktop->FindWindow("^Importing a folder$") == std::nullopt; }, 8 * kWaitMs));
    EXPECT_TRUE(StoredFilesAreWhole(stored));
    EXPECT_EQ(stored, kFiles);
    EXPECT_TRUE(m_program->Running());
    WaitListRows(*m_desktop, frame, 2);
}

// The auto-lock never cuts an import: with no input for longer than the
// idle interval while the import runs, the safe stays open until the
// import is done, and then the window locks. Empty files make an import
// that takes seconds without filling the disk (no subfolders: the folder
// chooser's completion would list them and take the Enter).
TEST_F(ImportE2eTest, TheAutoLockWaitsForARunningImportAndLocksAfterIt)
{
    // Long enough that the steps before the import (the window coming up
    // under load, the menu) are not idle that long.
    constexpr int kIdleSeconds = 2;
    constexpr size_t kFiles = 300000;
    m_env.push_back("ZELBRIN_AUTO_LOCK_SECONDS=" + std::to_string(kIdleSeconds));
    MakeSafe(safe, "pw", {{"kept.txt", "k"}});
    std::filesystem::create_directories(big);
    for (size_t i = 0; i < kFiles; ++i) test::WriteFile(big + "/" + std::to_string(i), "");
    frame = StartWithSafe(safe, "pw");
    WaitListRows(*m_desktop, frame, 1);
    MenuCommand(frame, "n o");  // File > New > Import Folder
    ChooseFolder(big);
    // No input from here on: the chooser's Enter was the last.
    const auto started = std::chrono::steady_clock::now();
    m_desktop->WaitWindow("^Importing a folder$");
    bool lockedDuringImport = false;
    while (m_desktop->FindWindow("^Importing a folder$")) {
        lockedDuringImport = lockedDuringImport || !ProgramHolds(safe);
        ASSERT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(8 * kWaitMs));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto importTook = std::chrono::steady_clock::now() - started;
    std::printf("the import ran %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(importTook).count()));
    EXPECT_FALSE(lockedDuringImport);
    // The interval and a tick of the window's one-second timer passed while
    // it ran; else this showed nothing.
    ASSERT_GT(importTook, std::chrono::milliseconds(1000 * kIdleSeconds + 1500));
    EXPECT_TRUE(WaitUntil([&] { return !ProgramHolds(safe); })) << "the window locks once the import is done";
    EXPECT_EQ(SafeNames(safe, "pw", "big").size(), kFiles);
}

}  // namespace
}  // namespace zelbrin::e2e
