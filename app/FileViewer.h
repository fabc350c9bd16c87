// A window showing a stored file's text or picture straight from memory:
// nothing of it is written to disk.
#pragma once

#include <wx/frame.h>
#include <wx/image.h>
#include <wx/string.h>

#include <cstdint>
#include <string>

class wxTextCtrl;
class wxStaticBitmap;

namespace zelbrin {

// How much of a file the viewer shows as text; the rest is left unread.
constexpr size_t kViewTextLimit = size_t(4) << 20;
// Pictures stored larger than this are shown only when the user agrees.
constexpr int64_t kViewImageAskAbove = int64_t(32) << 20;

// The text the viewer shows for a file's first bytes (`cut`: the file goes
// on). UTF-8 when they are (a byte-order mark dropped, and a sequence cut
// by the limit), else each byte as Latin-1; NUL, which would end the
// toolkit's text, shows as U+FFFD.
wxString DecodeViewText(const std::string& bytes, bool cut);

// Whether `bytes` (or their start) begin like a picture the toolkit reads.
bool IsViewableImage(const std::string& bytes);

// The picture in `bytes` when the toolkit reads its format; else not Ok.
wxImage DecodeViewImage(const std::string& bytes);

// The file's name, size and date above its text or picture.
class FileViewer : public wxFrame {
public:
    // `note` (may be empty) says what is not shown.
    FileViewer(wxWindow* parent, const wxString& name, int64_t size, int64_t modifyTime, const wxString& text,
               const wxString& note);
    FileViewer(wxWindow* parent, const wxString& name, int64_t size, int64_t modifyTime, const wxImage& image);

    wxTextCtrl* GetText() const { return m_text; }
    wxStaticBitmap* GetPicture() const { return m_picture; }

private:
    void Build(const wxString& name, int64_t size, int64_t modifyTime, const wxString& note);
    wxTextCtrl* m_text = nullptr;
    wxStaticBitmap* m_picture = nullptr;
};

}  // namespace zelbrin
