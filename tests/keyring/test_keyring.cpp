// The keyring layer against GNOME Keyring: items stored, found, replaced and
// removed per safe path, seen by the keyring's own tool, and every way the
// service can be missing given back as a result in bounded time.
#include "util/Keyring.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zelbrin::test {
namespace {

const std::array<std::string, 4> kSafes = {"/safes/a.zbn", "/safes/a.zbn.bak", "/safes/ü ß 'x'.zbn", "relative.zbn"};

// Output of a shell command; its exit status in `status`.
std::string Shell(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[512];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int rc = ::pclose(pipe);
    if (status) *status = rc;
    return out;
}

std::string Quoted(const std::string& text)
{
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// What `secret-tool` finds for the safe: the password, and how many items.
std::optional<std::string> ToolLookup(const std::string& safe)
{
    int status = 0;
    const std::string out = Shell("secret-tool lookup application zelbrin path " + Quoted(safe), &status);
    if (status != 0) return std::nullopt;
    return out;
}
int ToolItemCount(const std::string& safe)
{
    const std::string out = Shell("secret-tool search --all application zelbrin path " + Quoted(safe) + " 2>&1");
    int items = 0;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) items += !line.empty() && line[0] == '[' ? 1 : 0;
    return items;
}

std::optional<std::string> Lookup(const std::string& safe)
{
    std::string password = "untouched";
    const KeyringResult r = KeyringLookup(safe, password);
    if (r == KeyringResult::NotFound) {
        EXPECT_EQ(password, "untouched");
        return std::nullopt;
    }
    EXPECT_EQ(r, KeyringResult::Done) << safe;
    return password;
}

class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::getenv("DBUS_SESSION_BUS_ADDRESS")) << "run inside with_keyring.sh";
        for (const std::string& safe : kSafes) KeyringClear(safe);
    }
};

TEST_F(KeyringTest, StoresLooksUpReplacesAndClearsOneItemPerSafe)
{
    const std::string safe = kSafes[0];
    EXPECT_EQ(Lookup(safe), std::nullopt);
    for (const std::string password : {"first", "sëcond päss", "", "x\ty z"}) {
        SCOPED_TRACE(password);
        ASSERT_EQ(KeyringStore(safe, password), KeyringResult::Done);
        EXPECT_EQ(Lookup(safe), password);
        EXPECT_EQ(ToolLookup(safe), password);
        EXPECT_EQ(ToolItemCount(safe), 1) << "a store replaces the item";
    }
    EXPECT_EQ(KeyringClear(safe), KeyringResult::Done);
    EXPECT_EQ(Lookup(safe), std::nullopt);
    EXPECT_EQ(ToolLookup(safe), std::nullopt);
    EXPECT_EQ(KeyringClear(safe), KeyringResult::NotFound);
}

TEST_F(KeyringTest, TheItemsOfDifferentSafesStayApart)
{
    for (size_t i = 0; i < kSafes.size(); ++i)
        ASSERT_EQ(KeyringStore(kSafes[i], "pw" + std::to_string(i)), KeyringResult::Done);
    for (size_t i = 0; i < kSafes.size(); ++i) EXPECT_EQ(Lookup(kSafes[i]), "pw" + std::to_string(i)) << kSafes[i];
    // A path that is a prefix of another, or differs only in case, is another safe.
    EXPECT_EQ(Lookup("/safes/a"), std::nullopt);
    EXPECT_EQ(Lookup("/SAFES/a.zbn"), std::nullopt);

    ASSERT_EQ(KeyringClear(kSafes[0]), KeyringResult::Done);
    EXPECT_EQ(Lookup(kSafes[0]), std::nullopt);
    for (size_t i = 1; i < kSafes.size(); ++i) EXPECT_EQ(Lookup(kSafes[i]), "pw" + std::to_string(i)) << kSafes[i];
    // An item another program stored under the same path but for itself is not ours.
    ASSERT_EQ(Shell("printf other | secret-tool store --label=other application other path " + Quoted(kSafes[0]) +
                    "; echo $?"),
              "0\n");
    EXPECT_EQ(Lookup(kSafes[0]), std::nullopt);
    Shell("secret-tool clear application other path " + Quoted(kSafes[0]));
}

// Sets an environment variable for the scope; restores it after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST_F(KeyringTest, WithoutASessionBusEveryCallIsUnavailableAndTouchesNothing)
{
    ASSERT_EQ(KeyringStore(kSafes[0], "kept"), KeyringResult::Done);
    TempDir runtime;
    {
        ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
        ScopedEnv noRuntimeBus("XDG_RUNTIME_DIR", runtime.path().c_str());
        std::string password = "untouched";
        EXPECT_EQ(KeyringLookup(kSafes[0], password), KeyringResult::Unavailable);
        EXPECT_EQ(password, "untouched");
        EXPECT_EQ(KeyringStore(kSafes[0], "new"), KeyringResult::Unavailable);
        EXPECT_EQ(KeyringClear(kSafes[0]), KeyringResult::Unavailable);
    }
    EXPECT_EQ(Lookup(kSafes[0]), "kept");
}

// A locked keyring would answer with an unlock prompt, which the timeout
// would snatch away from a user typing into it: locked counts as no
// keyring, at once and without a prompt. (The keyring stays locked: this
// runs in a session of its own, the ctest entry keyring_locked.)
TEST(KeyringLockedTest, ALockedKeyringIsUnavailableWithoutAPrompt)
{
    ASSERT_TRUE(std::getenv("DBUS_SESSION_BUS_ADDRESS")) << "run inside with_keyring.sh";
    ASSERT_EQ(KeyringStore(kSafes[0], "pw"), KeyringResult::Done);
    int status = 0;
    Shell(
        "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets --method "
        "org.freedesktop.Secret.Service.Lock \"[objectpath '/org/freedesktop/secrets/collection/login']\"",
        &status);
    ASSERT_EQ(status, 0);
    const auto start = std::chrono::steady_clock::now();
    std::string password = "untouched";
    EXPECT_EQ(KeyringLookup(kSafes[0], password), KeyringResult::Unavailable);
    EXPECT_EQ(password, "untouched");
    EXPECT_EQ(KeyringStore(kSafes[0], "new"), KeyringResult::Unavailable);
    EXPECT_EQ(KeyringStore(kSafes[1], "new"), KeyringResult::Unavailable);
    EXPECT_EQ(KeyringClear(kSafes[0]), KeyringResult::Unavailable);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kKeyringTimeout) << "waited on a prompt";
}

// A bus that takes the connection and never says a word: each call must
// give up by itself. Run in a fresh process, since the library keeps the
// first bus it connected to.
int LookupOnASilentBus()
{
    TempDir dir;
    const std::string socketPath = dir / "bus";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0)
        return 10;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socketPath).c_str(), 1);
    const auto start = std::chrono::steady_clock::now();
    std::string password;
    const KeyringResult lookup = KeyringLookup("/safes/a.zbn", password);
    const KeyringResult store = KeyringStore("/safes/a.zbn", "pw");
    const auto took = std::chrono::steady_clock::now() - start;
    if (lookup != KeyringResult::Unavailable || store != KeyringResult::Unavailable) return 11;
    return took < 2 * kKeyringTimeout + std::chrono::seconds(3) ? 0 : 12;
}

TEST(KeyringDeathTest, ASilentBusIsGivenUpAfterTheTimeout)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(LookupOnASilentBus()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zelbrin::test
