// What the main window shows, read from its pixels as a user sees it: the
// white areas of the folder tree and the file list, the rows drawn in them
// and the selected ones. Used to aim the mouse; what a command did is always
// checked on disk or in the safe.
#pragma once

#include "e2e/Desktop.h"

#include <optional>
#include <vector>

namespace zelbrin::e2e {

// Lines [top, bottom] of the screen holding one drawn row.
struct Band {
    int top = 0, bottom = 0;
    int Center() const { return (top + bottom) / 2; }
};

struct MainView {
    Rect tree;  // screen coordinates of the white areas
    Rect list;  // below the list's column header
    std::vector<Band> listRows;
    std::vector<Band> listSelected;
    std::optional<Band> treeFirstRow;  // the ROOT item
    int treeFirstRowTextRight = 0;     // where its label ends
    int treeFirstRowIconLeft = 0;      // where its (blue) folder icon starts
    std::optional<Band> treeSelected;  // the tree's row drawn selected
    int treeSelectedX = 0;             // the middle of its highlight

    // Points a click on a row's name.
    int ListRowX() const { return list.x + 60; }
    int RootX() const { return treeFirstRowTextRight - 6; }
    // A click on the icon selects without starting a rename, as a second
    // click on the selected label does.
    int RootIconX() const { return treeFirstRowIconLeft + 6; }
};

// Reads the main window `frame`; throws when it does not look like the
// main window (no tree and list areas).
MainView ReadMainView(Desktop& desktop, WindowId frame);

// Waits until the list shows `rows` rows; the view then.
MainView WaitListRows(Desktop& desktop, WindowId frame, size_t rows);

}  // namespace zelbrin::e2e
