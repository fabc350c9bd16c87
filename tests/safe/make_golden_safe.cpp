// Writes the golden safe through the entry manager and prints the table of
// its entries (ids and times as stored) for GoldenSafe.h. Not part of the
// test run: see GoldenSafe.h for when and how to use it.
#include "safe/EntryManager.h"
#include "support/TestSupport.h"
#include "tests/safe/GoldenSafe.h"
#include "util/TextConv.h"

#include <cstdio>
#include <map>
#include <string>

using namespace zelbrin;
using namespace zelbrin::test;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_golden_safe NEW.zbn\n");
        return 2;
    }
    const std::string target = argv[1];
    const std::string pw = kGoldenPassword;
    std::filesystem::remove(target);
    CDBEntryManager mgr;
    if (!mgr.CreateDatabase(target, Bytes(pw), int(pw.size()))) return 1;
    mgr.SetPassword(Bytes(pw), int(pw.size()));
    if (!mgr.OpenDatabase(target)) return 1;

    TempDir scratch;
    std::map<std::string, DirPtr> folders{{"", mgr.GetRoot()}};
    for (const GoldenEntry& e : GoldenEntries()) {
        std::string path = e.path;
        size_t cut = path.rfind('/');
        DirPtr parent = folders.at(path.substr(0, cut));
        std::u16string name = Utf8ToUtf16(path.substr(cut + 1));
        EntryPtr made;
        if (e.folder) {
            DirPtr folder = mgr.CreateFolder(parent, name);
            folders[path] = folder;
            made = folder;
        } else {
            std::string source = scratch / "content";
            WriteFile(source, GoldenContent(e));
            made = mgr.ImportFile(parent, source, name, ConflictFail);
        }
        if (!made) {
            std::fprintf(stderr, "cannot store %s: error %d\n", e.path, mgr.GetErrorCode());
            return 1;
        }
        std::printf("id %d, modified %lld: %s\n", made->GetId(), static_cast<long long>(made->GetModifyTime()),
                    e.path);
    }
    mgr.CloseDatabase();
    return 0;
}
