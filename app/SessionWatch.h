// What the lock listens to: the user's input anywhere in the program, and
// the desktop saying the screen was locked or the machine goes to sleep.
#pragma once

#include <wx/eventfilter.h>

#include <chrono>
#include <functional>
#include <memory>

// Notes the time of each key press, click, wheel turn and pointer move in
// any window of the program, for as long as it lives.
class InputWatch : public wxEventFilter {
public:
    explicit InputWatch(std::chrono::steady_clock::time_point& lastInput);
    ~InputWatch() override;
    InputWatch(const InputWatch&) = delete;
    InputWatch& operator=(const InputWatch&) = delete;
    int FilterEvent(wxEvent& event) override;

private:
    std::chrono::steady_clock::time_point& m_lastInput;
};

// Calls `onLock` (on the window's thread) when the session's D-Bus says the
// screen saver became active or the screen was locked (org.gnome.ScreenSaver
// and org.freedesktop.ScreenSaver ActiveChanged(true), the login manager's
// Lock of this session) or the machine is about to sleep (PrepareForSleep
// (true)). Without a session or system bus it watches what it can and never
// fails; connecting does not wait.
class SessionWatch {
public:
    explicit SessionWatch(std::function<void()> onLock);
    ~SessionWatch();
    SessionWatch(const SessionWatch&) = delete;
    SessionWatch& operator=(const SessionWatch&) = delete;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
