// The window while another program changes the open safe: its views follow
// the file at the next action or when it gets the focus back, keeping the
// selection by entry, and an action on an entry that has gone does nothing
// and names it.
#include "AppTestSupport.h"

#include <sqlite3.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace zelbrin::test {
namespace {

// Follows the entry's name in the messages, so a test builds the expected text as name plus this.
const wxString kGone = ": no longer in the safe: another program removed or moved it";

// Two managers work on one file: the frame's and this one. Neither shares its tree with the other,
// so a change made through one reaches the other only by way of the file.
struct SharedUseTest : FrameTest {
    // The other program: a manager of its own on the same file.
    CDBEntryManager other;

    void SetUp() override
    {
        FrameTest::SetUp();
        {
            // Root: docs/ (sub/ with s.txt, d.txt), Photos/ (old.jpg), b.txt, c.txt.
            SafeBuilder safe(safePath, password);
            int32_t docs = safe.Folder(0, u"docs");
            int32_t sub = safe.Folder(docs, u"sub");
            safe.File(sub, u"s.txt", "s");
            safe.File(docs, u"d.txt", "d");
            int32_t photos = safe.Folder(0, u"Photos");
            safe.File(photos, u"old.jpg", "old");
            safe.File(0, u"b.txt", "bb");
            safe.File(0, u"c.txt", "ccc");
        }
        MakeFrame();
        ASSERT_TRUE(OpenSafe());
        OpenOther(password);
    }
    // The second manager lets go of the file before the base fixture tears down.
    void TearDown() override
    {
        other.CloseDatabase();
        FrameTest::TearDown();
    }
    // May be called again at any time, for a fresh tree or with another password: it closes first,
    // and the password is set before the file is opened. The length counts bytes without a
    // terminator.
    void OpenOther(const std::string& pw)
    {
        other.CloseDatabase();
        other.SetPassword(reinterpret_cast<const unsigned char*>(pw.data()), int(pw.size()));
        ASSERT_TRUE(other.OpenDatabase(safePath));
    }
    // An entry of the other program's tree, by path.
    EntryPtr Other(const std::vector<std::u16string>& path)
    {
        // An empty path yields the root. Otherwise each step loads the children if needed and
        // looks up one name, so {docs, sub} goes from the root to docs to sub. A name not found
        // gives null, also in mid-path. The children of the entry returned may still be unloaded,
        // and the tree is read as it stands, without a reload.
        EntryPtr e = other.GetRoot();
        for (const auto& name : path) {
            if (!e) return nullptr;
            if (!e->IsLoaded()) e->EnsureChildrenLoaded(e);
            e = e->FindChildByName(name);
        }
        return e;
    }
    std::vector<std::u16string> OtherNames(const std::vector<std::u16string>& folder)
    {
        // Reloads first, so that the names are those the window really stored and not this
        // manager's older picture.
        EXPECT_TRUE(other.Reload());
        std::vector<std::u16string> names;
        EntryPtr e = Other(folder);
        if (!e) return names;
        if (!e->IsLoaded()) e->EnsureChildrenLoaded(e);
        for (const EntryPtr& child : e->GetChildren()) names.push_back(child->GetName());
        // Sorted by UTF-16 code unit, so capitals come first: Photos, b.txt, c.txt, docs. The
        // window's list puts folders first instead, which is why the expected orders differ
        // between the two.
        std::sort(names.begin(), names.end());
        return names;
    }
    void OtherRemove(const std::vector<std::u16string>& path)
    {
        EntryPtr e = Other(path);
        ASSERT_TRUE(e);
        ASSERT_TRUE(e->IsFolder() ? other.RemoveFolder(AsFolder(e)) : other.RemoveFile(AsFile(e)));
    }
    // An empty target is the root, so moving a root entry there under another name is a plain
    // rename.
    void OtherMove(const std::vector<std::u16string>& path, const std::vector<std::u16string>& to,
                   const std::u16string& name)
    {
        EntryPtr e = Other(path);
        ASSERT_TRUE(e);
        ASSERT_TRUE(other.MoveEntry(e, AsFolder(Other(to)), name));
    }
    void OtherAddFile(const std::vector<std::u16string>& folder, const std::u16string& name)
    {
        // The source lies in dir itself, not in the out folder that some tests require to stay
        // empty. Its three bytes become the content, whatever name the entry gets.
        const std::string source = dir / "source.txt";
        WriteFile(source, "new");
        ASSERT_TRUE(other.ImportFile(AsFolder(Other(folder)), source, name, ConflictFail));
    }
    // The window gets the focus back.
    void Activate()
    {
        // The event is sent by hand, so the test does not depend on a window manager really moving
        // the focus.
        wxActivateEvent event(wxEVT_ACTIVATE, true, frame->GetId());
        event.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(event);
        Pump(2);
    }
    std::vector<wxString> SelectedNames() const
    {
        std::vector<wxString> names;
        for (const EntryPtr& e : frame->GetSelectedEntries()) names.push_back(ToWx(e->GetName()));
        return names;
    }
    wxString CurrentFolderName() const
    {
        // A null folder becomes a readable text, so a failed comparison shows it instead of
        // crashing.
        EntryPtr folder = frame->GetCurrentFolder();
        return folder ? ToWx(folder->GetName()) : wxString("<none>");
    }
};

TEST_F(SharedUseTest, TheViewsFollowAnotherProgramWhenTheWindowGetsTheFocusBack)
{
    SelectRows({"c.txt", "Photos"});
    // Held from before the changes, to be compared below with the selected entry: the window must
    // keep the same object through the rename, not build a new one with equal contents.
    const EntryPtr c = Entry({u"c.txt"});
    OtherMove({u"c.txt"}, {}, u"z.txt");  // renamed: still selected, under its new name
    OtherRemove({u"b.txt"});
    OtherAddFile({}, u"new.txt");
    OtherMove({u"Photos"}, {}, u"Album");
    OtherRemove({u"docs", u"sub"});
    OtherMove({u"docs", u"d.txt"}, {u"Album"}, u"d.txt");

    // Nothing is read while the window does nothing.
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"docs", "Photos", "b.txt", "c.txt"}));
    Activate();
    // Folders come first: Photos is now Album, b.txt is gone, and c.txt is listed as z.txt.
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"Album", "docs", "new.txt", "z.txt"}));
    EXPECT_EQ(SelectedNames(), (std::vector<wxString>{"Album", "z.txt"}));
    EXPECT_EQ(frame->GetSelectedEntries().back(), c);
    // Row 3 is z.txt, which still holds the three bytes "ccc". The status line gives the same 3 B
    // for two selected items, as the folder Album adds no size.
    EXPECT_EQ(ListRows()[3][1], "3 B");
    EXPECT_EQ(Status(1), "2 items selected. Size 3 B");
    EXPECT_EQ(TreeChildren(TreeItem({})), (std::vector<wxString>{"Album", "docs"}));
    // docs lost its only sub-folder, and d.txt went to Album, where it is listed next to old.jpg.
    EXPECT_TRUE(TreeChildren(TreeItem({"docs"})).empty());
    SelectTree({"Album"});
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"d.txt", "old.jpg"}));
}

TEST_F(SharedUseTest, AnOpenFolderThatLeftTheSafeGivesWayToItsNearestAncestor)
{
    SelectTree({"docs", "sub"});
    ASSERT_EQ(ListNames(), (std::vector<wxString>{"s.txt"}));
    // Removes the folder the window has open, so the refresh has to settle on docs, the closest
    // folder on its path that still exists.
    OtherRemove({u"docs", u"sub"});
    Command(ID_REFRESH);
    EXPECT_EQ(CurrentFolderName(), "docs");
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"d.txt"}));
    EXPECT_FALSE(TreeItem({"docs", "sub"}).IsOk());

    // Moved into another shown folder, the open folder stays open there.
    SelectTree({"docs"});
    OtherMove({u"docs"}, {u"Photos"}, u"docs");
    Activate();
    EXPECT_TRUE(TreeItem({"Photos", "docs"}).IsOk());
    // The tree's selection has to be the item at the new place, not merely one with the same text.
    EXPECT_EQ(frame->GetTree()->GetSelection(), TreeItem({"Photos", "docs"}));
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"d.txt"}));
}

TEST_F(SharedUseTest, AnActionOnAnEntryAnotherProgramRemovedNamesItAndChangesNothing)
{
    struct Case {
        const char* name;
        int command;
        wxString caption;
    };
    const Case cases[] = {
        {"delete", ID_DELETE, "Delete"},
        {"save out", ID_SAVE_OUT, "Save out"},
        {"rename from the list", ID_RENAME, "Rename"},
    };
    const std::string out = dir / "out";
    fs::create_directories(out);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides reopen for each case, because the previous one removed b.txt and stored it
        // anew, and the window has not yet seen the new entry.
        ASSERT_TRUE(OpenSafe());
        OpenOther(password);
        frame->SetFocusOverride(frame->GetList());
        // Only one of the two selected entries disappears. The action must then leave c.txt alone
        // as well: it stays in the safe, listed and selected.
        SelectRows({"b.txt", "c.txt"});
        OtherRemove({u"b.txt"});
        ui->messages.clear();
        // No confirmation, folder or text is asked for: any would fail the test.
        Command(c.command);
        // A rename opens its label editor from a pending event, as the rename test below shows.
        // Running those events here makes sure a late editor would be noticed.
        wxTheApp->ProcessPendingEvents();
        ASSERT_EQ(ui->messages.size(), 1u);
        EXPECT_EQ(ui->messages[0].text, "Another program has changed the safe. Nothing was done:\n\nb.txt" + kGone);
        EXPECT_EQ(ui->messages[0].caption, c.caption);
        EXPECT_FALSE(frame->IsLabelEditing());
        EXPECT_EQ(ListNames(), (std::vector<wxString>{"docs", "Photos", "c.txt"}));
        EXPECT_EQ(SelectedNames(), (std::vector<wxString>{"c.txt"}));
        EXPECT_EQ(OtherNames({}), (std::vector<std::u16string>{u"Photos", u"c.txt", u"docs"}));
        EXPECT_TRUE(fs::is_empty(out));
        // Put back for the next case.
        OtherAddFile({}, u"b.txt");
    }
}

TEST_F(SharedUseTest, AStoreOperationOnAGoneEntryFailsWithItsNameAndShowsTheFreshState)
{
    // Fetched before the removal, as the entry could not be looked up by path afterwards.
    const EntryPtr b = Entry({u"b.txt"});
    OtherRemove({u"b.txt"});
    OtherAddFile({u"docs"}, u"late.txt");
    // Straight to the store, as when the change lands between the catch-up
    // and the operation.
    EXPECT_FALSE(frame->DeleteEntries({b, Entry({u"c.txt"})}));
    // The only message is about b.txt, and c.txt, second in the same call, is still stored. One
    // gone entry therefore keeps the whole batch from being deleted.
    EXPECT_EQ(ui->MessageTexts(), (std::vector<wxString>{"Failed to delete b.txt" + kGone}));
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"docs", "Photos", "c.txt"}));
    EXPECT_EQ(OtherNames({}), (std::vector<std::u16string>{u"Photos", u"c.txt", u"docs"}));
    SelectTree({"docs"});
    // late.txt is listed although no refresh or activation came in between: the failed operation
    // itself brought the views up to date.
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"sub", "d.txt", "late.txt"}));
}

// The label editor is closed by the toolkit after its handler: the rename
// catches up once it has, and acts on the entry, under whatever name another
// program gave it meanwhile.
TEST_F(SharedUseTest, ARenameFinishedAfterAnotherProgramsChangeActsOnTheEntryAsItIsNow)
{
    frame->SetFocusOverride(frame->GetList());
    // Plays a rename in steps: open the editor, let the other program act while it is open, type
    // the name and accept it. The false given to EndEditLabel means "not cancelled". Pump then
    // runs the work that was put off until the editor had closed.
    auto rename = [&](const wxString& row, const std::function<void()>& meanwhile, const wxString& name) {
        SelectRows({row});
        Command(ID_RENAME, false);
        wxTheApp->ProcessPendingEvents();
        wxTextCtrl* edit = frame->GetList()->GetEditControl();
        ASSERT_NE(edit, nullptr);
        meanwhile();
        edit->SetValue(name);
        frame->GetList()->EndEditLabel(false);
        Pump();
        EXPECT_FALSE(frame->IsLabelEditing());
    };
    // The entry is called theirs.txt in the file by the time the user's name arrives. It ends as
    // mine.txt with no theirs.txt left, so it was found by identity and not by the name shown when
    // editing began.
    rename("b.txt", [&] { OtherMove({u"b.txt"}, {}, u"theirs.txt"); }, "mine.txt");
    EXPECT_TRUE(ui->messages.empty());
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"docs", "Photos", "c.txt", "mine.txt"}));
    EXPECT_EQ(SelectedNames(), (std::vector<wxString>{"mine.txt"}));
    EXPECT_EQ(OtherNames({}), (std::vector<std::u16string>{u"Photos", u"c.txt", u"docs", u"mine.txt"}));

    // The message gives the name the entry had, c.txt, not the one just typed.
    rename("c.txt", [&] { OtherRemove({u"c.txt"}); }, "gone.txt");
    EXPECT_EQ(ui->MessageTexts(),
              (std::vector<wxString>{"Another program has changed the safe. Nothing was done:\n\nc.txt" + kGone}));
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"docs", "Photos", "mine.txt"}));
    EXPECT_EQ(OtherNames({}), (std::vector<std::u16string>{u"Photos", u"docs", u"mine.txt"}));
}

// Another program holds the safe locked past the wait: each operation says
// so, and none reports success.
TEST_F(SharedUseTest, AnOperationAnotherWriterKeepsFromTheSafeSaysSoAndReportsNoSuccess)
{
    // A short wait, because all four cases have to run into its end.
    frame->GetManager().SetBusyTimeout(50);
    frame->SetFocusOverride(frame->GetList());
    const std::string out = dir / "out";
    fs::create_directories(out);
    const std::string source = dir / "new.txt";
    WriteFile(source, "new");
    struct Case {
        const char* name;
        std::function<void()> run;
        wxString failure;  // the start of the message
    };
    const Case cases[] = {
        {"create folder",
         [&] {
             // Answers are queued before the command, which asks for them while it runs.
             ui->textAnswers.push_back("fresh");
             Command(ID_CREATE_FOLDER);
         },
         "The folder could not be created:\n\nfresh: "},
        {"delete",
         [&] {
             SelectRows({"b.txt"});
             ui->multiAnswers.push_back(wxID_YES);
             Command(ID_DELETE);
         },
         "Failed to delete b.txt: "},
        {"save out",
         [&] {
             SelectRows({"b.txt"});
             ui->directoryAnswers.push_back(PathToWx(out));
             Command(ID_SAVE_OUT);
         },
         "Failed to save out."},
        {"import",
         [&] {
             ui->fileAnswers.push_back(ScriptedUi::Files{wxArrayString(1, PathToWx(source)), wxArrayString(1, "new.txt")});
             Command(ID_IMPORT_FILES);
         },
         "These files could not be imported:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui->messages.clear();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(safePath.c_str(), &db), SQLITE_OK);
        // A third connection takes the lock and holds it on this same thread while the case runs,
        // so the operation cannot outlast it and has to give up when its wait ends.
        ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
        c.run();
        // Released before the checks, since OtherNames has to read the file and the next case
        // takes the lock again. A failed assertion below then leaves no lock behind either.
        sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        ASSERT_EQ(ui->messages.size(), 1u);
        // The start of the message is the operation's own and the reason is shared by all cases.
        // The actual text is printed on a mismatch.
        EXPECT_TRUE(ui->messages[0].text.StartsWith(c.failure)) << ui->messages[0].text;
        EXPECT_TRUE(ui->messages[0].text.Contains("another program is using the safe")) << ui->messages[0].text;
        EXPECT_TRUE(fs::is_empty(out));
        // Neither the file nor the list may show a trace of the attempt, such as a folder "fresh"
        // or a missing b.txt.
        EXPECT_EQ(OtherNames({}), (std::vector<std::u16string>{u"Photos", u"b.txt", u"c.txt", u"docs"}));
        EXPECT_EQ(ListNames(), (std::vector<wxString>{"docs", "Photos", "b.txt", "c.txt"}));
    }
}

TEST_F(SharedUseTest, APasswordChangedByAnotherProgramClosesTheSafeAndStoresNothing)
{
    // The 5 is the byte length of the new password. The window still holds the old one and learns
    // of the change only with its next command.
    ASSERT_TRUE(other.ChangePassword(reinterpret_cast<const unsigned char*>("other"), 5));
    frame->SetFocusOverride(frame->GetList());
    SelectRows({"b.txt"});
    // No answer to a confirmation is queued: the command has to stop with the one message before
    // it asks.
    Command(ID_DELETE);
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_TRUE(ui->messages[0].text.Contains("The password of this safe was changed by another program"));
    EXPECT_FALSE(frame->GetManager().IsOpen());
    EXPECT_FALSE(frame->GetTree()->GetRootItem().IsOk());
    EXPECT_EQ(frame->GetList()->GetItemCount(), 0);
    // Only the new password opens the file now. b.txt is still in it, so the delete stored
    // nothing.
    OpenOther("other");
    EXPECT_EQ(OtherNames({}), (std::vector<std::u16string>{u"Photos", u"b.txt", u"c.txt", u"docs"}));
}

}  // namespace
}  // namespace zelbrin::test
