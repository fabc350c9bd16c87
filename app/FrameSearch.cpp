// Finding entries by name in the whole safe: the search field, the search on
// a thread of its own, and the results in place of the list.
#include "app/WxText.h"
#include "app/ZBRMainFrame.h"

#include <wx/wupdlock.h>

using namespace zelbrin;

namespace {

// Results beyond this many are counted, not listed: a list control of more
// rows takes long to fill and helps nobody.
constexpr size_t kMaxShownResults = 5000;
// Typing pauses this long before a search starts.
constexpr int kSearchDelayMs = 150;

}  // namespace

void ZBRMainFrame::OnFind(wxCommandEvent&)
{
    m_searchCtrl->SetFocus();
    // With the old pattern selected, the next key typed replaces it.
    m_searchCtrl->SelectAll();
}

void ZBRMainFrame::OnSearchText(wxCommandEvent&)
{
    // Each keystroke stops the search running and starts the next one soon.
    CancelSearch();
    // A cleared field brings the folder back at once instead of after the typing pause.
    if (m_searchCtrl->GetValue().empty()) {
        m_searchTimer->Stop();
        EndSearch();
        return;
    }
    // Starting a timer that already runs restarts it, so the pause counts from the last keystroke.
    m_searchTimer->StartOnce(kSearchDelayMs);
}

void ZBRMainFrame::OnSearchTimer(wxTimerEvent&) { StartSearch(); }

// The focus may sit on a window inside the search control, so the parents are climbed until the
// control or the top is reached.
bool ZBRMainFrame::SearchFieldHasFocus() const
{
    for (wxWindow* w = wxWindow::FindFocus(); w; w = w->GetParent())
        if (w == m_searchCtrl) return true;
    return false;
}

// Keys pressed outside the search field are skipped on to their usual handlers. Those handled here
// are not skipped, so the focused control never sees them.
void ZBRMainFrame::OnCharHook(wxKeyEvent& event)
{
    if (!SearchFieldHasFocus()) {
        event.Skip();
        return;
    }
    switch (event.GetKeyCode()) {
    case WXK_ESCAPE: EndSearch(); break;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
        // The results of what was typed, then the first of them (or the one
        // picked in the list before).
        if (m_searchTimer->IsRunning() || m_searchThread.joinable() || m_searchPattern != m_searchCtrl->GetValue()) {
            // A timer left running would search for the same text a second time.
            m_searchTimer->Stop();
            // This search runs on the calling thread, so its results are in the list before the
            // lines below look for a row.
            Search(m_searchCtrl->GetValue());
        }
        if (m_searchActive && m_listCtrl->GetItemCount() > 0) {
            const long row = GetFirstSelectedRow();
            GoToResult(row == -1 ? 0 : row);
        }
        break;
    case WXK_DOWN:
        if (m_searchActive && m_listCtrl->GetItemCount() > 0) {
            m_listCtrl->SetFocus();
            m_listCtrl->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                     wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        }
        break;
    default: event.Skip();
    }
}

// Stops the running search and waits for its thread. A finished thread may already have queued its
// results, which no stop flag can call back. The raised generation turns them away: a search begun
// at generation 7 finds 8 and drops its hits.
void ZBRMainFrame::CancelSearch()
{
    ++m_searchGeneration;
    if (m_searchStop) m_searchStop->store(true);
    // The search looks at the flag every thousand names: this is quick.
    if (m_searchThread.joinable()) m_searchThread.join();
    m_searchStop.reset();
}

// Makes m_nameTable match the safe, reading it again only when the change stamp differs. On
// failure the old table is dropped and false returned, with the reason shown.
bool ZBRMainFrame::FreshNameTable()
{
    // Taken before the read, so a change made during it leaves an older stamp behind and the next
    // call reads again.
    const auto stamp = m_manager.ChangeStamp();
    if (m_nameTable && stamp == m_nameStamp) return true;
    auto table = std::make_shared<NameTable>();
    if (int error = m_manager.ReadNameTable(*table)) {
        m_nameTable.reset();
        if (!SafeLost(error))
            SetStatusText(wxString::Format(_("The safe cannot be searched: %s"), wxString::FromUTF8(TransferErrorText(error))), 0);
        return false;
    }
    m_nameTable = std::move(table);
    m_nameStamp = stamp;
    return true;
}

void ZBRMainFrame::StartSearch()
{
    // This also joins the former thread. Assigning to a std::thread that is still joinable would
    // end the program.
    CancelSearch();
    const wxString pattern = m_searchCtrl->GetValue();
    if (pattern.empty() || !m_manager.IsOpen()) return;
    if (!FreshNameTable()) return;
    m_searchStop = std::make_shared<std::atomic<bool>>(false);
    const unsigned generation = m_searchGeneration;
    SetStatusText(_("Searching..."), 0);
    // The thread works on its own references: the table stays while it runs.
    m_searchThread = std::thread([this, table = m_nameTable, stop = m_searchStop, generation,
                                  text = FromWx(pattern), shown = pattern]() {
        std::vector<FindHit> hits = FindNames(*table, NamePattern(text), 0, FindType::Any, stop.get());
        // A stopped search may have gone through only part of the names, so its hits are not
        // shown.
        if (stop->load()) return;
        CallAfter([this, generation, shown, hits = std::move(hits)]() mutable {
            if (generation != m_searchGeneration) return;
            // Queuing this call was the thread's last step, so the join hardly waits. Afterwards
            // the thread is no longer joinable, which OnCharHook reads as no search running.
            if (m_searchThread.joinable()) m_searchThread.join();
            m_searchPattern = shown;
            ShowResults(std::move(hits));
        });
    });
}

// Searches on the calling thread and returns with the results shown. FillList comes here when the
// safe has changed. The stamp renewed by FreshNameTable then matches, so the FillList inside
// ShowResults does not search again.
void ZBRMainFrame::Search(const wxString& pattern)
{
    CancelSearch();
    if (pattern.empty()) {
        EndSearch();
        return;
    }
    // ChangeValue sends no text event, so OnSearchText does not start another search.
    if (m_searchCtrl->GetValue() != pattern) m_searchCtrl->ChangeValue(pattern);
    if (!m_manager.IsOpen() || !FreshNameTable()) return;
    m_searchPattern = pattern;
    ShowResults(FindNames(*m_nameTable, NamePattern(FromWx(pattern)), 0, FindType::Any));
}

// Expects m_nameTable to be the table the hits came from, as their row numbers index it. With 6200
// hits, 5000 are listed and the status line gives both numbers.
void ZBRMainFrame::ShowResults(std::vector<FindHit> hits)
{
    m_searchActive = true;
    m_resultsFound = hits.size();
    if (hits.size() > kMaxShownResults) hits.resize(kMaxShownResults);
    m_results.clear();
    m_results.reserve(hits.size());
    for (const FindHit& hit : hits) {
        SearchResult result;
        result.row = hit.row;
        // "/docs/a.txt" gives the folder "/docs". For "/a.txt" the slash is at 0 and the cut would
        // be empty, so "/" is used.
        const size_t slash = hit.path.rfind('/');
        result.folderPath = PathToWx(slash == 0 ? std::string("/") : hit.path.substr(0, slash));
        result.chain = IdChainOf(*m_nameTable, hit.row);
        m_results.push_back(std::move(result));
    }
    FillList(GetCurrentFolder());
    if (m_resultsFound == 0)
        SetStatusText(_("Nothing found."), 0);
    else if (m_resultsFound > m_results.size())
        SetStatusText(wxString::Format(_("%zu found; the first %zu are shown."), m_resultsFound, m_results.size()), 0);
    else
        SetStatusText(wxString::Format(_("%zu found."), m_resultsFound), 0);
}

void ZBRMainFrame::EndSearch()
{
    CancelSearch();
    if (m_searchTimer) m_searchTimer->Stop();
    if (m_searchCtrl && !m_searchCtrl->GetValue().empty()) m_searchCtrl->ChangeValue(wxString());
    m_searchPattern.clear();
    if (!m_searchActive) return;
    // Cleared before FillList, which would otherwise list results instead of the folder.
    m_searchActive = false;
    m_results.clear();
    m_resultsFound = 0;
    SetStatusText(wxString(), 0);
    FillList(GetCurrentFolder());
}

// Finds the entry of a result by walking its ids down from the root, loading each folder on the
// way. A chain of 3, 8 means child 8 of the root's child 3. Null when an id is gone or a folder
// cannot be read.
EntryPtr ZBRMainFrame::ResultEntry(size_t index) const
{
    if (index >= m_results.size()) return nullptr;
    const SearchResult& result = m_results[index];
    // A found entry is kept for the next call, but used only while it still hangs in the tree. A
    // reload may have taken it out.
    if (result.entry && InSafe(result.entry)) return result.entry;
    result.entry.reset();
    EntryPtr at = m_manager.IsOpen() ? EntryPtr(m_manager.GetRoot()) : nullptr;
    for (int32_t id : result.chain) {
        if (!at) return nullptr;
        try {
            at->EnsureChildrenLoaded(at);
        } catch (const CppSQLite3Exception&) {
            return nullptr;
        }
        at = at->FindChildById(id);
    }
    result.entry = at;
    return at;
}

bool ZBRMainFrame::GoToResult(long row)
{
    if (!m_searchActive || row < 0 || row >= m_listCtrl->GetItemCount()) return false;
    if (!CatchUp()) return false;
    // Looked up before EndSearch, which clears the results that give the row its meaning.
    EntryPtr entry = GetRowEntry(row);
    DirPtr folder = entry ? entry->GetParent() : nullptr;
    if (!folder) {
        m_ui->ShowMessage(wxString::Format(_("\"%s\" is no longer in the safe."), m_listCtrl->GetItemText(row)),
                          _("Find"), MessageKind::Owned, wxOK | wxICON_WARNING);
        Search(m_searchPattern);
        return false;
    }
    EndSearch();
    if (!ShowFolder(folder)) return false;
    SelectRows({entry});
    m_listCtrl->SetFocus();
    return true;
}
