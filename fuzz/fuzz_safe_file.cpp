// Fuzzes a whole safe file: the bytes become a safe on disk (tmpfs when there
// is one), which is opened with the seeds' password, walked with every folder
// loaded, exported whole and given a new password.
//
// Checks: nothing crashes; opening and reading leave the file byte for byte
// as it was; the export creates nothing outside its folder; after a password
// change the safe opens with the new password only and shows the same tree,
// and after a failed one it opens with the old password and shows the same
// tree. Work per input is bounded by the size limit of the input, a cap on
// walked entries and a progress callback that stops long exports.
#include "safe/EntryManager.h"
#include "safe/Transfer.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

using namespace zelbrin;
namespace fs = std::filesystem;

namespace {

std::string g_dir;
const std::string kPassword = "fuzz";
const std::string kNewPassword = "fuzz, re-keyed";
constexpr size_t kMaxWalk = 2000;

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::vector<char> ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void Cleanup()
{
    if (g_dir.empty()) return;
    std::error_code ec;
    fs::remove_all(g_dir, ec);
}

// (depth, id, type, name, size) of every entry reached by the one walk over
// a stored subtree, each folder loaded; a folder that cannot be loaded, or
// that was met before, is listed and not entered.
using Row = std::tuple<int, int32_t, bool, std::u16string, int32_t>;
std::vector<Row> Walk(CDBEntryManager& mgr)
{
    std::vector<Row> rows;
    DirPtr root = mgr.GetRoot();
    if (!root) return rows;
    WalkEntries(root, "/", [&](const WalkItem& item) {
        const EntryPtr& e = item.entry;
        rows.emplace_back(item.depth, e->GetId(), e->IsFolder(), e->GetName(), e->GetSize());
        return rows.size() < kMaxWalk ? WalkNext::Into : WalkNext::Stop;
    });
    return rows;
}

bool OpenWith(CDBEntryManager& mgr, const std::string& path, const std::string& password)
{
    mgr.CloseDatabase();
    mgr.SetPassword(Bytes(password), static_cast<int>(password.size()));
    return mgr.OpenDatabase(path);
}

// Everything in the work folder other than the safe, its journal and the export.
bool OnlyExpectedFiles()
{
    for (const auto& e : fs::directory_iterator(g_dir)) {
        std::string name = e.path().filename().string();
        if (name != "safe.zbn" && name != "safe.zbn-journal" && name != "out") return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string base = fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
    std::string tmpl = base + "/zelbrin-fuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    g_dir = tmpl;
    std::atexit(Cleanup);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 18)) return 0;
    const std::string path = g_dir + "/safe.zbn";
    const std::string out = g_dir + "/out";
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::remove(path + "-journal", ec);
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::vector<char> original(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);

    std::vector<Row> before;
    {
        CDBEntryManager mgr;
        mgr.SetBusyTimeout(0);
        mgr.SetProgressCallback([](const ProgressInfo& p) {
            return p.filesDone < 200 && p.bytesDone < (int64_t(4) << 20);
        });
        if (!OpenWith(mgr, path, kPassword)) {
            Check(ReadAll(path) == original, "a refused safe is unchanged");
            return 0;
        }
        before = Walk(mgr);
        // Exported the way both programs do it.
        fs::create_directory(out, ec);
        try {
            ExportEntries(mgr, FoldersFirst(mgr.GetRoot()), out, {});
        } catch (const CppSQLite3Exception&) {
            // The root cannot be read: nothing to write.
        }
        mgr.CloseDatabase();
        Check(ReadAll(path) == original, "reading a safe leaves it unchanged");
        Check(OnlyExpectedFiles(), "export stays in its folder");
        fs::remove_all(out, ec);

        Check(OpenWith(mgr, path, kPassword), "an opened safe opens again");
        Walk(mgr);
        bool changed = mgr.ChangePassword(Bytes(kNewPassword), static_cast<int>(kNewPassword.size()));
        mgr.CloseDatabase();
        const std::string& good = changed ? kNewPassword : kPassword;
        const std::string& bad = changed ? kPassword : kNewPassword;
        Check(!OpenWith(mgr, path, bad), "the other password is refused");
        Check(OpenWith(mgr, path, good), "the safe opens with its password");
        std::vector<Row> after = Walk(mgr);
        if (after != before) {
            for (const auto* rows : {&before, &after}) {
                std::fprintf(stderr, rows == &before ? "before:\n" : "after (password %s):\n",
                             changed ? "changed" : "kept");
                for (const Row& r : *rows)
                    std::fprintf(stderr, "  %d #%d %s %zu units, size %d\n", std::get<0>(r), std::get<1>(r),
                                 std::get<2>(r) ? "folder" : "file", std::get<3>(r).size(), std::get<4>(r));
            }
        }
        Check(after == before, "the tree is the same after the password change");
        mgr.CloseDatabase();
    }
    fs::remove_all(out, ec);
    return 0;
}
