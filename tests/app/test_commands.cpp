// Commands on the safe as a whole: open, close, create, change password, the
// start-up choice, help, about, exit and the enabling rules.
#include "AppTestSupport.h"

#include <wx/menu.h>

#include <cstring>
#include <filesystem>

namespace zelbrin::test {
namespace {

struct CommandTest : FrameTest {
    void SetUp() override
    {
        FrameTest::SetUp();
        SafeBuilder safe(safePath, password);
        safe.File(0, u"note.txt", "abc");
        safe.Folder(0, u"docs");
    }
    void AnswerOpen(const std::string& path, const std::string& pw)
    {
        ui->openAnswers.push_back(ScriptedUi::OpenAnswer{PathToWx(path), wxString::FromUTF8(pw)});
    }
    // Opens the test safe through the open command, as a user does.
    void OpenByCommand()
    {
        AnswerOpen(safePath, password);
        Command(ID_OPEN_SAFE);
        ASSERT_TRUE(frame->GetManager().IsOpen());
    }
};

TEST_F(CommandTest, OpenWithTheRightPasswordShowsTheSafe)
{
    MakeFrame();
    AnswerOpen(safePath, password);
    Command(ID_OPEN_SAFE);
    ASSERT_TRUE(frame->GetManager().IsOpen());
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"docs", "note.txt"}));
    EXPECT_EQ(frame->GetCurrentPassword(), "secret");
    EXPECT_TRUE(ui->messages.empty());
    ASSERT_EQ(ui->openInitialPaths.size(), 1u);
    EXPECT_FALSE(ui->openInitialPaths[0].has_value());
}

TEST_F(CommandTest, OpenWithAWrongPasswordClosesTheOpenSafeAndSaysSo)
{
    MakeFrame();
    ASSERT_TRUE(OpenSafe());
    AnswerOpen(safePath, "wrong");
    Command(ID_OPEN_SAFE);
    EXPECT_FALSE(frame->GetManager().IsOpen());
    EXPECT_FALSE(frame->GetTree()->GetRootItem().IsOk());
    EXPECT_EQ(frame->GetList()->GetItemCount(), 0);
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text, "Failed to open ZB.");
    EXPECT_EQ(ui->messages[0].caption, "Message");
    EXPECT_EQ(ui->messages[0].kind, MessageKind::Owned);
}

TEST_F(CommandTest, OpenOfAFileThatIsNoSafeSaysSoAndCreatesNothing)
{
    MakeFrame();
    const std::string missing = dir / "missing.zbn";
    AnswerOpen(missing, password);
    Command(ID_OPEN_SAFE);
    EXPECT_FALSE(frame->GetManager().IsOpen());
    EXPECT_EQ(ui->MessageTexts(), (std::vector<wxString>{"Failed to open ZB."}));
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// File > Open Recent lists the safes that opened, newest first; the title
// names the open safe.
TEST_F(CommandTest, OpenRecentListsTheSafesThatOpenedAndReopensThem)
{
    MakeFrame();
    wxMenuBar* bar = frame->GetMenuBar();
    EXPECT_FALSE(bar->IsEnabled(ID_RECENT_MENU));
    EXPECT_EQ(frame->GetTitle(), "Zelbrin");
    const std::string other = dir / "a&b.zbn";
    { SafeBuilder safe(other, "pw2"); }

    OpenByCommand();
    EXPECT_EQ(frame->GetTitle(), "safe.zbn - Zelbrin");
    AnswerOpen(other, "pw2");
    Command(ID_OPEN_SAFE);
    ASSERT_TRUE(frame->GetManager().IsOpen());
    EXPECT_EQ(frame->GetTitle(), "a&b.zbn - Zelbrin");
    // A path that fails to open is never offered.
    AnswerOpen(dir / "missing.zbn", password);
    Command(ID_OPEN_SAFE);
    AnswerOpen(safePath, "wrong");
    Command(ID_OPEN_SAFE);
    EXPECT_EQ(frame->GetTitle(), "Zelbrin");

    EXPECT_TRUE(bar->IsEnabled(ID_RECENT_MENU));
    wxMenu* recent = bar->FindItem(ID_RECENT_MENU)->GetSubMenu();
    ASSERT_EQ(recent->GetMenuItemCount(), 2u);
    EXPECT_EQ(recent->FindItemByPosition(0)->GetItemLabelText(), "1 " + PathToWx(other));
    EXPECT_EQ(recent->FindItemByPosition(1)->GetItemLabelText(), "2 " + PathToWx(safePath));
    EXPECT_EQ(ReadRecentSafes(), (std::vector<std::string>{other, safePath}));

    // Choosing one asks for its password with the path filled in.
    AnswerOpen(safePath, password);
    Command(recent->FindItemByPosition(1)->GetId());
    ASSERT_TRUE(ui->openInitialPaths.back().has_value());
    EXPECT_EQ(*ui->openInitialPaths.back(), PathToWx(safePath));
    ASSERT_TRUE(frame->GetManager().IsOpen());
    EXPECT_EQ(ReadRecentSafes(), (std::vector<std::string>{safePath, other}));
    EXPECT_EQ(bar->FindItem(ID_RECENT_MENU)->GetSubMenu()->FindItemByPosition(0)->GetItemLabelText(),
              "1 " + PathToWx(safePath));

    // One that is gone is said so and dropped, without the open dialog.
    std::filesystem::remove(other);
    const size_t asked = ui->openInitialPaths.size();
    Command(bar->FindItem(ID_RECENT_MENU)->GetSubMenu()->FindItemByPosition(1)->GetId());
    EXPECT_EQ(ui->openInitialPaths.size(), asked);
    EXPECT_EQ(ui->MessageTexts().back(), "There is no safe at " + PathToWx(other) + " any more.");
    EXPECT_EQ(ReadRecentSafes(), (std::vector<std::string>{safePath}));
    EXPECT_EQ(bar->FindItem(ID_RECENT_MENU)->GetSubMenu()->GetMenuItemCount(), 1u);
    EXPECT_TRUE(frame->GetManager().IsOpen());
}

TEST_F(CommandTest, CancellingTheOpenDialogKeepsTheOpenSafe)
{
    MakeFrame();
    ASSERT_TRUE(OpenSafe());
    SelectTree({"docs"});
    ui->openAnswers.push_back(std::nullopt);
    Command(ID_OPEN_SAFE);
    EXPECT_TRUE(frame->GetManager().IsOpen());
    EXPECT_EQ(frame->GetTree()->GetItemText(frame->GetTree()->GetSelection()), "docs");
    EXPECT_TRUE(ui->messages.empty());
}

TEST_F(CommandTest, CreateAndConnectOpensTheNewSafeAndRemembersItsPath)
{
    MakeFrame();
    ASSERT_TRUE(OpenSafe());
    const std::string newPath = dir / "new.zbn";
    ui->wizardAnswers.push_back(ScriptedUi::WizardAnswer{PathToWx(newPath), "fresh pw", true});
    Command(ID_CREATE_SAFE);
    ASSERT_TRUE(frame->GetManager().IsOpen());
    EXPECT_EQ(frame->GetManager().GetPath(), newPath);
    EXPECT_EQ(frame->GetList()->GetItemCount(), 0);
    EXPECT_EQ(frame->GetTree()->GetItemText(frame->GetTree()->GetRootItem()), "ROOT");
    EXPECT_EQ(frame->GetCurrentPassword(), "fresh pw");
    std::string lastPath;
    EXPECT_TRUE(ReadRegString(RegRoot::CurrentUser, SettingsKeyPath, "last_path", false, nullptr, 0, lastPath));
    EXPECT_EQ(lastPath, newPath);
    // The change-password dialog is handed the wizard's password as the old one.
    ui->newPasswords.push_back(std::nullopt);
    Command(ID_CHANGE_PASSWORD);
    ASSERT_EQ(ui->changeCurrentPasswords.size(), 1u);
    EXPECT_EQ(ui->changeCurrentPasswords[0], "fresh pw");
}

TEST_F(CommandTest, CreateWithoutConnectingClosesTheOpenSafeAndLeavesTheFile)
{
    MakeFrame();
    ASSERT_TRUE(OpenSafe());
    const std::string newPath = dir / "other.zbn";
    ui->wizardAnswers.push_back(ScriptedUi::WizardAnswer{PathToWx(newPath), "pw2", false});
    Command(ID_CREATE_SAFE);
    EXPECT_FALSE(frame->GetManager().IsOpen());
    EXPECT_FALSE(frame->GetTree()->GetRootItem().IsOk());
    EXPECT_TRUE(std::filesystem::exists(newPath));
    std::string lastPath;
    EXPECT_FALSE(ReadRegString(RegRoot::CurrentUser, SettingsKeyPath, "last_path", false, nullptr, 0, lastPath));
    // The new file is a safe that opens with its password.
    CDBEntryManager check;
    check.SetPassword(reinterpret_cast<const unsigned char*>("pw2"), 3);
    EXPECT_TRUE(check.OpenDatabase(newPath));
}

TEST_F(CommandTest, CancelledWizardChangesNothing)
{
    MakeFrame();
    ASSERT_TRUE(OpenSafe());
    ui->wizardAnswers.push_back(std::nullopt);
    Command(ID_CREATE_SAFE);
    EXPECT_TRUE(frame->GetManager().IsOpen());
    EXPECT_EQ(ListNames().size(), 2u);
}

TEST_F(CommandTest, ChangePasswordThenReopenWithTheNewOne)
{
    MakeFrame();
    OpenByCommand();
    ui->newPasswords.push_back(wxString("second"));
    Command(ID_CHANGE_PASSWORD);
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text, "Password changed succefully.");
    EXPECT_EQ(ui->messages[0].caption, "Change Password");
    EXPECT_EQ(frame->GetCurrentPassword(), "second");

    // A second change is offered the new password as the old one.
    ui->newPasswords.push_back(wxString("third"));
    Command(ID_CHANGE_PASSWORD);
    EXPECT_EQ(ui->changeCurrentPasswords.back(), "second");

    AnswerOpen(safePath, "second");
    Command(ID_OPEN_SAFE);
    EXPECT_FALSE(frame->GetManager().IsOpen());
    AnswerOpen(safePath, "third");
    Command(ID_OPEN_SAFE);
    ASSERT_TRUE(frame->GetManager().IsOpen());
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"docs", "note.txt"}));
}

TEST_F(CommandTest, AnEmptyNewPasswordIsRefusedAndTheOldOneKeepsWorking)
{
    MakeFrame();
    OpenByCommand();
    ui->newPasswords.push_back(wxString());
    Command(ID_CHANGE_PASSWORD);
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text, "Failed to change Password.\n\nThe new password is empty.");
    EXPECT_EQ(ui->messages[0].caption, "Change Password");
    EXPECT_EQ(frame->GetCurrentPassword(), "secret");
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"docs", "note.txt"}));

    // Nothing is lost: the safe reopens with the old password, with its entries.
    frame->CloseSafe();
    AnswerOpen(safePath, password);
    Command(ID_OPEN_SAFE);
    ASSERT_TRUE(frame->GetManager().IsOpen());
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"docs", "note.txt"}));
}

// A re-key shows a progress box (with the busy cursor) once the delay is
// over; Cancel there rolls the change back whole.
TEST_F(CommandTest, PasswordChangeShowsProgressAndCanBeStopped)
{
    {
        std::filesystem::remove(safePath);
        SafeBuilder safe(safePath, password);
        for (int i = 0; i < 3; ++i) safe.File(0, u"f" + std::u16string(1, char16_t(u'0' + i)), std::string(5000, 'x'));
    }
    MakeFrame();
    OpenByCommand();
    frame->SetProgressDelay(0);
    bool busyWhileShown = true;
    ui->progressAnswer = [&](int) {
        busyWhileShown = busyWhileShown && wxIsBusy();
        return false;
    };
    ui->newPasswords.push_back(wxString("second"));
    Command(ID_CHANGE_PASSWORD);
    EXPECT_GE(ui->progressOpened, 1);
    EXPECT_TRUE(busyWhileShown);
    EXPECT_FALSE(wxIsBusy());
    EXPECT_EQ(ui->MessageTexts(), (std::vector<wxString>{"The change was stopped: the password is unchanged."}));
    EXPECT_EQ(frame->GetCurrentPassword(), "secret");

    ui->progressAnswer = [](int) { return true; };
    ui->newPasswords.push_back(wxString("third"));
    Command(ID_CHANGE_PASSWORD);
    EXPECT_EQ(ui->MessageTexts().back(), "Password changed succefully.");
    ASSERT_FALSE(ui->progressValues.empty());
    EXPECT_LE(ui->progressValues.back(), 1000);

    // Only the last password opens the safe, with every file.
    for (const char* pw : {"secret", "second"}) {
        CDBEntryManager check;
        check.SetPassword(reinterpret_cast<const unsigned char*>(pw), int(std::strlen(pw)));
        EXPECT_FALSE(check.OpenDatabase(safePath)) << pw;
    }
    frame->CloseSafe();
    AnswerOpen(safePath, "third");
    Command(ID_OPEN_SAFE);
    EXPECT_EQ(ListNames().size(), 3u);
}

TEST_F(CommandTest, CancelledPasswordChangeKeepsEverything)
{
    MakeFrame();
    OpenByCommand();
    ui->newPasswords.push_back(std::nullopt);
    Command(ID_CHANGE_PASSWORD);
    EXPECT_TRUE(ui->messages.empty());
    EXPECT_EQ(frame->GetCurrentPassword(), "secret");
}

TEST_F(CommandTest, EnablingRulesFollowTheSafeTheTreeAndTheList)
{
    MakeFrame();
    const int folderIds[] = {ID_SELECT_ALL, ID_INVERT_SELECTION, ID_SAVE_OUT,
                             ID_IMPORT_FILES, ID_CREATE_FOLDER, ID_IMPORT_FOLDER};
    const int always[] = {ID_CREATE_SAFE, ID_OPEN_SAFE, ID_EXIT, ID_REFRESH, ID_HELP_CONTENTS, ID_ABOUT, ID_VIEW_LIST};
    // No safe.
    EXPECT_FALSE(Enabled(ID_CLOSE_SAFE));
    EXPECT_FALSE(Enabled(ID_CHANGE_PASSWORD));
    for (int id : folderIds) EXPECT_FALSE(Enabled(id)) << id;
    for (int id : {ID_OPEN_ITEM, ID_DELETE, ID_RENAME}) EXPECT_FALSE(Enabled(id)) << id;
    for (int id : always) EXPECT_TRUE(Enabled(id)) << id;

    // A safe, the root selected, no row selected.
    ASSERT_TRUE(OpenSafe());
    EXPECT_TRUE(Enabled(ID_CLOSE_SAFE));
    EXPECT_TRUE(Enabled(ID_CHANGE_PASSWORD));
    for (int id : folderIds) EXPECT_TRUE(Enabled(id)) << id;
    EXPECT_FALSE(Enabled(ID_OPEN_ITEM));
    EXPECT_FALSE(Enabled(ID_DELETE));
    EXPECT_TRUE(Enabled(ID_RENAME));

    // A row selected.
    SelectRows({"note.txt"});
    for (int id : {ID_OPEN_ITEM, ID_DELETE, ID_RENAME}) EXPECT_TRUE(Enabled(id)) << id;

    // Neither a tree selection nor a row: every entry command is off.
    SelectRows({});
    frame->GetTree()->Unselect();
    for (int id : folderIds) EXPECT_FALSE(Enabled(id)) << id;
    for (int id : {ID_OPEN_ITEM, ID_DELETE, ID_RENAME}) EXPECT_FALSE(Enabled(id)) << id;
}

TEST_F(CommandTest, FirstStartRunsTheWizardAndMarksTheStartEvenWhenCancelled)
{
    MakeFrameWithStartUp(Args({"zelbrin"}), [](ScriptedUi& ui) { ui.wizardAnswers.push_back(std::nullopt); });
    EXPECT_EQ(ui->wizardRuns, 1);
    EXPECT_TRUE(ui->openInitialPaths.empty());
    std::string value;
    EXPECT_TRUE(ReadRegString(RegRoot::CurrentUser, SettingsKeyPath, "first_time", false, nullptr, 0, value));
    EXPECT_EQ(value, "no");
    EXPECT_FALSE(frame->GetManager().IsOpen());

    // The second start shows the open-safe dialog with its own contents.
    MakeFrameWithStartUp(Args({"zelbrin"}), [&](ScriptedUi& ui) {
        ui.openAnswers.push_back(ScriptedUi::OpenAnswer{PathToWx(safePath), "secret"});
    });
    EXPECT_EQ(ui->wizardRuns, 0);
    ASSERT_EQ(ui->openInitialPaths.size(), 1u);
    EXPECT_FALSE(ui->openInitialPaths[0].has_value());
    EXPECT_TRUE(frame->GetManager().IsOpen());
}

TEST_F(CommandTest, FirstStartWizardCanCreateAndOpenASafe)
{
    const std::string newPath = dir / "first.zbn";
    MakeFrameWithStartUp(Args({"zelbrin"}), [&](ScriptedUi& ui) {
        ui.wizardAnswers.push_back(ScriptedUi::WizardAnswer{PathToWx(newPath), "pw", true});
    });
    EXPECT_TRUE(frame->GetManager().IsOpen());
    EXPECT_EQ(frame->GetManager().GetPath(), newPath);
}

TEST_F(CommandTest, AnyExistingFirstTimeValueCountsAsALaterStart)
{
    WriteRegString(RegRoot::CurrentUser, SettingsKeyPath, "first_time", "", false, false, nullptr, 0);
    MakeFrameWithStartUp(Args({"zelbrin"}), [](ScriptedUi& ui) { ui.openAnswers.push_back(std::nullopt); });
    EXPECT_EQ(ui->wizardRuns, 0);
    EXPECT_EQ(ui->openInitialPaths.size(), 1u);
}

TEST_F(CommandTest, APathArgumentSkipsTheWizardAndPrefillsTheOpenDialog)
{
    MakeFrameWithStartUp(Args({"zelbrin", "/some/where.zbn"}), [](ScriptedUi& ui) {
        ui.openAnswers.push_back(std::nullopt);
    });
    EXPECT_EQ(ui->wizardRuns, 0);
    ASSERT_EQ(ui->openInitialPaths.size(), 1u);
    ASSERT_TRUE(ui->openInitialPaths[0].has_value());
    EXPECT_EQ(*ui->openInitialPaths[0], "/some/where.zbn");
    std::string value;
    EXPECT_FALSE(ReadRegString(RegRoot::CurrentUser, SettingsKeyPath, "first_time", false, nullptr, 0, value));
}

TEST_F(CommandTest, AnUnusablePathArgumentStillReachesTheDialogAndFailsWithAMessage)
{
    MakeFrameWithStartUp(Args({"zelbrin", "REG_FILE_TYPE"}), [](ScriptedUi& ui) {
        ui.openAnswers.push_back(ScriptedUi::OpenAnswer{"REG_FILE_TYPE", "x"});
    });
    EXPECT_EQ(*ui->openInitialPaths.at(0), "REG_FILE_TYPE");
    EXPECT_EQ(ui->MessageTexts(), (std::vector<wxString>{"Failed to open ZB."}));
}

TEST_F(CommandTest, TwoOrMoreArgumentsStartEmptyWithoutAnyDialog)
{
    MakeFrameWithStartUp(Args({"zelbrin", "a", "b"}), [](ScriptedUi&) {});
    EXPECT_EQ(ui->wizardRuns, 0);
    EXPECT_TRUE(ui->openInitialPaths.empty());
    EXPECT_FALSE(frame->GetManager().IsOpen());
}

TEST_F(CommandTest, HelpOpensTheHelpPageBesideTheProgram)
{
    MakeFrame();
    Command(ID_HELP_CONTENTS);
    ASSERT_EQ(ui->launched.size(), 1u);
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(ui->launched[0].utf8_string(), (exe.parent_path() / "help.html").string());
    EXPECT_TRUE(ui->messages.empty());
}

TEST_F(CommandTest, AboutShowsTheAboutBox)
{
    MakeFrame();
    Command(ID_ABOUT);
    EXPECT_EQ(ui->aboutShown, 1);
}

TEST_F(CommandTest, ExitClosesTheWindowAndRemovesTheListDropTarget)
{
    MakeFrame();
    ASSERT_TRUE(OpenSafe());
    EXPECT_NE(frame->GetList()->GetDropTarget(), nullptr);
    bool destroyed = false;
    frame->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& e) {
        if (e.GetEventObject() == frame) destroyed = true;
        e.Skip();
    });
    Command(ID_EXIT);
    Pump(3);
    EXPECT_TRUE(destroyed);
    frame = nullptr;  // the toolkit destroyed it
    ui = nullptr;
}

TEST_F(CommandTest, CloseSafeKeepsThePasswordForTheNextOpen)
{
    MakeFrame();
    AnswerOpen(safePath, password);
    Command(ID_OPEN_SAFE);
    Command(ID_CLOSE_SAFE);
    EXPECT_FALSE(frame->GetManager().IsOpen());
    EXPECT_EQ(frame->GetCurrentPassword(), "secret");
}

}  // namespace
}  // namespace zelbrin::test
