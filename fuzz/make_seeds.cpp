// Writes the seed corpora of the fuzz targets into the given folder:
//   safe_file/       tiny valid safes (password "fuzz", 512-byte pages)
//   decrypt_buffer/  a selector byte followed by an encrypted buffer
//   settings/        a remembered password "hello" in its stored form (the
//                    other settings seeds are hand-written text)
// Usage: make_fuzz_seeds <corpus folder>
#include "safe/EntryManager.h"
#include "safe/SafeFormat.h"
#include "util/Settings.h"
#include "util/TextConv.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace zelbrin;
namespace fs = std::filesystem;

namespace {

const std::string kPassword = "fuzz";

const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<unsigned char> NameBuffer(const CryptoppAESCryptor& c, const std::u16string& name)
{
    std::string bytes;
    for (char16_t u : name) {
        bytes.push_back(static_cast<char>(u & 0xff));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    std::vector<unsigned char> out(kNameBufferSize);
    int n = 0;
    EncryptBuffer(c, Bytes(bytes), static_cast<int>(bytes.size()), out.data(), kNameBufferSize, n);
    out.resize(static_cast<size_t>(n));
    return out;
}

// A new safe with 512-byte pages, so that a seed is a few kilobytes.
bool NewSmallSafe(const std::string& path, CDBEntryManager& mgr)
{
    fs::remove(path);
    {
        CppSQLite3DB db;
        db.Open(path.c_str());
        db.Execute("PRAGMA page_size = 512; CREATE TABLE t (x); DROP TABLE t; VACUUM;");
    }
    if (!mgr.CreateDatabase(path, Bytes(kPassword), static_cast<int>(kPassword.size()))) return false;
    mgr.SetPassword(Bytes(kPassword), static_cast<int>(kPassword.size()));
    return mgr.OpenDatabase(path);
}

void Compact(const std::string& path)
{
    CppSQLite3DB db;
    db.Open(path.c_str(), false);
    db.Execute("VACUUM;");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds <corpus folder>\n");
        return 2;
    }
    const std::string root = argv[1];
    fs::create_directories(root + "/safe_file");
    fs::create_directories(root + "/decrypt_buffer");
    fs::create_directories(root + "/settings");

    CryptoppAESCryptor c;
    KeyFromPassword(c, Bytes(kPassword), static_cast<int>(kPassword.size()));
    try {
        {
            CDBEntryManager mgr;
            if (!NewSmallSafe(root + "/safe_file/empty", mgr)) return 1;
        }
        {
            // Root: folder docs (a.txt, an empty file, sub/ with a 16-byte file), notes.txt.
            const std::string path = root + "/safe_file/tree";
            CDBEntryManager mgr;
            if (!NewSmallSafe(path, mgr)) return 1;
            auto folder = [&](int32_t id, int32_t parent, const std::u16string& name) {
                auto n = NameBuffer(c, name);
                mgr.InsertFolderRow(id, parent, n.data(), static_cast<int>(n.size()), 1700000000);
            };
            auto file = [&](int32_t id, int32_t parent, const std::u16string& name, const std::string& content) {
                auto n = NameBuffer(c, name);
                mgr.InsertFileRows(id, parent, n.data(), static_cast<int>(n.size()), 1700000000,
                                   static_cast<int32_t>(content.size()), Bytes(content),
                                   static_cast<int>(content.size()));
            };
            folder(11, 0, u"docs");
            file(12, 11, u"a.txt", "hello");
            file(13, 11, u"empty", "");
            folder(14, 11, u"sub");
            file(15, 14, u"sixteen.bin", "0123456789abcdef");
            file(16, 0, u"notes.txt", "a note of some forty bytes, give or take");
            mgr.CloseDatabase();
            Compact(path);
        }
    } catch (const CppSQLite3Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message());
        return 1;
    }

    // Encrypted buffers of 0, 5, 16 and 17 bytes under key 0 ("fuzz"), and
    // two malformed ones (short, and a length that disagrees with the blocks).
    const char* plains[] = {"", "hello", "0123456789abcdef", "0123456789abcdefg"};
    for (const char* p : plains) {
        std::vector<unsigned char> buf(64);
        int n = 0;
        EncryptBuffer(c, reinterpret_cast<const unsigned char*>(p), static_cast<int>(std::strlen(p)), buf.data(),
                      64, n);
        buf.resize(static_cast<size_t>(n));
        buf.insert(buf.begin(), static_cast<unsigned char>(0));
        WriteBytes(root + "/decrypt_buffer/len" + std::to_string(std::strlen(p)), buf);
    }
    WriteBytes(root + "/decrypt_buffer/short", {0x00, 0x05, 0x00});
    WriteBytes(root + "/decrypt_buffer/wrong-length", {0x04, 0xff, 0xff, 0xff, 0x7f, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                                                        11, 12, 13, 14, 15, 16});

    // Mode 3 of the settings target, under its key "FuzzRemember1".
    CryptoppAESCryptor remember;
    KeyFromPassword(remember, reinterpret_cast<const unsigned char*>("FuzzRemember1"), 13);
    const unsigned char hello[] = {'h', 0, 'e', 0, 'l', 0, 'l', 0, 'o', 0};
    std::vector<unsigned char> stored(64);
    int n = 0;
    EncryptBuffer(remember, hello, sizeof hello, stored.data(), 64, n);
    std::string hex = "\x03" + HexEncode(stored.data(), static_cast<size_t>(n));
    WriteBytes(root + "/settings/password-hello", std::vector<unsigned char>(hex.begin(), hex.end()));
    return 0;
}
