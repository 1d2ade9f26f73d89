// The rows of a control-channel answer as text.
#include "tools/jolctl_rows.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/jol/control_protocol.h"

namespace {

struct Column {
  std::string name;
  bool integer = false;
  size_t offset = 0;
  size_t size = 0;
};

// A character field as text: up to a NUL, trailing blanks cut, bytes that are
// not printable written as \xHH and a backslash doubled.
std::string FieldText(std::string_view field) {
  size_t length = field.find('\0');
  if (length == std::string_view::npos) length = field.size();
  while (length > 0 && field[length - 1] == ' ') --length;
  return jol::EscapeText(field.substr(0, length));
}

std::string ValueText(const Column& column, std::string_view row) {
  if (column.offset + column.size > row.size()) return "?";
  if (column.integer && column.size == 4) {
    int32_t value;
    memcpy(&value, row.data() + column.offset, sizeof value);
    return std::to_string(value);
  }
  return FieldText(row.substr(column.offset, column.size));
}

// The columns of the answer's COLUMN lines, and the hexadecimal ROW texts.
void ReadAnswer(const std::vector<std::string>& answer, std::vector<Column>* columns,
                std::vector<std::string_view>* rows) {
  for (const std::string& line : answer) {
    std::vector<std::string> words;
    std::string error;
    if (line.rfind("COLUMN ", 0) == 0 && jol::SplitWords(line, &words, &error) && words.size() == 6)
      columns->push_back({words[1], words[3] == "int", strtoul(words[4].c_str(), nullptr, 10),
                          strtoul(words[5].c_str(), nullptr, 10)});
    else if (line.rfind("ROW ", 0) == 0)
      rows->push_back(std::string_view(line).substr(4));
  }
}

// The columns named in wanted, in that order; all of them when it is empty.
bool Select(const std::vector<Column>& all, const std::vector<std::string>& wanted,
            std::vector<Column>* chosen, std::string* error) {
  if (wanted.empty()) {
    *chosen = all;
    return true;
  }
  for (const std::string& name : wanted) {
    auto found = std::find_if(all.begin(), all.end(),
                              [&](const Column& column) { return column.name == name; });
    if (found == all.end()) {
      *error = "the table has no column " + name + "; its columns:";
      for (const Column& column : all) *error += " " + column.name;
      return false;
    }
    chosen->push_back(*found);
  }
  return true;
}

// Prints one line of cells: tab-separated, or padded to widths (numbers to
// the right), with no blanks after the last cell.
void PrintLine(const std::vector<std::string>& cells, const std::vector<Column>& columns,
               const std::vector<size_t>* widths) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (widths == nullptr) {
      line += (i ? "\t" : "") + cells[i];
      continue;
    }
    if (i) line += "  ";
    const std::string pad((*widths)[i] - cells[i].size(), ' ');
    const bool last = i + 1 == cells.size();
    line += columns[i].integer ? pad + cells[i] : (last ? cells[i] : cells[i] + pad);
  }
  printf("%s\n", line.c_str());
}

}  // namespace

bool PrintRows(const std::vector<std::string>& answer, RowLayout layout,
               const std::vector<std::string>& wanted, std::string* error) {
  std::vector<Column> all;
  std::vector<std::string_view> rows;
  ReadAnswer(answer, &all, &rows);
  if (layout == RowLayout::kHex) {
    for (std::string_view row : rows) printf("%.*s\n", static_cast<int>(row.size()), row.data());
    return true;
  }
  if (all.empty()) return true;
  std::vector<Column> columns;
  if (!Select(all, wanted, &columns, error)) return false;

  std::vector<std::vector<std::string>> table(1);
  for (const Column& column : columns) table[0].push_back(column.name);
  for (std::string_view hexRow : rows) {
    std::string row;
    if (!jol::FromHex(hexRow, &row)) {
      fprintf(stderr, "jolctl: bad row in the answer\n");
      continue;
    }
    table.emplace_back();
    for (const Column& column : columns) table.back().push_back(ValueText(column, row));
  }
  std::vector<size_t> widths(columns.size(), 0);
  for (const auto& cells : table)
    for (size_t i = 0; i < cells.size(); ++i) widths[i] = std::max(widths[i], cells[i].size());
  for (const auto& cells : table)
    PrintLine(cells, columns, layout == RowLayout::kAligned ? &widths : nullptr);
  return true;
}
