// Using a stored file without leaving it on disk: the viewer, opening a
// private copy with the desktop's application (and storing its changes
// back), and closing those copies.
#include "app/FileViewer.h"
#include "app/WxText.h"
#include "app/ZBRMainFrame.h"
#include "util/PathUtil.h"

#include <wx/utils.h>

#include <algorithm>

using namespace zelbrin;

namespace {

// The zeros are written first, because clear only resets the length and would leave the characters
// in the buffer.
void Wipe(std::string& bytes)
{
    std::fill(bytes.begin(), bytes.end(), '\0');
    bytes.clear();
    bytes.shrink_to_fit();
}

}  // namespace

// Null when no row is selected or when the first selected entry is a folder.
FilePtr ZBRMainFrame::SelectedFile()
{
    const long row = GetFirstSelectedRow();
    return row == -1 ? nullptr : AsFile(GetRowEntry(row));
}

// Reads at most limit bytes of a stored file. True means that bytes holds the whole file or its
// first limit bytes; on failure it is wiped, the user has been told, and the caller just returns.
bool ZBRMainFrame::ReadContent(const FilePtr& file, size_t limit, std::string& bytes, const wxString& caption)
{
    bytes.clear();
    // Room for the expected size is taken up front, so that growing does not leave pieces of the
    // content in freed memory. A negative size counts as 0.
    bytes.reserve(std::min<size_t>(limit, size_t(std::max<int64_t>(file->GetSize(), 0))));
    // Without this, an ErrCancelled left from an earlier command would make a failed read pass for
    // one that stopped at the limit.
    m_manager.SetErrorCode(0);
    // The read stops at the limit: the rest of the file is never decrypted.
    const bool read = m_manager.ReadFileContent(file, [&](const unsigned char* data, size_t size) {
        // With a limit of 100, 90 bytes held and a block of 64, only 10 are taken; bytes is then
        // full and the read is ended.
        const size_t take = std::min(size, limit - bytes.size());
        bytes.append(reinterpret_cast<const char*>(data), take);
        return bytes.size() >= limit ? int(ErrCancelled) : 0;
    });
    // ErrCancelled comes from the callback above when the limit is reached, so here it is a
    // success.
    if (read || m_manager.GetErrorCode() == ErrCancelled) return true;
    Wipe(bytes);
    if (SafeLost(m_manager.GetErrorCode())) return false;
    const wxString reason = m_manager.GetErrorCode() == ErrDatabase ? wxString("the content is missing or damaged")
                                                                    : FailureReason();
    m_ui->ShowMessage("Failed to read " + ToWx(file->GetName()) + ": " + reason, caption, MessageKind::Owned,
                      wxOK | wxCENTRE);
    return false;
}

void ZBRMainFrame::OnViewItem(wxCommandEvent&)
{
    const long row = GetFirstSelectedRow();
    EntryPtr entry = row == -1 ? nullptr : GetRowEntry(row);
    if (FilePtr file = AsFile(entry))
        ViewFile(file);
    else if (entry)
        OpenEntry(entry);
}

// Shows a file in a viewer window from memory. The first part is read and, if it turns out to be
// the start of a larger picture, the whole file is read again; anything that does not decode as a
// picture is shown as text.
void ZBRMainFrame::ViewFile(const FilePtr& file)
{
    const wxString caption = "View";
    if (!CatchUpFor({file}, caption)) return;
    const wxString name = ToWx(file->GetName());
    const size_t size = size_t(std::max<int64_t>(file->GetSize(), 0));
    std::string bytes;
    if (!ReadContent(file, kViewTextLimit, bytes, caption)) return;
    FileViewer* viewer = nullptr;
    // A file that fits within the text limit is already complete and skips the second read,
    // whether it is a picture or not.
    if (bytes.size() < size && IsViewableImage(bytes)) {
        // A picture needs all of it, in memory: a big one is shown on request.
        if (int64_t(size) > kViewImageAskAbove &&
            m_ui->ShowMessage(wxString::Format("%s is a picture of %s. Showing it takes all of it in memory.\n\n"
                                               "Show it anyway?",
                                               name, wxString::FromUTF8(FormatSize(size))),
                              caption, MessageKind::Owned, wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION) != wxID_YES) {
            Wipe(bytes);
            return;
        }
        Wipe(bytes);
        if (!ReadContent(file, size, bytes, caption)) return;
    }
    const wxImage image = DecodeViewImage(bytes);
    if (image.IsOk()) {
        viewer = new FileViewer(this, name, file->GetSize(), file->GetModifyTime(), image);
    } else {
        // Only text is ever shown cut. A large picture that failed to decode has been read in full
        // by now, so it carries no note.
        const bool cut = bytes.size() < size;
        const wxString note = cut ? wxString::Format("Showing the first %s of %s.",
                                                     wxString::FromUTF8(FormatSize(bytes.size())),
                                                     wxString::FromUTF8(FormatSize(size)))
                                  : wxString();
        viewer = new FileViewer(this, name, file->GetSize(), file->GetModifyTime(), DecodeViewText(bytes, cut), note);
    }
    Wipe(bytes);
    // Entries whose viewer has gone are dropped here, which keeps the list from growing with each
    // file viewed.
    m_viewers.erase(std::remove_if(m_viewers.begin(), m_viewers.end(), [](const auto& v) { return !v; }),
                    m_viewers.end());
    m_viewers.emplace_back(viewer);
    viewer->Show();
    viewer->Raise();
}

void ZBRMainFrame::OnOpenWith(wxCommandEvent&)
{
    if (FilePtr file = SelectedFile()) OpenWithApplication(file);
}

// Puts a private copy in the runtime folder and starts the desktop's application on it. Without
// such a folder it offers to save the file out to a place the user picks instead.
void ZBRMainFrame::OpenWithApplication(const FilePtr& file)
{
    const wxString caption = "Open with Application";
    if (!CatchUpFor({file}, caption)) return;
    const wxString name = ToWx(file->GetName());
    const std::string runtime = RuntimeFolder();
    if (runtime.empty()) {
        const wxString text =
            name +
            " cannot be opened without leaving a plain copy of it on disk: there is no private runtime "
            "folder ($XDG_RUNTIME_DIR is not set, or others may enter it).\n\nSave to disk instead?";
        wxString folder;
        if (m_ui->ShowMessage(text, caption, MessageKind::Owned, wxYES_NO | wxYES_DEFAULT | wxICON_QUESTION) ==
                wxID_YES &&
            m_ui->ChooseDirectory("Save to disk", folder))
            SaveOutEntries(folder, {file});
        return;
    }
    // One staging folder serves all opened files until CloseOpenedFiles. It becomes a member only
    // once it was made without error, so after a failure the next open tries afresh.
    if (!m_staging) {
        auto staging = std::make_unique<PrivateStaging>(runtime);
        if (staging->Error()) {
            m_ui->ShowMessage(
                wxString::Format("Failed to open %s: no private folder could be made in %s.", name, PathToWx(runtime)),
                caption, MessageKind::Owned, wxOK | wxCENTRE);
            return;
        }
        m_staging = std::move(staging);
    }
    int error = 0;
    PrivateCopy* copy = m_staging->Copy(m_manager, file, error);
    if (!copy) {
        if (SafeLost(error)) return;
        // The error came back through the argument; it is put into the manager because
        // FailureReason reads it from there.
        m_manager.SetErrorCode(error);
        m_ui->ShowMessage("Failed to open " + name + ": " + FailureReason(), caption, MessageKind::Owned,
                          wxOK | wxCENTRE);
        return;
    }
    const std::vector<std::string> command = OpenCommand(copy->path);
    std::vector<wxString> args;
    for (const std::string& part : command) args.push_back(PathToWx(part));
    std::vector<const wchar_t*> argv;
    // These pointers lead into the strings in args, so args must be complete before this loop and
    // stay unchanged until wxExecute has returned. The null marks the end of the arguments.
    for (const wxString& arg : args) argv.push_back(arg.wc_str());
    argv.push_back(nullptr);
    // An asynchronous start returns a process id; zero or less means that nothing was started.
    if (wxExecute(argv.data(), wxEXEC_ASYNC) <= 0)
        m_ui->ShowMessage("Failed to open " + name + ": " + args[0] + " could not be started.", caption,
                          MessageKind::Owned, wxOK | wxCENTRE);
}

// Asks, for each copy changed on disk, whether to store it back in the safe. A failure with one
// copy does not keep the others from being offered.
void ZBRMainFrame::OfferChangedCopies()
{
    if (!m_staging || m_offeringCopies || !m_manager.IsOpen()) return;
    // The questions run an event loop, so this could be entered again from within; the flag stops
    // that and also makes LockSafe wait.
    m_offeringCopies = true;
    // Copies are not removed while this runs: only closing does that.
    for (const auto& copy : m_staging->Copies()) {
        if (!PrivateStaging::Changed(*copy)) continue;
        // Marked before the question, so a No holds for this version and the user is asked again
        // only after a further change.
        PrivateStaging::MarkSeen(*copy);
        const wxString name = ToWx(copy->entry->GetName());
        const wxString caption = "Open with Application";
        if (m_ui->ShowMessage(name + " was changed in its application.\n\nStore the new version in the safe?", caption,
                              MessageKind::Owned, wxYES_NO | wxYES_DEFAULT | wxICON_QUESTION) != wxID_YES)
            continue;
        if (!CatchUpFor({copy->entry}, caption)) continue;
        if (const int error = PrivateStaging::StoreBack(m_manager, *copy)) {
            // With the safe lost there is nothing left to store into, so the remaining copies are
            // not offered.
            if (SafeLost(error)) break;
            m_manager.SetErrorCode(error);
            m_ui->ShowMessage("Failed to store " + name + ": " + FailureReason(), caption, MessageKind::Owned,
                              wxOK | wxCENTRE);
            continue;
        }
        if (copy->entry->GetParent() == GetCurrentFolder()) RefillList();
    }
    m_offeringCopies = false;
}

void ZBRMainFrame::OnCloseOpened(wxCommandEvent&)
{
    // Must come first: CloseOpenedFiles removes the copies, and changes not stored by then are
    // gone.
    OfferChangedCopies();
    CloseOpenedFiles();
}

void ZBRMainFrame::OnUpdateCloseOpened(wxUpdateUIEvent& event)
{
    event.Enable(m_staging && !m_staging->Copies().empty());
}

void ZBRMainFrame::CloseOpenedFiles()
{
    m_dragOuts.clear();
    // The whole private folder goes; the next open makes a new one.
    m_staging.reset();
}
