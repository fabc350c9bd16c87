// Fuzzes the settings layer: the settings-file parser, HexDecode, and the
// remembered-password path (a settings file holding a fuzzed stored form,
// read back and decrypted).
//
// Byte 0 picks the mode; the rest is the text.
//   0: ParseSettingsText; what parses formats to a text that parses back to
//      the same keys and formats to the same text again.
//   1: HexDecode; it succeeds exactly for an even run of hexadecimal digits,
//      and HexEncode gives back the digits in upper case.
//   2: the text as a whole settings file, then every read the program makes.
//   3: the text as the stored form of the remembered password; what reads
//      back is written again and reads back the same.
#include "util/Settings.h"
#include "util/SettingsStore.h"
#include "util/TextConv.h"

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace zelbrin;
namespace fs = std::filesystem;

namespace {

std::string g_dir;
const unsigned char kKey[] = "FuzzRemember1";  // 13 bytes, as the installed key has

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

void Cleanup()
{
    std::error_code ec;
    if (!g_dir.empty()) fs::remove_all(g_dir, ec);
}

void ResetStore()
{
    std::error_code ec;
    fs::remove_all(g_dir + "/config", ec);
    fs::remove_all(g_dir + "/data", ec);
}

void WriteStoreFile(const std::string& text)
{
    std::string file = SettingsFilePath(RegRoot::CurrentUser);
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string base = fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
    std::string tmpl = base + "/zelbrin-fuzz-settings-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    g_dir = tmpl;
    setenv("XDG_CONFIG_HOME", (g_dir + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (g_dir + "/data").c_str(), 1);
    std::atexit(Cleanup);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 16)) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] & 3) {
    case 0: {
        SettingsKeys keys;
        std::string error;
        if (!ParseSettingsText(text, keys, &error)) {
            Check(!error.empty(), "a refusal says why");
            break;
        }
        std::string formatted = FormatSettingsText(keys);
        SettingsKeys again;
        Check(ParseSettingsText(formatted, again), "formatted text parses");
        Check(again == keys, "formatted text gives the same keys");
        Check(FormatSettingsText(again) == formatted, "formatting is stable");
        break;
    }
    case 1: {
        std::vector<unsigned char> out{0xEE};
        bool ok = HexDecode(text, out);
        bool wellFormed = text.size() % 2 == 0;
        for (char c : text) wellFormed = wellFormed && std::isxdigit(static_cast<unsigned char>(c));
        Check(ok == wellFormed, "decodes exactly the even runs of hexadecimal digits");
        if (ok) {
            Check(out.size() * 2 == text.size(), "one byte per two digits");
            std::string upper = text;
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            Check(HexEncode(out.data(), out.size()) == upper, "encoding gives the digits back");
        } else {
            Check(out.size() == 1 && out[0] == 0xEE, "a refusal leaves the output alone");
        }
        break;
    }
    case 2: {
        ResetStore();
        WriteStoreFile(text);
        std::string value = "unchanged";
        ReadRegString(RegRoot::CurrentUser, SettingsKeyPath, "last_path", false, nullptr, 0, value);
        ReadRegString(RegRoot::CurrentUser, SettingsKeyPath, "rem_pass", false, nullptr, 0, value);
        ReadRegString(RegRoot::CurrentUser, SettingsKeyPath, "password", true, kKey, 13, value);
        RegKey key(RegRoot::CurrentUser);
        if (key.OpenKey(SettingsKeyPath) == RegOk) {
            std::vector<std::string> names;
            key.EnumSubkeys(names);
        }
        // A change after whatever was there still ends in a readable store.
        Check(WriteRegString(RegRoot::CurrentUser, SettingsKeyPath, "first_time", "no", false, false, nullptr, 0),
              "a write succeeds over any file");
        std::string first;
        Check(ReadRegString(RegRoot::CurrentUser, SettingsKeyPath, "first_time", false, nullptr, 0, first) &&
                  first == "no",
              "the write reads back");
        break;
    }
    default: {
        ResetStore();
        SettingsKeys keys;
        keys[SettingsKeyPath]["password"] = SettingsValue{RegSz, text};
        fs::create_directories(fs::path(SettingsFilePath(RegRoot::CurrentUser)).parent_path());
        WriteStoreFile(FormatSettingsText(keys));
        std::string plain = "unchanged";
        if (!ReadRegString(RegRoot::CurrentUser, SettingsKeyPath, "password", true, kKey, 13, plain)) {
            Check(plain == "unchanged", "a failed read leaves the text alone");
            break;
        }
        if (WriteRegString(RegRoot::CurrentUser, SettingsKeyPath, "password", plain, false, true, kKey, 13)) {
            std::string back;
            Check(ReadRegString(RegRoot::CurrentUser, SettingsKeyPath, "password", true, kKey, 13, back),
                  "a written password reads back");
            Check(back == plain, "the same password reads back");
        }
        break;
    }
    }
    return 0;
}
