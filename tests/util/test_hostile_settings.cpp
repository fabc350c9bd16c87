// Hostile settings files: what sits at the settings or configuration path
// may be anything. Reads fail or read as empty in bounded time, writes never
// write through a link or destroy what they cannot parse.
#include "support/ChildProcess.h"
#include "support/TestSupport.h"
#include "util/Settings.h"
#include "util/SettingsStore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

using namespace zelbrin;
using namespace zelbrin::test;
namespace fs = std::filesystem;

namespace {

// Runs `body` in a child whose settings live below `home`; the result code
// of `body`, or -1 when it hung.
int WithSettingsIn(const TempDir& home, const std::function<int()>& body)
{
    return RunInChild(
        [&] {
            setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
            setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
            setenv("ZELBRIN_CONFIG", (home / "zelbrin.conf").c_str(), 1);
            return body();
        },
        10000);
}

std::string Read(const char* name)
{
    std::string value = "<none>";
    ReadRegString(RegRoot::CurrentUser, SettingsKeyPath, name, false, nullptr, 0, value);
    return value;
}

bool Write(const char* name, const std::string& value)
{
    return WriteRegString(RegRoot::CurrentUser, SettingsKeyPath, name, value, false, false, nullptr, 0);
}

}  // namespace

// A FIFO at the settings path or the configuration path would block the
// first read for ever, and with it the program's start.
TEST(HostileSettings, FifosAreNeverWaitedOn)
{
    {
        TempDir home;
        fs::create_directories(home / "config/zelbrin");
        ASSERT_EQ(mkfifo((home / "config/zelbrin/settings").c_str(), 0600), 0);
        int rc = WithSettingsIn(home, [] {
            if (Read("first_time") != "<none>") return 1;
            if (Write("first_time", "no")) return 2;  // refused, as for any unreadable store
            return 0;
        });
        EXPECT_EQ(rc, 0) << (rc == -1 ? "hung on the settings file" : "read or written");
        EXPECT_TRUE(fs::is_fifo(home / "config/zelbrin/settings"));
    }
    {
        TempDir home;
        ASSERT_EQ(mkfifo((home / "zelbrin.conf").c_str(), 0600), 0);
        int rc = WithSettingsIn(home, [] {
            std::string key;
            return RememberedPasswordKey(key) ? 1 : 0;
        });
        EXPECT_EQ(rc, 0) << (rc == -1 ? "hung on the configuration file" : "found a key");
    }
}

// A link at the settings path is replaced by the new file, never written
// through: the file it pointed to keeps its bytes.
TEST(HostileSettings, LinkAtTheSettingsPathIsNotWrittenThrough)
{
    TempDir home;
    fs::create_directories(home / "config/zelbrin");
    WriteFile(home / "victim", "[Software\\orvanta\\Zelbrin]\n\"last_path\" = REG_SZ \"/v.zbn\"\n");
    const auto victim = ReadFile(home / "victim");
    fs::create_symlink(home / "victim", home / "config/zelbrin/settings");
    int rc = WithSettingsIn(home, [] {
        if (!Write("first_time", "no")) return 1;
        return Read("first_time") == "no" ? 0 : 2;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ReadFile(home / "victim"), victim);
}

// Sizes and shapes no settings file has: bounded, and nothing lost that can
// be kept.
TEST(HostileSettings, OversizedAndBinaryFiles)
{
    struct Case {
        const char* what;
        std::string text;
    };
    std::string many;
    for (int i = 0; many.size() < (17u << 20); ++i) many += "[k" + std::to_string(i) + "]\n";
    const Case cases[] = {
        {"larger than the store allows", many},
        {"binary", std::string("\0\xff\x01[\n\"\0\"", 8)},
        {"one endless line", std::string(1 << 20, '[')},
        {"a value of a million escapes", "[a]\n\"v\" = REG_SZ \"" + std::string(1 << 20, '\\') + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir home;
        fs::create_directories(home / "config/zelbrin");
        WriteFile(home / "config/zelbrin/settings", c.text);
        int rc = WithSettingsIn(home, [] {
            Read("last_path");
            if (!Write("first_time", "no")) return 1;
            return Read("first_time") == "no" ? 0 : 2;
        });
        EXPECT_EQ(rc, 0) << (rc == -1 ? "hung" : "the store stays unusable");
        // The unparsable file is kept aside, as it was.
        bool kept = false;
        for (auto& e : fs::directory_iterator(home / "config/zelbrin")) {
            if (e.path().filename().string().find(".corrupt-") == std::string::npos) continue;
            auto bytes = ReadFile(e.path().string());
            kept = kept || std::string(bytes.begin(), bytes.end()) == c.text;
        }
        EXPECT_TRUE(kept);
    }
}
