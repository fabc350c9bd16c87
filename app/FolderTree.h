// Name order as a user reads it, and the folder tree that keeps every item's
// children in that order.
#pragma once

#include <iterator>

#include <wx/string.h>
#include <wx/treectrl.h>

namespace zelbrin {

// Natural and case-insensitive ("file2" before "File10"); names equal that
// way are ordered by their characters, so no two names compare equal.
inline int CompareNames(const wxString& a, const wxString& b)
{
    const wxString::const_iterator aEnd = a.end(), bEnd = b.end();
    wxString::const_iterator i = a.begin(), j = b.begin();
    auto isDigit = [](wxUniChar c) { return c >= '0' && c <= '9'; };
    while (i != aEnd && j != bEnd) {
        if (isDigit(*i) && isDigit(*j)) {
            // Runs of digits compare by value: fewer significant digits first.
            while (i != aEnd && *i == '0') ++i;
            while (j != bEnd && *j == '0') ++j;
            wxString::const_iterator iRun = i, jRun = j;
            while (iRun != aEnd && isDigit(*iRun)) ++iRun;
            while (jRun != bEnd && isDigit(*jRun)) ++jRun;
            const auto iLength = std::distance(i, iRun), jLength = std::distance(j, jRun);
            if (iLength != jLength) return iLength < jLength ? -1 : 1;
            for (; i != iRun; ++i, ++j)
                if (*i != *j) return *i < *j ? -1 : 1;
            continue;
        }
        const wxUniChar ci = wxTolower(*i), cj = wxTolower(*j);
        if (ci != cj) return ci < cj ? -1 : 1;
        ++i;
        ++j;
    }
    if (i != aEnd || j != bEnd) return i == aEnd ? -1 : 1;
    return a.Cmp(b);
}

class FolderTree : public wxTreeCtrl {
public:
    using wxTreeCtrl::wxTreeCtrl;

protected:
    int OnCompareItems(const wxTreeItemId& a, const wxTreeItemId& b) override
    {
        return CompareNames(GetItemText(a), GetItemText(b));
    }
};

}  // namespace zelbrin
