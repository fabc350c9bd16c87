// The progress of the main window's long commands (private to the window's
// sources).
#pragma once

#include "app/WxText.h"
#include "app/ZBRMainFrame.h"

#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

// While it lives the busy cursor shows and the manager reports progress to
// it; once the command has run longer than the window's progress delay a
// progress box shows items and bytes done, and its Cancel stops the command
// at the next file or entry boundary. Commands that loop over entries
// themselves report through Step.
class ZBRMainFrame::Progress {
public:
    // `totalBytes` or `totalItems` (0 when unknown) scales the bar.
    Progress(ZBRMainFrame& frame, const wxString& title, int64_t totalBytes, int64_t totalItems = 0)
        : m_frame(frame), m_title(title), m_totalBytes(totalBytes), m_totalItems(totalItems),
          m_busyCursor(std::make_unique<wxBusyCursor>())
    {
        m_frame.m_busy = true;
        m_frame.m_manager.ResetProgress();
        m_frame.m_manager.ClearFailures();
        m_frame.m_manager.SetProgressCallback([this](const zelbrin::ProgressInfo& info) {
            return Step(info.filesDone, info.bytesDone, zelbrin::PathToWx(info.currentPath));
        });
    }
    ~Progress() { Close(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    bool Cancelled() const { return m_cancelled; }
    // Shows what is done once the delay has passed (at most ten times a
    // second); false once the user asked to stop.
    bool Step(int64_t itemsDone, int64_t bytesDone, const wxString& current)
    {
        if (m_cancelled || !m_open) return !m_cancelled;
        if (m_frame.m_closeRequested) {
            m_frame.m_closeRequested = false;
            if (m_frame.AskStopToClose(m_title)) {
                m_frame.m_closeWhenDone = true;
                m_cancelled = true;
                return false;
            }
        }
        const long elapsed = m_watch.Time();
        if (!m_box) {
            if (elapsed < m_frame.m_progressDelayMs) return true;
            m_box = m_frame.m_ui->OpenProgress(m_title, wxString());
            if (!m_box) return true;
            m_lastUpdate = elapsed - 1000;
        }
        if (elapsed - m_lastUpdate < 100) return true;
        m_lastUpdate = elapsed;
        int permille = -1;
        if (m_totalItems > 0)
            permille = static_cast<int>(std::min<int64_t>(1000, itemsDone * 1000 / m_totalItems));
        else if (m_totalBytes > 0)
            permille = static_cast<int>(std::min<int64_t>(1000, bytesDone * 1000 / m_totalBytes));
        wxString text = m_totalItems > 0 ? wxString::Format("%lld of %lld items", static_cast<long long>(itemsDone),
                                                            static_cast<long long>(m_totalItems))
                                         : wxString::Format("%lld items", static_cast<long long>(itemsDone));
        if (bytesDone > 0) text += ", " + wxFileName::GetHumanReadableSize(wxULongLong(bytesDone), "0 B") + " done";
        if (!current.empty()) text += "\n" + current;
        if (!m_box->Update(permille, text)) m_cancelled = true;
        return !m_cancelled;
    }
    // Runs `ask` (a question to the user) without the busy cursor; the
    // delay before the box shows starts again after it.
    template <class Ask>
    auto WhileAsking(Ask ask)
    {
        m_busyCursor.reset();
        auto answer = ask();
        m_busyCursor = std::make_unique<wxBusyCursor>();
        m_watch.Start();
        return answer;
    }
    // Runs `work` on a worker thread while this thread keeps the window
    // painted and the box current, for store calls that have long stretches
    // without reports. The reports arrive on the worker and hand only numbers
    // over. Returns what `work` returned (false when it threw).
    bool RunInWorker(const std::function<bool()>& work)
    {
        std::atomic<int64_t> items{0}, bytes{0};
        std::atomic<bool> stop{false}, finished{false};
        m_frame.m_manager.SetProgressCallback([&](const zelbrin::ProgressInfo& info) {
            items = info.filesDone;
            bytes = info.bytesDone;
            return !stop.load();
        });
        // A box due at once is up, and may be cancelled, before the work starts.
        if (!Step(0, 0, wxString())) stop = true;
        bool result = false;
        std::thread worker([&]() {
            try {
                result = work();
            } catch (...) {
                result = false;
            }
            finished = true;
        });
        while (!finished) {
            if (!Step(items, bytes, wxString())) stop = true;
            // Paint only: no input reaches the window while the store is busy.
            if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->YieldFor(wxEVT_CATEGORY_UI);
            wxMilliSleep(20);
        }
        worker.join();
        m_frame.m_manager.SetProgressCallback(nullptr);
        return result;
    }
    // Ends the reports and closes the box, before any message is shown.
    void Close()
    {
        if (!m_open) return;
        m_open = false;
        m_frame.m_manager.SetProgressCallback(nullptr);
        // A stop applies to this command only.
        m_frame.m_manager.ResetProgress();
        m_box.reset();
        m_busyCursor.reset();
        m_frame.m_busy = false;
    }

private:
    ZBRMainFrame& m_frame;
    wxString m_title;
    int64_t m_totalBytes;
    int64_t m_totalItems;
    std::unique_ptr<wxBusyCursor> m_busyCursor;
    wxStopWatch m_watch;
    std::unique_ptr<zelbrin::ProgressUi> m_box;
    long m_lastUpdate = 0;
    bool m_cancelled = false;
    bool m_open = true;
};
