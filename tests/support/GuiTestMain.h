// The main of a GUI test binary: starts the toolkit once for all its tests,
// with every per-user file in a private temporary home so no test touches
// the user's own. Listing the tests needs no display.
#pragma once

#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>

#include <dlfcn.h>
#include <unistd.h>

namespace zelbrin::test {

namespace detail {

class GuiTestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

// A failed toolkit assertion fails the running test instead of showing a box.
inline void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                         const wxString& msg)
{
    ADD_FAILURE() << "wx assertion " << cond.utf8_string() << " in " << func.utf8_string() << " ("
                  << file.utf8_string() << ":" << line << "): " << msg.utf8_string();
}

// Under load a bare X server now and then refuses a connection; open it here
// with retries, and the toolkit then reuses it.
inline bool OpenDisplayWithRetries()
{
    using InitCheck = int (*)(int*, char***);
    auto initCheck = reinterpret_cast<InitCheck>(::dlsym(RTLD_DEFAULT, "gtk_init_check"));
    if (!initCheck) return true;
    for (int i = 0; i < 50; ++i) {
        if (initCheck(nullptr, nullptr) != 0) return true;
        ::usleep(100000);
    }
    return false;
}

}  // namespace detail

// Runs every test under a started toolkit. `prepare` may add to the private
// home (HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, TZ=UTC are set;
// XDG_RUNTIME_DIR too, and no session bus, outside a private session).
inline int RunGuiTests(int argc, char** argv, const std::function<void(const TempDir& home)>& prepare = {})
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

    int rc = 1;
    {
        TempDir home;
        for (const char* sub : {"config", "data", "cache"}) std::filesystem::create_directories(home.path() / sub);
        setenv("HOME", home.path().c_str(), 1);
        setenv("TZ", "UTC", 1);  // dates in the list are local time
        tzset();
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        // No session bus: the user's own keyring and screen lock stay out of
        // the tests. A test run inside a private session with a keyring of
        // its own says so with ZELBRIN_TEST_PRIVATE_SESSION.
        if (!std::getenv("ZELBRIN_TEST_PRIVATE_SESSION")) {
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
            std::filesystem::create_directories(home.path() / "run");
            std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace);
            setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
        }
        if (prepare) prepare(home);

        if (!detail::OpenDisplayWithRetries()) {
            const char* display = std::getenv("DISPLAY");
            std::fprintf(stderr, "cannot open the display \"%s\"\n", display ? display : "");
            return 1;
        }
        wxApp::SetInstance(new detail::GuiTestApp);
        if (!wxEntryStart(argc, argv) || !wxTheApp || !wxTheApp->CallOnInit()) {
            wxLog::FlushActive();
            std::fprintf(stderr, "cannot start the toolkit\n");
            return 1;
        }
        wxSetAssertHandler(detail::FailOnAssert);
        rc = RUN_ALL_TESTS();
        wxTheApp->OnExit();
        wxEntryCleanup();
    }
    return rc;
}

}  // namespace zelbrin::test
