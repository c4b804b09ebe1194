// One cell of the panel's CSV exports (submissions, orders). Pure; never fails.
#pragma once

#include <string>
#include <string_view>

namespace pelmo_panel {

// A text holding a comma, a double quote, a line feed or a carriage return goes between double
// quotes with every double quote doubled. A text that a spreadsheet would run as a formula
// (first character "=", "+", "-", "@", tab or carriage return) is first prefixed with "'", so
// that opening an export never runs what a visitor typed into a form.
std::string celda_csv(std::string_view texto);

}  // namespace pelmo_panel
