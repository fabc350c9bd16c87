// The program's own modal seam with the real dialogs, shown modally and
// answered as a user would, through a timer that acts once a box is up.
#include "AppTestSupport.h"
#include "support/GtkFileFilter.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/filepicker.h>
#include <wx/textctrl.h>

#include <map>

namespace zelbrin::test {
namespace {

// Acts on the first modal dialog that shows up (once).
class WhenModal {
public:
    // The timer starts here, so the object has to exist before the call that opens the box. That
    // call blocks in the dialog's own event loop, which is where the timer fires. The action has
    // to end the dialog, since nothing else here does.
    explicit WhenModal(std::function<void(wxDialog*)> act) : m_act(std::move(act))
    {
        m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            for (wxWindow* w : wxTopLevelWindows) {
                // The cast gives null for top-level windows that are not dialogs, such as the main
                // frame, and IsModal leaves out modeless boxes.
                auto* dialog = wxDynamicCast(w, wxDialog);
                if (dialog && dialog->IsModal() && dialog->IsShown()) {
                    // Stopped before acting, because the action may run events and a further tick
                    // would act twice. The title is copied now, while the dialog still exists.
                    m_timer.Stop();
                    m_seen = dialog->GetTitle();
                    m_act(dialog);
                    return;
                }
            }
        });
        // Repeats every 30 ms until a box is found, as none is up yet at this point.
        m_timer.Start(30);
    }
    // Empty until a box was seen, so comparing it with a title also proves that the box came up.
    const wxString& SeenTitle() const { return m_seen; }

private:
    std::function<void(wxDialog*)> m_act;
    wxTimer m_timer;
    wxString m_seen;
};

// Sends the click through the dialog's handlers and returns once they have run. If no child has
// this id, the dialog itself stands as the event's source.
void Press(wxDialog* dialog, int id)
{
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(dialog->FindWindow(id) ? dialog->FindWindow(id) : dialog);
    dialog->GetEventHandler()->ProcessEvent(click);
}

struct RealUiTest : FrameTest {
    // A main window with the real dialogs.
    void MakeRealFrame()
    {
        frame = new ZBRMainFrame(nullptr, "Zelbrin", wxSize(800, 600), Args({"zelbrin", "-", "-"}));
        frame->Show();
        Pump();
    }
};

TEST_F(RealUiTest, CreateFolderThroughTheRealTextEntryBox)
{
    {
        SafeBuilder safe(safePath, password);
        safe.Folder(0, u"docs");
    }
    MakeRealFrame();
    ASSERT_TRUE(OpenSafe());
    wxString prefilled;
    WhenModal answer([&](wxDialog* dialog) {
        wxTextCtrl* text = nullptr;
        // Looks at direct children only and keeps the last text control found.
        for (wxWindow* child : dialog->GetChildren())
            if (auto* t = wxDynamicCast(child, wxTextCtrl)) text = t;
        ASSERT_NE(text, nullptr);
        prefilled = text->GetValue();
        text->SetValue("Made by hand");
        Press(dialog, wxID_OK);
    });
    // Returns only after the box was answered, so the title and the prefilled text are set when
    // they are checked below.
    Command(ID_CREATE_FOLDER);
    EXPECT_EQ(answer.SeenTitle(), "Please the name of folder");
    EXPECT_EQ(prefilled, "New Folder");
    EXPECT_EQ(TreeChildren(TreeItem({})), (std::vector<wxString>{"docs", "Made by hand"}));
}

TEST_F(RealUiTest, DeleteConfirmationThroughTheRealMultiItemBox)
{
    {
        SafeBuilder safe(safePath, password);
        safe.File(0, u"keep.txt", "k");
    }
    MakeRealFrame();
    ASSERT_TRUE(OpenSafe());
    SelectRows({"keep.txt"});
    WhenModal no([](wxDialog* dialog) { Press(dialog, wxID_NO); });
    Command(ID_DELETE);
    EXPECT_EQ(no.SeenTitle(), "Confirm");
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"keep.txt"}));

    // Selected afresh, so the second round does not depend on what the refusal left selected. The
    // first helper has stopped its timer and cannot answer this box too.
    SelectRows({"keep.txt"});
    WhenModal yes([](wxDialog* dialog) { Press(dialog, wxID_YES); });
    Command(ID_DELETE);
    EXPECT_TRUE(ListNames().empty());
}

TEST_F(RealUiTest, OpenThroughTheRealOpenSafeDialogPrefilledFromTheCommandLine)
{
    {
        SafeBuilder safe(safePath, password);
        safe.File(0, u"inside.txt", "i");
    }
    wxString shownPath;
    WhenModal answer([&](wxDialog* dialog) {
        // A missing id or a control of another type both give null here, and the check below
        // catches either.
        auto* path = wxDynamicCast(dialog->FindWindow(4097), wxFilePickerCtrl);
        auto* pw = wxDynamicCast(dialog->FindWindow(4098), wxTextCtrl);
        ASSERT_TRUE(path && pw);
        shownPath = path->GetPath();
        pw->SetValue("secret");
        Press(dialog, wxID_OK);
    });
    // The helper is already waiting, because with a path on the command line the box comes up
    // without any command from the test, at some point before Pump returns.
    frame = new ZBRMainFrame(nullptr, "Zelbrin", wxSize(800, 600), Args({"zelbrin", safePath.c_str()}));
    frame->Show();
    Pump();
    EXPECT_EQ(shownPath.utf8_string(), safePath);
    ASSERT_TRUE(frame->GetManager().IsOpen());
    EXPECT_EQ(ListNames(), (std::vector<wxString>{"inside.txt"}));
    EXPECT_EQ(frame->GetCurrentPassword(), "secret");
}

// Import Files offers every file, also those without a dot in their names.
TEST_F(RealUiTest, ImportFilesListsEveryFile)
{
    {
        SafeBuilder safe(safePath, password);
    }
    MakeRealFrame();
    ASSERT_TRUE(OpenSafe());
    FileDialogProbe probe({"README", "Makefile", "id_rsa", "notes.txt", ".hidden", "a.zbn"});
    Command(ID_IMPORT_FILES);
    ASSERT_TRUE(probe.Seen());
    // Comparing whole maps catches a name that is absent as well as one whose flag is false.
    EXPECT_EQ(probe.Listed(), (std::map<std::string, bool>{{"README", true},
                                                           {"Makefile", true},
                                                           {"id_rsa", true},
                                                           {"notes.txt", true},
                                                           {".hidden", true},
                                                           {"a.zbn", true}}));
}

}  // namespace
}  // namespace zelbrin::test
