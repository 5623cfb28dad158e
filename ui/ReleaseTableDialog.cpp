// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ReleaseTableDialog.h"

#include "app/Accessible.h"

#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

#include "app/WxText.h"

namespace sonavel {

namespace {

struct Column {
  const char* heading;
  std::string (*cell)(const DiscMetadata&);
};

std::string DiscOf(const DiscMetadata& r) {
  std::string format = r.format;
  if (r.discTotal > 1)
    format += (format.empty() ? "" : ", ") +
              wxString::Format(_("disc %d of %d"), r.discNumber, r.discTotal).utf8_string();
  return format;
}

const Column kReleaseColumns[] = {
    {wxTRANSLATE("Title"), [](const DiscMetadata& r) { return r.album; }},
    {wxTRANSLATE("Artist"), [](const DiscMetadata& r) { return r.albumArtist; }},
    {wxTRANSLATE("Date"), [](const DiscMetadata& r) { return r.date; }},
    {wxTRANSLATE("Country"), [](const DiscMetadata& r) { return r.country; }},
    {wxTRANSLATE("Label"), [](const DiscMetadata& r) { return r.label; }},
    {wxTRANSLATE("Catalogue No."), [](const DiscMetadata& r) { return r.catalogNumber; }},
    {wxTRANSLATE("Barcode"), [](const DiscMetadata& r) { return r.barcode; }},
    {wxTRANSLATE("Format"), DiscOf},
    {wxTRANSLATE("Tracks"), [](const DiscMetadata& r) { return r.tracks.empty() ? std::string() : std::to_string(r.tracks.size()); }},
};

const Column kCddbColumns[] = {
    {wxTRANSLATE("Category (genre)"), [](const DiscMetadata& r) { return r.cddbCategory; }},
    {wxTRANSLATE("Artist"), [](const DiscMetadata& r) { return r.albumArtist; }},
    {wxTRANSLATE("Title"), [](const DiscMetadata& r) { return r.album; }},
};

}  // namespace

ReleaseTableDialog::ReleaseTableDialog(wxWindow* parent, const std::vector<DiscMetadata>& candidates)
    : wxDialog(parent, wxID_ANY, _("Choose the Release"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  const bool cddb = !candidates.empty() && candidates.front().source == "CDDB";
  const bool byLengths =
      std::any_of(candidates.begin(), candidates.end(), [](const DiscMetadata& r) { return r.byTrackLengths; });
  wxString intro = cddb ? _("Several CDDB entries match this disc. Choose the one to use.")
                        : _("Several MusicBrainz releases hold this disc. Choose the one to use.");
  if (cddb)
    intro += "\n" + _("CDDB files each entry under one of eleven categories, such as rock, jazz or misc. The "
                      "category is a rough genre chosen by whoever sent the entry, and may not be the disc's.");
  if (byLengths) intro += "\n" + _("These releases match the lengths of the disc's tracks, not its identifier.");
  auto* text = new wxStaticText(this, wxID_ANY, intro);
  auto* label = new wxStaticText(this, wxID_ANY, cddb ? _("&Entries:") : _("&Releases:"));
  m_table = new wxDataViewListCtrl(this, ID_RELEASES, wxDefaultPosition, wxDefaultSize,
                                   wxDV_SINGLE | wxDV_ROW_LINES | wxDV_HORIZ_RULES);
  LabelControl(label, m_table);
  const Column* columns = cddb ? kCddbColumns : kReleaseColumns;
  const size_t count = cddb ? std::size(kCddbColumns) : std::size(kReleaseColumns);
  std::vector<std::vector<wxString>> cells(candidates.size());
  for (size_t r = 0; r < candidates.size(); ++r)
    for (size_t c = 0; c < count; ++c) cells[r].push_back(ForDisplay(columns[c].cell(candidates[r])));
  // Each column as wide as the wider of its heading and its widest cell,
  // with room for the header's and the cell's own padding. Themes draw
  // headings in bold.
  const int headingPad = FromDIP(24), cellPad = FromDIP(16);
  const wxFont headingFont = m_table->GetFont().Bold();
  int total = 0;
  for (size_t c = 0; c < count; ++c) {
    const wxString heading = wxGetTranslation(columns[c].heading);
    int headingWidth = 0;
    m_table->GetTextExtent(heading, &headingWidth, nullptr, nullptr, nullptr, &headingFont);
    int width = headingWidth + headingPad;
    for (const auto& row : cells) width = std::max(width, m_table->GetTextExtent(row[c]).x + cellPad);
    m_table->AppendTextColumn(heading, wxDATAVIEW_CELL_INERT, width, wxALIGN_LEFT, wxDATAVIEW_COL_RESIZABLE);
    total += width;
  }
  for (const auto& row : cells) {
    wxVector<wxVariant> values;
    for (const wxString& cell : row) values.push_back(wxVariant(cell));
    m_table->AppendItem(values);
  }
  if (!candidates.empty()) m_table->SelectRow(0);

  // GNOME's order: Cancel, then the verb that does it at the right.
  auto* cancel = new wxButton(this, wxID_CANCEL, _("Cancel"));
  auto* use = new wxButton(this, wxID_OK, _("&Use This Release"));
  use->SetDefault();
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer();
  buttons->Add(cancel, 0, wxRIGHT, FromDIP(8));
  buttons->Add(use);

  const int margin = FromDIP(12);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(text, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(label, 0, wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(m_table, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(buttons, 0, wxEXPAND | wxALL, margin);
  // Wide enough for every column where the screen allows, tall enough for a
  // few rows; a table wider than the screen scrolls sideways.
  const wxRect screen = wxDisplay(parent ? parent : this).GetClientArea();
  const int frame = 2 * margin + FromDIP(48);  // the dialog's margins and decorations
  const int rows = int(std::min<size_t>(std::max<size_t>(candidates.size(), 4), 10));
  m_table->SetMinSize(wxSize(std::min(total + FromDIP(24), screen.width - frame),
                             std::min((rows + 2) * GetCharHeight() * 3 / 2, screen.height / 2)));
  text->Wrap(m_table->GetMinSize().x);
  SetSizerAndFit(top);
  SetMaxSize(screen.GetSize());
  CentreOnParent();
  m_table->SetFocus();
  // Enter or a double click on a row takes it.
  m_table->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent&) { EndModal(wxID_OK); });
}

size_t ReleaseTableDialog::GetChoice() const {
  const int selection = m_table->GetSelectedRow();
  return selection == wxNOT_FOUND ? 0 : size_t(selection);
}

void ReleaseTableDialog::Select(size_t index) { m_table->SelectRow(unsigned(index)); }

std::vector<std::string> ReleaseTableDialog::Headings() const {
  std::vector<std::string> headings;
  for (unsigned c = 0; c < m_table->GetColumnCount(); ++c)
    headings.push_back(m_table->GetColumn(c)->GetTitle().utf8_string());
  return headings;
}

std::vector<std::string> ReleaseTableDialog::Row(size_t row) const {
  std::vector<std::string> cells;
  for (unsigned c = 0; c < m_table->GetColumnCount(); ++c)
    cells.push_back(m_table->GetTextValue(unsigned(row), c).utf8_string());
  return cells;
}

}  // namespace sonavel
