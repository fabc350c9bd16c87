/*
 * Checks the life of decrypted copies handed to other applications, from the choice of a runtime
 * folder to their removal. PrivateStaging makes a folder there, and Copy puts a stored file into
 * it. Changed then tells whether the application saved something, which StoreBack writes to the
 * safe and MarkSeen lets pass. Destroying the staging object removes its folder, and RemoveStale
 * does so for folders whose process has ended.
 */
#include "OpsTestSupport.h"
#include "safe/PrivateCopy.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace zelbrin;
using namespace zelbrin::test;
namespace fs = std::filesystem;

namespace {

// Plaintext sources go into the fixture's dir and copies into runtime, so whatever is found in
// runtime was left by the staging code or put there by the test itself.
struct PrivateCopies : SafeFixture {
    TempDir runtime;
    void SetUp() override
    {
        SafeFixture::SetUp();
        fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
    }
    FilePtr Stored(const std::string& name, const std::string& content)
    {
        std::string source = dir / ("src-" + name);
        WriteFile(source, std::vector<unsigned char>(content.begin(), content.end()));
        return mgr.ImportFile(Root(), source, U(name.c_str()), ConflictFail);
    }
    // Uses lstat, so a link is judged itself and not its target. A missing path gives 0xFFFF,
    // which is above the 07777 mask and so can never equal a real mode.
    static unsigned Mode(const std::string& path)
    {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
    }
    static std::string Text(const std::string& path)
    {
        auto bytes = ReadFile(path);
        return std::string(bytes.begin(), bytes.end());
    }
    // Lists folders as well as files, so an empty result means that the staging folder itself is
    // gone too.
    std::vector<std::string> Leftovers()
    {
        std::vector<std::string> out;
        for (auto& item : fs::recursive_directory_iterator(runtime.path())) out.push_back(item.path().string());
        return out;
    }
};

}  // namespace

TEST_F(PrivateCopies, ACopyIsPrivateAndAChangeIsStoredBackThenWiped)
{
    FilePtr file = Stored("notes.txt", "first");
    ASSERT_TRUE(file);
    std::string copyPath;
    {
        PrivateStaging staging(runtime.path().string());
        ASSERT_EQ(staging.Error(), 0);
        EXPECT_EQ(Mode(staging.Folder()), 0700u);
        int error = -1;
        PrivateCopy* copy = staging.Copy(mgr, file, error);
        ASSERT_TRUE(copy) << error;
        copyPath = copy->path;
        EXPECT_EQ(fs::path(copyPath).filename(), "notes.txt");
        EXPECT_EQ(Mode(copyPath), 0600u);
        EXPECT_EQ(Text(copyPath), "first");
        EXPECT_FALSE(PrivateStaging::Changed(*copy));

        // An application saving by a new file and a rename is seen too.
        {
            std::ofstream(copyPath + ".tmp") << "second version";
        }
        // The rename puts a different file under the same path, so the change must be found
        // through the path, not through the file first written there.
        fs::rename(copyPath + ".tmp", copyPath);
        EXPECT_TRUE(PrivateStaging::Changed(*copy));
        ASSERT_EQ(PrivateStaging::StoreBack(mgr, *copy), 0);
        // Storing back also makes the current state the known one; otherwise the same change would
        // be offered again.
        EXPECT_FALSE(PrivateStaging::Changed(*copy));
        EXPECT_EQ(copy->entry->GetId(), file->GetId());
    }
    EXPECT_TRUE(Leftovers().empty());
    // Reopened so that the size comes from the stored row and not from entries in memory. The 14
    // is the length of "second version".
    ASSERT_TRUE(Open(password));
    FilePtr reread = AsFile(Root()->FindChildByName(u"notes.txt"));
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->GetSize(), 14);
}

TEST_F(PrivateCopies, AChangeDeclinedIsNotOfferedAgainAndAFileOfTheSameNameGetsItsOwnFolder)
{
    FilePtr file = Stored("a.txt", "one");
    PrivateStaging staging(runtime.path().string());
    int error = 0;
    PrivateCopy* first = staging.Copy(mgr, file, error);
    // The first pointer is still used after this second call, so PrivateStaging must keep its
    // copies at fixed addresses.
    PrivateCopy* second = staging.Copy(mgr, file, error);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->path, second->path);
    {
        // The scope closes the stream, so the added text has reached the file before Changed looks
        // at it.
        std::ofstream(first->path, std::ios::app) << "more";
    }
    ASSERT_TRUE(PrivateStaging::Changed(*first));
    PrivateStaging::MarkSeen(*first);
    EXPECT_FALSE(PrivateStaging::Changed(*first));
    fs::remove(second->path);
    EXPECT_FALSE(PrivateStaging::Changed(*second)) << "a copy the application removed has nothing to store";
}

TEST_F(PrivateCopies, FoldersOfDeadProcessesAreRemovedAtTheNextStartAndLiveOnesStay)
{
    FilePtr file = Stored("x", "secret");
    // Held by pointer so the test can end it midway and see its folder vanish.
    auto staging = std::make_unique<PrivateStaging>(runtime.path().string());
    int error = 0;
    ASSERT_TRUE(staging->Copy(mgr, file, error));
    const std::string live = staging->Folder();

    // A folder left by a process that has ended.
    const pid_t child = ::fork();
    // _exit leaves at once, without running the test program's exit handlers or destructors in the
    // child.
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    // Until it is waited for, an ended child still occupies its process id and could pass for a
    // live one.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string dead = (runtime.path() / "zelbrin-dead01").string();
    fs::create_directories(dead + "/1");
    fs::permissions(dead, fs::perms::owner_all, fs::perm_options::replace);
    {
        std::ofstream(dead + "/.owner") << child << "\n";
    }
    {
        std::ofstream(dead + "/1/left.txt") << "plaintext";
    }
    // Not ours to judge: no marker, or a folder others may enter.
    const std::string unmarked = (runtime.path() / "zelbrin-nomark").string();
    fs::create_directories(unmarked);
    // With owner-only permissions, the absent marker is the only reason left for this folder to
    // stay.
    fs::permissions(unmarked, fs::perms::owner_all, fs::perm_options::replace);

    EXPECT_EQ(PrivateStaging::RemoveStale(runtime.path().string()), 1);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(unmarked));
    staging.reset();
    EXPECT_FALSE(fs::exists(live));
}

TEST_F(PrivateCopies, OnlyAPrivateAbsoluteRuntimeFolderIsUsed)
{
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied because setenv may invalidate the text getenv returned. Later, saved only tells an
    // unset variable from an empty one.
    const std::string keep = saved ? saved : "";
    struct Case {
        std::string value;
        fs::perms perms;
        bool used;
    };
    const std::string folder = runtime.path().string();
    // The second case is mode 0711: others cannot list the folder but can pass through it, which
    // is enough to refuse it. A refused value gives an empty string, not a fallback folder.
    const Case cases[] = {
        {folder, fs::perms::owner_all, true},
        {folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec, false},
        {"relative/run", fs::perms::owner_all, false},
        {folder + "/missing", fs::perms::owner_all, false},
        {"", fs::perms::owner_all, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        fs::permissions(runtime.path(), c.perms, fs::perm_options::replace);
        if (c.value.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", c.value.c_str(), 1);
        EXPECT_EQ(RuntimeFolder(), c.used ? c.value : "");
    }
    fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}
