// The rows of a control-channel answer (its COLUMN and ROW lines) as text: a
// header of column names and one line per row, with the columns separated by
// tabs or aligned under their names; or each row's bytes in hexadecimal.
#ifndef ZEB_TOOLS_JOLCTL_ROWS_H_
#define ZEB_TOOLS_JOLCTL_ROWS_H_

#include <string>
#include <vector>

enum class RowLayout { kTabs, kAligned, kHex };

// Writes the rows of the answer lines to standard output. An answer without
// COLUMN lines (a refused request) prints nothing. columns, when not empty,
// names the columns to print, in that order; false, with a message in error
// and nothing printed, when one of them is not the table's.
bool PrintRows(const std::vector<std::string>& answer, RowLayout layout,
               const std::vector<std::string>& columns, std::string* error);

#endif  // ZEB_TOOLS_JOLCTL_ROWS_H_
