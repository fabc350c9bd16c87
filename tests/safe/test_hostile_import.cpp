// Hostile folders on import: everything a disk folder can hold that is not a
// plain readable file, and files that change while they are read. The import
// ends, stores every sound file byte for byte, names every item it skipped,
// and stores nothing for a file it cannot store whole.
#include "OpsTestSupport.h"
#include "support/ScopedLimits.h"
#include "support/SafeSnapshot.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>

using namespace zelbrin;
using namespace zelbrin::test;
namespace fs = std::filesystem;

namespace {

struct HostileImport : SafeFixture {
    std::string src = dir / "src";

    // The path below `src` (links are not resolved).
    std::string Rel(const std::string& path) const
    {
        return path.rfind(src + "/", 0) == 0 ? path.substr(src.size() + 1) : path;
    }
    std::map<std::string, int> Failures()
    {
        std::map<std::string, int> out;
        for (auto& f : mgr.GetFailures()) out[Rel(f.path)] = f.error;
        return out;
    }
    // Every stored file below `folder`: path relative to it -> content.
    std::map<std::string, std::vector<unsigned char>> Stored()
    {
        std::map<std::string, std::vector<unsigned char>> out;
        TempDir scratch;
        for (const SnapItem& i : Snapshot(mgr, scratch.path().string()))
            if (!i.folder) out[i.path] = i.content;
        return out;
    }
};

// A bound UNIX socket at `path`; the descriptor stays open until closed.
int BindSocket(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
    return fd;
}

void Sparse(const std::string& path, int64_t size)
{
    WriteFile(path, "");
    ASSERT_EQ(truncate(path.c_str(), size), 0) << path;
}

}  // namespace

// One folder holding every kind of item that cannot be stored (big files
// among them, on a disk too small for them): the import stores the sound
// files, names each of the others with its reason, and the safe does not
// grow by the sizes of the refused files.
TEST_F(HostileImport, UnstorableItemsAreSkippedAndNamed)
{
    fs::create_directories(src + "/loop/inner");
    WriteFile(src + "/plain.txt", "plain");
    WriteFile(src + "/loop/inner/deep.txt", "deep");
    fs::create_symlink(src, src + "/loop/inner/to-top");  // a link cycle
    fs::create_symlink("..", src + "/loop/up");           // a relative one
    ASSERT_EQ(mkfifo((src + "/fifo").c_str(), 0600), 0);
    int sock = BindSocket(src + "/socket");
    ASSERT_GE(sock, 0);
    fs::create_symlink("/dev/null", src + "/device");
    // Readable by nobody, root included: a regular file whose read fails.
    fs::create_symlink("/proc/self/mem", src + "/unreadable");
    Sparse(src + "/limit+1", kMaxContentBytes + 1);
    Sparse(src + "/2^31-1", (1LL << 31) - 1);
    Sparse(src + "/2^31", 1LL << 31);
    Sparse(src + "/2^32", 1LL << 32);
    if (geteuid() != 0) {
        WriteFile(src + "/locked", "x");
        fs::permissions(src + "/locked", fs::perms::none);
        fs::create_directory(src + "/closed");
        fs::permissions(src + "/closed", fs::perms::none);
    }
    const auto sizeBefore = fs::file_size(safePath);
    // A disk with room for the sound files only.
    ScopedLimits room(ContentLimits{kMaxContentBytes, kBlockBytes, kMaxContentBytes});

    DirPtr folder = mgr.ImportFolder(Root(), src, u"src", ConflictOverwrite);
    close(sock);
    ASSERT_TRUE(folder);
    std::map<std::string, int> expected = {
        {"loop/inner/to-top", ErrSourceUnreadable}, {"loop/up", ErrSourceUnreadable},
        {"fifo", ErrSourceUnreadable},              {"socket", ErrSourceUnreadable},
        {"device", ErrSourceUnreadable},            {"unreadable", ErrSourceUnreadable},
        {"limit+1", ErrNoSpace},                    {"2^31-1", ErrNoSpace},
        {"2^31", ErrNoSpace},                       {"2^32", ErrNoSpace},
    };
    if (geteuid() != 0) {
        expected["locked"] = ErrSourceUnreadable;
        expected["closed"] = ErrSourceUnreadable;
    }
    EXPECT_EQ(Failures(), expected);
    auto stored = Stored();
    EXPECT_EQ(stored, (std::map<std::string, std::vector<unsigned char>>{
                          {"/src/plain.txt", {'p', 'l', 'a', 'i', 'n'}},
                          {"/src/loop/inner/deep.txt", {'d', 'e', 'e', 'p'}},
                      }));
    EXPECT_LT(fs::file_size(safePath), sizeBefore + 64 * 1024);
}

// Files that grow, shrink, vanish or are swapped while the folder is read.
// Each is stored whole as it was when opened, or not at all and named; no
// stored file ever holds a mix or a cut.
TEST_F(HostileImport, FilesChangingDuringTheWalk)
{
    fs::create_directories(src + "/sub");
    const size_t big = 6 * size_t(kContentChunk) + 77;  // more chunks than are read ahead
    const auto growBytes = SeededBytes(big, 1), shrinkBytes = SeededBytes(big, 2), swapBytes = SeededBytes(big, 3);
    WriteFile(src + "/grow.bin", growBytes);
    WriteFile(src + "/shrink.bin", shrinkBytes);
    WriteFile(src + "/swap.bin", swapBytes);
    WriteFile(src + "/vanish.txt", "soon gone");
    WriteFile(src + "/sub/vanish-too.txt", "gone too");
    WriteFile(src + "/steady.txt", "steady");

    std::set<std::string> vanished;
    auto vanish = [&](const std::string& rel) {
        if (fs::remove(src + "/" + rel)) vanished.insert(rel);
    };
    mgr.SetProgressCallback([&](const ProgressInfo& p) {
        if (p.currentDone != int64_t(kContentChunk)) return true;  // only right after a first chunk
        std::string rel = Rel(p.currentPath);
        if (rel == "grow.bin") {
            auto more = growBytes;
            more.push_back(1);
            WriteFile(p.currentPath, more);
        } else if (rel == "shrink.bin") {
            EXPECT_EQ(truncate(p.currentPath.c_str(), 10), 0);
        } else if (rel == "swap.bin") {
            // The open file is read to its end; the name now holds another.
            WriteFile(src + "/swap.new", "another file");
            fs::rename(src + "/swap.new", p.currentPath);
        }
        vanish("vanish.txt");
        vanish("sub/vanish-too.txt");
        vanish("sub");
        return true;
    });
    mgr.ResetProgress();
    DirPtr folder = mgr.ImportFolder(Root(), src, u"src", ConflictOverwrite);
    ASSERT_TRUE(folder);

    auto stored = Stored();
    auto failures = Failures();
    EXPECT_EQ(failures["grow.bin"], ErrSourceUnreadable);
    EXPECT_EQ(failures["shrink.bin"], ErrSourceUnreadable);
    EXPECT_EQ(stored.count("/src/grow.bin") + stored.count("/src/shrink.bin"), 0u);
    EXPECT_EQ(stored["/src/swap.bin"], swapBytes) << "the file as it was when opened";
    EXPECT_EQ(stored["/src/steady.txt"], (std::vector<unsigned char>{'s', 't', 'e', 'a', 'd', 'y'}));
    // A file removed before its turn is named missing; one read before is whole.
    for (std::string rel : {"vanish.txt", "sub/vanish-too.txt"}) {
        SCOPED_TRACE(rel);
        if (stored.count("/src/" + rel)) {
            EXPECT_EQ(stored["/src/" + rel].size(), rel == "vanish.txt" ? 9u : 8u);
            EXPECT_EQ(failures.count(rel), 0u);
        } else {
            EXPECT_TRUE(vanished.count(rel));
            EXPECT_TRUE(failures.count(rel) || failures.count("sub")) << "not named";
        }
    }
    // Whatever the tree shows is what the safe holds.
    std::vector<SnapItem> inMemory = Snapshot(mgr);
    ASSERT_TRUE(Open(password));
    EXPECT_EQ(Snapshot(mgr), inMemory);
    RecordProperty("vanished_before_their_turn", int(vanished.size()));
}
