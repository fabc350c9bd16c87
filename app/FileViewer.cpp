/*
 * Turns a stored file's bytes into text or a picture and shows either one in a frame of its own.
 * Each constructor creates its content control first and then calls Build, which stacks the
 * heading, an optional note and that control in one sizer, so the control must exist before Build
 * runs. The decoding functions touch no window; the only state they share is the toolkit's list of
 * image handlers, filled before the first probe.
 */
#include "app/FileViewer.h"

#include "app/WxText.h"
#include "util/PathUtil.h"
#include "util/TextConv.h"

#include <wx/display.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace zelbrin {

namespace {

// The length of the bytes without a UTF-8 sequence the limit cut short.
size_t WithoutCutSequence(const std::string& bytes)
{
    // Looks back over at most four bytes, the longest UTF-8 sequence, for the last lead byte and
    // compares the length it announces with the bytes present. For 61 E2 82 it skips 82, finds E2
    // at back = 2 with length 3, and returns 1.
    const size_t n = bytes.size();
    for (size_t back = 1; back <= 4 && back <= n; ++back) {
        const unsigned char c = static_cast<unsigned char>(bytes[n - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back ? n - back : n;
    }
    // No lead byte was found, as in empty input or a run of continuation bytes: nothing is
    // dropped, and the validity check decides.
    return n;
}

void InitImageHandlers()
{
    static bool done = false;
    if (!done) wxInitAllImageHandlers();
    done = true;
}

}  // namespace

wxString DecodeViewText(const std::string& bytes, bool cut)
{
    // Trimmed before the check, since one character split by the limit would otherwise turn the
    // whole text into Latin-1.
    std::string_view view(bytes.data(), cut ? WithoutCutSequence(bytes) : bytes.size());
    wxString text;
    if (IsValidUtf8(view)) {
        if (view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
        text = wxString::FromUTF8(view.data(), view.size());
    } else {
        text = wxString(view.data(), wxConvISO8859_1, view.size());
    }
    text.Replace(wxString(wxUniChar(0)), wxString(wxUniChar(0xFFFD)));
    return text;
}

bool IsViewableImage(const std::string& bytes)
{
    InitImageHandlers();
    // Only the start of the data is tested, so a damaged picture can pass here and still fail to
    // load in DecodeViewImage.
    wxMemoryInputStream probe(bytes.data(), bytes.size());
    return !bytes.empty() && wxImage::CanRead(probe);
}

wxImage DecodeViewImage(const std::string& bytes)
{
    if (!IsViewableImage(bytes)) return wxImage();
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    wxLogNull quiet;  // a damaged picture is no picture, not a log box
    wxImage image;
    image.LoadFile(stream);
    return image;
}

FileViewer::FileViewer(wxWindow* parent, const wxString& name, int64_t size, int64_t modifyTime, const wxString& text,
                       const wxString& note)
    : wxFrame(parent, wxID_ANY, name + " - Zelbrin", wxDefaultPosition, wxSize(720, 540))
{
    m_text = new wxTextCtrl(this, wxID_ANY, text, wxDefaultPosition, wxDefaultSize,
                            wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP | wxTE_RICH2, wxDefaultValidator,
                            "viewerText");
    m_text->SetFont(wxFont(wxFontInfo().Family(wxFONTFAMILY_TELETYPE)));
    Build(name, size, modifyTime, note);
    // The view starts at the top of the text, and the focus lets the keyboard scroll it at once.
    m_text->SetInsertionPoint(0);
    m_text->SetFocus();
}

FileViewer::FileViewer(wxWindow* parent, const wxString& name, int64_t size, int64_t modifyTime, const wxImage& image)
    : wxFrame(parent, wxID_ANY, name + " - Zelbrin", wxDefaultPosition, wxDefaultSize)
{
    // No member holds the scroller: Build finds it by this window name, so the two strings must
    // stay the same.
    auto* scroller = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL,
                                          "viewerScroller");
    scroller->SetBackgroundColour(*wxWHITE);
    m_picture = new wxStaticBitmap(scroller, wxID_ANY, wxBitmap(image), wxDefaultPosition, wxDefaultSize, 0,
                                   "viewerImage");
    auto* inner = new wxBoxSizer(wxVERTICAL);
    inner->Add(m_picture, 0, wxALL, 8);
    scroller->SetSizer(inner);
    // The sizer sets the scrollable area from the picture; without a scroll rate the parts outside
    // the window could not be reached.
    scroller->SetScrollRate(16, 16);
    Build(name, size, modifyTime, wxString::Format(L"%d \u00D7 %d pixels", image.GetWidth(), image.GetHeight()));
    // As large as the picture, within most of the screen.
    const wxRect screen = wxDisplay(wxDisplay::GetFromWindow(parent) == wxNOT_FOUND
                                        ? 0u
                                        : unsigned(wxDisplay::GetFromWindow(parent)))
                              .GetClientArea();
    // On a screen area 1000 pixels wide, a wanted width of 2000 becomes 900 and one of 150 becomes
    // 320.
    const wxSize want = GetBestSize() + wxSize(24, 24);
    SetClientSize(
        wxSize(std::clamp(want.x, 320, screen.width * 9 / 10), std::clamp(want.y, 200, screen.height * 9 / 10)));
}

void FileViewer::Build(const wxString& name, int64_t size, int64_t modifyTime, const wxString& note)
{
    wxWindow* content = m_text ? static_cast<wxWindow*>(m_text) : FindWindow("viewerScroller");
    // A negative size counts as 0; cast to unsigned as it is, -1 would show as an enormous file.
    const wxString facts = wxString::Format("%s    %s    %s", name,
                                            wxString::FromUTF8(FormatSize(uint64_t(std::max<int64_t>(size, 0)))),
                                            wxString::FromUTF8(FormatDateTime(modifyTime)));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* head = new wxStaticText(this, wxID_ANY, facts, wxDefaultPosition, wxDefaultSize, wxST_ELLIPSIZE_MIDDLE,
                                  "viewerFacts");
    sizer->Add(head, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);
    if (!note.empty())
        sizer->Add(new wxStaticText(this, wxID_ANY, note, wxDefaultPosition, wxDefaultSize, 0, "viewerNote"), 0,
                   wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);
    // The only item with a proportion: the content takes the height that is left, while the
    // heading and note keep theirs.
    sizer->Add(content, 1, wxEXPAND | wxALL, 8);
    SetSizer(sizer);
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
}

}  // namespace zelbrin
