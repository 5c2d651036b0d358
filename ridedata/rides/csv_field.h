// One value of the developer listings (";"-separated): a value holding ";",
// a quote or a line break is quoted, with its quotes doubled.
#pragma once

#include <string>

namespace qtn {

inline std::string qtnCsvField(const std::string& aText) {
  if (aText.find_first_of(";\"\r\n") == std::string::npos) return aText;
  std::string out = "\"";
  for (const char c : aText) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace qtn
