// The open dialog and the window's password updates with a keyring that
// answers: where "Remember password" keeps a password, how one still in
// the settings form moves over, and that unticking removes the item.
#include "DialogTestSupport.h"
#include "dialogs/OpenZBRDlg.h"
#include "dialogs/RememberedPassword.h"
#include "support/SettingValues.h"
#include "support/TestSupport.h"
#include "util/Keyring.h"
#include "util/Settings.h"

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/filepicker.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace zelbrin::test {
namespace {

// SetUp makes this the last opened safe, so a new dialog starts with it; kOther is the second
// safe, used to show that items are kept apart by path.
const std::string kSafe = "/safes/a.zbn";
const std::string kOther = "/safes/b.zbn";

// A password in the settings form, as an older version remembered it.
void WriteSettingsPassword(const std::string& text)
{
    WritePlain("rem_pass", "r");
    WritePassword(text);
}

// Gives the raw text of the settings file, so a test can see what is on disk and not just what the
// settings functions report. XDG_CONFIG_HOME must be set, since a std::string can't be built from
// a null pointer. A file that can't be read gives an empty string.
std::string SettingsFileText()
{
    std::ifstream in(std::string(std::getenv("XDG_CONFIG_HOME")) + "/zelbrin/settings");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Asks the keyring directly, past the dialog. A missing item gives nullopt, which is a valid
// answer; an unavailable keyring also gives nullopt but fails the test first, so the two can't be
// confused.
std::optional<std::string> KeyringPassword(const std::string& safe)
{
    std::string password;
    const KeyringResult r = KeyringLookup(safe, password);
    EXPECT_NE(r, KeyringResult::Unavailable);
    if (r != KeyringResult::Done) return std::nullopt;
    return password;
}

// What the dialog shows.
struct Shown {
    std::string password;
    bool remember;
    std::string keptWhere;
    // Compares all three fields, so one EXPECT_EQ checks password, check box and label together.
    bool operator==(const Shown&) const = default;
};
// GoogleTest finds this operator by argument lookup and prints both states when a comparison
// fails.
std::ostream& operator<<(std::ostream& os, const Shown& s)
{
    return os << "{\"" << s.password << "\", remember " << s.remember << ", \"" << s.keptWhere << "\"}";
}

// Each test starts from cleared settings and keyring items, acts through a real dialog or the
// update function, then checks the result in the keyring, in the settings and in a freshly built
// dialog.
class KeyringDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::getenv("DBUS_SESSION_BUS_ADDRESS")) << "run inside with_keyring.sh";
        // Settings and keyring items outlive a single test, so leftovers are removed here. The
        // preferences go back to their defaults because one test turns the keyring off. The result
        // of KeyringClear is ignored, as there may be no item to clear.
        for (const char* name : {"last_path", "rem_pass", "password"}) DeleteSettingValue(name);
        ASSERT_TRUE(WritePreferences(Preferences{}));
        for (const std::string& safe : {kSafe, kOther}) KeyringClear(safe);
        WritePlain("last_path", kSafe);
    }
    // A message recorded during a test fails it, even when the stored values came out right.
    void TearDown() override { EXPECT_TRUE(messages.messages().empty()); }

    static Shown Read(OpenZBRDlg& dlg)
    {
        auto* password = dynamic_cast<wxTextCtrl*>(dlg.FindWindow(OpenZBRDlg::ID_PASSWORD));
        auto* remember = dynamic_cast<wxCheckBox*>(dlg.FindWindow(OpenZBRDlg::ID_REMEMBER));
        auto* kept = dynamic_cast<wxStaticText*>(dlg.FindWindow(OpenZBRDlg::ID_KEPT_WHERE));
        // The check box must also be enabled in every state that is read.
        EXPECT_TRUE(password && remember && kept && remember->IsEnabled());
        return {password->GetValue().utf8_string(), remember->GetValue(), kept->GetLabel().utf8_string()};
    }
    static Shown ShownByNewDialog()
    {
        // The dialog is neither shown nor closed with OK, so the result is what construction alone
        // puts in the fields.
        OpenZBRDlg dlg(nullptr, "Select a file");
        return Read(dlg);
    }
    // Builds the dialog, lets `act` play the user, presses OK.
    void PressOK(const std::function<void(OpenZBRDlg&)>& act)
    {
        OpenZBRDlg dlg(nullptr, "Select a file");
        dlg.Show();
        act(dlg);
        Press(dlg, wxID_OK);
        // A dialog that refused OK would still be shown.
        EXPECT_FALSE(dlg.IsShown());
    }
    static void Untick(OpenZBRDlg& dlg)
    {
        // SetValue on a wxCheckBox sends no event, so only the state found when OK is pressed
        // counts here.
        dynamic_cast<wxCheckBox*>(dlg.FindWindow(OpenZBRDlg::ID_REMEMBER))->SetValue(false);
    }
    static void Tick(OpenZBRDlg& dlg, const std::string& password)
    {
        dynamic_cast<wxCheckBox*>(dlg.FindWindow(OpenZBRDlg::ID_REMEMBER))->SetValue(true);
        dynamic_cast<wxTextCtrl*>(dlg.FindWindow(OpenZBRDlg::ID_PASSWORD))->SetValue(wxString::FromUTF8(password));
    }

    MessageRecorder messages;
};

TEST_F(KeyringDialogTest, RememberedPasswordsGoToTheKeyringAndComeBackFromIt)
{
    EXPECT_EQ(ShownByNewDialog(), (Shown{"", false, "Kept in the desktop keyring"}));
    PressOK([](OpenZBRDlg& dlg) { Tick(dlg, "pässwörd"); });
    EXPECT_EQ(KeyringPassword(kSafe), "pässwörd");
    EXPECT_EQ(ReadPlain("password"), std::nullopt) << "nothing of it in the settings file";
    EXPECT_EQ(SettingsFileText().find("\"password\" = "), std::string::npos) << SettingsFileText();
    EXPECT_EQ(ShownByNewDialog(), (Shown{"pässwörd", true, "Kept in the desktop keyring"}));

    // Another safe's item is not offered for this one.
    ASSERT_EQ(KeyringClear(kSafe), KeyringResult::Done);
    // last_path still names kSafe, whose item has just been cleared, so the stored item must not
    // show up.
    ASSERT_EQ(KeyringStore(kOther, "other"), KeyringResult::Done);
    EXPECT_EQ(ShownByNewDialog().password, "");
}

// Another path in the field shows that safe's password from the keyring;
// a path without one takes back only a password the dialog filled in.
TEST_F(KeyringDialogTest, ThePasswordFollowsThePathInTheField)
{
    ASSERT_EQ(KeyringStore(kSafe, "for a"), KeyringResult::Done);
    ASSERT_EQ(KeyringStore(kOther, "for b"), KeyringResult::Done);
    OpenZBRDlg dlg(nullptr, "Select a file");
    auto* picker = dynamic_cast<wxFilePickerCtrl*>(dlg.FindWindow(OpenZBRDlg::ID_PATH));
    auto* password = dynamic_cast<wxTextCtrl*>(dlg.FindWindow(OpenZBRDlg::ID_PASSWORD));
    // SetValue on a text control sends a text event, as typing does; ChangeValue would not, and
    // the dialog would miss the new path.
    const auto typePath = [&](const std::string& path) { picker->GetTextCtrl()->SetValue(wxString::FromUTF8(path)); };
    const std::string kept = "Kept in the desktop keyring";

    EXPECT_EQ(Read(dlg), (Shown{"for a", true, kept}));
    typePath(kOther);
    EXPECT_EQ(Read(dlg), (Shown{"for b", true, kept}));
    typePath("/safes/none.zbn");
    EXPECT_EQ(Read(dlg), (Shown{"", false, kept}));
    // Replaces the empty field by hand, so the text no longer comes from the dialog and must
    // survive the next path without an item.
    password->SetValue("typed");
    typePath("/safes/none2.zbn");
    EXPECT_EQ(Read(dlg), (Shown{"typed", false, kept})) << "a typed password stays";
    // A path that has an item wins even over typed text: "typed" gives way to "for a".
    typePath(kSafe);
    EXPECT_EQ(Read(dlg), (Shown{"for a", true, kept}));

    // A safe handed to the dialog (the command line, a recent safe) too.
    dlg.SetInitialPath(wxString::FromUTF8(kOther));
    EXPECT_EQ(Read(dlg), (Shown{"for b", true, kept}));
}

TEST_F(KeyringDialogTest, UntickingRemovesTheItem)
{
    ASSERT_EQ(KeyringStore(kSafe, "pw"), KeyringResult::Done);
    ASSERT_EQ(KeyringStore(kOther, "other"), KeyringResult::Done);
    PressOK(Untick);
    EXPECT_EQ(KeyringPassword(kSafe), std::nullopt);
    EXPECT_EQ(KeyringPassword(kOther), "other") << "only that safe's item goes";
    EXPECT_EQ(ShownByNewDialog(), (Shown{"", false, "Kept in the desktop keyring"}));
}

TEST_F(KeyringDialogTest, APasswordInTheSettingsFormMovesToTheKeyringOnTheNextOpen)
{
    WriteSettingsPassword("old form");
    ASSERT_NE(SettingsFileText().find("\"password\" = "), std::string::npos);
    EXPECT_EQ(ShownByNewDialog(), (Shown{"old form", true, "Kept in the desktop keyring"}));
    // Cancel moves nothing.
    {
        OpenZBRDlg dlg(nullptr, "Select a file");
        dlg.Show();
        Press(dlg, wxID_CANCEL);
    }
    // Building the dialog and cancelling it have both happened by now, so neither may have moved
    // the password.
    EXPECT_EQ(KeyringPassword(kSafe), std::nullopt);
    EXPECT_EQ(ReadPlain("rem_pass"), "r");

    // The user changes nothing; OK alone must move the password and delete the settings form.
    PressOK([](OpenZBRDlg&) {});
    EXPECT_EQ(KeyringPassword(kSafe), "old form");
    EXPECT_EQ(ReadPlain("password"), std::nullopt);
    EXPECT_EQ(SettingsFileText().find("\"password\" = "), std::string::npos) << SettingsFileText();
    EXPECT_EQ(ShownByNewDialog(), (Shown{"old form", true, "Kept in the desktop keyring"}));
}

TEST_F(KeyringDialogTest, WithTheKeyringTurnedOffTheSettingsFormIsUsed)
{
    Preferences off;
    off.useKeyring = false;
    ASSERT_TRUE(WritePreferences(off));
    // The preference governs the dialog, not these direct keyring calls, so an item can still be
    // planted and read back.
    ASSERT_EQ(KeyringStore(kSafe, "in keyring"), KeyringResult::Done);
    EXPECT_EQ(ShownByNewDialog(), (Shown{"", false, "Kept in Zelbrin's settings"}));
    PressOK([](OpenZBRDlg& dlg) { Tick(dlg, "in form"); });
    EXPECT_EQ(KeyringPassword(kSafe), "in keyring") << "left alone";
    EXPECT_EQ(ShownByNewDialog(), (Shown{"in form", true, "Kept in Zelbrin's settings"}));
}

// A new safe or a changed password replaces what is remembered wherever it
// is kept, and remembers nothing where nothing was.
TEST_F(KeyringDialogTest, ANewPasswordReplacesTheRememberedOne)
{
    struct Case {
        const char* name;
        std::optional<std::string> item;  // in the keyring before
        // Also puts the password "old" into the settings form, which the update must clear.
        bool rememberSet;
        std::optional<std::string> itemAfter;
    };
    // In the second case the settings hold "old" and the keyring nothing; afterwards the keyring
    // holds "new" and the settings no password. In the third, neither holds one before or after.
    const Case cases[] = {
        {"item replaced", "old", false, "new"},
        {"remembering on, no item yet", std::nullopt, true, "new"},
        {"nothing remembered", std::nullopt, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // GoogleTest calls SetUp once per test, not per case, so without this call an item from
        // one case would reach the next.
        SetUp();
        if (c.item) {
            ASSERT_EQ(KeyringStore(kOther, *c.item), KeyringResult::Done);
        }
        if (c.rememberSet) WriteSettingsPassword("old");
        UpdateRememberedPassword(kOther, "new");
        EXPECT_EQ(KeyringPassword(kOther), c.itemAfter);
        // SetUp left last_path at kSafe, so this shows that the update changes the path even when
        // no password is remembered.
        EXPECT_EQ(ReadPlain("last_path"), kOther);
        EXPECT_EQ(ReadPlain("password"), std::nullopt);
    }
}

}  // namespace
}  // namespace zelbrin::test
