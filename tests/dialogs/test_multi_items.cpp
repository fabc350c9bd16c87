/*
 * Tests a message box that lists items between a message and a footer and offers a choice of
 * buttons. The layout tests build the box without showing it, call Layout and then read positions,
 * sizes and labels. The modal test runs Ask once per row and answers it from a script by button,
 * by closing the window or by Escape. The controls are found through the ids that the box
 * publishes.
 */
#include <gtest/gtest.h>
#include <wx/listbox.h>
#include <wx/stattext.h>

#include "DialogTestSupport.h"
#include "dialogs/MultiItemsMessageBox.h"

namespace zelbrin::test {
namespace {

// Converts UTF-8 literals, so that names such as "Ärger.txt" reach the list intact.
wxArrayString Items(std::initializer_list<const char*> names)
{
    wxArrayString out;
    for (const char* n : names) out.Add(wxString::FromUTF8(n));
    return out;
}

// The starting size in every test here; the expected growth in the enlarging test is worked out
// from it.
const wxSize kSize(400, 300);

TEST(MultiItemsMessageBox, ShowsTextsItemsAndButtonsInFixedOrder)
{
    struct Case {
        long style;
        std::vector<std::string> labels;
    };
    // The style is a set of bits, so the order in which a row writes its flags has no effect. The
    // buttons come out as OK, Yes, No, Cancel, with the absent ones skipped: wxNO | wxOK gives
    // "OK", "No".
    const Case cases[] = {
        {wxYES | wxNO, {"Yes", "No"}},
        {wxYES | wxNO | wxCANCEL, {"Yes", "No", "Cancel"}},
        {wxCANCEL | wxNO | wxYES | wxOK, {"OK", "Yes", "No", "Cancel"}},
        {wxCANCEL | wxOK, {"OK", "Cancel"}},
        {wxNO | wxOK, {"OK", "No"}},
        {wxOK, {"OK"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        MultiItemsMessageBox box(nullptr, "Confirm", "The following item(s) is existing:",
                                 "[Yes] overwrite; [No] rename; [Cancel] cancel copying",
                                 Items({"b.txt", "a.txt", "Ärger.txt"}), c.style, kSize);
        // The box is not shown, so the layout is run by hand before any position is read.
        box.Layout();
        EXPECT_EQ(ButtonLabels(box), c.labels);
        // None of these styles contains wxNO_DEFAULT, and without it the box picks no default
        // button.
        EXPECT_EQ(box.GetDefaultItem(), nullptr);
        EXPECT_EQ(box.GetTitle(), "Confirm");
        EXPECT_EQ(box.GetSize(), kSize);
        EXPECT_TRUE(box.HasFlag(wxRESIZE_BORDER));

        auto* message = dynamic_cast<wxStaticText*>(box.FindWindow(MultiItemsMessageBox::ID_MESSAGE));
        auto* footer = dynamic_cast<wxStaticText*>(box.FindWindow(MultiItemsMessageBox::ID_FOOTER));
        auto* list = dynamic_cast<wxListBox*>(box.FindWindow(MultiItemsMessageBox::ID_ITEMS));
        ASSERT_TRUE(message && footer && list);
        EXPECT_EQ(message->GetLabel(), "The following item(s) is existing:");
        EXPECT_EQ(footer->GetLabel(), "[Yes] overwrite; [No] rename; [Cancel] cancel copying");
        // The items keep the order given, "b.txt" before "a.txt"; the list does not sort them.
        EXPECT_EQ(list->GetStrings(), Items({"b.txt", "a.txt", "Ärger.txt"}));
        EXPECT_TRUE(list->HasFlag(wxLB_SINGLE));
        EXPECT_TRUE(list->HasFlag(wxLB_HSCROLL));
        // Text above the list, footer below it, buttons below the footer.
        EXPECT_LT(message->GetPosition().y, list->GetPosition().y);
        EXPECT_LT(list->GetPosition().y, footer->GetPosition().y);
        for (wxButton* b : ChildrenOf<wxButton>(box)) EXPECT_GT(b->GetPosition().y, footer->GetPosition().y);
    }
}

TEST(MultiItemsMessageBox, EmptyFooterAndEmptyListStillTakeTheirPlace)
{
    MultiItemsMessageBox box(nullptr, "Confirm", "Delete these?", "", wxArrayString(), wxYES | wxNO, kSize);
    box.Layout();
    auto* list = dynamic_cast<wxListBox*>(box.FindWindow(MultiItemsMessageBox::ID_ITEMS));
    auto* footer = dynamic_cast<wxStaticText*>(box.FindWindow(MultiItemsMessageBox::ID_FOOTER));
    ASSERT_TRUE(list && footer);
    EXPECT_EQ(list->GetCount(), 0u);
    EXPECT_TRUE(footer->GetLabel().empty());
    // With no items the list must still have some height and not collapse.
    EXPECT_GT(list->GetSize().y, 0);
}

TEST(MultiItemsMessageBox, EnlargingTheBoxEnlargesOnlyTheList)
{
    MultiItemsMessageBox box(nullptr, "Confirm", "Message", "Footer", Items({"one", "two"}),
                             wxYES | wxNO | wxCANCEL, kSize);
    box.Layout();
    auto* list = box.FindWindow(MultiItemsMessageBox::ID_ITEMS);
    auto* message = box.FindWindow(MultiItemsMessageBox::ID_MESSAGE);
    auto* footer = box.FindWindow(MultiItemsMessageBox::ID_FOOTER);
    auto* cancel = box.FindWindow(wxID_CANCEL);
    const wxSize listBefore = list->GetSize();
    const wxSize messageBefore = message->GetSize();
    const wxSize footerBefore = footer->GetSize();
    const wxSize cancelBefore = cancel->GetSize();
    // The distance from the right edge of the Cancel button to the edge of the box. It must be the
    // same after the resize, which means that the button moves with the edge.
    const int rightGapBefore = box.GetClientSize().x - cancel->GetRect().GetRight();

    // From 400 x 300 to 600 x 500 is 200 more each way. The list must take all of it, so it grows
    // by exactly 200 x 200 while the other controls keep their size.
    box.SetSize(wxSize(600, 500));
    box.Layout();
    EXPECT_EQ(list->GetSize(), listBefore + wxSize(200, 200));
    EXPECT_EQ(message->GetSize(), messageBefore);
    EXPECT_EQ(footer->GetSize(), footerBefore);
    EXPECT_EQ(cancel->GetSize(), cancelBefore);
    EXPECT_EQ(box.GetClientSize().x - cancel->GetRect().GetRight(), rightGapBefore) << "buttons stay at the right";
}

// The real modal box: each button gives its own id; closing gives wxID_CANCEL
// also when there is no Cancel button.
TEST(MultiItemsMessageBoxModal, AskReturnsThePressedButton)
{
    struct Case {
        long style;
        // The button ids used here are positive, which leaves 0 and -1 free for the two ways out
        // without a button.
        int press;  // 0: close the window, -1: press Escape
        int expected;
    };
    // Closing and Escape give wxID_CANCEL for every style in the table, even with OK alone or with
    // No as the default. The caller can therefore tell a dismissed box from a pressed No.
    const Case cases[] = {
        {wxYES | wxNO | wxCANCEL, wxID_YES, wxID_YES},
        {wxYES | wxNO | wxCANCEL, wxID_NO, wxID_NO},
        {wxYES | wxNO | wxCANCEL, wxID_CANCEL, wxID_CANCEL},
        {wxOK | wxCANCEL, wxID_OK, wxID_OK},
        {wxYES | wxNO | wxCANCEL, 0, wxID_CANCEL},
        {wxYES | wxNO, 0, wxID_CANCEL},
        {wxOK, 0, wxID_CANCEL},
        {wxOK | wxYES, 0, wxID_CANCEL},
        {wxYES | wxNO, -1, wxID_CANCEL},
        {wxYES | wxNO | wxNO_DEFAULT, -1, wxID_CANCEL},
        {wxOK, -1, wxID_CANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "style " << c.style << " press " << c.press);
        // Set up anew for each row and before Ask, which blocks until the script has ended the
        // box.
        auto script = ModalScript::When<MultiItemsMessageBox>([&c](MultiItemsMessageBox& box) {
            auto* list = dynamic_cast<wxListBox*>(box.FindWindow(MultiItemsMessageBox::ID_ITEMS));
            list->SetSelection(1);  // a selection has no effect on the answer
            if (c.press > 0) {
                Press(box, c.press);
            } else if (c.press < 0) {
                // Sends the key as the hook event that a dialog gets ahead of its controls, so the
                // result does not depend on which control has the focus.
                wxKeyEvent escape(wxEVT_CHAR_HOOK);
                escape.m_keyCode = WXK_ESCAPE;
                escape.SetEventObject(&box);
                box.GetEventHandler()->ProcessEvent(escape);
            } else {
                box.Close();
            }
        });
        EXPECT_EQ(MultiItemsMessageBox::Ask(nullptr, "Confirm", "msg", "footer", Items({"a", "b"}), c.style, kSize),
                  c.expected);
        EXPECT_TRUE(script->ran());
        EXPECT_FALSE(script->leftOpen());
    }
}

TEST(MultiItemsMessageBox, NoDefaultMakesNoTheDefaultButton)
{
    // The same flags without wxNO_DEFAULT give no default button. Adding it must change only that:
    // the labels stay "Yes", "No", and no extra button appears.
    MultiItemsMessageBox box(nullptr, "Confirm", "Delete?", "", Items({"a"}), wxYES | wxNO | wxNO_DEFAULT, kSize);
    EXPECT_EQ(ButtonLabels(box), (std::vector<std::string>{"Yes", "No"}));
    ASSERT_NE(box.GetDefaultItem(), nullptr);
    EXPECT_EQ(box.GetDefaultItem()->GetId(), wxID_NO);
}

}  // namespace
}  // namespace zelbrin::test
