// Close requests that the toolkit drops: while a long command runs its
// progress box disables the main window, and a click on the window
// manager's close button is then ignored without a word.
#pragma once

#include <functional>

class wxWindow;

namespace zelbrin {

// Calls `onRequest` on the window's thread for each close request the window
// manager sends to the top-level `window`, whether or not the toolkit then
// acts on it, for as long as this lives.
class CloseWatch {
public:
    CloseWatch(wxWindow* window, std::function<void()> onRequest);
    ~CloseWatch();
    CloseWatch(const CloseWatch&) = delete;
    CloseWatch& operator=(const CloseWatch&) = delete;

private:
    wxWindow* m_window;
    std::function<void()> m_onRequest;
    unsigned m_signal = 0;
    unsigned long m_hook = 0;

    struct Hook;
};

}  // namespace zelbrin
