// The viewer: what it makes of a file's bytes, how much it reads, and that
// it goes with the safe.
#include "AppTestSupport.h"
#include "app/FileViewer.h"

#include <wx/imagpng.h>
#include <wx/mstream.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>

namespace zelbrin::test {
namespace {

TEST(ViewText, BytesAreShownAsUtf8ElseLatin1)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool cut;
        wxString shown;
    };
    // The cut flag tells whether the bytes were ended by the reading limit. It decides the case of
    // x, E2, 82: cut, the unfinished sequence is dropped and "x" remains; not cut, the bytes are
    // no valid UTF-8 and all three are read as Latin-1. Some literals are split because a hex
    // escape would swallow a following 5 or b as a further digit. The NUL case passes its length,
    // as the string would otherwise end at the NUL.
    const Case cases[] = {
        {"ASCII", "line 1\nline 2\r\n", false, "line 1\nline 2\r\n"},
        {"UTF-8", "na\xC3\xAFve \xE2\x82\xAC \xF0\x9F\x99\x82", false,
         wxString::FromUTF8("na\xC3\xAFve \xE2\x82\xAC \xF0\x9F\x99\x82")},
        {"byte-order mark dropped", "\xEF\xBB\xBFhi", false, "hi"},
        {"Latin-1",
         "caf\xE9 \xA3"
         "5",
         false,
         wxString::FromUTF8("caf\xC3\xA9 \xC2\xA3"
                            "5")},
        {"NUL kept visible", std::string("a\0b", 3), false,
         wxString::FromUTF8("a\xEF\xBF\xBD"
                            "b")},
        {"a sequence cut by the limit is dropped", "x\xE2\x82", true, "x"},
        {"a four-byte one too", "ok\xF0\x9F\x99", true, "ok"},
        {"the same bytes ending the file are not UTF-8", "x\xE2\x82", false, wxString::FromUTF8("x\xC3\xA2\xC2\x82")},
        {"empty", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeViewText(c.bytes, c.cut), c.shown);
    }
}

std::string Png(int width, int height)
{
    // Registered only if absent, so repeated calls do not add a second handler. wxImage takes
    // ownership of the one it is given.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    wxImage image(width, height);
    image.SetRGB(wxRect(0, 0, width, height), 200, 30, 120);
    wxMemoryOutputStream out;
    // An EXPECT, because the ASSERT macros return without a value and this function has to return
    // a string.
    EXPECT_TRUE(image.SaveFile(out, wxBITMAP_TYPE_PNG));
    std::string bytes(out.GetSize(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

struct ViewerTest : FrameTest {
    // The builder's scope ends before the frame opens the same file.
    void Store(const std::vector<std::pair<std::u16string, std::string>>& files)
    {
        {
            SafeBuilder safe(safePath, password);
            for (const auto& [name, content] : files) safe.File(0, name, content);
        }
        MakeFrame();
        ASSERT_TRUE(OpenSafe());
    }
    // Gives null unless exactly one viewer was added, so a refused or failed opening can be told
    // from a viewer left from before. The frame owns the viewer; the pointer is good only while
    // that viewer stays open.
    FileViewer* View(const wxString& name)
    {
        const size_t before = frame->GetViewers().size();
        SelectRows({name});
        Command(ID_VIEW_ITEM);
        if (frame->GetViewers().size() != before + 1) return nullptr;
        return dynamic_cast<FileViewer*>(frame->GetViewers().back().get());
    }
};

TEST_F(ViewerTest, TextOverTheLimitShowsItsStartWithANoteAndViewersCloseWithTheSafe)
{
    std::string big;
    while (big.size() < kViewTextLimit + 100000) big += "0123456789 abcdefghij \xE2\x82\xAC\n";
    // Each repeated line has 26 bytes, three of them the euro sign, so the limit may fall inside a
    // character.
    Store({{u"big.txt", big}, {u"small.txt", "just this"}});
    FileViewer* bigView = View("big.txt");
    ASSERT_TRUE(bigView && bigView->GetText());
    const wxString shown = bigView->GetText()->GetValue();
    // Compared as UTF-8 bytes, not characters, since the limit counts bytes. The text must be an
    // exact start of the file.
    EXPECT_EQ(shown.utf8_string(), big.substr(0, shown.utf8_string().size()));
    // Dropping an unfinished UTF-8 sequence costs at most three bytes, so the length lies between
    // the limit less 3 and the limit.
    EXPECT_GT(shown.utf8_string().size(), kViewTextLimit - 4);
    EXPECT_LE(shown.utf8_string().size(), kViewTextLimit);
    EXPECT_TRUE(bigView->FindWindow("viewerNote"));
    FileViewer* smallView = View("small.txt");
    ASSERT_TRUE(smallView);
    EXPECT_EQ(smallView->GetText()->GetValue(), "just this");
    EXPECT_FALSE(smallView->FindWindow("viewerNote"));
    EXPECT_EQ(smallView->GetTitle(), "small.txt - Zelbrin");

    // Both viewer pointers are dead after this. Pump gives the windows time to be destroyed before
    // the search by name.
    frame->CloseSafe();
    Pump(2);
    EXPECT_TRUE(frame->GetViewers().empty());
    EXPECT_FALSE(wxWindow::FindWindowByName("viewerText"));
}

TEST_F(ViewerTest, APictureIsShownAtItsSizeAndABigOneOnlyWhenTheUserAgrees)
{
    // A big picture: its PNG stream ends early, the rest is padding readers skip.
    std::string huge = Png(20, 10);
    // One byte past the threshold, so the file's size calls for the question though the picture
    // measures only 20 by 10.
    huge.resize(size_t(kViewImageAskAbove) + 1, '\0');
    Store({{u"small.png", Png(123, 45)}, {u"huge.png", huge}, {u"fake.png", "not a picture"}});
    FileViewer* picture = View("small.png");
    ASSERT_TRUE(picture && picture->GetPicture());
    // Width and height differ, so a swap would show as well as any scaling.
    EXPECT_EQ(picture->GetPicture()->GetBitmap().GetSize(), wxSize(123, 45));

    EXPECT_FALSE(View("huge.png")) << "the scripted user answers No";
    ASSERT_FALSE(ui->messages.empty());
    EXPECT_TRUE(ui->messages.back().text.StartsWith("huge.png is a picture of ")) << ui->messages.back().text;

    // The name says picture but the bytes do not decode as one, so the viewer falls back to
    // showing text.
    FileViewer* text = View("fake.png");
    ASSERT_TRUE(text && text->GetText());
    EXPECT_EQ(text->GetText()->GetValue(), "not a picture");
}

TEST_F(ViewerTest, OpeningWithoutAPrivateRuntimeFolderCopiesNothingAndOffersSaveToDisk)
{
    Store({{u"a.txt", "A"}});
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied before the variable is removed, because the pointer from getenv may not outlive that.
    // Afterwards the pointer only tells whether there was a value.
    const std::string keep = saved ? saved : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    SelectRows({"a.txt"});
    Command(ID_OPEN_WITH);
    // The environment belongs to the whole process, so it is restored before the first assertion
    // that could leave the test early. A variable that was unset stays unset.
    if (saved) ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_TRUE(ui->messages[0].text.EndsWith("Save to disk instead?")) << ui->messages[0].text;
    // No staging came into being, and so the command for closing opened files stays disabled.
    EXPECT_FALSE(frame->GetStaging());
    EXPECT_FALSE(Enabled(ID_CLOSE_OPENED));
}

}  // namespace
}  // namespace zelbrin::test
