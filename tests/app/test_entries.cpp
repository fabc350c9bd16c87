// Commands on entries as a user meets them: import, create folder, save out,
// rename, delete and open, with the conflict question and failure messages.
#include "AppTestSupport.h"
#include "support/FaultVfs.h"

#include <sqlite3.h>

#include <filesystem>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace zelbrin::test {
namespace {

// Fixture for the entry commands. Each test starts with the safe from Build() open at its root.
// Tests queue the answers to coming questions in `ui`, run a command, and then compare the list,
// the tree, the recorded boxes and often the safe as reopened from disk.
struct EntryTest : FrameTest {
    // `in` holds the disk files that get imported, and `out` is where entries are saved to. Both
    // use `dir`, which the base class has set up before these initialisers run.
    std::string in = dir / "in";
    std::string out = dir / "out";

    void SetUp() override
    {
        FrameTest::SetUp();
        fs::create_directories(in);
        fs::create_directories(out);
        Build(safePath);
        MakeFrame();
        ASSERT_TRUE(OpenSafe());
    }
    // Root: docs/ (with sub/deep/ and d.txt), Photos/ (with old.jpg), b.txt.
    static void Build(const std::string& path)
    {
        // The path is a parameter so that a test can build a second, identical safe to measure on.
        // The contents differ from one another, so a check can tell an old file from its
        // replacement.
        SafeBuilder safe(path, "secret");
        int32_t docs = safe.Folder(0, u"docs");
        int32_t sub = safe.Folder(docs, u"sub");
        safe.Folder(sub, u"deep");
        safe.File(docs, u"d.txt", "d content");
        int32_t photos = safe.Folder(0, u"Photos");
        safe.File(photos, u"old.jpg", "old");
        safe.File(0, u"b.txt", "old b");
    }
    // The name may contain folders: "first/1.bin" creates `first` below `in` before the file is
    // written.
    std::string DiskFile(const std::string& name, const std::string& content)
    {
        std::string path = in + "/" + name;
        fs::create_directories(fs::path(path).parent_path());
        WriteFile(path, content);
        return path;
    }
    std::string Content(const EntryPtr& entry)
    {
        FilePtr file = AsFile(entry);
        if (!file) return "<none>";
        // The extra byte keeps the buffer from being empty for an empty file. `size` is the room
        // on the way in and the number of bytes read on the way out.
        std::vector<unsigned char> buf(file->GetSize() + 1);
        int size = int(buf.size());
        if (!frame->GetManager().ReadFileData(file, buf.data(), size)) return "<unreadable>";
        return std::string(buf.begin(), buf.begin() + size);
    }
    static std::string Text(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }
    // Writes the files to disk, queues them as the file dialog's answer and runs the import at
    // once. The answer to a conflict question must therefore be queued before this is called.
    void ImportFiles(const std::vector<std::pair<std::string, std::string>>& files)
    {
        ScriptedUi::Files answer;
        for (const auto& [name, content] : files) {
            // Paths and names are parallel lists, so the two must be filled in step.
            answer.paths.Add(PathToWx(DiskFile(name, content)));
            answer.names.Add(wxString::FromUTF8(name));
        }
        ui->fileAnswers.push_back(answer);
        Command(ID_IMPORT_FILES);
    }
    // Reopens the safe from disk and lists the root's names, to see what was stored.
    std::vector<wxString> StoredRootNames()
    {
        EXPECT_TRUE(OpenSafe());
        return ListNames();
    }
};

TEST_F(EntryTest, ImportingThreeFilesOfWhichOneExists)
{
    // One answer to the conflict question, the rows the root then shows, and what b.txt then
    // holds.
    struct Case {
        int answer;
        std::vector<wxString> rows;
        std::string bContent;
    };
    const Case cases[] = {
        {wxID_CANCEL, {"docs", "Photos", "b.txt"}, "old b"},
        {wxID_NO, {"docs", "Photos", "a.txt", "b (1).txt", "b.txt", "c.txt"}, "old b"},
        {wxID_YES, {"docs", "Photos", "a.txt", "b.txt", "c.txt"}, "new b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // Each answer starts from the same safe, so the result of the previous pass cannot cause
        // further conflicts.
        fs::remove(safePath);
        Build(safePath);
        ASSERT_TRUE(OpenSafe());
        ui->multiAnswers.push_back(c.answer);
        ImportFiles({{"a.txt", "A"}, {"b.txt", "new b"}, {"c.txt", "C"}});
        // Three files are imported but one name exists, so there is a single question and it lists
        // just b.txt.
        ASSERT_EQ(ui->multiItems.size(), 1u);
        const ScriptedUi::MultiItems& box = ui->multiItems.back();
        EXPECT_EQ(box.caption, "Confirm");
        EXPECT_EQ(box.message, "The following item(s) is existing:");
        EXPECT_EQ(box.footer, "[Yes] overwrite; [No] rename; [Cancel] cancel copying");
        EXPECT_EQ(box.items, wxArrayString(1, "b.txt"));
        EXPECT_EQ(box.style, wxYES | wxNO | wxCANCEL);
        EXPECT_EQ(box.size, wxSize(400, 300));
        EXPECT_EQ(ListNames(), c.rows);
        EXPECT_EQ(Content(Entry({u"b.txt"})), c.bContent);
        EXPECT_TRUE(ui->messages.empty());
        // Reopening must give as many rows as the window showed, so the list and the stored safe
        // agree.
        EXPECT_EQ(StoredRootNames().size(), c.rows.size());
        // Cleared for the check at the top of the next pass, which expects exactly one box.
        ui->multiItems.clear();
    }
}

TEST_F(EntryTest, ImportWithoutConflictAsksNothingAndListsNewRows)
{
    ImportFiles({{"new.txt", std::string(3000, 'n')}});
    EXPECT_TRUE(ui->multiItems.empty());
    auto rows = ListRows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3][0], "new.txt");
    // 3000 bytes are about 2.9 KB, and the size column cuts this down to 2 KB instead of rounding
    // it up.
    EXPECT_EQ(rows[3][1], "2 KB");
    EXPECT_FALSE(rows[3][2].empty());
}

TEST_F(EntryTest, FailedImportsAreNamedWithTheirReasonAndTheOthersStay)
{
    ScriptedUi::Files answer;
    answer.paths.Add(PathToWx(DiskFile("ok.txt", "fine")));
    answer.names.Add("ok.txt");
    // This path is offered to the import but the file is not created, so reading it has to fail.
    answer.paths.Add(PathToWx(in + "/missing.txt"));
    answer.names.Add("missing.txt");
    ui->fileAnswers.push_back(answer);
    Command(ID_IMPORT_FILES);
    // The good file is kept although another one in the same import failed.
    EXPECT_EQ(ListNames().back(), "ok.txt");
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].caption, "Import Files");
    EXPECT_NE(ui->messages[0].text.Find("missing.txt: no such file or folder"), wxNOT_FOUND) << ui->messages[0].text;
    // The message lists failures only, so the imported file must not appear in it.
    EXPECT_EQ(ui->messages[0].text.Find("ok.txt"), wxNOT_FOUND);
}

TEST_F(EntryTest, CancelInTheProgressBoxStopsBetweenFilesAndKeepsWhatIsDone)
{
    // With no delay the progress box opens even for an import this short.
    frame->SetProgressDelay(0);
    // Returning false from the progress callback stands for pressing Cancel.
    ui->progressAnswer = [](int) { return false; };
    ImportFiles({{"1.bin", std::string(10000, '1')}, {"2.bin", "2"}, {"3.bin", "3"}});
    EXPECT_EQ(ui->progressOpened, 1);
    EXPECT_TRUE(ui->messages.empty());
    // Whatever was imported is listed and stored; the rest is not there at all.
    std::vector<wxString> listed = ListNames();
    // Three entries were there and three were offered, so fewer than six rows means that at least
    // one file was left out.
    EXPECT_LT(listed.size(), 6u);
    EXPECT_EQ(StoredRootNames(), listed);

    // The next import runs to its end, with the box showing progress.
    ui->progressAnswer = [](int) { return true; };
    ImportFiles({{"4.bin", std::string(5000, '4')}});
    EXPECT_EQ(ListNames().size(), listed.size() + 1);
    // Row 2 comes right after the two folders. The names 1.bin to 3.bin would sort before 4.bin,
    // so this also shows that the stopped import left none of them behind.
    EXPECT_EQ(ListNames().at(2), "4.bin");
    ASSERT_FALSE(ui->progressValues.empty());
    EXPECT_LE(ui->progressValues.back(), 1000);
}

// A stop keeps the folder and what was imported into it before; it is shown
// at once, and the message says what was kept.
TEST_F(EntryTest, ACancelledFolderImportShowsWhatItKept)
{
    for (const char* name : {"1.bin", "2.bin", "3.bin"}) {
        // The two source folders are alike. One is for the stop before any file is stored, the
        // other for a stop in between.
        DiskFile(std::string("first/") + name, std::string(10000, 'x'));
        DiskFile(std::string("second/") + name, std::string(10000, 'x'));
    }
    frame->SetProgressDelay(0);
    // The box is asked at most every 100 ms: stop at its first question.
    ui->progressAnswer = [](int) { return false; };
    ui->directoryAnswers.push_back(PathToWx(in + "/first"));
    Command(ID_IMPORT_FOLDER);
    // The order ignores case: "first" stands between "docs" and "Photos".
    EXPECT_EQ(TreeChildren(TreeItem({})), (std::vector<wxString>{"docs", "first", "Photos"}));
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"docs", "first", "Photos", "b.txt"}));
    EXPECT_EQ(ui->MessageTexts(),
              (std::vector<wxString>{"The import was cancelled before any file was imported into \"first\"."}));

    // Stopped at the second question, after a file was stored.
    int asked = 0;
    // Sleeping longer than the 100 ms between questions lets the next report ask again. The first
    // call returns true (1 < 2) and the second returns false, which stops the import.
    ui->progressAnswer = [&](int) {
        wxMilliSleep(110);
        return ++asked < 2;
    };
    // Drops the message of the first import, so the check at the end sees the second one alone.
    ui->messages.clear();
    ui->directoryAnswers.push_back(PathToWx(in + "/second"));
    Command(ID_IMPORT_FOLDER);
    EXPECT_EQ(TreeChildren(TreeItem({})), (std::vector<wxString>{"docs", "first", "Photos", "second"}));
    SelectTree({"second"});
    const size_t kept = ListNames().size();
    // How many files are stored before the second question depends on timing, so one or two are
    // both accepted. The expected message is then built from the number found.
    EXPECT_GE(kept, 1u);
    EXPECT_LT(kept, 3u);
    EXPECT_EQ(ui->MessageTexts(), (std::vector<wxString>{wxString::Format(
                                      "The import was cancelled. \"second\" keeps the %d %s imported before.",
                                      int(kept), kept == 1 ? "file" : "files")}));
}

// The same source folder is imported three times, with Cancel, Yes and No in turn. The state
// carries over, so the order of the answers matters.
TEST_F(EntryTest, ImportingAFolderOntoAnExistingName)
{
    DiskFile("Photos/p1.jpg", "p1");
    const wxString source = PathToWx(in + "/Photos");

    ui->directoryAnswers.push_back(source);
    ui->multiAnswers.push_back(wxID_CANCEL);
    Command(ID_IMPORT_FOLDER);
    EXPECT_EQ(ui->multiItems.back().items, wxArrayString(1, "Photos"));
    EXPECT_EQ(TreeChildren(TreeItem({})), (std::vector<wxString>{"docs", "Photos"}));

    ui->directoryAnswers.push_back(source);
    ui->multiAnswers.push_back(wxID_YES);
    Command(ID_IMPORT_FOLDER);
    // After Yes there is still one Photos, and it holds the old file together with the imported
    // one.
    EXPECT_EQ(TreeChildren(TreeItem({})), (std::vector<wxString>{"docs", "Photos"}));
    SelectTree({"Photos"});
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"old.jpg", "p1.jpg"}));

    // Imports go into the folder selected in the tree, so the root has to be selected again for
    // the name to clash.
    SelectTree({});
    ui->directoryAnswers.push_back(source);
    ui->multiAnswers.push_back(wxID_NO);
    Command(ID_IMPORT_FOLDER);
    // No leaves the existing folder alone and imports under the next free numbered name.
    EXPECT_EQ(TreeChildren(TreeItem({})), (std::vector<wxString>{"docs", "Photos", "Photos (1)"}));
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"docs", "Photos", "Photos (1)", "b.txt"}));
    EXPECT_TRUE(ui->messages.empty());
}

TEST_F(EntryTest, FolderImportNamesTheItemsThatFailed)
{
    DiskFile("src/good.txt", "good");
    // A pipe is never read as a file, whoever runs the test.
    ASSERT_EQ(::mkfifo((in + "/src/locked.txt").c_str(), 0600), 0);
    ui->directoryAnswers.push_back(PathToWx(in + "/src"));
    Command(ID_IMPORT_FOLDER);
    // The folder is created and shown although one of its items failed, and the good file in it is
    // kept.
    EXPECT_EQ(TreeChildren(TreeItem({})), (std::vector<wxString>{"docs", "Photos", "src"}));
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].caption, "Import Folder");
    EXPECT_NE(ui->messages[0].text.Find("locked.txt: cannot read the file"), wxNOT_FOUND) << ui->messages[0].text;
    SelectTree({"src"});
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"good.txt"}));
}

TEST_F(EntryTest, CreatingFolders)
{
    // The new folder is created in the folder selected in the tree, here docs.
    SelectTree({"docs"});
    ui->textAnswers.push_back(wxString("New Folder"));
    Command(ID_CREATE_FOLDER);
    // The dialog proposes this name itself. It is what the text box held before the scripted
    // answer came in.
    EXPECT_EQ(ui->textInitials.back(), "New Folder");
    EXPECT_EQ(TreeChildren(TreeItem({"docs"})), (std::vector<wxString>{"New Folder", "sub"}));
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"New Folder", "sub", "d.txt"}));

    // A name that exists: a message naming it and why, nothing added.
    ui->textAnswers.push_back(wxString("sub"));
    // docs already contains sub, so the command has to fail without changing the tree or the list.
    Command(ID_CREATE_FOLDER);
    EXPECT_EQ(TreeChildren(TreeItem({"docs"})), (std::vector<wxString>{"New Folder", "sub"}));
    EXPECT_EQ(ListNames().size(), 3u);
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].caption, "Create Folder");
    EXPECT_NE(ui->messages[0].text.Find("sub: an entry of that name exists"), wxNOT_FOUND) << ui->messages[0].text;

    // Cancel does nothing.
    ui->textAnswers.push_back(std::nullopt);
    Command(ID_CREATE_FOLDER);
    EXPECT_EQ(ListNames().size(), 3u);
}

TEST_F(EntryTest, SaveOutWithTheTreeFocusedExportsTheSelectedFolder)
{
    SelectTree({"docs"});
    // A row is selected as well, so exporting the wrong selection would show: the focus must
    // decide between the two.
    SelectRows({"d.txt"});
    // Sets which control counts as focused, so the test does not depend on the focus the desktop
    // really gives.
    frame->SetFocusOverride(frame->GetTree());
    fs::create_directories(out + "/docs");
    // One disk file shares its name with an entry and one does not, to tell replacing a file from
    // removing what was there.
    WriteFile(out + "/docs/d.txt", "old d");
    WriteFile(out + "/docs/mine.txt", "mine");

    // No: the folder goes to a numbered name, the disk folder stays as it was.
    ui->directoryAnswers.push_back(PathToWx(out));
    ui->multiAnswers.push_back(wxID_NO);
    Command(ID_SAVE_OUT);
    // The question names the folder itself and not the files inside it that clash.
    EXPECT_EQ(ui->multiItems.back().items, wxArrayString(1, "docs"));
    EXPECT_EQ(ui->MessageTexts().back(), "Save out successfully.");
    EXPECT_EQ(ui->messages.back().kind, MessageKind::Plain);
    EXPECT_EQ(Text(ReadFile(out + "/docs (1)/d.txt")), "d content");
    EXPECT_TRUE(fs::is_directory(out + "/docs (1)/sub/deep"));
    EXPECT_EQ(Text(ReadFile(out + "/docs/d.txt")), "old d");

    // Yes: the folder merges into the disk folder of its name; its files
    // replace those of the same names, the user's others stay.
    ui->directoryAnswers.push_back(PathToWx(out));
    ui->multiAnswers.push_back(wxID_YES);
    Command(ID_SAVE_OUT);
    EXPECT_EQ(ui->MessageTexts().back(), "Save out successfully.");
    EXPECT_EQ(Text(ReadFile(out + "/docs/d.txt")), "d content");
    EXPECT_EQ(Text(ReadFile(out + "/docs/mine.txt")), "mine");
    EXPECT_TRUE(fs::is_directory(out + "/docs/sub/deep"));
    // The earlier export already took "docs (1)". A further numbered folder would mean that Yes
    // had been handled like No.
    EXPECT_FALSE(fs::exists(out + "/docs (2)"));
}

TEST_F(EntryTest, SaveOutWithTheListFocusedExportsTheSelectedRows)
{
    frame->SetFocusOverride(frame->GetList());
    SelectRows({"Photos", "b.txt"});
    // Just b.txt is on disk so far, so the first question lists that name and Photos is written
    // without a conflict.
    WriteFile(out + "/b.txt", "on disk");

    // No: the clashing file gets a numbered name, the disk file stays.
    ui->directoryAnswers.push_back(PathToWx(out));
    ui->multiAnswers.push_back(wxID_NO);
    Command(ID_SAVE_OUT);
    EXPECT_EQ(ui->multiItems.back().items, wxArrayString(1, "b.txt"));
    EXPECT_EQ(Text(ReadFile(out + "/b.txt")), "on disk");
    EXPECT_EQ(Text(ReadFile(out + "/b (1).txt")), "old b");
    EXPECT_EQ(Text(ReadFile(out + "/Photos/old.jpg")), "old");

    // Yes: the file is overwritten and the folder merged into its namesake.
    WriteFile(out + "/Photos/old.jpg", "changed on disk");
    ui->directoryAnswers.push_back(PathToWx(out));
    ui->multiAnswers.push_back(wxID_YES);
    Command(ID_SAVE_OUT);
    const wxArrayString& asked = ui->multiItems.back().items;
    EXPECT_EQ(std::vector<wxString>(asked.begin(), asked.end()), (std::vector<wxString>{"Photos", "b.txt"}));
    EXPECT_EQ(Text(ReadFile(out + "/b.txt")), "old b");
    EXPECT_EQ(Text(ReadFile(out + "/Photos/old.jpg")), "old");
    EXPECT_FALSE(fs::exists(out + "/Photos (1)"));

    // Cancel: nothing written, no message.
    size_t messages = ui->messages.size();
    // With b.txt removed, Photos is the one remaining conflict. Cancel must also hold back b.txt,
    // which could have been written without asking.
    fs::remove(out + "/b.txt");
    ui->directoryAnswers.push_back(PathToWx(out));
    ui->multiAnswers.push_back(wxID_CANCEL);
    Command(ID_SAVE_OUT);
    EXPECT_FALSE(fs::exists(out + "/b.txt"));
    EXPECT_FALSE(fs::exists(out + "/Photos (1)"));
    // Cancelling is the user's own choice, so neither success nor failure is reported.
    EXPECT_EQ(ui->messages.size(), messages);
}

TEST_F(EntryTest, SaveOutOfANameThatCannotBeAFileNameFailsWithAMessage)
{
    // Replaces the usual safe by one that holds a name with a path in it. The inner block ends the
    // builder before the safe is opened.
    fs::remove(safePath);
    {
        SafeBuilder safe(safePath, password);
        safe.File(0, u"../escape.txt", "x");
        safe.File(0, u"fine.txt", "y");
    }
    ASSERT_TRUE(OpenSafe());
    frame->SetFocusOverride(frame->GetList());
    SelectRows({"../escape.txt", "fine.txt"});
    // The export goes one level below `out`. If the name were followed as a path, the file would
    // land in `out` itself, which is checked below.
    fs::create_directories(out + "/inner");
    ui->directoryAnswers.push_back(PathToWx(out + "/inner"));
    Command(ID_SAVE_OUT);
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_TRUE(ui->messages[0].text.StartsWith("Failed to save out."));
    EXPECT_NE(ui->messages[0].text.Find("../escape.txt: a name cannot be used as a file name"), wxNOT_FOUND)
        << ui->messages[0].text;
    // The message names the entry that failed and leaves out the one that was written.
    EXPECT_EQ(ui->messages[0].text.Find("fine.txt"), wxNOT_FOUND);
    // The other entry is written; nothing lands outside the chosen folder.
    EXPECT_FALSE(fs::exists(out + "/escape.txt"));
    EXPECT_EQ(Text(ReadFile(out + "/inner/fine.txt")), "y");
    // Counts everything in the target folder, so a leftover under some other name would be noticed
    // too.
    EXPECT_EQ(std::distance(fs::directory_iterator(out + "/inner"), fs::directory_iterator()), 1);
}

TEST_F(EntryTest, RenamingInTheTree)
{
    SelectTree({"docs"});
    frame->SetFocusOverride(frame->GetTree());
    // No display events in between: a label editor closes when another window
    // (of a test running beside this one) takes the focus. The editor opens
    // once the command (from a menu: once the menu) is done.
    Command(ID_RENAME, false);
    // The command has only asked for the editor. It opens when the pending events are processed on
    // the next line.
    EXPECT_EQ(frame->GetTree()->GetEditControl(), nullptr);
    wxTheApp->ProcessPendingEvents();
    wxTextCtrl* edit = frame->GetTree()->GetEditControl();
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(frame->IsLabelEditing());
    edit->SetValue("papers");
    // The second argument says not to discard, so the new text is accepted as if Enter had been
    // pressed.
    frame->GetTree()->EndEditLabel(TreeItem({"docs"}), false);
    Pump();
    EXPECT_FALSE(frame->IsLabelEditing());
    EXPECT_EQ(TreeChildren(TreeItem({})), (std::vector<wxString>{"papers", "Photos"}));
    EXPECT_TRUE(Entry({u"papers", u"d.txt"}));
    // The order here comes from a reopened safe, so the new name was stored and not just drawn in
    // the tree.
    EXPECT_EQ(StoredRootNames(), (std::vector<wxString>{"papers", "Photos", "b.txt"}));
}

TEST_F(EntryTest, RenamingToAClashingNameIsRefused)
{
    // The event is sent directly, as if an editor had just closed with this text. This leaves real
    // focus and typing out of the test.
    wxTreeEvent end(wxEVT_TREE_END_LABEL_EDIT, frame->GetTree(), TreeItem({"docs"}));
    end.SetLabel("Photos");
    frame->GetTree()->GetEventHandler()->ProcessEvent(end);
    // A vetoed event makes the control keep the old label, so the tree goes on matching the safe.
    EXPECT_FALSE(end.IsAllowed());
    // The refusal says why, as creating a folder does.
    EXPECT_EQ(ui->MessageTexts(),
              (std::vector<wxString>{"The entry could not be renamed:\n\nPhotos: an entry of that name exists"}));
    EXPECT_EQ(ui->messages[0].caption, "Rename");
    EXPECT_TRUE(Entry({u"docs"}));

    wxListEvent listEnd(wxEVT_LIST_END_LABEL_EDIT, ID_LIST);
    listEnd.SetEventObject(frame->GetList());
    listEnd.m_itemIndex = 2;  // b.txt
    // Here a file is given the name of a folder. Files and folders in one parent share their
    // names, so this is refused too.
    listEnd.m_item.m_text = "docs";
    frame->GetList()->GetEventHandler()->ProcessEvent(listEnd);
    EXPECT_FALSE(listEnd.IsAllowed());
    EXPECT_EQ(ui->messages.size(), 2u);
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"docs", "Photos", "b.txt"}));
}

TEST_F(EntryTest, RenamingAFolderInTheListRenamesItsTreeItem)
{
    frame->SetFocusOverride(frame->GetList());
    // Renames a row through the real editor. A failed ASSERT inside leaves just this lambda, and
    // the test then continues with its next step.
    auto rename = [&](const wxString& row, const wxString& name) {
        SelectRows({row});
        Command(ID_RENAME, false);
        wxTheApp->ProcessPendingEvents();
        wxTextCtrl* edit = frame->GetList()->GetEditControl();
        ASSERT_NE(edit, nullptr);
        EXPECT_TRUE(frame->IsLabelEditing());
        // No window of this program has the focus when another program holds it, so that case is
        // accepted as well.
        EXPECT_TRUE(edit->HasFocus() || wxWindow::FindFocus() == nullptr);
        edit->SetValue(name);
        frame->GetList()->EndEditLabel(false);
        Pump();
        EXPECT_FALSE(frame->IsLabelEditing());
    };
    rename("Photos", "Pictures");
    EXPECT_EQ(TreeChildren(TreeItem({})), (std::vector<wxString>{"docs", "Pictures"}));
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"docs", "Pictures", "b.txt"}));
    // The row must still lead to its entry after the list was updated for the new name.
    EXPECT_TRUE(frame->GetRowEntry(1));
    // A new name moves the row and the tree item to their place in the
    // order; the row stays selected.
    rename("Pictures", "Album");
    EXPECT_EQ(TreeChildren(TreeItem({})), (std::vector<wxString>{"Album", "docs"}));
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"Album", "docs", "b.txt"}));
    // Album moved from row 1 to row 0. The selection has to follow the entry instead of staying at
    // the row number.
    ASSERT_EQ(frame->GetSelectedEntries().size(), 1u);
    EXPECT_EQ(frame->GetSelectedEntries()[0]->GetName(), u"Album");
    rename("b.txt", "a.txt");
    // Files are sorted after the folders, so a.txt stays last although its name comes first.
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"Album", "docs", "a.txt"}));
    EXPECT_EQ(frame->GetSelectedEntries().at(0)->GetName(), u"a.txt");
    EXPECT_TRUE(ui->messages.empty());
    EXPECT_EQ(StoredRootNames(), (std::vector<wxString>{"Album", "docs", "a.txt"}));
}

TEST_F(EntryTest, TheRootCannotBeRenamedAndTheTimerGoesOn)
{
    frame->SetFocusOverride(frame->GetTree());
    // After opening, the root is the selected tree item, and for it the command must not open an
    // editor.
    Command(ID_RENAME);
    EXPECT_EQ(frame->GetTree()->GetEditControl(), nullptr);
    EXPECT_FALSE(frame->IsLabelEditing());
    // A marker text that the tick has to replace. If the refused rename had left the window in its
    // editing state, IsLabelEditing() above would show it.
    frame->SetStatusText("x", 1);
    TimerTick();
    // Two folders and one file make three items. The size counts the 5 bytes of b.txt and nothing
    // from inside the folders.
    EXPECT_EQ(Status(1), "3 items. Size 5 B");
}

TEST_F(EntryTest, DeleteAsksFirstAndRemovesAFolderWithItsTreeItems)
{
    // Nothing is selected yet, so a message appears and no question is asked.
    Command(ID_DELETE);
    EXPECT_EQ(ui->MessageTexts(), (std::vector<wxString>{"No entries selected."}));
    EXPECT_EQ(ui->messages[0].caption, "Delete");

    // The question counts the entries, says what happens to folders, and
    // answers No by default.
    SelectRows({"docs", "b.txt"});
    ui->multiAnswers.push_back(wxID_NO);
    Command(ID_DELETE);
    // Refers into the vector of recorded boxes, so it is used up before the next command can add
    // to that vector.
    const ScriptedUi::MultiItems& box = ui->multiItems.back();
    EXPECT_EQ(box.caption, "Confirm");
    EXPECT_EQ(box.message, "Are you sure to delete these 2 items?");
    EXPECT_EQ(box.footer, "Folders are deleted with everything in them.");
    // There is no Cancel button, and No is the default, so pressing Enter by mistake deletes
    // nothing.
    EXPECT_EQ(box.style, wxYES | wxNO | wxNO_DEFAULT);
    EXPECT_EQ(box.items, (wxArrayString{2, std::vector<wxString>{"docs", "b.txt"}.data()}));
    EXPECT_EQ(ListNames().size(), 3u);
    SelectRows({"b.txt"});
    ui->multiAnswers.push_back(wxID_CANCEL);  // Escape
    Command(ID_DELETE);
    EXPECT_EQ(ui->multiItems.back().message, "Are you sure to delete this item?");
    // A single file gets the singular wording and no remark about folders, as none is selected.
    EXPECT_EQ(ui->multiItems.back().footer, "");
    EXPECT_EQ(ListNames().size(), 3u);
    SelectRows({"docs", "b.txt"});

    // Expanding docs gives sub a tree item of its own, so the delete has to remove a whole branch
    // and not a single item.
    frame->GetTree()->Expand(TreeItem({"docs"}));
    ASSERT_TRUE(TreeItem({"docs", "sub"}).IsOk());
    ui->multiAnswers.push_back(wxID_YES);
    Command(ID_DELETE);
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"Photos"}));
    EXPECT_EQ(TreeChildren(TreeItem({})), (std::vector<wxString>{"Photos"}));
    EXPECT_EQ(StoredRootNames(), (std::vector<wxString>{"Photos"}));
}

TEST_F(EntryTest, DeletingThreeWhereTheSecondFailsStopsThere)
{
    // Set up before either safe is opened, so that the connections made below go through it and
    // their writes can be counted and made to fail.
    FaultVfsScope vfs;
    // Count the writes that deleting the first entry makes, on a copy.
    const std::string probePath = dir / "probe.zbn";
    Build(probePath);
    int64_t writesOfFirst = 0;
    {
        CDBEntryManager probe;
        probe.SetPassword(reinterpret_cast<const unsigned char*>("secret"), 6);
        ASSERT_TRUE(probe.OpenDatabase(probePath));
        DirPtr root = probe.GetRoot();
        root->EnsureChildrenLoaded(root);
        // Reset after opening and loading, so the count holds the writes of this one delete and
        // nothing else.
        vfs.ResetCounts();
        ASSERT_TRUE(probe.RemoveFolder(AsFolder(root->FindChildByName(u"docs"))));
        writesOfFirst = vfs.Counts().writes;
    }
    // With no writes counted, the fault would hit the first delete instead of the second.
    ASSERT_GT(writesOfFirst, 0);

    ASSERT_TRUE(OpenSafe());  // the window's connection now goes through the test file layer
    SelectRows({"docs", "Photos", "b.txt"});
    ui->multiAnswers.push_back(wxID_YES);
    vfs.ResetCounts();
    // The first write after those of docs fails. If deleting docs takes 12 writes, the 13th fails,
    // and that one belongs to Photos. The counts are reset just before so that both start from
    // zero.
    vfs.Arm(FaultOp::Write, writesOfFirst + 1, SQLITE_IOERR, true);
    Command(ID_DELETE);
    // Switched off before the checks, because they reopen the safe and read it again.
    vfs.Disarm();

    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_TRUE(ui->messages[0].text.StartsWith("Failed to delete Photos: ")) << ui->messages[0].text;
    // Some text must follow the name, so the user is told a reason as well. Its wording is left
    // open.
    EXPECT_GT(ui->messages[0].text.length(), wxString("Failed to delete Photos: ").length());
    EXPECT_EQ(ui->messages[0].caption, "Delete");
    EXPECT_EQ(ui->messages[0].style, wxOK);
    // docs is gone for good, Photos is whole, and b.txt was not tried after the failure although
    // nothing was wrong with it.
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"Photos", "b.txt"}));
    EXPECT_EQ(TreeChildren(TreeItem({})), (std::vector<wxString>{"Photos"}));
    EXPECT_EQ(StoredRootNames(), (std::vector<wxString>{"Photos", "b.txt"}));
    // The failed delete must not have taken the folder's content away either.
    SelectTree({"Photos"});
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"old.jpg"}));
}

// Deleting many entries: a progress box (and the busy cursor) after the
// delay, Cancel between entries, one refill of the list, and no command
// left enabled for rows that are gone.
TEST_F(EntryTest, DeletingShowsProgressStopsBetweenEntriesAndKeepsTheRest)
{
    // Imports one file at a time, which gives nine root entries: two folders, b.txt and f0.txt to
    // f5.txt.
    for (int i = 0; i < 6; ++i) ImportFiles({{"f" + std::to_string(i) + ".txt", "x"}});
    // Six of the seven files are selected. f5.txt is left out and must survive both deletes.
    SelectRows({"b.txt", "f0.txt", "f1.txt", "f2.txt", "f3.txt", "f4.txt"});
    frame->SetProgressDelay(0);
    int steps = 0;
    bool busy = true;
    ui->progressAnswer = [&](int) {
        // Stays true only if the busy cursor was showing at each report.
        busy = busy && wxIsBusy();
        wxMilliSleep(120);  // the box is updated at most ten times a second
        // The first two reports let b.txt and f0.txt go. The third returns false (3 < 3) before
        // f1.txt is touched, hence "2 of 6" in the message.
        return ++steps < 3;  // Cancel at the third report
    };
    ui->multiAnswers.push_back(wxID_YES);
    Command(ID_DELETE);
    EXPECT_TRUE(busy);
    EXPECT_EQ(ui->progressOpened, 1);
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text,
              "Deleting was stopped: 2 of 6 items were deleted, the others are kept.");
    const std::vector<wxString> left = {"docs", "Photos", "f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt"};
    EXPECT_EQ(ListNames(), left);
    // The rows kept stay selected; the deleted ones took their selection along.
    EXPECT_EQ(frame->GetSelectedEntries().size(), 4u);
    EXPECT_EQ(StoredRootNames(), left);

    ui->progressAnswer = [](int) { return true; };
    SelectRows({"f2.txt", "f3.txt"});
    ui->multiAnswers.push_back(wxID_YES);
    Command(ID_DELETE);
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"docs", "Photos", "f1.txt", "f4.txt", "f5.txt"}));
    EXPECT_EQ(frame->GetList()->GetSelectedItemCount(), 0);
    // With the selected rows gone nothing is selected, so the commands that need a selection are
    // disabled again.
    EXPECT_FALSE(Enabled(ID_DELETE));
    EXPECT_FALSE(Enabled(ID_OPEN_ITEM));
    // docs, Photos, f1.txt, f4.txt and f5.txt are left, and the three files hold one byte each.
    EXPECT_EQ(Status(1), "5 items. Size 3 B");
}

TEST_F(EntryTest, OpenItemOpensAFolderRowAndLeavesFiles)
{
    SelectRows({"b.txt"});
    Command(ID_OPEN_ITEM);
    // Opening a file row leaves the tree on the root, so the list still shows docs for the next
    // step.
    EXPECT_EQ(frame->GetTree()->GetSelection(), TreeItem({}));
    SelectRows({"docs"});
    Command(ID_OPEN_ITEM);
    // Opening a folder row selects and expands its tree item, and the list then shows what the
    // folder holds.
    EXPECT_EQ(frame->GetTree()->GetSelection(), TreeItem({"docs"}));
    EXPECT_TRUE(frame->GetTree()->IsExpanded(TreeItem({"docs"})));
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"sub", "d.txt"}));
}

}  // namespace
}  // namespace zelbrin::test
