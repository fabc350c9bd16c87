/*
 * Lets the user edit preferences in a modal dialog and hands them back as one value. The
 * constructor copies the given Preferences into three controls, which then hold the only edited
 * state, and GetPreferences builds a new struct from them. Ask ties the two together and assigns
 * to the caller's object only after OK.
 */
#include "dialogs/PreferencesDlg.h"

#include "dialogs/DialogLayout.h"

#include <wx/checkbox.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>

using zelbrin::Preferences;

bool PreferencesDlg::Ask(wxWindow* parent, Preferences& preferences)
{
    PreferencesDlg dlg(parent, preferences);
    if (dlg.ShowModal() != wxID_OK) return false;
    preferences = dlg.GetPreferences();
    return true;
}

PreferencesDlg::PreferencesDlg(wxWindow* parent, const Preferences& preferences)
{
    Create(parent, wxID_ANY, _("Preferences"), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
    const int border = 8;
    auto* outer = new wxBoxSizer(wxVERTICAL);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(this, wxID_STATIC, _("&Lock after this many idle minutes (0: never):")), 0,
             wxALIGN_CENTER_VERTICAL | wxRIGHT, border);
    // The range bounds what OK can return: from 0, which the label explains as never, up to
    // kMaxAutoLockMinutes.
    m_minutes = new wxSpinCtrl(this, ID_AUTO_LOCK_MINUTES, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               wxSP_ARROW_KEYS, 0, zelbrin::kMaxAutoLockMinutes, preferences.autoLockMinutes);
    row->Add(m_minutes, 0, wxALIGN_CENTER_VERTICAL);
    outer->Add(row, 0, wxALL, border);

    m_screenLock = new wxCheckBox(this, ID_LOCK_ON_SCREEN_LOCK, _("Lock when the &screen locks or the computer sleeps"));
    m_screenLock->SetValue(preferences.lockOnScreenLock);
    outer->Add(m_screenLock, 0, wxLEFT | wxRIGHT | wxBOTTOM, border);

    m_keyring = new wxCheckBox(this, ID_USE_KEYRING, _("Keep remembered passwords in the desktop's &keyring"));
    m_keyring->SetValue(preferences.useKeyring);
    outer->Add(m_keyring, 0, wxLEFT | wxRIGHT | wxBOTTOM, border);

    AddOkCancelRow(this, outer, border);
    SetSizer(outer);
    // Fits the window to its rows and makes that its minimum size, so it has to follow the last
    // Add.
    outer->SetSizeHints(this);
    Centre(wxBOTH);
    m_minutes->SetFocus();
}

Preferences PreferencesDlg::GetPreferences() const
{
    // Starts from defaults, not from the values passed in: a preference without a line here would
    // be reset on OK.
    Preferences p;
    p.autoLockMinutes = m_minutes->GetValue();
    p.lockOnScreenLock = m_screenLock->GetValue();
    p.useKeyring = m_keyring->GetValue();
    return p;
}
