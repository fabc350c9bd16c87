/*
 * Plays a user at the open dialog and checks what it shows when built, what OK hands back and what
 * is then left in the settings. A test writes its settings first, because the dialog fills its
 * fields while it is constructed, and then works the fields through Controls. PressOK and
 * ShownByNewDialog build the dialog without a modal loop; the tests of Ask set up a script
 * beforehand, since that call blocks until the dialog ends. Settings outlast a dialog, so a second
 * one can show what the first one saved, and the fixture deletes the keys involved before each
 * test.
 */
#include <cstdlib>
#include <map>
#include <optional>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/filepicker.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "DialogTestSupport.h"
#include "dialogs/OpenZBRDlg.h"
#include "support/GtkFileFilter.h"
#include "support/SettingValues.h"
#include "support/TestSupport.h"
#include "util/Settings.h"

namespace zelbrin::test {
namespace {

// What the dialog shows.
struct Shown {
    std::string path;
    std::string password;
    // The state of the box. Values taken from the dialog's getters have no such state and carry
    // false here.
    bool remember;
    // Compares all the members, so an expected value must get the box right as well as the texts.
    bool operator==(const Shown&) const = default;
};

// GoogleTest prints both sides of a failed comparison with this; the box comes out as 0 or 1.
std::ostream& operator<<(std::ostream& os, const Shown& s)
{
    return os << "{path \"" << s.path << "\", password \"" << s.password << "\", remember " << s.remember << "}";
}

// Finds the dialog's fields by window id. The pointers belong to the dialog, so a Controls must
// not be used after its dialog is gone.
struct Controls {
    explicit Controls(OpenZBRDlg& dlg)
        : picker(dynamic_cast<wxFilePickerCtrl*>(dlg.FindWindow(OpenZBRDlg::ID_PATH))),
          password(dynamic_cast<wxTextCtrl*>(dlg.FindWindow(OpenZBRDlg::ID_PASSWORD))),
          remember(dynamic_cast<wxCheckBox*>(dlg.FindWindow(OpenZBRDlg::ID_REMEMBER)))
    {
        // The casts give null for a missing id as well as for a control of another type, so one
        // check covers both.
        EXPECT_TRUE(picker && password && remember);
    }
    Shown shown() const
    {
        // Converted to UTF-8 to compare byte for byte with the literals in the tests, such as
        // "pässwörd".
        return {picker->GetPath().utf8_string(), password->GetValue().utf8_string(), remember->GetValue()};
    }
    // Goes through the picker's text field, as typing does. SetValue sends the text event that
    // lets the picker follow the change.
    void TypePath(const std::string& text) { picker->GetTextCtrl()->SetValue(wxString::FromUTF8(text)); }

    wxFilePickerCtrl* picker;
    wxTextCtrl* password;
    wxCheckBox* remember;
};

// Every test starts with no settings; the dialog never shows a message.
class OpenDialogTest : public ::testing::Test {
protected:
    // The table tests also call this at the start of each row, since GoogleTest runs it just once
    // per test.
    void SetUp() override
    {
        for (const char* name : {"last_path", "rem_pass", "password"}) DeleteSettingValue(name);
    }
    // A test that provokes a message has to clear the recorder before it ends, or it fails here.
    void TearDown() override { EXPECT_TRUE(messages.messages().empty()); }

    // Builds the dialog from the settings, lets `act` play the user, presses OK.
    Shown PressOK(const std::function<void(Controls&)>& act)
    {
        OpenZBRDlg dlg(nullptr, "Select a file");
        Controls c(dlg);
        // Shown without a modal loop, so control comes back at once and the check after OK has a
        // visible window to see disappear.
        dlg.Show();
        act(c);
        Press(dlg, wxID_OK);
        EXPECT_FALSE(dlg.IsShown()) << "OK ends the dialog";
        // Read from the dialog's getters, not from its fields. The last member is a constant, so
        // callers expect false even where the box was ticked.
        return {dlg.GetPath().utf8_string(), dlg.GetPassword().utf8_string(), false};
    }
    Shown ShownByNewDialog()
    {
        // This dialog is never shown: the values are those it has right after construction. They
        // are copied into strings before it is destroyed.
        OpenZBRDlg dlg(nullptr, "Select a file");
        return Controls(dlg).shown();
    }

    MessageRecorder messages;
};

TEST_F(OpenDialogTest, FirstTimeShowsEmptyFields)
{
    OpenZBRDlg dlg(nullptr, "Select a file");
    EXPECT_EQ(dlg.GetTitle(), "Select a file");
    EXPECT_EQ(Controls(dlg).shown(), (Shown{"", "", false}));
    EXPECT_TRUE(Controls(dlg).password->HasFlag(wxTE_PASSWORD));
    // 400 by 153, unless the toolkit's minimum for the controls is taller.
    EXPECT_EQ(dlg.GetSize(), wxSize(400, std::max(153, dlg.GetMinSize().y)));
}

TEST_F(OpenDialogTest, FillsItselfFromTheSettings)
{
    struct Case {
        // In these members nullopt leaves the key out of the settings, which is a different case
        // from storing an empty string.
        std::optional<std::string> lastPath;
        std::optional<std::string> remember;
        std::optional<std::string> password;  // stored encrypted
        Shown expected;
    };
    // The box follows rem_pass being non-empty: "r" and "yes" both tick it, while "" counts like a
    // missing key. Row two therefore hides the stored "pw" and row three shows it. Path and
    // password are independent, so a ticked box without a stored password gives an empty field.
    const Case cases[] = {
        {"/safes/a.zbn", std::nullopt, "pw", {"/safes/a.zbn", "", false}},
        {"/safes/a.zbn", "", "pw", {"/safes/a.zbn", "", false}},
        {"/safes/a.zbn", "r", "pw", {"/safes/a.zbn", "pw", true}},
        {"/safes/a.zbn", "yes", "pässwörd", {"/safes/a.zbn", "pässwörd", true}},
        {"/safes/a.zbn", "r", std::nullopt, {"/safes/a.zbn", "", true}},
        {std::nullopt, "r", "pw", {"", "pw", true}},
        {"/safes/ü ß.zbn", "r", "", {"/safes/ü ß.zbn", "", true}},
    };
    for (const Case& c : cases) {
        // Without this reset a key left out of one row would still hold the value of the row
        // before.
        SetUp();
        if (c.lastPath) WritePlain("last_path", *c.lastPath);
        if (c.remember) WritePlain("rem_pass", *c.remember);
        if (c.password) WritePassword(*c.password);
        EXPECT_EQ(ShownByNewDialog(), c.expected);
    }
}

// These tests run without a session bus: the settings form keeps the
// password, and the dialog says so.
TEST_F(OpenDialogTest, WithoutAKeyringServiceThePasswordIsKeptInTheSettings)
{
    // Ends the test at once when a bus is configured, because the expected wording depends on
    // there being none.
    ASSERT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
    WritePlain("last_path", "/safes/a.zbn");
    OpenZBRDlg dlg(nullptr, "Select a file");
    auto* kept = dynamic_cast<wxStaticText*>(dlg.FindWindow(OpenZBRDlg::ID_KEPT_WHERE));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->GetLabel(), "Kept in Zelbrin's settings");
    EXPECT_EQ(Controls(dlg).remember->GetToolTipText(), "Kept in Zelbrin's settings");
}

// A stored value that does not decrypt costs the user just the password: path and tick remain, and
// no message appears, which TearDown checks.
TEST_F(OpenDialogTest, AnUnreadableRememberedPasswordLeavesTheFieldEmpty)
{
    WritePlain("last_path", "/safes/a.zbn");
    WritePlain("rem_pass", "r");
    // Written as plain text, past the encryption that WritePassword applies, so that reading it
    // back has to fail.
    WritePlain("password", "not the stored form");
    EXPECT_EQ(ShownByNewDialog(), (Shown{"/safes/a.zbn", "", true}));
}

// Pressing OK without touching a field must be a round trip: decrypting on construction and
// encrypting on OK end in the same password.
TEST_F(OpenDialogTest, OkWithARememberedPasswordWritesItBackUnchanged)
{
    WritePlain("last_path", "/safes/a.zbn");
    WritePlain("rem_pass", "r");
    WritePassword("Secret 1");
    EXPECT_EQ(PressOK([](Controls&) {}), (Shown{"/safes/a.zbn", "Secret 1", false}));
    EXPECT_EQ(ReadPlain("last_path"), "/safes/a.zbn");
    EXPECT_EQ(ReadPlain("rem_pass"), "r");
    EXPECT_EQ(ReadPassword(), "Secret 1");
    // Stored encrypted, never in the clear.
    const std::optional<std::string> raw = ReadPlain("password");
    // Must stop the test when the value is missing, as the next lines dereference it.
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->find("Secret"), std::string::npos);
    // The search finds no other character, so the stored form consists of upper-case hex digits.
    EXPECT_EQ(raw->find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

TEST_F(OpenDialogTest, OkStoresWhatTheUserChose)
{
    struct Case {
        const char* name;
        std::function<void(Controls&)> act;
        Shown result;  // path and password handed back
        // Here nullopt means the key must be gone. Unticking gives nullopt for both members, while
        // a ticked box with an emptied password gives "r" and "".
        std::optional<std::string> remember;
        std::optional<std::string> password;
        // What a fresh dialog makes of the stored values, which proves that writing and reading
        // agree.
        Shown nextDialog;
    };
    // The first row shows that unticking affects storage, not this opening: "old" is still handed
    // back, but both keys are deleted and the next dialog has an empty password. The other rows
    // leave the box ticked and change one or both texts.
    const Case cases[] = {
        {"untick", [](Controls& c) { c.remember->SetValue(false); }, {"/safes/a.zbn", "old", false}, std::nullopt,
         std::nullopt, {"/safes/a.zbn", "", false}},
        {"new path and password, remembered",
         [](Controls& c) {
             c.TypePath("/other/b file.zbn");
             // FromUTF8 names the encoding of the literal; a plain narrow string would be
             // converted by the current locale.
             c.password->SetValue(wxString::FromUTF8("néw"));
         },
         {"/other/b file.zbn", "néw", false}, "r", "néw", {"/other/b file.zbn", "néw", true}},
        {"ticked with an empty password", [](Controls& c) { c.password->SetValue(""); }, {"/safes/a.zbn", "", false},
         "r", "", {"/safes/a.zbn", "", true}},
        {"empty path", [](Controls& c) { c.TypePath(""); }, {"", "old", false}, "r", "old", {"", "old", true}},
        {"relative path taken unchanged", [](Controls& c) { c.TypePath("rel/x.zbn"); }, {"rel/x.zbn", "old", false},
         "r", "old", {"rel/x.zbn", "old", true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from the same remembered safe, whatever the row before has stored or
        // deleted.
        SetUp();
        WritePlain("last_path", "/safes/a.zbn");
        WritePlain("rem_pass", "r");
        WritePassword("old");
        EXPECT_EQ(PressOK(c.act), c.result);
        // The handed-back path is also the expected setting, so "" must be found as an empty value
        // and not as a missing key.
        EXPECT_EQ(ReadPlain("last_path"), c.result.path) << "written also when empty";
        EXPECT_EQ(ReadPlain("rem_pass"), c.remember);
        EXPECT_EQ(ReadPassword(), c.password);
        EXPECT_EQ(ShownByNewDialog(), c.nextDialog);
    }
}

TEST_F(OpenDialogTest, TickingRemembersAndUntickedFirstUseStoresNoPassword)
{
    // The first run leaves the box as it starts, unticked: the path is stored but neither rem_pass
    // nor password is created.
    PressOK([](Controls& c) {
        c.TypePath("/safes/a.zbn");
        c.password->SetValue("pw");
    });
    EXPECT_EQ(ReadPlain("last_path"), "/safes/a.zbn");
    EXPECT_EQ(ReadPlain("rem_pass"), std::nullopt);
    EXPECT_EQ(ReadPlain("password"), std::nullopt);

    // No path is typed this time. It comes from the setting the first run stored, and the last
    // check relies on that.
    PressOK([](Controls& c) {
        c.password->SetValue("pw");
        c.remember->SetValue(true);
    });
    EXPECT_EQ(ShownByNewDialog(), (Shown{"/safes/a.zbn", "pw", true}));
}

// The chooser behind the path field's button lists safes whatever the case
// of their extension, and only safes.
TEST_F(OpenDialogTest, TheChooserListsSafesInEitherCase)
{
    OpenZBRDlg dlg(nullptr, "Select a file");
    wxControl* button = Controls(dlg).picker->GetPickerCtrl();
    // Has to exist before the click that opens the chooser. The names probe both ends of the
    // match: "a.zbn.txt" holds the extension but does not end in it, and "a.zb" is one letter
    // short.
    FileDialogProbe probe({"a.zbn", "X.ZBN", "a.zbn.txt", "README", "a.zb"});
    // A click made by hand needs the button as id and as event object, so that handlers see it as
    // coming from there.
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
    ASSERT_TRUE(probe.Seen());
    EXPECT_EQ(probe.Listed(),
              (std::map<std::string, bool>{
                  {"a.zbn", true}, {"X.ZBN", true}, {"a.zbn.txt", false}, {"README", false}, {"a.zb", false}}));
}

// Pointing ZELBRIN_CONFIG at a file that does not exist takes the key away. The older password is
// stored before that, while it can still be encrypted.
TEST_F(OpenDialogTest, WithoutTheInstalledKeyNoPasswordIsStoredOrRead)
{
    WritePlain("rem_pass", "r");
    WritePassword("older");
    // Copied, because the setenv below may overwrite what getenv points to. The variable must be
    // set, as a string cannot be built from null.
    const std::string config = std::getenv("ZELBRIN_CONFIG");
    setenv("ZELBRIN_CONFIG", "/nonexistent/zelbrin.conf", 1);
    Shown shown;
    bool enabled = true;
    wxString tip;
    {
        // The inner scope destroys this dialog before PressOK builds its own.
        OpenZBRDlg dlg(nullptr, "Select a file");
        Controls c(dlg);
        shown = c.shown();
        enabled = c.remember->IsEnabled();
        tip = c.remember->GetToolTipText();
    }
    // OK without a key deletes the stored "older" and leaves rem_pass alone, although a new
    // password was typed.
    PressOK([](Controls& c) { c.password->SetValue("pw"); });
    // Put back before the checks: the last one builds a dialog that needs the key, and later tests
    // share this environment.
    setenv("ZELBRIN_CONFIG", config.c_str(), 1);

    // The box promises nothing it cannot keep, and says why.
    EXPECT_EQ(shown, (Shown{"", "", false}));
    EXPECT_FALSE(enabled);
    EXPECT_NE(tip.Find("zelbrin.conf"), wxNOT_FOUND) << tip;
    EXPECT_EQ(ReadPlain("rem_pass"), "r") << "the choice is kept for when the key is back";
    EXPECT_EQ(ReadPlain("password"), std::nullopt) << "no older password is left to be offered";
    // With the key back the kept "r" ticks the box again, but there is no password left to fill
    // in.
    EXPECT_EQ(ShownByNewDialog(), (Shown{"", "", true}));
}

TEST_F(OpenDialogTest, APasswordTooLongToStoreLeavesNoOlderOne)
{
    WritePlain("rem_pass", "r");
    WritePassword("older");
    // When the new password does not fit, the stored one is deleted too; otherwise the next dialog
    // would offer "older" for a safe opened with something else.
    PressOK([](Controls& c) { c.password->SetValue(wxString(wxT('x'), 1017)); });
    EXPECT_EQ(ReadPlain("rem_pass"), "r");
    EXPECT_EQ(ReadPlain("password"), std::nullopt);
}

// The real modal dialog through Ask.
TEST_F(OpenDialogTest, AskReturnsTheTypedValues)
{
    WritePlain("last_path", "/safes/a.zbn");
    // Set up before Ask, which blocks in the modal loop; the script acts on the dialog from inside
    // that loop.
    auto script = ModalScript::When<OpenZBRDlg>([](OpenZBRDlg& dlg) {
        Controls c(dlg);
        EXPECT_EQ(dlg.GetTitle(), "Select a file");
        EXPECT_EQ(c.shown(), (Shown{"/safes/a.zbn", "", false}));
        c.password->SetValue("typed");
        c.remember->SetValue(true);
        Press(dlg, wxID_OK);
    });
    wxString path, password;
    // The second argument is the initial path; null leaves the path to the settings.
    EXPECT_TRUE(OpenZBRDlg::Ask(nullptr, nullptr, path, password));
    EXPECT_FALSE(script->leftOpen());
    EXPECT_EQ(path, "/safes/a.zbn");
    EXPECT_EQ(password, "typed");
    EXPECT_EQ(ReadPassword(), "typed");
}

// A given path may belong to another safe, so the dialog starts with an empty password and an
// unticked box in spite of what is stored.
TEST_F(OpenDialogTest, AskWithAnInitialPathOverridesTheRememberedPassword)
{
    WritePlain("last_path", "/safes/a.zbn");
    WritePlain("rem_pass", "r");
    WritePassword("remembered");
    auto script = ModalScript::When<OpenZBRDlg>([](OpenZBRDlg& dlg) {
        Controls c(dlg);
        EXPECT_EQ(c.shown(), (Shown{"/from/command line.zbn", "", false}));
        c.password->SetValue("typed");
        Press(dlg, wxID_OK);
    });
    wxString path, password;
    const wxString initial = wxString::FromUTF8("/from/command line.zbn");
    EXPECT_TRUE(OpenZBRDlg::Ask(nullptr, &initial, path, password));
    EXPECT_FALSE(script->leftOpen());
    EXPECT_EQ(path, initial);
    EXPECT_EQ(password, "typed");
    EXPECT_EQ(ReadPlain("last_path"), "/from/command line.zbn");
    // OK with the unticked box also deletes what was remembered for the former path.
    EXPECT_EQ(ReadPlain("rem_pass"), std::nullopt);
    EXPECT_EQ(ReadPlain("password"), std::nullopt);
}

// With an attempt, OK opens the safe first: a failure is shown in the
// dialog, which stays for another try, and only what opened is remembered.
TEST_F(OpenDialogTest, AFailedAttemptKeepsTheDialogOpenAndRemembersNothing)
{
    WritePlain("last_path", "/safes/a.zbn");
    // Declared before the dialog because the attempt holds a reference to it.
    std::vector<Shown> tried;
    OpenZBRDlg dlg(nullptr, "Select a file");
    // The attempt returns an empty string for success; anything else is the text the dialog shows.
    dlg.SetAttempt([&](const wxString& path, const wxString& password) {
        tried.push_back({path.utf8_string(), password.utf8_string(), false});
        return password == "right" ? wxString() : wxString("Failed to open ZB.\n\nwrong password");
    });
    Controls c(dlg);
    dlg.Show();
    c.TypePath("/safes/b.zbn");
    c.password->SetValue("wrong");
    c.remember->SetValue(true);
    Press(dlg, wxID_OK);
    EXPECT_TRUE(dlg.IsShown());
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_EQ(messages.messages()[0].text, "Failed to open ZB.\n\nwrong password");
    EXPECT_EQ(messages.messages()[0].caption, "Open ZB");
    EXPECT_EQ(messages.messages()[0].parent, &dlg);
    // The path, the tick and the password were all changed by now, yet none of them has reached
    // the settings.
    EXPECT_EQ(ReadPlain("last_path"), "/safes/a.zbn");
    EXPECT_EQ(ReadPlain("rem_pass"), std::nullopt);
    EXPECT_EQ(ReadPassword(), std::nullopt);

    // The dialog kept path and tick from the first try, so just the password is corrected, and the
    // second attempt sees "/safes/b.zbn" again.
    c.password->SetValue("right");
    Press(dlg, wxID_OK);
    EXPECT_FALSE(dlg.IsShown());
    EXPECT_EQ(tried, (std::vector<Shown>{{"/safes/b.zbn", "wrong", false}, {"/safes/b.zbn", "right", false}}));
    EXPECT_EQ(ReadPlain("last_path"), "/safes/b.zbn");
    EXPECT_EQ(ReadPassword(), "right");
    // The one expected message has been checked and must not reach TearDown.
    messages.clear();
}

TEST_F(OpenDialogTest, CancelOrCloseWritesNothingAndLeavesTheOutValues)
{
    // Both ways out have to behave alike, though one presses a button and the other closes the
    // window.
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed" : "cancelled");
        SetUp();
        WritePlain("last_path", "/safes/a.zbn");
        WritePlain("rem_pass", "r");
        WritePassword("remembered");
        auto script = ModalScript::When<OpenZBRDlg>([close](OpenZBRDlg& dlg) {
            Controls c(dlg);
            c.TypePath("/elsewhere.zbn");
            c.password->SetValue("other");
            c.remember->SetValue(false);
            if (close)
                dlg.Close();
            else
                Press(dlg, wxID_CANCEL);
        });
        // Recognisable values, so that an Ask which clears or fills its out arguments on the way
        // out is noticed.
        wxString path = "path before", password = "password before";
        EXPECT_FALSE(OpenZBRDlg::Ask(nullptr, nullptr, path, password));
        EXPECT_FALSE(script->leftOpen());
        EXPECT_EQ(path, "path before");
        EXPECT_EQ(password, "password before");
        EXPECT_EQ(ReadPlain("last_path"), "/safes/a.zbn");
        EXPECT_EQ(ReadPlain("rem_pass"), "r");
        EXPECT_EQ(ReadPassword(), "remembered");
    }
}

}  // namespace
}  // namespace zelbrin::test
