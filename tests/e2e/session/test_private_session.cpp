// The window in a D-Bus session of its own (tests/keyring/with_keyring.sh):
// "Remember password" keeps the password in GNOME Keyring, the next start
// fills it from there, unticking removes it, a password still in the
// settings form moves over; and the screen saver's signal locks the window.
#include "e2e/E2eTest.h"

#include "util/Keyring.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace zelbrin::e2e {
namespace {

struct SessionE2eTest : E2eTest {
    const std::string safe = Path("kept.zbn");

    void SetUp() override
    {
        E2eTest::SetUp();
        ASSERT_FALSE(m_sessionBus.empty()) << "run inside tests/keyring/with_keyring.sh";
        setenv("DBUS_SESSION_BUS_ADDRESS", m_sessionBus.c_str(), 1);
        m_env.push_back("DBUS_SESSION_BUS_ADDRESS=" + m_sessionBus);
        KeyringClear(safe);
        MakeSafe(safe, "pw", {{"a.txt", "a"}});
        NotFirstStart();
        WriteSetting("last_path", safe);
    }
    void TearDown() override
    {
        E2eTest::TearDown();
        KeyringClear(safe);
    }

    // What the keyring holds for the safe, asked through its own tool.
    std::optional<std::string> KeyringItem()
    {
        std::string out;
        FILE* pipe = ::popen(("secret-tool lookup application zelbrin path '" + safe + "'").c_str(), "r");
        if (!pipe) return std::nullopt;
        char buffer[256];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        if (::pclose(pipe) != 0) return std::nullopt;
        return out;
    }
    bool SettingsHoldPassword() { return SettingsFileText().find("\"password\" = ") != std::string::npos; }

    // Starts the program and answers the open dialog with `keys`; true once
    // the safe is shown (a wrong or empty password keeps the dialog open).
    bool OpenWith(const std::string& keys)
    {
        if (m_program) m_program->Stop();
        Start();
        const WindowId dialog = Await("^Select a file$");
        m_desktop->Key(keys);
        if (!m_desktop->WaitGone(dialog)) return false;
        const WindowId frame = MainWindow();
        return WaitUntil([&] { return ReadMainView(*m_desktop, frame).treeFirstRow.has_value(); });
    }
};

TEST_F(SessionE2eTest, RememberPasswordKeepsItInTheKeyringUntilUnticked)
{
    // The password typed, the box ticked (Tab from the field), Enter in the field.
    ASSERT_TRUE(OpenWith("p w Tab space shift+Tab Return"));
    EXPECT_TRUE(Eventually(std::optional<std::string>("pw"), [&] { return KeyringItem(); }));
    EXPECT_FALSE(SettingsHoldPassword()) << SettingsFileText();

    // The next start fills the field from the keyring: Enter alone opens.
    ASSERT_TRUE(OpenWith("Return"));
    EXPECT_EQ(KeyringItem(), "pw");

    // Unticked, the item goes; the safe still opens with what was filled in.
    ASSERT_TRUE(OpenWith("Tab space shift+Tab Return"));
    EXPECT_TRUE(Eventually(std::optional<std::string>(), [&] { return KeyringItem(); }));
    EXPECT_FALSE(SettingsHoldPassword());
}

TEST_F(SessionE2eTest, APasswordInTheSettingsFileMovesToTheKeyring)
{
    RememberPassword("pw");
    ASSERT_TRUE(SettingsHoldPassword());
    ASSERT_TRUE(OpenWith("Return"));
    EXPECT_TRUE(Eventually(std::optional<std::string>("pw"), [&] { return KeyringItem(); }));
    EXPECT_FALSE(SettingsHoldPassword()) << SettingsFileText();
}

// Sends the screen saver's ActiveChanged(`active`) on `interface`.
void EmitScreenSaver(const char* interface, bool active)
{
    std::string objectPath = std::string("/") + interface;
    for (char& c : objectPath) c = c == '.' ? '/' : c;
    const std::string command = std::string("dbus-send --session --type=signal ") + objectPath + " " + interface +
                                ".ActiveChanged boolean:" + (active ? "true" : "false");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The screen saver's ActiveChanged(true) on the session bus locks the
// window; (false), its end, does not.
TEST_F(SessionE2eTest, TheScreenSaverStartingLocksTheWindow)
{
    RememberPassword("pw");
    ASSERT_TRUE(OpenWith("Return"));
    ASSERT_TRUE(ProgramHolds(safe));
    EmitScreenSaver("org.gnome.ScreenSaver", false);
    EXPECT_FALSE(WaitUntil([&] { return !ProgramHolds(safe); }, 1500)) << "locked when the screen saver ended";
    EmitScreenSaver("org.freedesktop.ScreenSaver", true);
    EXPECT_TRUE(WaitUntil([&] { return !ProgramHolds(safe); }));
}

TEST_F(SessionE2eTest, WithLockOnScreenLockOffTheScreenSaverLeavesTheSafeOpen)
{
    WriteSetting("lock_on_screen_lock", "0");
    RememberPassword("pw");
    ASSERT_TRUE(OpenWith("Return"));
    EmitScreenSaver("org.gnome.ScreenSaver", true);
    EXPECT_FALSE(WaitUntil([&] { return !ProgramHolds(safe); }, 1500));
}

}  // namespace
}  // namespace zelbrin::e2e
