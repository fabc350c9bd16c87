#include "e2e/MainView.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace zelbrin::e2e {
namespace {

constexpr uint32_t kWhite = 0xFFFFFF;

bool IsWhite(uint32_t p)
{
    return p == kWhite;
}

// Runs of white pixels on line `y` that are at least `minLength` long.
std::vector<std::pair<int, int>> WhiteRuns(const Image& image, int y, int minLength)
{
    std::vector<std::pair<int, int>> runs;
    int start = -1;
    for (int x = image.area.x; x <= image.area.Right(); ++x) {
        const bool white = x < image.area.Right() && IsWhite(image.At(x, y));
        if (white && start < 0) start = x;
        if (!white && start >= 0) {
            if (x - start >= minLength) runs.push_back({start, x});
            start = -1;
        }
    }
    return runs;
}

double InkShare(const Image& image, int y, int x0, int x1)
{
    int ink = 0;
    for (int x = x0; x < x1; ++x) ink += IsWhite(image.At(x, y)) ? 0 : 1;
    return x1 > x0 ? static_cast<double>(ink) / (x1 - x0) : 0.0;
}

// Bands of lines in [y0, y1) with any non-white pixel in [x0, x1).
std::vector<Band> InkBands(const Image& image, int y0, int y1, int x0, int x1)
{
    std::vector<Band> bands;
    int start = -1;
    for (int y = y0; y <= y1; ++y) {
        const bool ink = y < y1 && InkShare(image, y, x0, x1) > 0;
        if (ink && start < 0) start = y;
        if (!ink && start >= 0) {
            bands.push_back({start, y - 1});
            start = -1;
        }
    }
    return bands;
}

}  // namespace

MainView ReadMainView(Desktop& desktop, WindowId frame)
{
    const Image image = desktop.Grab(desktop.Geometry(frame));
    const Rect& a = image.area;
    // Near the bottom of the panes, above the status bar, both areas are
    // plain white: the tree on the left, the list right of the sash.
    const int scanY = a.Bottom() - 60;
    const std::vector<std::pair<int, int>> runs = WhiteRuns(image, scanY, 30);
    if (runs.size() < 2) throw std::runtime_error("the folder tree and the file list are not to be seen");
    MainView view;
    const int treeX0 = runs[0].first, treeX1 = runs[0].second;
    const int listX0 = runs[1].first, listX1 = runs[1].second;

    // Both panes start and end at the same height; the tree's left margin
    // is white from top to bottom.
    int top = scanY, bottom = scanY;
    while (top > a.y && IsWhite(image.At(treeX0 + 1, top - 1))) --top;
    while (bottom + 1 < a.Bottom() && IsWhite(image.At(treeX0 + 1, bottom + 1))) ++bottom;
    view.tree = {treeX0, top, treeX1 - treeX0, bottom - top + 1};

    // The list's column header ends with the first run of lines drawn across
    // the whole width (its border, or its own background).
    int headerEnd = -1;
    for (int y = top; y <= bottom; ++y) {
        const bool across = InkShare(image, y, listX0, listX1) > 0.9;
        if (across) headerEnd = y;
        if (!across && headerEnd >= 0) break;
    }
    if (headerEnd < 0) throw std::runtime_error("the file list has no column header to be seen");
    view.list = {listX0, headerEnd + 1, listX1 - listX0, bottom - headerEnd};

    // Rows: their icon and name near the left edge.
    const int rowsX1 = std::min(listX1, listX0 + 250);
    view.listRows = InkBands(image, view.list.y, view.list.Bottom(), listX0 + 1, rowsX1);
    for (const Band& row : view.listRows)
        if (IsSelectionBlue(image.At(listX0 + 2, row.Center()))) view.listSelected.push_back(row);

    // The tree's first row: the first drawn band from the top; its label is
    // the rightmost ink of its upper lines.
    const std::vector<Band> treeBands = InkBands(image, view.tree.y, view.tree.Bottom(), treeX0 + 1, treeX1);
    if (!treeBands.empty()) {
        Band first = treeBands.front();
        first.bottom = std::min(first.bottom, first.top + 15);
        view.treeFirstRow = first;
        for (int y = first.top; y <= first.bottom; ++y)
            for (int x = treeX0 + 1; x < treeX1; ++x)
                if (!IsWhite(image.At(x, y))) view.treeFirstRowTextRight = std::max(view.treeFirstRowTextRight, x);
        view.treeFirstRowIconLeft = treeX1;
        for (int y = first.top; y <= first.bottom; ++y)
            for (int x = treeX0 + 1; x < treeX1; ++x)
                if (IsSelectionBlue(image.At(x, y))) view.treeFirstRowIconLeft = std::min(view.treeFirstRowIconLeft, x);
    }

    // The selected tree row: lines with a highlight of the theme's blue,
    // longer than a (blue) folder icon is wide.
    int blueLeft = treeX1, blueRight = treeX0;
    for (int y = view.tree.y; y < view.tree.Bottom(); ++y) {
        int left = -1, right = -1;
        for (int x = treeX0, start = -1; x <= treeX1; ++x) {
            const bool blue = x < treeX1 && IsSelectionBlue(image.At(x, y));
            if (blue && start < 0) start = x;
            if (!blue && start >= 0) {
                if (x - start > right - left) left = start, right = x;
                start = -1;
            }
        }
        if (right - left < 24) {
            if (view.treeSelected) break;
            continue;
        }
        if (!view.treeSelected) view.treeSelected = Band{y, y};
        view.treeSelected->bottom = y;
        blueLeft = std::min(blueLeft, left);
        blueRight = std::max(blueRight, right);
    }
    if (view.treeSelected) view.treeSelectedX = (blueLeft + blueRight) / 2;
    return view;
}

MainView WaitListRows(Desktop& desktop, WindowId frame, size_t rows)
{
    MainView view;
    if (!WaitUntil([&] {
            view = ReadMainView(desktop, frame);
            return view.listRows.size() == rows;
        }))
        throw std::runtime_error("the list shows " + std::to_string(view.listRows.size()) + " rows, not " +
                                 std::to_string(rows));
    return view;
}

}  // namespace zelbrin::e2e
