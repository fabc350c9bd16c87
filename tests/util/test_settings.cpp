// Settings store, remembered password and file-type association. Every test
// runs with XDG_CONFIG_HOME, XDG_DATA_HOME and ZELBRIN_CONFIG inside a
// temporary folder, so the real home folder is never touched.
#include "util/DesktopIntegration.h"
#include "util/Settings.h"
#include "util/SettingsStore.h"
#include "util/TextConv.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

using namespace zelbrin;
using zelbrin::test::ReadFile;
using zelbrin::test::TempDir;
using zelbrin::test::WriteFile;
namespace fs = std::filesystem;

namespace {

// The fixture writes this same value to zelbrin.conf, so the helpers that pass the key directly
// and the code that looks it up in the file encrypt and decrypt alike.
const std::string kKey = "Tst-key-13chr";  // 13 printable characters

// Sets or unsets one environment variable for the life of the object, then puts back what was
// there. Objects for the same variable can be nested, because each one restores the value it found
// when it was built.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name)
    {
        // The old value is copied before setenv or unsetenv runs, because the pointer from getenv
        // may no longer be valid once the environment changes.
        if (const char* old = std::getenv(name)) m_old = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    ~ScopedEnv()
    {
        // A variable that was unset before is unset again rather than set to an empty string,
        // since getenv tells the two apart.
        if (m_old) setenv(m_name, m_old->c_str(), 1);
        else unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals used in
    // this file do.
    const char* m_name;
    std::optional<std::string> m_old;
};

std::string Text(const std::string& path)
{
    auto bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Returns the permission bits, or 0xFFFF when stat fails. That value is larger than the mask
// 07777, so it can never equal a real mode and a missing file fails the comparison.
unsigned Mode(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

// symlink_status does not follow links, so a dangling link counts as existing. That matters where
// a test checks that a link itself has been removed.
bool Exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

// Lets tests that need a desktop tool skip or shorten themselves where it is not installed.
bool ProgramOnPath(const std::string& name)
{
    // The name travels as $0 instead of being pasted into the script, so the shell does not
    // interpret its characters.
    return RunProgram("sh", {"-c", "command -v \"$0\" >/dev/null", name});
}

// Gives each test its own empty settings world: the environment variables point into a new
// temporary folder, and the helpers read and write through the same functions the program uses.
// The config and data folders are named here but not created, so tests can check when they come
// into being.
class SettingsTest : public ::testing::Test {
protected:
    SettingsTest()
        : m_config("XDG_CONFIG_HOME", m_tmp / "config"),
          m_data("XDG_DATA_HOME", m_tmp / "data"),
          m_conf("ZELBRIN_CONFIG", m_tmp / "zelbrin.conf")
    {
        WriteFile(m_tmp / "zelbrin.conf", "# test\nremembered_password_key=" + kKey + "\n");
    }

    std::string ConfigHome() const { return m_tmp / "config"; }
    std::string DataHome() const { return m_tmp / "data"; }
    std::string SettingsFile() const { return ConfigHome() + "/zelbrin/settings"; }
    std::string ClassesFile() const { return DataHome() + "/zelbrin/classes"; }

    static bool Write(const char* name, const std::string& text)
    {
        // The two flags are the expandable kind and encryption. Both are off here, so this stores
        // plain REG_SZ text and needs no key.
        return WriteRegString(RegRoot::CurrentUser, SettingsKeyPath, name, text, false, false, nullptr, 0);
    }
    // Returns nullopt when the read fails, which keeps a missing value apart from a stored empty
    // one. The output is filled with a marker first, so the check also proves that a failed read
    // leaves the caller's string alone.
    static std::optional<std::string> Read(const char* name, RegRoot root = RegRoot::CurrentUser,
                                           const std::string& key = SettingsKeyPath)
    {
        std::string out = "unchanged";
        if (!ReadRegString(root, key, name, false, nullptr, 0, out)) {
            EXPECT_EQ(out, "unchanged");
            return std::nullopt;
        }
        return out;
    }
    // Stores into the same "password" value that Read and Write reach as plain text. Tests use
    // this to look at the encrypted form or to plant a broken one.
    static bool WriteSecret(const std::string& text, const std::string& key = kKey)
    {
        return WriteRegString(RegRoot::CurrentUser, SettingsKeyPath, "password", text, false, true,
                              test::Bytes(key), static_cast<int>(key.size()));
    }
    // Like Read, but decrypts with the given key. nullopt means that the stored form was missing
    // or refused; a wrong key still yields a text.
    static std::optional<std::string> ReadSecret(const std::string& key = kKey)
    {
        std::string out = "unchanged";
        if (!ReadRegString(RegRoot::CurrentUser, SettingsKeyPath, "password", true, test::Bytes(key),
                           static_cast<int>(key.size()), out)) {
            EXPECT_EQ(out, "unchanged");
            return std::nullopt;
        }
        return out;
    }
    // Returns one file whose name starts with the prefix and ".corrupt-", or an empty string if
    // there is none. With several matches the last one listed wins, and directory order is
    // unspecified, so call it while at most one is expected.
    static std::string CorruptFilesIn(const std::string& folder, const std::string& prefix)
    {
        std::string found;
        for (auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().rfind(prefix + ".corrupt-", 0) == 0) found = entry.path();
        return found;
    }

    // Must stay declared before the ScopedEnv members. Members are built in declaration order and
    // destroyed in reverse, so the folder exists before the variables name it and is removed after
    // they are restored.
    TempDir m_tmp;
    ScopedEnv m_config, m_data, m_conf;
};

// ---- plain values ----------------------------------------------------------

TEST_F(SettingsTest, FirstStartReadsNothingAndCreatesNothingUntilTheFirstWrite)
{
    EXPECT_FALSE(Read("first_time"));
    EXPECT_FALSE(Exists(ConfigHome())) << "a read must not create anything";

    ASSERT_TRUE(Write("first_time", "no"));
    EXPECT_EQ(Read("first_time"), "no");
    // Pins the layout on disk: the key path in brackets, then the value with its name, kind and
    // quoted text on a line of its own.
    EXPECT_NE(Text(SettingsFile()).find("[Software\\orvanta\\Zelbrin]\n\"first_time\" = REG_SZ \"no\"\n"),
              std::string::npos)
        << Text(SettingsFile());
}

TEST_F(SettingsTest, AnyTextRoundTripsAndValuesStaySeparate)
{
    // Many of these texts imitate the file's own syntax, such as a section header, a comment, a
    // full value line or an escape sequence. Others hold line breaks, control characters or
    // invalid UTF-8, which must come back byte for byte although the file itself stays valid
    // UTF-8.
    const std::vector<std::string> texts = {
        "",
        "/home/user/my safe.zbn",
        "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80",
        "two\nlines\r\nand\ttab",
        "quote \" backslash \\ \\x41 %41 \\n",
        "[Software\\orvanta\\Zelbrin]",
        "# not a comment",
        "\"x\" = REG_SZ \"y\"",
        std::string("bad utf-8 \xff\xfe \xc0\xaf \xed\xa0\x80 end"),
        std::string("controls \x01\x1f\x7f"),
        std::string(5000, 'z'),
    };
    // All texts are written before any is read, so a badly escaped value that damaged its
    // neighbours would show up in the second loop.
    for (size_t i = 0; i < texts.size(); ++i)
        ASSERT_TRUE(Write(("v" + std::to_string(i)).c_str(), texts[i])) << i;
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(Read(("v" + std::to_string(i)).c_str()), texts[i]) << i;
    // Overwriting one value leaves the others.
    ASSERT_TRUE(Write("v1", "other"));
    EXPECT_EQ(Read("v1"), "other");
    EXPECT_EQ(Read("v2"), texts[2]);
    // The file stays valid UTF-8 text with one value per line.
    std::string file = Text(SettingsFile());
    EXPECT_TRUE(IsValidUtf8(file));
    // The 11 texts give 14 line ends in all. The line breaks inside the fourth text must therefore
    // be stored as escapes, or the count would be higher.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 3 + static_cast<long>(texts.size()));
}

TEST_F(SettingsTest, OddKeyAndValueNamesAndTheDefaultValue)
{
    // The path has six levels, with '%', brackets, a line break and an invalid UTF-8 byte in their
    // names. Just the backslash separates levels, so "]" and "[x]" must not end the header early.
    const std::string key = "Software\\we%ird ]\\[x]\\new\nline\\caf\xc3\xa9\\\xff";
    const char* name = "na\"me = REG_SZ \\";
    ASSERT_TRUE(WriteRegString(RegRoot::CurrentUser, key, name, "named", false, false, nullptr, 0));
    ASSERT_TRUE(WriteRegString(RegRoot::CurrentUser, key, nullptr, "default", true, false, nullptr, 0));
    EXPECT_EQ(Read(name, RegRoot::CurrentUser, key), "named");
    EXPECT_EQ(Read(nullptr, RegRoot::CurrentUser, key), "default");
    EXPECT_EQ(Read("", RegRoot::CurrentUser, key), "default") << "the empty name is the default value";

    RegKey reg(RegRoot::CurrentUser);
    // Opening an inner level that was never written by itself works because creating the deep key
    // also created its parents.
    ASSERT_EQ(reg.OpenKey("Software\\we%ird ]\\[x]"), RegOk);
    std::vector<std::string> subkeys;
    ASSERT_EQ(reg.EnumSubkeys(subkeys), RegOk);
    // The direct child alone is listed, by its own name and without the levels below it.
    EXPECT_EQ(subkeys, std::vector<std::string>{"new\nline"});
}

TEST_F(SettingsTest, ValuesReadAsTextUpToTheFirstNulWhateverTheirKind)
{
    // The length is given explicitly, because a plain literal would end at the embedded NUL and
    // the part after it would never reach the store.
    ASSERT_TRUE(WriteRegString(RegRoot::CurrentUser, SettingsKeyPath, "nul", std::string("ab\0cd", 5), false, false,
                               nullptr, 0));
    ASSERT_TRUE(WriteRegString(RegRoot::CurrentUser, SettingsKeyPath, "exp", "%HOME%/x", true, false, nullptr, 0));
    EXPECT_EQ(Read("nul"), "ab");
    // The expandable kind is merely recorded. Reading does not replace %HOME% with the variable's
    // value.
    EXPECT_EQ(Read("exp"), "%HOME%/x");

    RegKey reg(RegRoot::CurrentUser);
    ASSERT_EQ(reg.OpenKey(SettingsKeyPath), RegOk);
    std::vector<unsigned char> data;
    // 99 is a start value that neither expected kind equals here, so the check fails if QueryValue
    // leaves the type unset.
    uint32_t type = 99;
    ASSERT_EQ(reg.QueryValue("exp", data, type), RegOk);
    EXPECT_EQ(type, RegExpandSz);
    ASSERT_EQ(reg.QueryValue("nul", data, type), RegOk);
    EXPECT_EQ(type, RegSz);
    // Five bytes means that the raw query neither stops at the NUL nor adds a terminator, while
    // the text read above returned "ab".
    EXPECT_EQ(data.size(), 5u) << "the whole data is kept";
}

// ---- remembered password ---------------------------------------------------

TEST_F(SettingsTest, RememberedPasswordHasTheStoredFormAndReadsBack)
{
    // The stored form is hexadecimal: four bytes with the password's UTF-16 length in bytes,
    // lowest byte first, then 16-byte blocks of 32 digits. "hello" is 10 bytes, so 0A000000 and
    // one block, 8 + 32 = 40 digits. "ninechars" is 18 bytes, 0x12, and needs two blocks, 72
    // digits. "eightchr" fills exactly one block and gets no extra one.
    struct {
        std::string password;
        size_t digits;
        std::string prefix;
    } cases[] = {
        {"", 8, "00000000"},
        {"hello", 40, "0A000000"},
        {"ninechars", 72, "12000000"},
        {"eightchr", 40, "10000000"},
        {"\xf0\x9f\x94\x91", 40, "04000000"},  // one character, two UTF-16 units
        {"p\xc3\xa4ss w\xc3\xb6rd \"\\", 72, "18000000"},  // 12 units
        {std::string(1016, 'x'), 8 + 32 * 127, "F0070000"},
    };
    for (auto& c : cases) {
        ASSERT_TRUE(WriteSecret(c.password)) << c.password;
        // Reads the same value without decryption, which gives the hexadecimal text as it lies in
        // the file.
        auto stored = Read("password");
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->size(), c.digits) << c.password;
        EXPECT_EQ(stored->substr(0, 8), c.prefix) << c.password;
        EXPECT_EQ(stored->find_first_not_of("0123456789ABCDEF"), std::string::npos) << *stored;
        EXPECT_EQ(ReadSecret(), c.password);
        // The empty password must be left out, because searching for an empty string finds it at
        // position 0 in any text.
        if (c.password.size() > 3) {
            EXPECT_EQ(Text(SettingsFile()).find(c.password), std::string::npos);
        }
    }
}

TEST_F(SettingsTest, TooLongPasswordIsNotStoredAndKeepsTheOldOne)
{
    ASSERT_TRUE(WriteSecret("old"));
    // 1017 characters are 2034 bytes and need 128 blocks. With the four length bytes that makes
    // 2052, over the 2048-byte room. 1016 characters fill 127 blocks, 2036 bytes in all, and still
    // fit.
    EXPECT_FALSE(WriteSecret(std::string(1017, 'x')));
    // The refusal comes before anything is written, so the earlier value is still complete and
    // readable.
    EXPECT_EQ(ReadSecret(), "old");
}

TEST_F(SettingsTest, WrongKeyGivesWrongTextNotAnError)
{
    ASSERT_TRUE(WriteSecret("secret password"));
    // This key also has 13 characters, so it passes as a key. The stored form carries a length and
    // blocks but nothing that names the right key, so the read succeeds and callers must not take
    // success as proof of a correct password.
    auto wrong = ReadSecret("Other-key-13c");
    ASSERT_TRUE(wrong);
    EXPECT_NE(*wrong, "secret password");
}

TEST_F(SettingsTest, MalformedStoredPasswordReadsAsAbsent)
{
    // Each entry breaks one rule of the stored form. In the fourth, 64 digits are two blocks while
    // a length of 10 needs one. In the last, 4096 digits are 2048 bytes, and the four length bytes
    // push the total to 2052.
    const std::string bad[] = {
        "XYZ",                                // not hexadecimal
        "0A0000000",                          // odd number of digits
        "0A000000",                           // length without its block
        "0A000000" + std::string(64, '0'),    // one block too many
        "00000000" + std::string(4096, '0'),  // more than the 2048-byte room
    };
    for (const auto& text : bad) {
        // Planted through the unencrypted path, so the text reaches the file exactly as listed.
        ASSERT_TRUE(Write("password", text));
        EXPECT_FALSE(ReadSecret()) << text.substr(0, 20);
    }
    // No key at all never decrypts or encrypts.
    ASSERT_TRUE(WriteSecret("x"));
    std::string out = "unchanged";
    EXPECT_FALSE(ReadRegString(RegRoot::CurrentUser, SettingsKeyPath, "password", true, nullptr, 0, out));
    // The refused write must not replace the value or fall back to plain text; the next line still
    // reads the old password.
    EXPECT_FALSE(WriteRegString(RegRoot::CurrentUser, SettingsKeyPath, "password", "y", false, true, nullptr, 0));
    EXPECT_EQ(ReadSecret(), "x");
}

TEST(Hex, EncodesUpperCaseAndDecodesEitherCase)
{
    const unsigned char bytes[] = {0x00, 0xAB, 0x7F, 0xff, 0x10};
    EXPECT_EQ(HexEncode(bytes, sizeof bytes), "00AB7FFF10");
    EXPECT_EQ(HexEncode(bytes, 0), "");
    std::vector<unsigned char> out;
    ASSERT_TRUE(HexDecode("00ab7FfF10", out));
    EXPECT_EQ(out, std::vector<unsigned char>(bytes, bytes + sizeof bytes));
    // The vector still holds five bytes from the decode before, so this shows that a successful
    // decode replaces the contents instead of appending.
    ASSERT_TRUE(HexDecode("", out));
    EXPECT_TRUE(out.empty());
    // An odd digit count, non-hexadecimal letters, an inner space and a sign are all refused. The
    // vector is refilled each time to show that a failed decode does not leave partial output.
    for (const char* bad : {"0", "0G", "zz", "12 4", "1-"}) {
        out = {1, 2};
        EXPECT_FALSE(HexDecode(bad, out)) << bad;
        EXPECT_EQ(out, (std::vector<unsigned char>{1, 2})) << "left as it was";
    }
}

TEST_F(SettingsTest, RememberedPasswordKeyComesFromTheConfigFile)
{
    // In the second case blanks around the name and value and the trailing \r are dropped, while
    // the inner space and '#' belong to the key, which gives 13 characters. The \x01 and \xc3\xa9
    // cases are also 13 bytes long, so it is their characters and not their length that get them
    // refused.
    struct {
        std::string text;
        std::optional<std::string> key;
    } cases[] = {
        {"remembered_password_key=abcdefghijklm\n", "abcdefghijklm"},
        {"# comment\n\n  remembered_password_key =  a b!c#d$e%f^g \r\nother=1\n", "a b!c#d$e%f^g"},
        {"remembered_password_key=abcdefghijkl\n", std::nullopt},    // 12
        {"remembered_password_key=abcdefghijklmn\n", std::nullopt},  // 14
        {"remembered_password_key=abcdef\x01hijklm\n", std::nullopt},
        {"remembered_password_key=abcdefgh\xc3\xa9jkl\n", std::nullopt},
        {"# remembered_password_key=abcdefghijklm\n", std::nullopt},
        {"", std::nullopt},
    };
    for (auto& c : cases) {
        WriteFile(m_tmp / "zelbrin.conf", c.text);
        std::string key = "unchanged";
        // Captured both to keep the test output quiet and to check that the user is told why the
        // password will not be remembered.
        testing::internal::CaptureStderr();
        bool found = RememberedPasswordKey(key);
        std::string warning = testing::internal::GetCapturedStderr();
        EXPECT_EQ(found, c.key.has_value()) << c.text;
        if (c.key) {
            EXPECT_EQ(key, *c.key);
        } else {
            EXPECT_NE(warning.find("not remembered"), std::string::npos) << c.text;
        }
    }
    // Overrides the fixture's variable until the end of the test. The lookup must fail even though
    // a zelbrin.conf lies beside the test program: when ZELBRIN_CONFIG is set, there is no
    // fallback to that copy.
    ScopedEnv missing("ZELBRIN_CONFIG", m_tmp / "absent.conf");
    std::string key;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(RememberedPasswordKey(key));
    testing::internal::GetCapturedStderr();
}

TEST_F(SettingsTest, RememberedPasswordKeyIsFoundBesideTheProgram)
{
    // Unsetting the variable that the fixture set makes the lookup go to the program's own folder.
    ScopedEnv none("ZELBRIN_CONFIG", std::nullopt);
    std::string key;
    ASSERT_TRUE(RememberedPasswordKey(key)) << "the build copies zelbrin.conf beside the test program";
    EXPECT_EQ(key.size(), 13u);
    // Three parent steps lead from tests/util/test_settings.cpp to the top of the source tree, so
    // the source tree must be present when the test runs. The key found must be the one in that
    // shipped file, which catches an outdated copy beside the program.
    std::string shipped = Text(fs::path(__FILE__).parent_path().parent_path().parent_path() / "resources/zelbrin.conf");
    ASSERT_FALSE(shipped.empty());
    EXPECT_NE(shipped.find("remembered_password_key=" + key + "\n"), std::string::npos);
}

TEST_F(SettingsTest, UpdateRememberedSafeFollowsTheRememberFlag)
{
    // Remembering off: the path is remembered, a stored password is left alone.
    ASSERT_TRUE(WriteSecret("earlier"));
    // No "rem_pass" value exists yet, which counts as remembering being off.
    UpdateRememberedSafe("new password", "/safes/a.zbn");
    EXPECT_EQ(Read("last_path"), "/safes/a.zbn");
    EXPECT_EQ(ReadSecret(), "earlier");

    // Remembering on: the password is stored encrypted with the configured key.
    ASSERT_TRUE(Write("rem_pass", "r"));
    UpdateRememberedSafe("new password", "/safes/b.zbn");
    EXPECT_EQ(Read("last_path"), "/safes/b.zbn");
    // ReadSecret uses kKey while the function looks its key up in zelbrin.conf, so a match proves
    // that the configured key was used.
    EXPECT_EQ(ReadSecret(), "new password");
    EXPECT_EQ(Text(SettingsFile()).find("new password"), std::string::npos);

    // Without the configured key nothing is stored, and the outdated password
    // is not left behind either; never anything in the clear.
    ScopedEnv missing("ZELBRIN_CONFIG", m_tmp / "absent.conf");
    testing::internal::CaptureStderr();
    UpdateRememberedSafe("third password", "/safes/c.zbn");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Read("last_path"), "/safes/c.zbn");
    EXPECT_FALSE(Read("password"));
    EXPECT_EQ(Text(SettingsFile()).find("third password"), std::string::npos);
}

TEST_F(SettingsTest, RecentSafesAreNewestFirstOnceEachAndAtMostSix)
{
    EXPECT_TRUE(ReadRecentSafes().empty());
    // Adding "/a.zbn" a second time moves it to the front instead of listing it twice. The list
    // goes a, then b a, then a b, and the last path comes before both.
    for (const char* path : {"/a.zbn", "/b.zbn", "/a.zbn", "/c d/é.zbn"}) AddRecentSafe(path);
    EXPECT_EQ(ReadRecentSafes(), (std::vector<std::string>{"/c d/é.zbn", "/a.zbn", "/b.zbn"}));
    // An empty path is ignored and takes up no place.
    AddRecentSafe("");
    EXPECT_EQ(ReadRecentSafes().size(), 3u);
    // Eight further additions push out the three older entries and also "/0.zbn" and "/1.zbn",
    // which leaves the newest six.
    for (int i = 0; i < 8; ++i) AddRecentSafe("/" + std::to_string(i) + ".zbn");
    const std::vector<std::string> six = {"/7.zbn", "/6.zbn", "/5.zbn", "/4.zbn", "/3.zbn", "/2.zbn"};
    EXPECT_EQ(ReadRecentSafes(), six);
    // Taking one out leaves no gap and no stale value behind.
    RemoveRecentSafe("/5.zbn");
    RemoveRecentSafe("/not-there.zbn");
    EXPECT_EQ(ReadRecentSafes(), (std::vector<std::string>{"/7.zbn", "/6.zbn", "/4.zbn", "/3.zbn", "/2.zbn"}));
    // Entries are stored as recent_1, recent_2 and so on. After one of six is removed the rest
    // move up, so the sixth value has to be deleted or its old path would show again.
    EXPECT_FALSE(Read("recent_6"));
    // A hand-edited file with a doubled or empty entry reads each path once.
    ASSERT_TRUE(Write("recent_6", "/7.zbn"));
    ASSERT_TRUE(Write("recent_2", ""));
    EXPECT_EQ(ReadRecentSafes(), (std::vector<std::string>{"/7.zbn", "/4.zbn", "/3.zbn", "/2.zbn"}));
}

TEST_F(SettingsTest, ChoosersStartWhereTheLastOneWasLeftWhileThatFolderExists)
{
    const std::filesystem::path home = m_tmp / "home", pictures = m_tmp / "pictures";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(pictures);
    // HOME is redirected as well, because it is the folder the chooser falls back to and the
    // fixture does not set it.
    ScopedEnv homeEnv("HOME", home);
    EXPECT_EQ(ChooserStartFolder(), home.string());
    RememberChooserFolder(pictures.string());
    EXPECT_EQ(ChooserStartFolder(), pictures.string());
    RememberChooserFolder("");  // nothing chosen: the last one stays
    EXPECT_EQ(ChooserStartFolder(), pictures.string());
    // The remembered path is still stored but its folder is gone. Existence is checked at each
    // call, so the start folder falls back to the home folder.
    std::filesystem::remove(pictures);
    EXPECT_EQ(ChooserStartFolder(), home.string());
}

// ---- deleting --------------------------------------------------------------

TEST_F(SettingsTest, DeleteSettingValueRemovesOnlyThatValue)
{
    EXPECT_FALSE(DeleteSettingValue("rem_pass")) << "no settings key yet";
    // A delete that finds nothing must not create the settings folder or file as a side effect.
    EXPECT_FALSE(Exists(ConfigHome()));
    ASSERT_TRUE(Write("rem_pass", "r"));
    ASSERT_TRUE(Write("last_path", "/x.zbn"));
    EXPECT_TRUE(DeleteSettingValue("rem_pass"));
    EXPECT_FALSE(Read("rem_pass"));
    EXPECT_EQ(Read("last_path"), "/x.zbn");
    std::string before = Text(SettingsFile());
    EXPECT_FALSE(DeleteSettingValue("rem_pass"));
    // A delete that removed nothing leaves the file byte for byte as it was.
    EXPECT_EQ(Text(SettingsFile()), before);
}

TEST_F(SettingsTest, DeleteClassesKeyRemovesTheWholeTreeAndNothingElse)
{
    // Each key stores its own name as its default value, so the later reads show that a kept key
    // also kept its data. ".zbnx" and ".zbn x" share the deleted key's first letters but are
    // siblings, not children. In byte order ".zbn x" even sorts between ".zbn" and ".zbn\a", so
    // the subtree is not one unbroken run in a sorted list.
    for (const char* key : {".zbn", ".zbn\\a\\b\\c", ".zbn\\d", ".zbnx", ".zbn x", "zbn\\shell"})
        ASSERT_TRUE(WriteRegString(RegRoot::ClassesRoot, key, nullptr, key, false, false, nullptr, 0)) << key;
    EXPECT_TRUE(DeleteClassesKey(".zbn"));
    for (const char* gone : {".zbn", ".zbn\\a", ".zbn\\a\\b\\c", ".zbn\\d"}) {
        RegKey reg(RegRoot::ClassesRoot);
        EXPECT_EQ(reg.OpenKey(gone), RegNotFound) << gone;
    }
    for (const char* kept : {".zbnx", ".zbn x", "zbn\\shell"}) EXPECT_EQ(Read(nullptr, RegRoot::ClassesRoot, kept), kept);
    EXPECT_FALSE(DeleteClassesKey(".zbn")) << "a second delete finds no key";
    EXPECT_FALSE(DeleteClassesKey("")) << "never the whole root";
    EXPECT_EQ(Read(nullptr, RegRoot::ClassesRoot, "zbn\\shell"), "zbn\\shell");
}

TEST_F(SettingsTest, RegKeyOpensCreatesListsAndFailsAsTheRegistryDoes)
{
    RegKey reg(RegRoot::CurrentUser);
    // OpenKey never creates. After the failure the object stays closed, with an empty access mask.
    EXPECT_EQ(reg.OpenKey("a"), RegNotFound);
    EXPECT_FALSE(reg.IsOpen());
    EXPECT_EQ(reg.Access(), 0u);
    // A backslash at the start or end, or two in a row, would mean a key with an empty name. These
    // are refused as a bad argument, which is a different result from a key that does not exist.
    for (const char* bad : {"\\a", "a\\", "a\\\\b", "\\"}) {
        EXPECT_EQ(reg.OpenKey(bad), RegInvalidParameter) << bad;
        EXPECT_EQ(reg.CreateKey(bad), RegInvalidParameter) << bad;
    }
    ASSERT_EQ(reg.CreateKey("a\\b\\c"), RegOk);
    EXPECT_EQ(reg.Access(), kKeyAllAccess);
    EXPECT_EQ(reg.Path(), "a\\b\\c");
    // The same object can be pointed at another key without being closed first.
    ASSERT_EQ(reg.CreateKey("a\\b2"), RegOk);
    ASSERT_EQ(reg.OpenKey("a"), RegOk) << "parents are created";
    std::vector<std::string> names;
    ASSERT_EQ(reg.EnumSubkeys(names), RegOk);
    EXPECT_EQ(names, (std::vector<std::string>{"b", "b2"}));
    // The empty path is the exception to the rule on empty names: it opens the root itself, and
    // the root lists only the top-level key.
    ASSERT_EQ(reg.OpenKey(""), RegOk);
    ASSERT_EQ(reg.EnumSubkeys(names), RegOk);
    EXPECT_EQ(names, std::vector<std::string>{"a"});

    // Closed, and a key deleted by someone else after it was opened.
    reg.CloseKey();
    // Both outputs start with leftover data, to show that a failing query resets them and a caller
    // cannot mistake old bytes for a result.
    std::vector<unsigned char> data{1};
    uint32_t type = 7;
    EXPECT_EQ(reg.QueryValue("x", data, type), RegInvalidHandle);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(type, RegNone);
    EXPECT_EQ(reg.Path(), "");
    ASSERT_EQ(reg.OpenKey("a\\b"), RegOk);
    // RegNone is what a failed query reports, so it is not accepted as a kind to store.
    EXPECT_EQ(reg.SetValue("v", RegNone, "x"), RegInvalidParameter);
    {
        RegKey other(RegRoot::CurrentUser);
        ASSERT_EQ(other.OpenKey("a"), RegOk);
        ASSERT_TRUE(other.DeleteKeyTree());
    }
    // An open key is looked up again on each access. Writing through it must report that it is
    // gone, not quietly bring back a key that someone else deleted.
    EXPECT_EQ(reg.SetValue("v", RegSz, "x"), RegNotFound);
    EXPECT_EQ(reg.QueryValue("v", data, type), RegNotFound);
}

// ---- the file --------------------------------------------------------------

TEST_F(SettingsTest, CorruptFileIsMovedAsideAndTheNextWriteStartsFresh)
{
    const std::string garbage = "[Software\\orvanta\\Zelbrin]\n\"last_path\" = REG_SZ \"/kept.zbn\n";
    fs::create_directories(ConfigHome() + "/zelbrin");
    WriteFile(SettingsFile(), garbage);

    testing::internal::CaptureStderr();
    // The read itself moves the corrupt file away and then answers as if there were no settings.
    EXPECT_FALSE(Read("last_path"));
    std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_NE(warning.find("line 2"), std::string::npos) << warning;
    std::string aside = CorruptFilesIn(ConfigHome() + "/zelbrin", "settings");
    ASSERT_FALSE(aside.empty());
    // The warning has to give the full path of the moved file, so that the user can find the old
    // settings.
    EXPECT_NE(warning.find(aside), std::string::npos) << warning;
    EXPECT_EQ(Text(aside), garbage) << "the corrupt file is kept as it was";
    EXPECT_FALSE(Exists(SettingsFile()));

    ASSERT_TRUE(Write("first_time", "no"));
    EXPECT_EQ(Read("first_time"), "no");
    EXPECT_FALSE(Read("last_path"));
    EXPECT_EQ(Text(aside), garbage);

    // A corrupt file met by a write is moved aside too, never overwritten.
    WriteFile(SettingsFile(), "not settings at all");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Write("rem_pass", "r"));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Read("rem_pass"), "r");
    // The fresh file holds just the new value. Values that were in the file before it became
    // corrupt are not merged in.
    EXPECT_FALSE(Read("first_time"));
    int corrupt = 0;
    for (auto& entry : fs::directory_iterator(ConfigHome() + "/zelbrin"))
        corrupt += entry.path().filename().string().find(".corrupt-") != std::string::npos;
    // The second corrupt file gets a name of its own, even when both are moved within a moment of
    // each other, so neither replaces the other.
    EXPECT_EQ(corrupt, 2);
}

TEST_F(SettingsTest, UnreadableSettingsPathFailsWritesWithoutDestroyingIt)
{
    // The folder is not empty, so it could not be removed or replaced in passing. Reading reports
    // no value and writing reports failure.
    fs::create_directories(SettingsFile() + "/inside");  // a folder where the file should be
    EXPECT_FALSE(Read("first_time"));
    EXPECT_FALSE(Write("first_time", "no"));
    EXPECT_TRUE(fs::is_directory(SettingsFile() + "/inside"));
}

TEST_F(SettingsTest, FilesAreWrittenPrivately)
{
    // With an empty umask nothing is masked off, so the modes checked below come from the program
    // and not from the tester's environment. It is restored before the first ASSERT, because a
    // failing ASSERT leaves the test at once.
    mode_t old = umask(0);
    bool ok = Write("first_time", "no") &&
              WriteRegString(RegRoot::ClassesRoot, ".zbn", nullptr, "zbn", false, false, nullptr, 0);
    umask(old);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Mode(ConfigHome() + "/zelbrin"), 0700u);
    EXPECT_EQ(Mode(SettingsFile()), 0600u);
    EXPECT_EQ(Mode(DataHome() + "/zelbrin"), 0700u);
    EXPECT_EQ(Mode(ClassesFile()), 0600u);
    EXPECT_EQ(Mode(ConfigHome()), 0700u) << "missing XDG folders are made private";

    // An existing folder of ours that is too open is narrowed; no temporary
    // files stay behind.
    chmod((ConfigHome() + "/zelbrin").c_str(), 0755);
    ASSERT_TRUE(Write("last_path", "/a.zbn"));
    EXPECT_EQ(Mode(ConfigHome() + "/zelbrin"), 0700u);
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(ConfigHome() + "/zelbrin")) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"settings"});
}

TEST_F(SettingsTest, ChangesByOtherProcessesAreSeenAtOnce)
{
    ASSERT_TRUE(Write("last_path", "/mine.zbn"));
    EXPECT_EQ(Read("last_path"), "/mine.zbn");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which runs no destructors. Otherwise the child's copy of the
    // fixture would delete the temporary folder while the parent still uses it. The exit status
    // carries the result, since a failure noted in the child would not reach the parent.
    if (child == 0) _exit(Write("last_path", "/theirs.zbn") ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Read("last_path"), "/theirs.zbn");

    // A hand edit of the file counts too.
    std::string text = Text(SettingsFile());
    // Both paths are 11 characters long, so the file size stays the same and a change check based
    // on size alone would miss this edit.
    text.replace(text.find("/theirs.zbn"), 11, "/edited.zbn");
    WriteFile(SettingsFile(), text);
    EXPECT_EQ(Read("last_path"), "/edited.zbn");
}

TEST_F(SettingsTest, ConcurrentWritersLoseNoChange)
{
    // The three processes write 90 differently named values into one file. As no name is written
    // twice, a missing value at the end means that one process saved over another's change.
    constexpr int kWriters = 3, kValues = 30;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool ok = true;
            // Write stands before "&& ok" so that it still runs after an earlier failure, and one
            // failed write is enough to give exit status 1.
            for (int i = 0; i < kValues; ++i)
                ok = Write(("w" + std::to_string(w) + "_" + std::to_string(i)).c_str(), std::to_string(i)) && ok;
            _exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    // All children are started before the first wait, so their writes can overlap, and all have
    // ended before the values are read.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kValues; ++i)
            EXPECT_EQ(Read(("w" + std::to_string(w) + "_" + std::to_string(i)).c_str()), std::to_string(i));
}

TEST(SettingsText, HandWrittenTextParses)
{
    // Covers the freedom a person has when editing: Windows line ends, ';' comments, indentation,
    // missing or extra spaces around '=', a section opened twice and no line end after the last
    // line.
    const std::string text =
        "# comment\r\n"
        "; another\n"
        "\n"
        "  [a\\b]  \r\n"
        "  \"x\"=REG_SZ\"1\"\n"
        "\"y\" =  REG_EXPAND_SZ   \"t\\x41b\\\\\\\"\\n\"  \n"
        "[c%25%0A]\n"
        "[a\\b]\n"
        "\"x\" = REG_SZ \"2\"\n"
        "[]\n"
        "\"\" = REG_SZ \"root default\"";
    SettingsKeys keys;
    std::string error;
    ASSERT_TRUE(ParseSettingsText(text, keys, &error)) << error;
    // The second [a\b] section adds to the first, and its "x" wins, so "2" remains. The key "a"
    // never appears in the text but is created as the parent of a\b. In section names %25 and %0A
    // stand for '%' and a line break, while quoted text uses backslash escapes, so \x41 becomes
    // 'A'.
    SettingsKeys expected = {
        {"", {{"", {RegSz, "root default"}}}},
        {"a", {}},
        {"a\\b", {{"x", {RegSz, "2"}}, {"y", {RegExpandSz, "tAb\\\"\n"}}}},
        {"c%\n", {}},
    };
    EXPECT_EQ(keys, expected);
    // Writing the keys out and parsing them again must give the same result, whatever the layout
    // of the original text was.
    SettingsKeys again;
    ASSERT_TRUE(ParseSettingsText(FormatSettingsText(keys), again, &error)) << error;
    EXPECT_EQ(again, expected);
}

TEST(SettingsText, MalformedTextIsRefusedWithItsLine)
{
    struct {
        const char* text;
        int line;
    } cases[] = {
        {"\"x\" = REG_SZ \"1\"\n", 1},         // value before any key
        {"[a]\n\"x\" = REG_DWORD \"1\"\n", 2},  // unknown kind
        {"[a]\n\"x\" = REG_SZ \"1\n", 2},       // unclosed quote
        {"[a]\n\"x\" = REG_SZ \"\\q\"\n", 2},   // unknown escape
        {"[a]\n\"x\" = REG_SZ \"\\x4\"\n", 2},  // short \x
        {"[a]\n\"x\" REG_SZ \"1\"\n", 2},       // no =
        {"[a]\n\"x\" = REG_SZ \"1\" junk\n", 2},
        {"[a]\n\"x\" = REG_SZ \"\t\"\n", 2},    // raw control character
        {"[a]\nx = REG_SZ \"1\"\n", 2},         // unquoted name
        {"\n\n[a\\\\b]\n", 3},                  // empty key name
        {"[a\\]\n", 1},
        {"[a\n", 1},
        {"[a%4]\n", 1},
        {"[a\x01]\n", 1},
        {"plain words\n", 1},
    };
    for (auto& c : cases) {
        SettingsKeys keys;
        std::string error;
        EXPECT_FALSE(ParseSettingsText(c.text, keys, &error)) << c.text;
        // rfind with position 0 tests whether the message begins with the line number; the wording
        // after the colon is left free.
        EXPECT_EQ(error.rfind("line " + std::to_string(c.line) + ":", 0), 0u) << c.text << " -> " << error;
    }
}

TEST(SettingsText, FormattedTextParsesBackToTheSameKeys)
{
    std::string allBytes;
    for (int b = 0; b < 256; ++b) allBytes.push_back(static_cast<char>(b));
    // The first key name joins bytes 1 to 91 with bytes 93 to 255, which leaves out NUL and the
    // backslash that would split it into levels. The value name and data hold all 256 bytes. "x"
    // and "x\y" must be listed, because parsing "x\y\z" creates its parents and the comparison
    // would otherwise fail.
    SettingsKeys keys = {
        {allBytes.substr(1, 91) + allBytes.substr(93), {{allBytes, {RegExpandSz, allBytes}}}},  // no '\'
        {"x", {}},
        {"x\\y", {}},
        {"x\\y\\z", {{"", {RegSz, ""}}}},
        {"lonely", {}},
    };
    std::string text = FormatSettingsText(keys);
    EXPECT_TRUE(IsValidUtf8(text));
    SettingsKeys again;
    std::string error;
    ASSERT_TRUE(ParseSettingsText(text, again, &error)) << error << "\n" << text;
    EXPECT_EQ(again, keys);
}

// ---- file-type association -------------------------------------------------

class FileTypeTest : public SettingsTest {
protected:
    // All the paths of this fixture lie below the redirected config and data folders, so
    // registering touches nothing of the user's real desktop setup.
    std::string MimeApps() const { return ConfigHome() + "/mimeapps.list"; }
    std::string DesktopFile() const { return DataHome() + "/applications/zelbrin.desktop"; }
    std::string MimePackage() const { return DataHome() + "/mime/packages/zelbrin.xml"; }
    std::string SafeIcon() const
    {
        return DataHome() + "/icons/hicolor/scalable/mimetypes/application-x-zelbrin-safe.svg";
    }
    std::string ProgramIcon() const { return DataHome() + "/icons/hicolor/scalable/apps/zelbrin.svg"; }

    // Checks the default value and kind of each key that registration writes. The two values that
    // hold the program path use the expandable kind, the rest are plain. An ASSERT in here ends
    // just this helper and not the calling test, though the failure is still recorded.
    void ExpectClasses(const std::string& program)
    {
        struct {
            const char* key;
            std::string text;
            uint32_t type;
        } table[] = {
            {".zbn", "zbn", RegSz},
            {"zbn", "Zelbrin db", RegSz},
            {"zbn\\DefaultIcon", program + ",1", RegExpandSz},
            {"zbn\\shell", "", RegSz},
            {"zbn\\shell\\Open", "", RegSz},
            {"zbn\\shell\\Open\\command", program + " \"%1\"", RegExpandSz},
        };
        for (auto& row : table) {
            RegKey reg(RegRoot::ClassesRoot);
            ASSERT_EQ(reg.OpenKey(row.key), RegOk) << row.key;
            std::vector<unsigned char> data;
            uint32_t type = 0;
            // The shell and Open keys must hold a stored empty default value; a key without one
            // would not return RegOk.
            ASSERT_EQ(reg.QueryValue(nullptr, data, type), RegOk) << row.key;
            EXPECT_EQ(std::string(data.begin(), data.end()), row.text) << row.key;
            EXPECT_EQ(type, row.type) << row.key;
        }
    }
};

TEST_F(FileTypeTest, RegisterWritesTheClassesAndTheDesktopAssociation)
{
    const std::string program = "/opt/my apps/zelbrin";
    fs::create_directories(ConfigHome());
    // The same MIME type also appears under Added Associations. That line belongs to the user and
    // must survive both registering and unregistering, while the one under Default Applications is
    // ours to change.
    const std::string others = "[Added Associations]\n"
                               "text/plain=gedit.desktop;\n"
                               "application/x-zelbrin-safe=keep-me.desktop;\n"
                               "\n"
                               "[Default Applications]\n"
                               "text/html=firefox.desktop;\n"
                               "application/x-zelbrin-safe=other.desktop;\n"
                               "# a comment\n";
    WriteFile(MimeApps(), others);

    ASSERT_TRUE(RegisterFileType(program));
    ExpectClasses(program);
    std::string entry = Text(DesktopFile());
    // The program path is quoted because of its space, while %f stays outside the quotes so that
    // the desktop replaces it with the opened file.
    EXPECT_NE(entry.find("\nExec=\"/opt/my apps/zelbrin\" %f\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nMimeType=application/x-zelbrin-safe;\n"), std::string::npos);
    std::string package = Text(MimePackage());
    EXPECT_NE(package.find("<mime-type type=\"application/x-zelbrin-safe\">"), std::string::npos);
    EXPECT_NE(package.find("<glob pattern=\"*.zbn\"/>"), std::string::npos);
    EXPECT_NE(Text(SafeIcon()).find("<svg"), std::string::npos);
    EXPECT_NE(Text(ProgramIcon()).find("<svg"), std::string::npos);
    std::string expected = others;
    // "other.desktop" is 13 characters long and first occurs in the default line. The new entry is
    // expected in the same place, with all other lines and their order untouched.
    expected.replace(expected.find("other.desktop"), 13, "zelbrin.desktop");
    EXPECT_EQ(Text(MimeApps()), expected);

    // Again: the same values, one default line.
    ASSERT_TRUE(RegisterFileType(program));
    ExpectClasses(program);
    EXPECT_EQ(Text(MimeApps()), expected);

    // The files below are generated by update-mime-database, so they can be expected only where
    // that tool is installed.
    if (ProgramOnPath("update-mime-database")) {
        EXPECT_TRUE(Exists(DataHome() + "/mime/application/x-zelbrin-safe.xml"));
        EXPECT_NE(Text(DataHome() + "/mime/globs2").find(":application/x-zelbrin-safe:*.zbn"), std::string::npos);
    }
    if (ProgramOnPath("desktop-file-validate")) {
        std::string report;
        EXPECT_TRUE(RunProgram("desktop-file-validate", {DesktopFile()}, &report)) << report;
    }

    // Unregister: the extension key and the association go, "zbn" stays, and
    // every other line of mimeapps.list is kept.
    EXPECT_TRUE(UnregisterFileType());
    RegKey reg(RegRoot::ClassesRoot);
    EXPECT_EQ(reg.OpenKey(".zbn"), RegNotFound);
    EXPECT_EQ(Read(nullptr, RegRoot::ClassesRoot, "zbn\\shell\\Open\\command"), program + " \"%1\"");
    for (const std::string& gone : {DesktopFile(), MimePackage(), SafeIcon(), ProgramIcon()})
        EXPECT_FALSE(Exists(gone)) << gone;
    std::string without = others;
    // The erased line is 42 characters: 26 for the MIME type, 1 for '=', 13 for the entry name,
    // then ';' and the line end. The expected text has no default line at all, so the application
    // that was the default before registering is not brought back.
    without.erase(without.find("application/x-zelbrin-safe=other.desktop;\n"), 42);
    EXPECT_EQ(Text(MimeApps()), without);
    if (ProgramOnPath("update-mime-database")) {
        EXPECT_FALSE(Exists(DataHome() + "/mime/application/x-zelbrin-safe.xml"));
    }
    EXPECT_FALSE(UnregisterFileType()) << "a second call finds no key";
}

TEST_F(FileTypeTest, RegisterOnAFreshSystemAndThroughASymlinkedMimeApps)
{
    ASSERT_TRUE(RegisterFileType("/usr/bin/zelbrin"));
    // With no earlier file, exactly the section header and one line are written.
    EXPECT_EQ(Text(MimeApps()), "[Default Applications]\napplication/x-zelbrin-safe=zelbrin.desktop;\n");
    ASSERT_TRUE(UnregisterFileType());

    // A mimeapps.list kept elsewhere through a link stays a link.
    WriteFile(m_tmp / "dotfiles-mimeapps", "[Default Applications]\ntext/html=firefox.desktop;\n");
    // create_symlink fails if the name is taken, so whatever is left of mimeapps.list after
    // unregistering is removed first.
    fs::remove(MimeApps());
    fs::create_symlink(m_tmp / "dotfiles-mimeapps", MimeApps());
    ASSERT_TRUE(RegisterFileType("/usr/bin/zelbrin"));
    // Replacing the file by renaming a new one over it would turn the link into a plain file. The
    // change has to reach the link's target instead, which the next check reads directly.
    EXPECT_TRUE(fs::is_symlink(MimeApps()));
    EXPECT_EQ(Text(m_tmp / "dotfiles-mimeapps"),
              "[Default Applications]\ntext/html=firefox.desktop;\napplication/x-zelbrin-safe=zelbrin.desktop;\n");
}

TEST_F(FileTypeTest, ProgramPathsThatCannotBeLaunchedAreNotAssociated)
{
    // A relative path, a control character and invalid UTF-8 are refused. The refusal must come
    // before the desktop file is written, so no half-made association is left.
    for (const std::string& program : {std::string("relative/zelbrin"), std::string("/bad\x01/zelbrin"),
                                       std::string("/bad\xff/zelbrin")}) {
        EXPECT_FALSE(RegisterFileType(program)) << program;
        EXPECT_FALSE(Exists(DesktopFile())) << program;
    }
}

TEST(DesktopEntry, ExecArgumentsAreQuotedAndEscaped)
{
    // Two layers of escaping apply. Quoting puts a backslash before a quote, backslash, '$' or
    // backtick, and the string layer then doubles each backslash: a quote becomes \" and then \\",
    // and one backslash becomes two and then four. '%' is doubled so that it is not taken for a
    // field code, and a line break or tab is written as \n or \t.
    struct {
        std::string path;
        std::string exec;
    } cases[] = {
        {"/usr/bin/zelbrin", R"("/usr/bin/zelbrin")"},
        {"/opt/my apps/zelbrin", R"("/opt/my apps/zelbrin")"},
        {"/a\"b", R"("/a\\"b")"},
        {"/a\\b", R"("/a\\\\b")"},
        {"/a$b`c", R"("/a\\$b\\`c")"},
        {"/100%/z", R"("/100%%/z")"},
        {"/a\nb\tc", R"("/a\nb\tc")"},
        {"/caf\xc3\xa9;x=y #z", "\"/caf\xc3\xa9;x=y #z\""},
    };
    for (auto& c : cases) {
        std::string out;
        ASSERT_TRUE(QuoteExecArgument(c.path, out)) << c.path;
        EXPECT_EQ(out, c.exec) << c.path;
    }
    std::string out;
    EXPECT_FALSE(QuoteExecArgument("/a\x01", out));
    EXPECT_FALSE(QuoteExecArgument("/a\x7f", out));
    EXPECT_FALSE(QuoteExecArgument("/a\xff", out));
}

TEST(DesktopEntry, MimeAppsKeepsEverythingButOurDefaultLine)
{
    const std::string set = "application/x-zelbrin-safe=zelbrin.desktop;";
    // An empty desktopId removes our line, any other sets it. A new line goes after the section's
    // last entry and before the blank line that follows. With \r\n files the line we write ends in
    // \n while the others keep theirs. Removal covers repeated sections, but not the same type in
    // other sections or a type whose name merely starts with ours.
    struct {
        std::string before;
        std::string desktopId;
        std::string after;
    } cases[] = {
        {"", "zelbrin.desktop", "[Default Applications]\n" + set + "\n"},
        {"[Added Associations]\na=b;", "zelbrin.desktop",
         "[Added Associations]\na=b;\n\n[Default Applications]\n" + set + "\n"},
        {"[Default Applications]\nx=y;\n\n[Other]\nq=r\n", "zelbrin.desktop",
         "[Default Applications]\nx=y;\n" + set + "\n\n[Other]\nq=r\n"},
        {"[Default Applications]\r\napplication/x-zelbrin-safe = old.desktop;\r\nx=y;\r\n", "zelbrin.desktop",
         "[Default Applications]\r\n" + set + "\nx=y;\r\n"},
        {"[Default Applications]\n" + set + "\nx=y;\n[Default Applications]\n" + set + "\n", "",
         "[Default Applications]\nx=y;\n[Default Applications]\n"},
        {"[Other]\napplication/x-zelbrin-safe=keep.desktop;\n", "", "[Other]\napplication/x-zelbrin-safe=keep.desktop;\n"},
        {"[Default Applications]\napplication/x-zelbrin-safe-2=keep.desktop;\n", "",
         "[Default Applications]\napplication/x-zelbrin-safe-2=keep.desktop;\n"},
    };
    for (auto& c : cases)
        EXPECT_EQ(SetDefaultApplication(c.before, kSafeMimeType, c.desktopId), c.after) << c.before;
}

TEST_F(FileTypeTest, DesktopReportsOurEntryAsTheDefault)
{
    if (!ProgramOnPath("xdg-mime")) GTEST_SKIP() << "xdg-utils is not installed";
    ASSERT_TRUE(RegisterFileType("/usr/bin/zelbrin"));
    std::string answer;
    ASSERT_TRUE(RunProgram("xdg-mime", {"query", "default", kSafeMimeType}, &answer));
    EXPECT_EQ(answer, "zelbrin.desktop\n");
    ASSERT_TRUE(UnregisterFileType());
    // The exit status is not checked, because just the printed answer counts here. It must replace
    // the previous text, so an empty string shows that no default is left.
    RunProgram("xdg-mime", {"query", "default", kSafeMimeType}, &answer);
    EXPECT_EQ(answer, "");
}

// A safe opened from the desktop starts the program with its path as the
// one argument, also when the program's path needs quoting, and when it holds
// a '%' (which GLib refuses in an entry: a link without it stands in).
TEST_F(FileTypeTest, LaunchingASafePassesItsPathToTheProgram)
{
    if (!ProgramOnPath("gio") || !ProgramOnPath("update-mime-database")) GTEST_SKIP() << "gio is not installed";
    for (const std::string folderName : {"odd $x `y` \\ \"q\" 'z'", "100% sure %f %u"}) {
        SCOPED_TRACE(folderName);
        const std::string folder = m_tmp / folderName;
        fs::create_directories(folder);
        const std::string program = folder + "/run me";
        const std::string record = m_tmp / "argv";
        // Removes the record of the previous round, which would otherwise end the wait below at
        // once and be compared with this round's result.
        fs::remove(record);
        // The script records its argument count and each argument, as printf repeats its format
        // until the arguments run out. It writes to a temporary name and then renames it, so the
        // waiting loop never sees a half-written record.
        WriteFile(program, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + record + ".tmp' && mv '" + record + ".tmp' '" +
                               record + "'\n");
        fs::permissions(program, fs::perms::owner_all);
        ASSERT_TRUE(RegisterFileType(program));
        if (ProgramOnPath("desktop-file-validate")) {
            std::string report;
            EXPECT_TRUE(RunProgram("desktop-file-validate", {DesktopFile()}, &report)) << report;
        }

        // Spaces, '$1' and '%' in the file name show that the opened path is passed on as it is,
        // not expanded by a shell or read as a field code.
        const std::string safe = m_tmp / "my safe $1 100%.zbn";
        // The content begins like an SQLite database, yet the type reported must be ours, which
        // comes from the .zbn ending.
        WriteFile(safe, "SQLite format 3");
        std::string type;
        ASSERT_TRUE(RunProgram("gio", {"info", "-a", "standard::content-type", safe}, &type));
        EXPECT_NE(type.find("application/x-zelbrin-safe"), std::string::npos) << type;

        std::string launched;
        ASSERT_TRUE(RunProgram("gio", {"launch", DesktopFile(), safe}, &launched)) << launched;
        // gio may return before the started program has finished, so the record is awaited for up
        // to 500 times 10 ms, about five seconds.
        for (int i = 0; i < 500 && !Exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // "1|" is the argument count: the path arrived whole, not split at its spaces, and nothing
        // else was passed.
        EXPECT_EQ(Text(record), "1|" + safe + "|");
    }
    // The stand-in link goes with the association.
    ASSERT_TRUE(UnregisterFileType());
    EXPECT_FALSE(fs::exists(fs::symlink_status(DataHome() + "/zelbrin/launcher/zelbrin")));
}

}  // namespace

// ---- preferences ------------------------------------------------------------

TEST_F(SettingsTest, PreferencesRoundTripAndOddStoredValuesReadAsDefaults)
{
    const Preferences defaults;
    // Nothing has been stored yet, so this reads the built-in default of 10 minutes.
    EXPECT_EQ(ReadPreferences().autoLockMinutes, 10);
    EXPECT_TRUE(defaults.lockOnScreenLock && defaults.useKeyring);

    // Zero must come back as zero and not as the default of 10, so an absent value and a stored 0
    // have to be told apart.
    ASSERT_TRUE(WritePreferences({0, false, false}));
    Preferences p = ReadPreferences();
    EXPECT_EQ(p.autoLockMinutes, 0);
    EXPECT_FALSE(p.lockOnScreenLock);
    EXPECT_FALSE(p.useKeyring);
    // Out of range is kept in range when written.
    ASSERT_TRUE(WritePreferences({99999, true, true}));
    // Writing and reading treat numbers out of range differently: a write brings them to the
    // nearest limit, while a stored number out of range reads as the default, as the cases below
    // show.
    EXPECT_EQ(ReadPreferences().autoLockMinutes, kMaxAutoLockMinutes);

    struct Case {
        const char* minutes;
        int read;
    };
    // The whole text must be a plain number within range. "2x" and " 3" are not cut down to 2 and
    // 3, 1441 is just over the limit, and 99999999999 does not fit a 32-bit integer; all of them
    // read as 10.
    for (const Case& c : {Case{"5", 5}, Case{"", 10}, Case{"-1", 10}, Case{"1441", 10}, Case{"2x", 10},
                          Case{"99999999999", 10}, Case{" 3", 10}}) {
        ASSERT_TRUE(Write("auto_lock_minutes", c.minutes));
        EXPECT_EQ(ReadPreferences().autoLockMinutes, c.read) << '"' << c.minutes << '"';
    }
    // "yes" is not a value the program writes for this switch, so the default applies, which is
    // on.
    ASSERT_TRUE(Write("lock_on_screen_lock", "yes"));
    EXPECT_TRUE(ReadPreferences().lockOnScreenLock);
}
