// Shared pieces of the main-window tests: a scripted modal seam, a builder
// of small safes, and a fixture that owns a real main window.
#pragma once

#include "app/ModalUi.h"
#include "app/WxText.h"
#include "app/ZBRMainFrame.h"
#include "crypto/Cryptor.h"
#include "safe/EntryManager.h"
#include "safe/SafeFormat.h"
#include "support/TestSupport.h"
#include "util/Settings.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/statusbr.h>
#include <wx/utils.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelbrin::test {

// Answers every modal question from queues and records what was shown. A
// question with no answer left fails the test and is cancelled.
struct ScriptedUi : ModalUi {
    // One recorded box. The style is kept with the text so that a test can also check buttons and
    // icon.
    struct Message {
        wxString text, caption;
        MessageKind kind;
        long style;
    };
    // An answer built from a path and a password alone asks for the new safe to be opened at once,
    // since connect defaults to true.
    struct WizardAnswer {
        wxString path, password;
        bool connect = true;
    };
    struct OpenAnswer {
        wxString path, password;
    };
    struct MultiItems {
        wxString caption, message, footer;
        wxArrayString items;
        long style;
        wxSize size;
    };
    struct Files {
        wxArrayString paths, names;
    };

    std::vector<Message> messages;
    // In the queues of optionals an empty optional is a dialog the user cancels, while an empty
    // queue is a dialog the test did not expect. Answers leave from the front, so push them in the
    // order in which the dialogs will come up.
    std::deque<std::optional<WizardAnswer>> wizardAnswers;
    int wizardRuns = 0;
    std::deque<std::optional<OpenAnswer>> openAnswers;
    // Grows by one for each dialog, not for each try inside it. An element without a value means
    // the dialog was opened with no path filled in.
    std::vector<std::optional<wxString>> openInitialPaths;
    std::deque<std::optional<wxString>> newPasswords;
    std::deque<std::optional<Preferences>> preferenceAnswers;
    std::vector<wxString> changeCurrentPasswords;
    // Holds plain return codes: a cancelled box is an ordinary wxID_CANCEL here, so no optional is
    // needed.
    std::deque<int> multiAnswers;
    std::vector<MultiItems> multiItems;
    std::deque<std::optional<Files>> fileAnswers;
    std::deque<std::optional<wxString>> directoryAnswers;
    std::deque<std::optional<wxString>> textAnswers;
    std::vector<wxString> textInitials;
    int aboutShown = 0;
    std::vector<wxString> launched;
    // Progress boxes opened, and the answer to each update (true: go on).
    int progressOpened = 0;
    std::vector<int> progressValues;
    // Must stay callable, because Progress::Update calls it unchecked and an empty std::function
    // would throw. dragScript, in contrast, may be empty.
    std::function<bool(int)> progressAnswer = [](int) { return true; };
    // Runs while an internal drag is in progress.
    std::function<void()> dragScript;
    int drags = 0;

    // Takes the front answer off the queue. Callers cannot tell a scripted cancel from a missing
    // answer by the result, as both give nullopt, but the missing one has also marked the test as
    // failed. ADD_FAILURE does not stop the test, so the window code goes on as after a cancel.
    template <class T>
    static std::optional<T> Next(std::deque<std::optional<T>>& queue, const char* what)
    {
        if (queue.empty()) {
            ADD_FAILURE() << "unexpected " << what;
            return std::nullopt;
        }
        // Copied out before pop_front, which destroys the element that front() refers to.
        std::optional<T> answer = queue.front();
        queue.pop_front();
        return answer;
    }

    // Gives wxID_OK whatever buttons the style asks for, so a box with other buttons is answered
    // that way too.
    int ShowMessage(const wxString& text, const wxString& caption, MessageKind kind, long style) override
    {
        messages.push_back({text, caption, kind, style});
        return wxID_OK;
    }
    bool RunCreateWizard(wxString& path, wxString& password, bool& connect) override
    {
        ++wizardRuns;
        auto answer = Next(wizardAnswers, "wizard");
        // On a cancel the output arguments keep the values the caller passed in; the other dialogs
        // here do the same.
        if (!answer) return false;
        path = answer->path;
        password = answer->password;
        connect = answer->connect;
        return true;
    }
    // Tries the answers in order until one opens; a failure is recorded as
    // the message the dialog shows. Out of answers after a failure, the user
    // gives up.
    bool AskOpenSafe(const wxString* initialPath, const OpenAttempt& attempt) override
    {
        // Recorded before the answer is looked up, so a dialog that has no answer is still
        // counted.
        openInitialPaths.push_back(initialPath ? std::optional<wxString>(*initialPath) : std::nullopt);
        auto answer = Next(openAnswers, "open-safe dialog");
        // With the answers "wrong" and then the right password, the first attempt returns a text,
        // which is recorded; the second answer is taken and its attempt returns an empty string,
        // which ends the dialog with true. openInitialPaths has grown by one, messages by one.
        for (;;) {
            // Reached by a cancel at the first try and also by a nullopt queued after a failed
            // one.
            if (!answer) return false;
            const wxString failure = attempt(answer->path, answer->password);
            if (failure.empty()) return true;
            messages.push_back({failure, "Open ZB", MessageKind::Owned, wxOK | wxCENTRE | wxICON_ERROR});
            // The queue is read directly here, not through Next: running out after a failed try is
            // a user giving up, not a fault of the test.
            if (openAnswers.empty()) return false;
            answer = openAnswers.front();
            openAnswers.pop_front();
        }
    }
    bool AskChangePassword(const wxString& currentPassword, wxString& newPassword) override
    {
        changeCurrentPasswords.push_back(currentPassword);
        auto answer = Next(newPasswords, "change-password dialog");
        if (!answer) return false;
        newPassword = *answer;
        return true;
    }
    bool AskPreferences(Preferences& preferences) override
    {
        auto answer = Next(preferenceAnswers, "preferences dialog");
        if (!answer) return false;
        preferences = *answer;
        return true;
    }
    int AskMultiItems(const wxString& caption, const wxString& message, const wxString& footer,
                      const wxArrayString& items, long style, const wxSize& size) override
    {
        multiItems.push_back({caption, message, footer, items, style, size});
        // Next handles only queues of optionals, so the check for a missing answer is repeated
        // here for plain codes.
        if (multiAnswers.empty()) {
            ADD_FAILURE() << "unexpected multi-item box: " << message.utf8_string();
            return wxID_CANCEL;
        }
        int answer = multiAnswers.front();
        multiAnswers.pop_front();
        return answer;
    }
    bool ChooseFiles(const wxString&, wxArrayString& paths, wxArrayString& names) override
    {
        auto answer = Next(fileAnswers, "file dialog");
        if (!answer) return false;
        paths = answer->paths;
        names = answer->names;
        return true;
    }
    bool ChooseDirectory(const wxString&, wxString& path) override
    {
        auto answer = Next(directoryAnswers, "directory dialog");
        if (!answer) return false;
        path = *answer;
        return true;
    }
    bool GetTextFromUser(const wxString&, const wxString&, const wxString& initial, wxString& text) override
    {
        textInitials.push_back(initial);
        auto answer = Next(textAnswers, "text-entry box");
        if (!answer) return false;
        text = *answer;
        return true;
    }
    void ShowAbout() override { ++aboutShown; }
    // Only records the path and reports success; no other program is started.
    bool LaunchDocument(const wxString& path) override
    {
        launched.push_back(path);
        return true;
    }
    // Refers back to the ScriptedUi that opened it, so that object has to outlive the box. The
    // values of all boxes end up in the one progressValues list.
    struct Progress : ProgressUi {
        ScriptedUi& ui;
        explicit Progress(ScriptedUi& owner) : ui(owner) {}
        bool Update(int permille, const wxString&) override
        {
            ui.progressValues.push_back(permille);
            return ui.progressAnswer(permille);
        }
    };
    std::unique_ptr<ProgressUi> OpenProgress(const wxString&, const wxString&) override
    {
        ++progressOpened;
        return std::make_unique<Progress>(*this);
    }
    // Runs the script synchronously at the point where the toolkit would be tracking the mouse.
    // The caller then sees a drag that ended without a drop, and the data object is never read.
    wxDragResult RunDrag(wxDataObject&, wxWindow*) override
    {
        ++drags;
        if (dragScript) dragScript();
        return wxDragNone;
    }

    std::vector<wxString> MessageTexts() const
    {
        std::vector<wxString> out;
        for (const Message& m : messages) out.push_back(m.text);
        return out;
    }
};

// Writes rows of a small safe directly, with chosen names, sizes and dates.
class SafeBuilder {
public:
    // CreateDatabase is given the password, but OpenDatabase takes only the path, so SetPassword
    // has to come between them. The separate cryptor gets its key from the same password because
    // the builder encrypts the names itself. Failures are thrown, since a constructor cannot use
    // the ASSERT macros.
    SafeBuilder(const std::string& path, const std::string& password) : m_password(password)
    {
        const auto* pw = reinterpret_cast<const unsigned char*>(password.data());
        if (!m_mgr.CreateDatabase(path, pw, int(password.size()))) throw std::runtime_error("create failed");
        m_mgr.SetPassword(pw, int(password.size()));
        if (!m_mgr.OpenDatabase(path)) throw std::runtime_error("open failed");
        KeyFromPassword(m_cryptor, pw, int(password.size()));
    }
    // Closes the safe when the builder leaves its scope, so end that scope before a window is to
    // open the file.
    ~SafeBuilder() { m_mgr.CloseDatabase(); }

    // Files and folders draw their ids from one counter, and the returned id can be the parent of
    // later rows; tests pass 0 for the root. With note.txt added first and docs second, they get
    // the ids 1 and 2.
    int32_t Folder(int32_t parent, const std::u16string& name, int64_t time = 1000)
    {
        int32_t id = m_nextId++;
        auto [buf, n] = Encrypt(name);
        m_mgr.InsertFolderRow(id, parent, buf.data(), n, time);
        return id;
    }
    // Only the name is encrypted here; the content goes to the manager as plain bytes.
    int32_t File(int32_t parent, const std::u16string& name, const std::string& content, int64_t time = 1000)
    {
        int32_t id = m_nextId++;
        auto [buf, n] = Encrypt(name);
        m_mgr.InsertFileRows(id, parent, buf.data(), n, time, int32_t(content.size()),
                             reinterpret_cast<const unsigned char*>(content.data()), int(content.size()));
        return id;
    }

private:
    // The vector keeps its full kNameBufferSize length and n tells how many of its bytes are the
    // encrypted name. Callers must pass on n, not the size of the vector.
    std::pair<std::vector<unsigned char>, int> Encrypt(const std::u16string& name)
    {
        std::vector<unsigned char> buf(kNameBufferSize);
        int n = 0;
        if (!EncryptText(m_cryptor, name, buf.data(), int(buf.size()), n)) throw std::runtime_error("encrypt failed");
        return {buf, n};
    }

    std::string m_password;
    CDBEntryManager m_mgr;
    CryptoppAESCryptor m_cryptor;
    int32_t m_nextId = 1;
};

// Lets the toolkit handle what is pending (layout, deferred calls, idle).
inline void Pump(int rounds = 5)
{
    // Several rounds are needed because handling one event can queue another. The pause gives
    // timers and the window system time to deliver; the default of five rounds sleeps about 25 ms
    // in all.
    for (int i = 0; i < rounds; ++i) {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
        wxTheApp->ProcessIdle();
        wxMilliSleep(5);
    }
}

// Stored settings outlive a test. A first_time value left behind, for example, would make the next
// start show the open dialog and not the wizard.
inline void ClearSettings()
{
    for (const char* name : {"first_time", "last_path", "rem_pass", "password"}) DeleteSettingValue(name);
    for (const std::string& path : ReadRecentSafes()) RemoveRecentSafe(path);
}

// Owns the window only through DestroyFrame: the toolkit deletes the frame, and the frame owns the
// scripted seam, so ui is valid just as long as frame is. A derived SetUp must call this one to
// begin with clean settings. TearDown runs before the members are destroyed, so the window is gone
// before dir is.
struct FrameTest : ::testing::Test {
    TempDir dir;
    // Built from dir, so dir has to stay declared above it.
    std::string safePath = dir / "safe.zbn";
    std::string password = "secret";
    ScriptedUi* ui = nullptr;
    ZBRMainFrame* frame = nullptr;

    void SetUp() override { ClearSettings(); }
    void TearDown() override { DestroyFrame(); }

    // A main window without the start-up choice (three arguments).
    ZBRMainFrame* MakeFrame(const wxArrayString& args = Args({"zelbrin", "-", "-"}))
    {
        // Lets a test make a second window: the first one is destroyed, and the new ui starts with
        // empty queues and records.
        DestroyFrame();
        auto scripted = std::make_unique<ScriptedUi>();
        // The plain pointer is taken before the move, which leaves `scripted` empty.
        ui = scripted.get();
        frame = new ZBRMainFrame(nullptr, "Zelbrin", wxSize(800, 600), args, std::move(scripted));
        // One hour in milliseconds, so that no progress box comes up by chance on a slow machine.
        // A test that wants the box sets a shorter delay.
        frame->SetProgressDelay(3600 * 1000);
        frame->Show();
        Pump();
        return frame;
    }
    // Makes the window and runs its start-up choice with scripted answers
    // prepared by `script` before the constructor runs.
    ZBRMainFrame* MakeFrameWithStartUp(const wxArrayString& args, const std::function<void(ScriptedUi&)>& script)
    {
        DestroyFrame();
        auto scripted = std::make_unique<ScriptedUi>();
        ui = scripted.get();
        script(*ui);
        // The progress delay is not changed here, so this window keeps its own.
        frame = new ZBRMainFrame(nullptr, "Zelbrin", wxSize(800, 600), args, std::move(scripted));
        frame->Show();
        Pump();
        return frame;
    }
    // Does nothing without a window. Destroy only schedules a top-level window for deletion, and
    // the Pump that follows lets the toolkit carry it out. A test that lets the window close by
    // itself must set frame to null first, or TearDown would use a dead pointer.
    void DestroyFrame()
    {
        if (!frame) return;
        frame->Destroy();
        frame = nullptr;
        ui = nullptr;
        Pump(2);
    }
    static wxArrayString Args(std::initializer_list<const char*> list)
    {
        wxArrayString out;
        for (const char* s : list) out.Add(wxString::FromUTF8(s));
        return out;
    }
    // Opens the safe without the dialog, so nothing is added to openInitialPaths. An empty pw
    // stands for the fixture's password, which means an empty password cannot be tried this way.
    // The safe that was open is closed first, even if the new one then fails to open.
    bool OpenSafe(const std::string& pw = "")
    {
        std::string p = pw.empty() ? password : pw;
        frame->CloseSafe();
        bool ok = frame->OpenAndShowSafe(PathToWx(safePath), p);
        Pump();
        return ok;
    }

    // What a user sees.
    std::vector<std::vector<wxString>> ListRows() const
    {
        std::vector<std::vector<wxString>> rows;
        wxListCtrl* list = frame->GetList();
        for (long row = 0; row < list->GetItemCount(); ++row) {
            std::vector<wxString> cols;
            for (int col = 0; col < 3; ++col) cols.push_back(list->GetItemText(row, col));
            rows.push_back(cols);
        }
        return rows;
    }
    std::vector<wxString> ListNames() const
    {
        std::vector<wxString> names;
        for (long row = 0; row < frame->GetList()->GetItemCount(); ++row)
            names.push_back(frame->GetList()->GetItemText(row));
        return names;
    }
    // Direct children only, in tree order. The cookie holds the position between the two calls, so
    // both must be given the same variable.
    std::vector<wxString> TreeChildren(const wxTreeItemId& item) const
    {
        std::vector<wxString> names;
        wxTreeItemIdValue cookie;
        for (wxTreeItemId c = frame->GetTree()->GetFirstChild(item, cookie); c.IsOk();
             c = frame->GetTree()->GetNextChild(item, cookie))
            names.push_back(frame->GetTree()->GetItemText(c));
        return names;
    }
    // Walks down from the root, whose own name is not part of the path: {} gives the root and
    // {"docs"} a folder in it. Where siblings share a name the last one wins. A missing name gives
    // an invalid item, which callers test with IsOk.
    wxTreeItemId TreeItem(const std::vector<wxString>& path) const
    {
        wxTreeItemId item = frame->GetTree()->GetRootItem();
        for (const wxString& name : path) {
            wxTreeItemIdValue cookie;
            wxTreeItemId found;
            for (wxTreeItemId c = frame->GetTree()->GetFirstChild(item, cookie); c.IsOk();
                 c = frame->GetTree()->GetNextChild(item, cookie))
                if (frame->GetTree()->GetItemText(c) == name) found = c;
            if (!found.IsOk()) return found;
            item = found;
        }
        return item;
    }
    void SelectTree(const std::vector<wxString>& path)
    {
        wxTreeItemId item = TreeItem(path);
        // A failed ASSERT leaves only this helper; the calling test runs on with the old
        // selection.
        ASSERT_TRUE(item.IsOk());
        frame->GetTree()->SelectItem(item);
        Pump(1);
    }
    // Leaves exactly the named rows selected, because the first loop clears each row; {} therefore
    // just clears the selection. Of rows with the same name only the last is selected.
    void SelectRows(std::initializer_list<wxString> names)
    {
        wxListCtrl* list = frame->GetList();
        for (long row = 0; row < list->GetItemCount(); ++row)
            list->SetItemState(row, 0, wxLIST_STATE_SELECTED);
        for (const wxString& name : names) {
            long row = -1;
            for (long r = 0; r < list->GetItemCount(); ++r)
                if (list->GetItemText(r) == name) row = r;
            ASSERT_NE(row, -1) << name.utf8_string();
            list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        }
        Pump(1);
    }
    // The mask has to be set before GetItem, which fills in only the fields asked for.
    int RowImage(long row) const
    {
        wxListItem item;
        item.SetId(row);
        item.SetMask(wxLIST_MASK_IMAGE);
        frame->GetList()->GetItem(item);
        return item.GetImage();
    }
    wxString Status(int field) const { return frame->GetStatusBar()->GetStatusText(field); }
    // Sends a menu command; `pump` lets the toolkit handle what follows.
    void Command(int id, bool pump = true)
    {
        // Handled before ProcessEvent returns, and without a look at whether the command is
        // enabled; use Enabled to check that. With `pump` false, work the handler has deferred is
        // still pending when this returns.
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(event);
        if (pump) Pump(1);
    }
    // The enabled state the toolkit's update-UI pass gives a command.
    bool Enabled(int id)
    {
        wxUpdateUIEvent event(id);
        event.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(event);
        // A command that no handler enabled or disabled counts as enabled, since the toolkit then
        // leaves its menu item alone.
        return !event.GetSetEnabled() || event.GetEnabled();
    }
    void TimerTick()
    {
        // The timer is never started. It only gives the event its owner and id, so the refresh
        // runs at once and without waiting.
        wxTimer timer(frame, ID_REFRESH_TIMER);
        wxTimerEvent event(timer);
        frame->GetEventHandler()->ProcessEvent(event);
    }
    // Looks in the manager's entries and not in the widgets. An empty path gives the root, a
    // missing name gives null.
    EntryPtr Entry(const std::vector<std::u16string>& path) const
    {
        EntryPtr e = frame->GetManager().GetRoot();
        for (const auto& name : path) {
            if (!e) return nullptr;
            // Children are loaded on demand, so a folder nobody has opened yet must be loaded
            // before its children are searched.
            if (!e->IsLoaded()) e->EnsureChildrenLoaded(e);
            e = e->FindChildByName(name);
        }
        return e;
    }
};

}  // namespace zelbrin::test
