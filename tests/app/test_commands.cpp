// Commands on the safe as a whole: open, close, create, change password, the
// start-up choice, help, about, exit and the enabling rules.
#include "AppTestSupport.h"
#include "app/SafeProbe.h"

#include <wx/menu.h>

#include <wx/menu.h>

#include <cstring>
#include <filesystem>

namespace zelbrin::test {
namespace {

// Works the window as a user would: a test queues the answers for the dialogs it expects, then
// sends a menu command or makes a window with its start-up choice, and afterwards reads the
// window, the records in ui, the settings or the safe on disk. Answers have to be queued first,
// because the dialogs take them while the command runs. SetUp writes a safe with one file and one
// folder but makes no window, so each test picks MakeFrame or MakeFrameWithStartUp itself.
struct CommandTest : FrameTest {
    void SetUp() override
    {
        FrameTest::SetUp();
        SafeBuilder safe(safePath, password);
        // The file goes in before the folder, while the tests expect docs to be listed first, so
        // plain insertion order would not pass.
        safe.File(0, u"note.txt", "abc");
        safe.Folder(0, u"docs");
    }
    // Only queues the answer. Two calls before one open command are two tries in the same dialog.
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
    // The plain open command offers no path; only a recent safe or a path argument fills one in.
    EXPECT_FALSE(ui->openInitialPaths[0].has_value());
}

TEST_F(CommandTest, AFailedOpenKeepsTheOpenSafeAndSaysWhy)
{
    const std::string notSafe = dir / "notes.txt";
    WriteFile(notSafe, "plain text");
    const std::string missing = dir / "missing.zbn";
    struct Case {
        std::string path, password, reason;
    };
    const Case cases[] = {
        {safePath, "wrong", "wrong password"},
        {notSafe, password, "the file is not a safe or cannot be opened"},
        {missing, password, "no such file or folder"},
        {safePath, "", "the password must have 1 to 1024 bytes"},
    };
    MakeFrame();
    OpenByCommand();
    // A selection other than the root shows whether the tree was left alone: closing and reloading
    // the safe would lose it.
    SelectTree({"docs"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.password);
        ui->messages.clear();
        // A single answer per case: its attempt fails, the queue is then empty and the scripted
        // user gives up, which leaves exactly one message.
        AnswerOpen(c.path, c.password);
        Command(ID_OPEN_SAFE);
        ASSERT_EQ(ui->messages.size(), 1u);
        EXPECT_EQ(ui->messages[0].text.utf8_string(), "Failed to open ZB.\n\n" + c.path + ": " + c.reason);
        EXPECT_EQ(ui->messages[0].caption, "Open ZB");
        EXPECT_TRUE(frame->GetManager().IsOpen());
        EXPECT_EQ(frame->GetManager().GetPath(), safePath);
        EXPECT_EQ(frame->GetTree()->GetItemText(frame->GetTree()->GetSelection()), "docs");
        EXPECT_EQ(frame->GetCurrentPassword(), "secret");
    }
    // Trying to open a path that does not exist must not create a file there.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// Needs no window, so it is a plain TEST with its own folder and takes nothing from the fixture.
TEST(SafeProbe, TellsASafeFromOtherThingsWithoutChangingThem)
{
    TempDir dir;
    {
        CDBEntryManager manager;
        // The two safes have different passwords. IsSafeFile is given none, so it has to recognise
        // both without one.
        ASSERT_TRUE(manager.CreateDatabase(dir / "safe.zbn", Bytes("?"), 1));
        ASSERT_TRUE(manager.CreateDatabase(dir / "other.zbn", Bytes("pw"), 2));
    }
    WriteFile(dir / "text.zbn", "not a safe");
    WriteFile(dir / "empty.zbn", "");
    std::filesystem::create_directory(dir.path() / "folder");
    // The bytes are read before any probe, to be compared with the files afterwards.
    const std::vector<unsigned char> text = ReadFile(dir / "text.zbn");
    const std::vector<unsigned char> other = ReadFile(dir / "other.zbn");
    struct Case {
        std::string name;
        bool safe;
    };
    const Case cases[] = {{"safe.zbn", true}, {"other.zbn", true}, {"text.zbn", false},
                          {"empty.zbn", false}, {"folder", false},   {"missing.zbn", false}};
    for (const Case& c : cases) EXPECT_EQ(IsSafeFile(dir / c.name), c.safe) << c.name;
    // ProbeSafe returns 0 when the password opens the safe and an error code otherwise. A wrong
    // password and a file that is no safe must give different codes, as the user is told different
    // reasons.
    EXPECT_EQ(ProbeSafe(dir / "other.zbn", "pw"), 0);
    EXPECT_EQ(ProbeSafe(dir / "other.zbn", "wrong"), ErrWrongPassword);
    EXPECT_EQ(ProbeSafe(dir / "text.zbn", "pw"), ErrOpenFailed);
    EXPECT_EQ(ReadFile(dir / "text.zbn"), text);
    EXPECT_EQ(ReadFile(dir / "other.zbn"), other);
    // Probing must neither turn an empty file into a safe nor create a missing one.
    EXPECT_TRUE(ReadFile(dir / "empty.zbn").empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.zbn"));
}

TEST_F(CommandTest, AFailedOpenCanBeRetriedInTheDialog)
{
    MakeFrame();
    AnswerOpen(safePath, "wrong");
    AnswerOpen(safePath, password);
    Command(ID_OPEN_SAFE);
    EXPECT_EQ(ui->openInitialPaths.size(), 1u) << "one dialog for both tries";
    EXPECT_EQ(ui->messages.size(), 1u);
    ASSERT_TRUE(frame->GetManager().IsOpen());
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"docs", "note.txt"}));
    EXPECT_EQ(frame->GetCurrentPassword(), "secret");
}

// File > Open Recent lists the safes that opened, newest first; the title
// names the open safe.
TEST_F(CommandTest, OpenRecentListsTheSafesThatOpenedAndReopensThem)
{
    MakeFrame();
    wxMenuBar* bar = frame->GetMenuBar();
    EXPECT_FALSE(bar->IsEnabled(ID_RECENT_MENU));
    EXPECT_EQ(frame->GetTitle(), "Zelbrin");
    // An ampersand marks the access key in a menu label, and GetItemLabelText strips such marks.
    // The name comes back whole only if the window escapes it when it builds the menu.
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
    EXPECT_EQ(frame->GetTitle(), "a&b.zbn - Zelbrin") << "the open safe stays";

    EXPECT_TRUE(bar->IsEnabled(ID_RECENT_MENU));
    wxMenu* recent = bar->FindItem(ID_RECENT_MENU)->GetSubMenu();
    // Four more opens were tried after the first, but only successful ones count. The failed try
    // with the wrong password does not move safePath to the front either, so the other safe stays
    // first.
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
    // Reopening moves the safe to the front and adds no second entry for it.
    EXPECT_EQ(ReadRecentSafes(), (std::vector<std::string>{safePath, other}));
    // The submenu is looked up again after each change of the list; the earlier `recent` pointer
    // is not relied on.
    EXPECT_EQ(bar->FindItem(ID_RECENT_MENU)->GetSubMenu()->FindItemByPosition(0)->GetItemLabelText(),
              "1 " + PathToWx(safePath));

    // One that is gone is said so and dropped, without the open dialog.
    std::filesystem::remove(other);
    // The list now reads safePath, other, so the second item is the file just removed. An
    // unchanged count proves that no dialog came up.
    const size_t asked = ui->openInitialPaths.size();
    Command(bar->FindItem(ID_RECENT_MENU)->GetSubMenu()->FindItemByPosition(1)->GetId());
    EXPECT_EQ(ui->openInitialPaths.size(), asked);
    EXPECT_EQ(ui->MessageTexts().back(), "There is no safe at " + PathToWx(other) + " any more.");
    EXPECT_EQ(ReadRecentSafes(), (std::vector<std::string>{safePath}));
    EXPECT_EQ(bar->FindItem(ID_RECENT_MENU)->GetSubMenu()->GetMenuItemCount(), 1u);
    // Choosing a safe that is gone must not close the one in use.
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
    // The old safe listed two rows, so an empty list shows that the window moved on to the new
    // one.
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
    // The open safe is closed even though the new one is not opened in its place.
    EXPECT_FALSE(frame->GetManager().IsOpen());
    EXPECT_FALSE(frame->GetTree()->GetRootItem().IsOk());
    EXPECT_TRUE(std::filesystem::exists(newPath));
    std::string lastPath;
    // Neither the new safe nor the one opened through OpenSafe is remembered: the path is stored
    // only when the wizard also connects.
    EXPECT_FALSE(ReadRegString(RegRoot::CurrentUser, SettingsKeyPath, "last_path", false, nullptr, 0, lastPath));
    // The new file is a safe that opens with its password.
    CDBEntryManager check;
    // A manager apart from the window reads the file, so the result does not depend on what the
    // window holds in memory. The password must be set before the open.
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

    // Has to be closed first: a failed open keeps the safe that is open, and IsOpen would then be
    // true even though "second" was refused.
    frame->CloseSafe();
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
    // An empty string is an accepted dialog with nothing typed, unlike nullopt, which is a cancel
    // that shows no message.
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
        // SetUp has already written a safe at this path, and the builder creates a new one, so the
        // old file is removed first. The new safe holds f0, f1 and f2 with 5000 bytes each.
        std::filesystem::remove(safePath);
        SafeBuilder safe(safePath, password);
        for (int i = 0; i < 3; ++i) safe.File(0, u"f" + std::u16string(1, char16_t(u'0' + i)), std::string(5000, 'x'));
    }
    MakeFrame();
    OpenByCommand();
    // MakeFrame set the delay to an hour; with 0 the box comes up as soon as the change reports
    // progress.
    frame->SetProgressDelay(0);
    // Stays true only if the busy cursor was on at each update. That there was an update at all
    // follows from the stop message, since returning false from one is what stops the change.
    bool busyWhileShown = true;
    ui->progressAnswer = [&](int) {
        busyWhileShown = busyWhileShown && wxIsBusy();
        return false;
    };
    ui->newPasswords.push_back(wxString("second"));
    Command(ID_CHANGE_PASSWORD);
    EXPECT_GE(ui->progressOpened, 1);
    EXPECT_TRUE(busyWhileShown);
    // The busy cursor has to be gone after a stopped change as well.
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
        // Opened with a manager of its own while the window still has the safe open. "secret" was
        // replaced, and "second" belonged to the change that was stopped, so both have to fail.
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
    // A cancelled dialog is not reported, while a change stopped halfway is.
    EXPECT_TRUE(ui->messages.empty());
    EXPECT_EQ(frame->GetCurrentPassword(), "secret");
}

TEST_F(CommandTest, EnablingRulesFollowTheSafeTheTreeAndTheList)
{
    MakeFrame();
    // These act on the folder selected in the tree, so they need an open safe and a tree selection
    // but no selected row.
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
    EXPECT_FALSE(Enabled(ID_RENAME)) << "ROOT cannot be renamed";

    // A row selected: Rename acts on it when the list is the active view.
    SelectRows({"note.txt"});
    for (int id : {ID_OPEN_ITEM, ID_DELETE}) EXPECT_TRUE(Enabled(id)) << id;
    EXPECT_FALSE(Enabled(ID_RENAME));
    // Stands in for the keyboard focus, which decides whether Rename acts on the row or on the
    // tree folder. With the row selected but the tree's ROOT still the target, Rename was off just
    // above.
    frame->SetFocusOverride(frame->GetList());
    EXPECT_TRUE(Enabled(ID_RENAME));
    // A folder of the tree can be renamed from the tree.
    frame->SetFocusOverride(frame->GetTree());
    SelectTree({"docs"});
    EXPECT_TRUE(Enabled(ID_RENAME));
    // Selecting docs replaced the contents of the list, so the root is selected again before
    // note.txt can be. The empty path means the root.
    SelectTree({});
    SelectRows({"note.txt"});
    frame->SetFocusOverride(nullptr);

    // Neither a tree selection nor a row: every entry command is off.
    SelectRows({});
    // Clearing the rows leaves the tree selection in place, so that has to be removed separately
    // to reach the state with nothing selected.
    frame->GetTree()->Unselect();
    for (int id : folderIds) EXPECT_FALSE(Enabled(id)) << id;
    for (int id : {ID_OPEN_ITEM, ID_DELETE, ID_RENAME}) EXPECT_FALSE(Enabled(id)) << id;
}

// The folder popup asks the window which of its items apply, as the
// toolkit does before showing it: Rename is offered for a folder, not ROOT.
TEST_F(CommandTest, TheFolderPopupOffersRenameForAFolderButNotForRoot)
{
    MakeFrame();
    ASSERT_TRUE(OpenSafe());
    wxMenu* popup = frame->GetDirTreePopup();
    // Sends an update event for each item to the tree, from where it travels up to the window that
    // holds the rules. OpenSafe left the root selected, hence Rename is off while Create Folder is
    // on.
    popup->UpdateUI(frame->GetTree());
    EXPECT_FALSE(popup->IsEnabled(ID_RENAME));
    EXPECT_TRUE(popup->IsEnabled(ID_CREATE_FOLDER));
    SelectTree({"docs"});
    popup->UpdateUI(frame->GetTree());
    EXPECT_TRUE(popup->IsEnabled(ID_RENAME));
}

TEST_F(CommandTest, FirstStartRunsTheWizardAndMarksTheStartEvenWhenCancelled)
{
    // With only the program name as argument the window makes its start-up choice. The lambda's ui
    // is the same object that the member ui points to.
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
    // Only SetUp clears the settings, so the mark left by the first window is still there for the
    // second. The counter is 0 because the second window has a new ScriptedUi.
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
    // Stores an empty value, not the "no" a real start writes: what counts is that the value
    // exists, not what it says.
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
    // A start with a path does not use up the first start, so the wizard still comes at the next
    // start without arguments.
    EXPECT_FALSE(ReadRegString(RegRoot::CurrentUser, SettingsKeyPath, "first_time", false, nullptr, 0, value));
}

TEST_F(CommandTest, AnUnusablePathArgumentStillReachesTheDialogAndFailsWithAMessage)
{
    MakeFrameWithStartUp(Args({"zelbrin", "REG_FILE_TYPE"}), [](ScriptedUi& ui) {
        ui.openAnswers.push_back(ScriptedUi::OpenAnswer{"REG_FILE_TYPE", "x"});
    });
    EXPECT_EQ(*ui->openInitialPaths.at(0), "REG_FILE_TYPE");
    EXPECT_EQ(ui->MessageTexts(), (std::vector<wxString>{"Failed to open ZB.\n\nREG_FILE_TYPE: no such file or folder"}));
}

TEST_F(CommandTest, TwoOrMoreArgumentsStartEmptyWithoutAnyDialog)
{
    // The script queues nothing, so a dialog that did come up would fail the test through Next as
    // well as through the checks below.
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
    // Resolves to the test program itself, since that is the process running the window, so the
    // page is expected in the folder of the test program.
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
        // Destroy events of child windows travel up to the frame too, so the source is checked;
        // Skip lets the other handlers see the event.
        if (e.GetEventObject() == frame) destroyed = true;
        e.Skip();
    });
    Command(ID_EXIT);
    Pump(3);
    EXPECT_TRUE(destroyed);
    // Without this TearDown would call Destroy on a window that no longer exists. ui went with the
    // window that owned it.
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
    // Closing the safe clears neither the stored password nor, with it, what the window would use
    // next.
    EXPECT_EQ(frame->GetCurrentPassword(), "secret");
}

}  // namespace
}  // namespace zelbrin::test
