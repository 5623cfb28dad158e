// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Accessible.h"

#include <wx/dataview.h>
#include <wx/menuitem.h>
#include <wx/pickerbase.h>

#include <gtk/gtk.h>

namespace sonavel {

namespace {

// The toolkit's widget a screen reader meets for `window`: a data view's
// table is the tree view inside its scrolled window, a picker's the field
// its text is typed in.
GtkWidget* AccessibleWidget(wxWindow* window) {
  if (auto* view = dynamic_cast<wxDataViewCtrl*>(window)) return view->GtkGetTreeView();
  if (auto* picker = dynamic_cast<wxPickerBase*>(window); picker && picker->GetTextCtrl())
    window = picker->GetTextCtrl();
  return window ? static_cast<GtkWidget*>(window->GetHandle()) : nullptr;
}

}  // namespace

void SetAccessibleName(wxWindow* window, const wxString& name) {
  GtkWidget* widget = AccessibleWidget(window);
  if (!widget) return;
  if (AtkObject* accessible = gtk_widget_get_accessible(widget))
    atk_object_set_name(accessible, wxStripMenuCodes(name, wxStrip_Mnemonics).utf8_str());
}

void LabelControl(wxStaticText* label, wxWindow* control) {
  if (!label || !control) return;
  SetAccessibleName(control, label->GetLabel());
  GtkWidget* text = static_cast<GtkWidget*>(label->GetHandle());
  GtkWidget* target = AccessibleWidget(control);
  if (text && target && GTK_IS_LABEL(text)) gtk_label_set_mnemonic_widget(GTK_LABEL(text), target);
}

}  // namespace sonavel
