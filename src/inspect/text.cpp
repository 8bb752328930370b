/*
 * Renders a table in two passes: the first finds each column's greatest display width, the second
 * pads cells to it and drops trailing spaces. No row may have more cells than right_ has flags.
 */
#include "inspect/text.h"

#include <algorithm>

namespace inspect {

std::string Table::Render(const std::string& indent) const {
  std::vector<size_t> width(right_.size(), 0);
  for (const auto& r : rows_) {
    for (size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], DisplayWidth(r[i]));
  }
  std::string out;
  for (const auto& r : rows_) {
    std::string line = indent;
    for (size_t i = 0; i < r.size(); ++i) {
      const std::string pad(width[i] - DisplayWidth(r[i]), ' ');
      if (i > 0) line += "  ";
      line += right_[i] ? pad + r[i] : r[i] + pad;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

}  // namespace inspect
