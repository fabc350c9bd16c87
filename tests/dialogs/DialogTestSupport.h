// Helpers for driving dialogs as a user would: recorded message boxes, button
// presses, and a script that answers the next modal dialog from the event loop.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include "dialogs/MessageHook.h"

namespace zelbrin::test {

struct RecordedMessage {
    std::string text;
    std::string caption;
    long style;
    wxWindow* parent;
};

// Records every message box of the dialogs while it lives; each is answered
// with the next of `answers`, OK when none is left.
class MessageRecorder {
public:
    MessageRecorder()
    {
        m_previous = SetMessageHook([this](const wxString& text, const wxString& caption, long style, wxWindow* parent) {
            m_messages.push_back({text.utf8_string(), caption.utf8_string(), style, parent});
            if (answers.empty()) return int(wxOK);
            const int answer = answers.front();
            answers.pop_front();
            return answer;
        });
    }
    ~MessageRecorder() { SetMessageHook(m_previous); }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    const std::vector<RecordedMessage>& messages() const { return m_messages; }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto& m : m_messages) out.push_back(m.text);
        return out;
    }
    void clear() { m_messages.clear(); }

    std::deque<int> answers;

private:
    MessageHook m_previous;
    std::vector<RecordedMessage> m_messages;
};

// Presses the button `id` of `window` as a click would: the button's event
// goes up to the dialog.
inline void Press(wxWindow& window, int id)
{
    auto* button = dynamic_cast<wxButton*>(window.FindWindow(id));
    ASSERT_NE(button, nullptr) << "no button with id " << id;
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

// Direct children of `parent` of type T, in creation order.
template <class T>
std::vector<T*> ChildrenOf(wxWindow& parent)
{
    std::vector<T*> out;
    for (wxWindow* child : parent.GetChildren())
        if (auto* typed = dynamic_cast<T*>(child)) out.push_back(typed);
    return out;
}

// The button labels of `window` in their left-to-right order.
inline std::vector<std::string> ButtonLabels(wxWindow& window)
{
    std::vector<wxButton*> buttons = ChildrenOf<wxButton>(window);
    std::sort(buttons.begin(), buttons.end(),
              [](wxButton* a, wxButton* b) { return a->GetPosition().x < b->GetPosition().x; });
    std::vector<std::string> out;
    for (wxButton* b : buttons) out.push_back(b->GetLabelText().utf8_string());
    return out;
}

// Runs `step` on the first modal dialog of type T that comes up, from the
// event loop. A dialog the step leaves open is ended with kLeftOpen, and one
// that never gets a step (or hangs) is ended after a few seconds, so a faulty
// dialog fails its test instead of hanging it.
class ModalScript : public wxTimer {
public:
    static constexpr int kLeftOpen = -100;
    static constexpr int kTimedOut = -101;

    template <class T>
    static std::unique_ptr<ModalScript> When(std::function<void(T&)> step)
    {
        auto script = std::make_unique<ModalScript>();
        script->m_step = [step](wxDialog& dlg) {
            T* typed = dynamic_cast<T*>(&dlg);
            if (!typed) return false;
            step(*typed);
            return true;
        };
        script->Start(20);
        return script;
    }

    bool ran() const { return m_ran; }
    bool leftOpen() const { return m_leftOpen; }

    void Notify() override
    {
        for (wxWindow* top : wxTopLevelWindows) {
            auto* dlg = dynamic_cast<wxDialog*>(top);
            if (!dlg || !dlg->IsModal()) continue;
            if (!m_ran) {
                if (!m_step(*dlg)) continue;
                m_ran = true;
                if (dlg->IsModal()) {
                    m_leftOpen = true;
                    dlg->EndModal(kLeftOpen);
                }
                Stop();
                return;
            }
        }
        if (++m_ticks > 250) {
            Stop();
            for (wxWindow* top : wxTopLevelWindows)
                if (auto* dlg = dynamic_cast<wxDialog*>(top); dlg && dlg->IsModal()) dlg->EndModal(kTimedOut);
            ADD_FAILURE() << "no modal dialog of the expected kind came up";
        }
    }

private:
    std::function<bool(wxDialog&)> m_step;
    bool m_ran = false;
    bool m_leftOpen = false;
    int m_ticks = 0;
};

}  // namespace zelbrin::test
