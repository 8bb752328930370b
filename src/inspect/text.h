// The inspector's text: the shared helpers (platform/text.h) and tables
// of columns for its reports.
#pragma once

#include <string>
#include <vector>

#include "platform/text.h"

namespace inspect {

using platform::DisplayWidth;
using platform::FieldText;
using platform::Format;
using platform::Printable;
using platform::Utf8SequenceLength;

// Rows of cells printed in columns two spaces apart; columns whose flag is
// set are aligned to the right. Cells are Printable text.
class Table {
 public:
  explicit Table(std::vector<bool> right) : right_(std::move(right)) {}
  void Row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  std::string Render(const std::string& indent = "") const;

 private:
  std::vector<bool> right_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace inspect
