// Starts the toolkit once for all main-window tests. Settings and every other
// per-user file go to a private temporary home. Listing needs no display.
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <dlfcn.h>
#include <unistd.h>

namespace {

class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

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
        setenv("TZ", "UTC", 1);  // dates in the list are local time
        tzset();
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);

        // Under load a bare X server now and then refuses a connection; the
        // toolkit then reuses the one opened here.
        using InitCheck = int (*)(int*, char***);
        auto initCheck = reinterpret_cast<InitCheck>(::dlsym(RTLD_DEFAULT, "gtk_init_check"));
        bool display = !initCheck;
        for (int i = 0; i < 50 && !display; ++i) {
            display = initCheck(nullptr, nullptr) != 0;
            if (!display) ::usleep(100000);
        }
        if (!display) {
            std::fprintf(stderr, "cannot open the display\n");
            return 1;
        }
        wxApp::SetInstance(new TestApp);
        if (!wxEntryStart(argc, argv) || !wxTheApp || !wxTheApp->CallOnInit()) {
            std::fprintf(stderr, "cannot start the toolkit (is there a display?)\n");
            return 1;
        }
        wxSetAssertHandler(FailOnAssert);
        rc = RUN_ALL_TESTS();
        wxTheApp->OnExit();
        wxEntryCleanup();
    }
    return rc;
}
