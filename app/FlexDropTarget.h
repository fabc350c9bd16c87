// A drop target that forwards the toolkit's drop callbacks to callables:
// bound member functions of the window or plain functions.
#pragma once

#include <wx/dnd.h>

#include <functional>
#include <utility>

namespace zelbrin {

using DropCallback = std::function<wxDragResult(wxCoord, wxCoord, wxDragResult)>;
using FilesCallback = std::function<void(wxCoord, wxCoord, const wxArrayString&)>;
using LeaveCallback = std::function<void()>;

// Base: wxFileDropTarget or wxDropTarget. The callables are called as
// data(x, y, def), files(x, y, paths), over(x, y, def), enter(x, y, def) and
// leave(); x and y are client coordinates of the control.
template <class Base, class DataFn, class FilesFn, class OverFn, class EnterFn, class LeaveFn>
class FlexDropTarget : public Base {
public:
    FlexDropTarget(DataFn data, FilesFn files, OverFn over, EnterFn enter, LeaveFn leave)
        : m_data(std::move(data)), m_files(std::move(files)), m_over(std::move(over)), m_enter(std::move(enter)),
          m_leave(std::move(leave))
    {
    }

    virtual wxDragResult OnEnter(wxCoord x, wxCoord y, wxDragResult def) { return m_enter(x, y, def); }
    virtual wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult def) { return m_over(x, y, def); }
    virtual void OnLeave() { m_leave(); }
    virtual wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult def) { return m_data(x, y, def); }
    // The file drop target's dropped-files operation; always accepts.
    virtual bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& files)
    {
        m_files(x, y, files);
        return true;
    }

private:
    DataFn m_data;
    FilesFn m_files;
    OverFn m_over;
    EnterFn m_enter;
    LeaveFn m_leave;
};

using FileDropTarget =
    FlexDropTarget<wxFileDropTarget, DropCallback, FilesCallback, DropCallback, DropCallback, LeaveCallback>;
using TreeDropTarget =
    FlexDropTarget<wxDropTarget, DropCallback, FilesCallback, DropCallback, DropCallback, LeaveCallback>;

}  // namespace zelbrin
