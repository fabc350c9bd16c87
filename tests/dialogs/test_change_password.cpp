/*
 * Tests the change-password dialog, first shown without a modal loop and then through the blocking
 * Ask call. The table test fills the three fields, presses OK and checks both the message and the
 * state of the dialog. The modal tests act from a script that runs while Ask waits, and then check
 * what Ask returned and wrote to its output argument. Messages are recorded in all of them, so a
 * silent refusal or an extra message is noticed.
 */
#include <gtest/gtest.h>
#include <wx/textctrl.h>

#include "DialogTestSupport.h"
#include "dialogs/ChangePassDlg.h"

namespace zelbrin::test {
namespace {

// The UTF-8 texts for one attempt, in the order in which Values reads the fields back.
struct Typed {
    const char* oldPassword;
    const char* newPassword;
    const char* retype;
};

// Replaces the contents of the three fields, found by id. A failed ASSERT leaves only this
// function; the calling test goes on.
void Fill(ChangePassDlg& dlg, const Typed& typed)
{
    auto field = [&](int id) { return dynamic_cast<wxTextCtrl*>(dlg.FindWindow(id)); };
    ASSERT_NE(field(ChangePassDlg::ID_OLD_PASSWORD), nullptr);
    field(ChangePassDlg::ID_OLD_PASSWORD)->SetValue(wxString::FromUTF8(typed.oldPassword));
    field(ChangePassDlg::ID_NEW_PASSWORD)->SetValue(wxString::FromUTF8(typed.newPassword));
    field(ChangePassDlg::ID_RETYPE)->SetValue(wxString::FromUTF8(typed.retype));
}

// Reads the fields in the order of Typed, so a refused attempt can be compared with what was
// typed.
std::vector<std::string> Values(ChangePassDlg& dlg)
{
    std::vector<std::string> out;
    for (int id : {ChangePassDlg::ID_OLD_PASSWORD, ChangePassDlg::ID_NEW_PASSWORD, ChangePassDlg::ID_RETYPE})
        out.push_back(dynamic_cast<wxTextCtrl*>(dlg.FindWindow(id))->GetValue().utf8_string());
    return out;
}

TEST(ChangePassDlg, ChecksInOrderAndOnlyTheFirstFailureIsShown)
{
    struct Case {
        const char* current;
        Typed typed;
        std::string message;  // empty: accepted
    };
    // Rows that break several rules fix the order of the checks. "Old1", "Old1", "other" repeats
    // the old password and also mismatches, but only the repeat is reported. With an empty current
    // password and three empty fields, the new one is both empty and unchanged, and the empty
    // message wins. Comparison is exact: "old1" is wrong as the old password for "Old1" but is
    // accepted as a new one.
    const Case cases[] = {
        {"Old1", {"old1", "a", "b"}, "Wrong old password."},
        {"Old1", {"", "Old1", "Old1"}, "Wrong old password."},
        {"Old1", {"Old1 ", "x", "x"}, "Wrong old password."},
        {"Old1", {"Old1", "Old1", "other"}, "You must provide a different password."},
        {"Old1", {"Old1", "New1", "new1"}, "Passwords don't match."},
        {"Old1", {"Old1", "New1", ""}, "Passwords don't match."},
        {"Old1", {"Old1", "New1", "New1"}, ""},
        {"Old1", {"Old1", "old1", "old1"}, ""},
        {"Old1", {"Old1", "", ""}, "The new password cannot be empty."},
        {"Old1", {"Old1", "", "x"}, "The new password cannot be empty."},
        {"", {"x", "y", "y"}, "Wrong old password."},
        {"", {"", "", ""}, "The new password cannot be empty."},
        {"", {"", "y", "y"}, ""},
        {"pässwörd", {"pässwörd", "néw", "néw"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("current \"") + c.current + "\" typed \"" + c.typed.oldPassword + "\" \"" +
                     c.typed.newPassword + "\" \"" + c.typed.retype + "\"");
        // A new recorder and dialog for each row, so the count of one message below cannot include
        // an earlier row.
        MessageRecorder messages;
        ChangePassDlg dlg(nullptr, wxString::FromUTF8(c.current));
        // Show instead of ShowModal keeps control in the test, so the dialog can still be examined
        // after OK.
        dlg.Show();
        Fill(dlg, c.typed);
        Press(dlg, wxID_OK);
        if (c.message.empty()) {
            EXPECT_TRUE(messages.messages().empty());
            EXPECT_FALSE(dlg.IsShown()) << "an accepted OK ends the dialog";
            EXPECT_EQ(dlg.GetNewPassword().utf8_string(), c.typed.newPassword);
        } else {
            ASSERT_EQ(messages.messages().size(), 1u);
            const RecordedMessage& m = messages.messages()[0];
            EXPECT_EQ(m.text, c.message);
            EXPECT_EQ(m.caption, "Change Password");
            EXPECT_EQ(m.style, wxOK | wxCENTRE);
            EXPECT_EQ(m.parent, &dlg);
            EXPECT_TRUE(dlg.IsShown()) << "a refused OK keeps the dialog open";
            EXPECT_EQ(Values(dlg), (std::vector<std::string>{c.typed.oldPassword, c.typed.newPassword,
                                                              c.typed.retype}));
            // The new password becomes available only through an accepted OK, not by typing it.
            EXPECT_TRUE(dlg.GetNewPassword().empty());
        }
    }
}

// The real modal path: a refused OK keeps the dialog up, the corrected one ends it.
TEST(ChangePassDlgModal, AskReturnsTheAcceptedNewPassword)
{
    MessageRecorder messages;
    // The script runs inside Ask. The first OK is refused, and IsModal then proves that the loop
    // is still running before the corrected attempt.
    auto script = ModalScript::When<ChangePassDlg>([](ChangePassDlg& dlg) {
        EXPECT_EQ(dlg.GetTitle(), "Change Password");
        Fill(dlg, {"wrong", "fresh", "fresh"});
        Press(dlg, wxID_OK);
        EXPECT_TRUE(dlg.IsModal());
        Fill(dlg, {"current", "fresh", "fresh"});
        Press(dlg, wxID_OK);
    });
    wxString newPassword = "untouched";
    EXPECT_TRUE(ChangePassDlg::Ask(nullptr, "current", newPassword));
    EXPECT_TRUE(script->ran());
    EXPECT_FALSE(script->leftOpen());
    EXPECT_EQ(newPassword, "fresh");
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"Wrong old password."});
}

TEST(ChangePassDlgModal, CancelOrCloseReturnsFalseWhateverWasTyped)
{
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed" : "cancelled");
        MessageRecorder messages;
        auto script = ModalScript::When<ChangePassDlg>([close](ChangePassDlg& dlg) {
            // These values would pass every check with OK, so the false result can only come from
            // the way the dialog was left.
            Fill(dlg, {"current", "fresh", "fresh"});
            if (close)
                dlg.Close();
            else
                Press(dlg, wxID_CANCEL);
        });
        // Preset so that a write to the output on the cancelled path would show.
        wxString newPassword = "untouched";
        EXPECT_FALSE(ChangePassDlg::Ask(nullptr, "current", newPassword));
        EXPECT_FALSE(script->leftOpen());
        EXPECT_EQ(newPassword, "untouched");
        EXPECT_TRUE(messages.messages().empty());
    }
}

}  // namespace
}  // namespace zelbrin::test
