// What a GTK file chooser of the toolkit lists under its current filter,
// asked of GTK itself (the toolkit's wildcards mean other things on other
// platforms).
#pragma once

#include <gtk/gtk.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>

#include <map>
#include <string>
#include <vector>

namespace zelbrin::test {

// True when `widget` is a GTK file chooser whose current filter (if any)
// lets a file named `name` be listed.
inline bool ChooserLists(void* widget, const std::string& name)
{
    if (!widget || !GTK_IS_FILE_CHOOSER(widget)) return false;
    GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(widget));
    if (!filter) return true;
    GtkFileFilterInfo info{};
    info.contains = static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_FILENAME);
    const std::string path = "/tmp/" + name;
    info.filename = path.c_str();
    info.display_name = name.c_str();
    return gtk_file_filter_filter(filter, &info);
}

// Stands in for the user at the next file dialog shown modally: records
// which of `names` its chooser lists, then cancels it before it shows. (The
// GTK file dialog is no top-level window the toolkit lists, so a timer
// looking for it never finds it.)
class FileDialogProbe : public wxModalDialogHook {
public:
    explicit FileDialogProbe(std::vector<std::string> names) : m_names(std::move(names)) { Register(); }
    ~FileDialogProbe() override { Unregister(); }
    bool Seen() const { return m_seen; }
    const std::map<std::string, bool>& Listed() const { return m_listed; }

protected:
    int Enter(wxDialog* dialog) override
    {
        if (m_seen || !dynamic_cast<wxFileDialog*>(dialog)) return wxID_NONE;
        m_seen = true;
        for (const std::string& name : m_names) m_listed[name] = ChooserLists(dialog->GetHandle(), name);
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}

private:
    std::vector<std::string> m_names;
    std::map<std::string, bool> m_listed;
    bool m_seen = false;
};

}  // namespace zelbrin::test
