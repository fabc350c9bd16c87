// Starts the toolkit once for all dialog tests. The settings and the installed
// configuration go to a private temporary home, so tests never touch the
// user's own. Listing the tests needs no display.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "support/TestSupport.h"

namespace {

class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

// A failed toolkit assertion fails the running test instead of showing a box.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ADD_FAILURE() << "wx assertion " << cond.utf8_string() << " in " << func.utf8_string() << " ("
                  << file.utf8_string() << ":" << line << "): " << msg.utf8_string();
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

    int rc = 1;
    {
        zelbrin::test::TempDir home;
        for (const char* sub : {"config", "data", "cache"}) std::filesystem::create_directories(home.path() / sub);
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        // The installed configuration with the remembered-password key.
        zelbrin::test::WriteFile(home / "zelbrin.conf", "remembered_password_key = Tq4#pLm9vX2wz\n");
        setenv("ZELBRIN_CONFIG", (home / "zelbrin.conf").c_str(), 1);

        wxApp::SetInstance(new TestApp);
        if (!wxEntryStart(argc, argv) || !wxTheApp || !wxTheApp->CallOnInit()) {
            wxLog::FlushActive();
            const char* display = std::getenv("DISPLAY");
            std::fprintf(stderr, "cannot start the toolkit on display \"%s\"\n", display ? display : "");
            return 1;
        }
        wxSetAssertHandler(FailOnAssert);
        rc = RUN_ALL_TESTS();
        wxTheApp->OnExit();
        wxEntryCleanup();
    }
    return rc;
}
