// Several zelbrin-cli processes working on one safe at once. A test hook of
// the store (ZELBRIN_TEST_PAUSE_FILE, ZELBRIN_TEST_PAUSE_AT) holds a process
// before one of its write transactions, so another can act in between at a
// known point; the checks are on what the safe holds afterwards.
#include "CliFixture.h"

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <memory>
#include <thread>

using namespace zelbrin;
using namespace zelbrin::test;

namespace {

int64_t Scalar(const std::string& safe, const char* sql)
{
    CppSQLite3DB db;
    db.OpenReadOnly(safe.c_str());
    return db.Query(sql).Int64Column(0);
}

// Every file of a safe with its content, read through one manager; empty
// when the safe does not open with the password.
std::map<std::string, std::string> SafeFiles(const std::string& safe, const std::string& password)
{
    std::map<std::string, std::string> out;
    CDBEntryManager mgr;
    mgr.SetPassword(Bytes(password), int(password.size()));
    if (!mgr.OpenDatabase(safe)) return out;
    std::vector<std::pair<DirPtr, std::string>> pending{{mgr.GetRoot(), ""}};
    while (!pending.empty()) {
        auto [folder, path] = pending.back();
        pending.pop_back();
        folder->EnsureChildrenLoaded(folder);
        for (const EntryPtr& e : folder->GetChildren()) {
            std::string p = path + "/" + Utf16ToUtf8(e->GetName());
            if (DirPtr sub = AsFolder(e)) {
                pending.push_back({sub, p});
                continue;
            }
            std::string content(size_t(std::max<int64_t>(e->GetSize(), 0)), '\0');
            int size = int(content.size());
            if (!mgr.ReadFileData(AsFile(e), reinterpret_cast<unsigned char*>(content.data()), size))
                content = "<unreadable>";
            out[p] = content;
        }
    }
    return out;
}

// On tmpfs where there is one: the imports commit a transaction per file.
struct SharedSafe : CliSafeFixture<FastTempDir> {
    // A disk folder of `count` files, each with content of its own; the
    // files as the safe should hold them under `inSafe`.
    std::map<std::string, std::string> Folder(const std::string& name, int count, const std::string& inSafe)
    {
        std::map<std::string, std::string> expected;
        std::filesystem::create_directories(dir / name);
        for (int i = 0; i < count; ++i) {
            std::string file = "f" + std::to_string(i) + ".txt";
            std::string content = name + " file " + std::to_string(i) + std::string(size_t(i % 7), '+');
            WriteFile(dir / (name + "/" + file), content);
            expected[inSafe + "/" + file] = content;
        }
        return expected;
    }
    // Runs the tool in the background, held before its `at`-th write until
    // Release(tag).
    std::unique_ptr<CliProcess> Start(const std::vector<std::string>& args, const std::string& tag, int at,
                                      CliOptions options = {})
    {
        options.env.emplace("ZELBRIN_PASSWORD", password);
        if (!tag.empty()) {
            options.env["ZELBRIN_TEST_PAUSE_FILE"] = dir / ("hold-" + tag);
            options.env["ZELBRIN_TEST_PAUSE_AT"] = std::to_string(at);
        }
        return std::make_unique<CliProcess>(args, options);
    }
    // Waits until the process of that tag is held; false after 60 s.
    bool Held(const std::string& tag)
    {
        struct stat st {};
        for (int i = 0; i < 6000; ++i) {
            if (::stat((dir / ("hold-" + tag + ".paused")).c_str(), &st) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void Release(const std::string& tag) { WriteFile(dir / ("hold-" + tag), ""); }
    // Rows whose id another row also has.
    int64_t SharedIds() { return Scalar(safe, "SELECT count(*) - count(DISTINCT id) FROM dir_tbl;"); }
    void ExpectClean(const std::string& pw)
    {
        CliOptions options;
        options.env["ZELBRIN_PASSWORD"] = pw;
        CliResult check = RunCli({"check", safe}, options);
        EXPECT_EQ(check.status, 0) << check.out << check.err;
    }
};

// Two folder imports side by side: the second runs whole between two writes
// of the first. (Before, both drew the same ids from a generator seeded with
// the time, and checked them against what each had read earlier: files then
// shared ids, and reading one gave another's content.)
TEST_F(SharedSafe, TwoFolderImportsStoreEveryFileUnderItsOwnId)
{
    auto expected = Folder("a", 300, "/a");
    auto fromB = Folder("b", 300, "/b");
    expected.insert(fromB.begin(), fromB.end());
    auto first = Start({"import", safe, dir / "a"}, "a", 3);
    auto second = Start({"import", safe, dir / "b"}, "b", 1);
    ASSERT_TRUE(Held("a") && Held("b"));
    Release("b");
    EXPECT_OK(second->Finish());
    Release("a");
    EXPECT_OK(first->Finish());

    EXPECT_EQ(SharedIds(), 0);
    EXPECT_EQ(SafeFiles(safe, password), expected);
    ExpectClean(password);
}

// The same without holding either: the two interleave as the scheduler has it.
TEST_F(SharedSafe, TwoFolderImportsRunningFreely)
{
    auto expected = Folder("a", 200, "/a");
    auto fromB = Folder("b", 200, "/b");
    expected.insert(fromB.begin(), fromB.end());
    auto first = Start({"import", safe, dir / "a"}, "", 0);
    auto second = Start({"import", safe, dir / "b"}, "", 0);
    EXPECT_OK(first->Finish());
    EXPECT_OK(second->Finish());
    EXPECT_EQ(SharedIds(), 0);
    EXPECT_EQ(SafeFiles(safe, password), expected);
    ExpectClean(password);
}

// A password change between two files of an import: the import stops and
// says why; what it stored before is re-keyed with the rest and readable
// under the new password. (Before, it went on writing under the old key:
// those files were lost.)
TEST_F(SharedSafe, ImportStopsWhenAnotherProgramChangesThePassword)
{
    auto all = Folder("src", 20, "/src");
    auto import = Start({"import", safe, dir / "src"}, "import", 3);  // after the folder and one file
    ASSERT_TRUE(Held("import"));
    CliOptions passwd;
    passwd.env["ZELBRIN_NEW_PASSWORD"] = "changed";
    EXPECT_OK(Z({"passwd", safe}, passwd));
    Release("import");
    EXPECT_FAILS(import->Finish(), safe + ": the password of this safe was changed by another program");

    auto stored = SafeFiles(safe, "changed");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.begin()->second, all[stored.begin()->first]);
    EXPECT_TRUE(SafeFiles(safe, password).empty()) << "the old password still opens the safe";
    ExpectClean("changed");
}

// The import's target folder removed between two of its files: the import
// stops and says so; nothing is stored below the removed folder. (Before, it
// went on storing rows no folder held.)
TEST_F(SharedSafe, ImportStopsWhenItsTargetIsRemoved)
{
    Folder("src", 20, "/target/src");
    EXPECT_OK(Z({"mkdir", safe, "/target"}));
    auto import = Start({"import", safe, dir / "src", "--to", "/target"}, "import", 3);
    ASSERT_TRUE(Held("import"));
    EXPECT_OK(Z({"rm", safe, "-r", "/target"}));
    Release("import");
    EXPECT_FAILS(import->Finish(), "/target/src: no longer in the safe: another program removed or moved it");

    EXPECT_EQ(Tree(), std::vector<std::string>{});
    EXPECT_EQ(Scalar(safe, "SELECT count(*) FROM dir_tbl;"), 0);
    EXPECT_EQ(Scalar(safe, "SELECT count(*) FROM data_tbl;"), 0);
    ExpectClean(password);
}

// Two imports of one name with --on-conflict fail, both past their own check
// of the name before either writes: exactly one stores it, the other fails
// and says why.
TEST_F(SharedSafe, SameNameImportsWithFailLeaveOneEntry)
{
    struct Case {
        const char* what;
        bool folder;
    };
    for (const Case& c : {Case{"a file", false}, Case{"a folder", true}}) {
        SCOPED_TRACE(c.what);
        std::string name = c.folder ? "same" : "same.txt";
        std::map<std::string, std::string> contents[2];
        std::string sources[2];
        for (int i = 0; i < 2; ++i) {
            std::string from = std::string(c.folder ? "d" : "f") + std::to_string(i);
            sources[i] = dir / (from + "/" + name);
            if (c.folder) {
                contents[i] = Folder(from + "/" + name, 3, "/" + name);
            } else {
                std::filesystem::create_directories(dir / from);
                WriteFile(sources[i], "content " + std::to_string(i));
                contents[i]["/" + name] = "content " + std::to_string(i);
            }
        }
        std::unique_ptr<CliProcess> runs[2];
        for (int i = 0; i < 2; ++i)
            runs[i] = Start({"import", safe, sources[i], "--on-conflict", "fail"}, name + std::to_string(i), 1);
        ASSERT_TRUE(Held(name + "0") && Held(name + "1"));
        Release(name + "0");
        Release(name + "1");
        CliResult results[2] = {runs[0]->Finish(), runs[1]->Finish()};
        int winner = results[0].status == 0 ? 0 : 1;
        EXPECT_OK(results[winner]);
        EXPECT_FAILS(results[1 - winner], "/" + name + ": an entry of that name exists");
        EXPECT_EQ(SafeFiles(safe, password), contents[winner]);
        ExpectClean(password);
        ASSERT_EQ(Z({"rm", safe, "-r", "/" + name}).status, 0);
    }
}

}  // namespace
