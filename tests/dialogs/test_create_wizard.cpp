/*
 * Tests the wizard that collects a path, a password and a connect choice for a new safe. Most
 * tests show it without its modal loop and press its buttons one at a time, so the current page
 * and the recorded messages can be checked after each step. WizardView finds the pages and
 * controls by walking the wizard, and WizardTest holds the temporary folder, the recorder and the
 * wizard that its tests share. The modal tests drive the same steps from a script while RunWizard
 * waits. Several tests end by checking that the folder is unchanged, since the wizard only
 * collects values and leaves no file behind.
 */
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/filepicker.h>
#include <wx/textctrl.h>

#include "dialogs/CreateZBRWzd.h"
#include "DialogTestSupport.h"
#include "support/TestSupport.h"

namespace zelbrin::test {
namespace {

namespace fs = std::filesystem;

// Expected for relative paths and also for Windows drive and share paths, which are not absolute
// here.
const char* const kNotAbsolute = "You must input an absolute file path.";

// The wizard's pages and controls, found as a user sees them.
struct WizardView {
    // Follows GetNext from the first page, so the page order is part of what is tested: intro,
    // path, password, connect, finish. On the password page the first text field counts as the
    // password and the second as the retype. A missing control makes at() throw instead of giving
    // a bad pointer.
    explicit WizardView(CreateZBRWzd& wizard)
    {
        intro = wizard.GetFirstPage();
        path = intro->GetNext();
        password = path->GetNext();
        connect = password->GetNext();
        finish = connect->GetNext();
        picker = ChildrenOf<wxFilePickerCtrl>(*path).at(0);
        std::vector<wxTextCtrl*> fields = ChildrenOf<wxTextCtrl>(*password);
        passwordField = fields.at(0);
        retypeField = fields.at(1);
        connectBox = ChildrenOf<wxCheckBox>(*connect).at(0);
    }

    // Typing into the picker's field, as the user does.
    void TypePath(const wxString& text) { picker->GetTextCtrl()->SetValue(text); }

    // These pointers are borrowed from the wizard, so a view must not be used after its wizard is
    // gone.
    wxWizardPage* intro;
    wxWizardPage* path;
    wxWizardPage* password;
    wxWizardPage* connect;
    wxWizardPage* finish;
    wxFilePickerCtrl* picker;
    wxTextCtrl* passwordField;
    wxTextCtrl* retypeField;
    wxCheckBox* connectBox;
};

// The names directly inside a folder, without descending. They are sorted because
// directory_iterator gives no fixed order and the tests compare whole lists.
std::vector<std::string> Listing(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A wizard shown without its modal loop, so each test can walk it step by step.
class WizardTest : public ::testing::Test {
protected:
    // Opens the first page as a run would, but without entering an event loop, so the constructor
    // returns at once.
    WizardTest() : view(wizard) { wizard.ShowPage(wizard.GetFirstPage(), true); }
    // The body of a destructor runs before the members are destroyed, so the wizard is hidden
    // while it is still whole.
    ~WizardTest() override { wizard.Hide(); }

    void Next() { Press(wizard, wxID_FORWARD); }
    void Back() { Press(wizard, wxID_BACKWARD); }
    // Must be called on the intro page: the first Next leaves it and the second submits the path.
    // The path has to be one that raises no question. A failed ASSERT ends only this helper, not
    // the test.
    void ToPasswordPage(const std::string& path)
    {
        Next();
        view.TypePath(wxString::FromUTF8(path));
        Next();
        ASSERT_EQ(wizard.GetCurrentPage(), view.password) << messages.texts().size() << " messages";
    }

    // The order of these members matters. The view is built from the wizard and so must come after
    // it. Destruction runs backwards, so the recorder and the folder outlive the wizard.
    TempDir dir;
    MessageRecorder messages;
    CreateZBRWzd wizard{nullptr};
    WizardView view;
};

TEST_F(WizardTest, StartsOnIntroWithEmptyResults)
{
    EXPECT_EQ(wizard.GetTitle(), "Zelbrin Database Creating Wizard");
    EXPECT_EQ(wizard.GetCurrentPage(), view.intro);
    // A null next page marks the end of the chain, so there is nothing after the finish page.
    EXPECT_EQ(view.finish->GetNext(), nullptr);
    EXPECT_TRUE(wizard.GetPath().empty());
    EXPECT_TRUE(wizard.GetPassword().empty());
    EXPECT_FALSE(wizard.ShouldConnect());
    EXPECT_FALSE(view.connectBox->GetValue());
}

TEST_F(WizardTest, PathPageChecksEachPathOnNext)
{
    // Plain text under the usual extension: the name alone must not make it count as a safe. This
    // file and the folder must both be intact at the end.
    WriteFile(dir / "existing.zbn", "keep me");
    fs::create_directory(dir.path() / "folder");
    struct Case {
        std::string path;
        std::string message;  // empty: accepted
        std::string caption;
    };
    // The paths under dir are absolute, so they get past the first two checks and reach those that
    // look at the disk. A missing parent folder gives the "Error" caption, the other refusals
    // "Message". The extension is not required.
    const Case cases[] = {
        {"", "Path cannot be empty.", "Message"},
        {"file.zbn", kNotAbsolute, "Message"},
        {"C:\\x.zbn", kNotAbsolute, "Message"},
        {"C:x.zbn", kNotAbsolute, "Message"},
        {"\\\\server\\share\\x.zbn", kNotAbsolute, "Message"},
        {"./x.zbn", kNotAbsolute, "Message"},
        {dir / "missing/x.zbn", "File cannot be created.", "Error"},
        {dir / "new.zbn", "", ""},
        {dir / "no-extension", "", ""},
        {dir / "existing.zbn", "The file " + dir / "existing.zbn" + " is not a safe. It is left as it is.\nChoose another path.",
         "Message"},
        {dir / "folder", dir / "folder" + " is a folder.\nType the path of a file for the new safe.", "Message"},
    };
    Next();
    for (const Case& c : cases) {
        SCOPED_TRACE("path \"" + c.path + "\"");
        messages.clear();
        // Each row needs the path page. If an earlier row left the wizard elsewhere, the remaining
        // rows would test nothing, so the test stops.
        ASSERT_EQ(wizard.GetCurrentPage(), view.path);
        view.TypePath(wxString::FromUTF8(c.path));
        Next();
        if (c.message.empty()) {
            EXPECT_TRUE(messages.messages().empty());
            EXPECT_EQ(wizard.GetCurrentPage(), view.password);
            // An accepted path has moved the wizard on, so step back for the next row.
            Back();
        } else {
            ASSERT_EQ(messages.messages().size(), 1u);
            const RecordedMessage& m = messages.messages()[0];
            EXPECT_EQ(m.text, c.message);
            EXPECT_EQ(m.caption, c.caption);
            EXPECT_EQ(m.style, wxOK | wxCENTRE);
            EXPECT_EQ(m.parent, nullptr);
            EXPECT_EQ(wizard.GetCurrentPage(), view.path);
            // A refused path stays in the field as typed, so the user can correct it.
            EXPECT_EQ(view.picker->GetTextCtrl()->GetValue().utf8_string(), c.path);
        }
    }
    // The probe left nothing behind and touched nothing.
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"existing.zbn", "folder"}));
    EXPECT_EQ(ReadFile(dir / "existing.zbn"), std::vector<unsigned char>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
    EXPECT_TRUE(fs::is_empty(dir.path() / "folder"));
}

TEST_F(WizardTest, AnExistingSafeIsReplacedOnlyWhenTheUserSaysSo)
{
    const std::string safe = dir / "old.zbn";
    WriteFile(safe, "a safe");
    std::vector<std::string> probed;
    // Stands in for the real check and calls every file a safe, so the plain text written above
    // leads to the replace question. It also records each path it is asked about.
    wizard.SetSafeProbe([&](const wxString& path) {
        probed.push_back(path.utf8_string());
        return true;
    });
    const std::vector<unsigned char> before = ReadFile(safe);
    Next();
    view.TypePath(wxString::FromUTF8(safe));
    // No, or a closed box, stays on the path page.
    for (int answer : {wxNO, wxCANCEL}) {
        messages.clear();
        // Set before Next, because the question is asked and answered within that press.
        messages.answers = {answer};
        Next();
        ASSERT_EQ(messages.messages().size(), 1u);
        const RecordedMessage& m = messages.messages()[0];
        EXPECT_EQ(m.text, "A safe already exists at " + safe + "\nReplace it? Everything in it will be lost.");
        EXPECT_EQ(m.caption, "Confirm");
        // No is the default button, so confirming without reading does not choose the replacement.
        EXPECT_EQ(m.style, wxYES_NO | wxNO_DEFAULT | wxICON_WARNING | wxCENTRE);
        EXPECT_EQ(m.parent, &wizard);
        EXPECT_EQ(wizard.GetCurrentPage(), view.path);
    }
    messages.clear();
    messages.answers = {wxYES};
    Next();
    EXPECT_EQ(wizard.GetCurrentPage(), view.password);
    // The wizard itself writes nothing.
    EXPECT_EQ(ReadFile(safe), before);
    // Next was pressed three times, with No, Cancel and Yes as answers. Three probes mean that the
    // file is looked at again on each attempt and no earlier result is reused.
    EXPECT_EQ(probed, std::vector<std::string>(3, safe));
}

TEST_F(WizardTest, PasswordPageNeedsBothFieldsEqual)
{
    struct Case {
        const char* password;
        const char* retype;
        std::string message;  // empty: accepted
    };
    // The empty check comes before the comparison: "secret" with an empty retype also differs, yet
    // gets the message about filling both. The comparison respects case and trailing spaces. The
    // accepted row must stay last, because it moves the wizard off the password page.
    const Case cases[] = {
        {"", "", "Both of password and retype should be filled."},
        {"secret", "", "Both of password and retype should be filled."},
        {"", "secret", "Both of password and retype should be filled."},
        {"Secret", "secret", "password and retype are not matched."},
        {"secret", "secret ", "password and retype are not matched."},
        {"Secret", "Secret", ""},
    };
    ToPasswordPage(dir / "a.zbn");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("password \"") + c.password + "\" retype \"" + c.retype + "\"");
        messages.clear();
        view.passwordField->SetValue(wxString::FromUTF8(c.password));
        view.retypeField->SetValue(wxString::FromUTF8(c.retype));
        Next();
        if (c.message.empty()) {
            EXPECT_TRUE(messages.messages().empty());
            EXPECT_EQ(wizard.GetCurrentPage(), view.connect);
        } else {
            ASSERT_EQ(messages.messages().size(), 1u);
            EXPECT_EQ(messages.messages()[0].text, c.message);
            EXPECT_EQ(messages.messages()[0].caption, "Message");
            EXPECT_EQ(wizard.GetCurrentPage(), view.password);
            // A refusal clears neither field.
            EXPECT_EQ(view.passwordField->GetValue().utf8_string(), c.password);
            EXPECT_EQ(view.retypeField->GetValue().utf8_string(), c.retype);
        }
    }
}

TEST_F(WizardTest, BackIsNeverCheckedButNextChecksThePathAgain)
{
    ToPasswordPage(dir / "a.zbn");
    Back();  // empty password fields do not matter going back
    EXPECT_EQ(wizard.GetCurrentPage(), view.path);
    EXPECT_TRUE(messages.messages().empty());

    // The path accepted earlier does not count any more once the field is edited; Next judges the
    // current text.
    view.TypePath("relative.zbn");
    Next();
    EXPECT_EQ(messages.texts(), std::vector<std::string>{kNotAbsolute});
    EXPECT_EQ(wizard.GetCurrentPage(), view.path);

    // The field still holds the refused relative path. Going back must work all the same and add
    // no second message, so the count below stays at 1.
    Back();
    EXPECT_EQ(wizard.GetCurrentPage(), view.intro);
    EXPECT_EQ(messages.texts().size(), 1u);
}

TEST_F(WizardTest, FinishingHandsBackTheCheckedValues)
{
    for (bool connect : {false, true}) {
        SCOPED_TRACE(connect ? "connect ticked" : "connect unticked");
        // Each round finishes its wizard, so it needs one of its own. The fixture's wizard stays
        // on the intro page; only its folder and recorder are used here.
        CreateZBRWzd wiz(nullptr);
        WizardView v(wiz);
        wiz.ShowPage(wiz.GetFirstPage(), true);
        // A path with a non-ASCII letter, spaces and no extension must come back exactly, with
        // nothing appended.
        const std::string path = dir / "Säfe no ext";
        Press(wiz, wxID_FORWARD);
        v.TypePath(wxString::FromUTF8(path));
        Press(wiz, wxID_FORWARD);
        v.passwordField->SetValue(wxString::FromUTF8("pässwörd"));
        v.retypeField->SetValue(wxString::FromUTF8("pässwörd"));
        Press(wiz, wxID_FORWARD);
        v.connectBox->SetValue(connect);
        Press(wiz, wxID_FORWARD);
        ASSERT_EQ(wiz.GetCurrentPage(), v.finish);
        EXPECT_TRUE(wiz.GetPath().empty()) << "results are set only when finished";
        Press(wiz, wxID_FORWARD);  // Finish
        // Without a modal loop there is no result from RunWizard, so the outcome is read from the
        // return code.
        EXPECT_EQ(wiz.GetReturnCode(), wxID_OK);
        EXPECT_EQ(wiz.GetPath().utf8_string(), path);
        EXPECT_EQ(wiz.GetPassword().utf8_string(), "pässwörd");
        EXPECT_EQ(wiz.ShouldConnect(), connect);
        EXPECT_TRUE(messages.messages().empty());
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(CanCreateFile, ProbesWithoutLeavingAFile)
{
    TempDir dir;
    WriteFile(dir / "file.zbn", "x");
    fs::create_directory(dir.path() / "sub");
    // A link whose target does not exist. Opening it for creation could make the target, so the
    // test checks later that "nowhere" is still absent.
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
    struct Case {
        std::string path;
        bool expected;
    };
    // A path that already exists is refused, whether file, folder or dangling link, because the
    // question is whether a new file can be made. The long name has 300 + 4 = 304 characters,
    // above the usual limit of 255 bytes. "file.zbn/new.zbn" fails because its parent is a file.
    const Case cases[] = {
        {dir / "new.zbn", true},
        {dir / "sub/new.zbn", true},
        {dir / "file.zbn", false},
        {dir / "sub", false},
        {dir / "missing/new.zbn", false},
        {dir / "file.zbn/new.zbn", false},
        {dir / "dangling", false},
        {dir / (std::string(300, 'n') + ".zbn"), false},  // name too long
        {"/proc/zelbrin-probe.zbn", false},                 // no files can be made there, not even by root
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CreateZBRWzd::CanCreateFile(wxString::FromUTF8(c.path)), c.expected);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
    // Neither accepted path left a file, and the refused link was not removed.
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"dangling", "file.zbn", "sub"}));
    EXPECT_TRUE(fs::is_empty(dir.path() / "sub"));
}

TEST(CanCreateFile, RefusesAFolderWithoutWriteAccess)
{
    if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    TempDir dir;
    fs::create_directory(dir.path() / "locked");
    // Reading and entering stay allowed, so the missing write permission is the only reason for
    // the refusal.
    fs::permissions(dir.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(CreateZBRWzd::CanCreateFile(wxString::FromUTF8(dir / "locked/new.zbn")));
}

// The real modal run, answered from the event loop.
TEST(CreateWizardModal, RunWizardFinishesWithTheTypedValues)
{
    TempDir dir;
    MessageRecorder messages;
    const std::string path = dir / "modal.zbn";
    CreateZBRWzd wizard(nullptr);
    // Runs while RunWizard waits below. It builds its own view from the wizard it is given and
    // goes through all the pages, with one refused attempt on the way.
    auto script = ModalScript::When<CreateZBRWzd>([&](CreateZBRWzd& w) {
        WizardView v(w);
        Press(w, wxID_FORWARD);
        Press(w, wxID_FORWARD);  // empty path: refused
        v.TypePath(wxString::FromUTF8(path));
        Press(w, wxID_FORWARD);
        v.passwordField->SetValue("pw");
        v.retypeField->SetValue("pw");
        Press(w, wxID_FORWARD);
        v.connectBox->SetValue(true);
        Press(w, wxID_FORWARD);
        Press(w, wxID_FORWARD);  // Finish
    });
    EXPECT_TRUE(wizard.RunWizard(wizard.GetFirstPage()));
    EXPECT_TRUE(script->ran());
    EXPECT_FALSE(script->leftOpen());
    // Exactly one message, from the empty path; the corrected path and the later pages add none.
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"Path cannot be empty."});
    EXPECT_EQ(wizard.GetPath().utf8_string(), path);
    EXPECT_EQ(wizard.GetPassword(), "pw");
    EXPECT_TRUE(wizard.ShouldConnect());
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(CreateWizardModal, CancelOnAnyPageReturnsFalseAndEmptyResults)
{
    TempDir dir;
    // The wizard has five pages, so 0 to 4 presses of Next cancel once on each. With 4 the finish
    // page is showing and every value has been checked, yet the results must still be empty.
    for (int pagesForward = 0; pagesForward < 5; ++pagesForward) {
        SCOPED_TRACE(pagesForward);
        MessageRecorder messages;
        CreateZBRWzd wizard(nullptr);
        auto script = ModalScript::When<CreateZBRWzd>([&](CreateZBRWzd& w) {
            WizardView v(w);
            // The controls of later pages exist from the start, so everything is filled in while
            // the intro page shows. Each Next then passes without a message, and the empty results
            // cannot be due to empty fields.
            v.TypePath(wxString::FromUTF8(dir / "c.zbn"));
            v.passwordField->SetValue("pw");
            v.retypeField->SetValue("pw");
            v.connectBox->SetValue(true);
            for (int i = 0; i < pagesForward; ++i) Press(w, wxID_FORWARD);
            Press(w, wxID_CANCEL);
        });
        EXPECT_FALSE(wizard.RunWizard(wizard.GetFirstPage()));
        EXPECT_FALSE(script->leftOpen());
        EXPECT_TRUE(messages.messages().empty());
        EXPECT_TRUE(wizard.GetPath().empty());
        EXPECT_TRUE(wizard.GetPassword().empty());
        EXPECT_FALSE(wizard.ShouldConnect());
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The window manager cuts a title wider than its window; the wizard is made
// wide enough for its whole title.
TEST(CreateWizardModal, IsWideEnoughForItsTitle)
{
    CreateZBRWzd wizard(nullptr);
    int width = 0;
    auto script = ModalScript::When<CreateZBRWzd>([&](CreateZBRWzd& w) {
        // Measured while the wizard is on screen, when its size for the run has been settled.
        width = w.GetSize().x;
        Press(w, wxID_CANCEL);
    });
    EXPECT_FALSE(wizard.RunWizard(wizard.GetFirstPage()));
    EXPECT_TRUE(script->ran());
    EXPECT_GE(width, wizard.GetTextExtent(wizard.GetTitle()).x + 100);
}

}  // namespace
}  // namespace zelbrin::test
