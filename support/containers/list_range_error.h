// Exception raised for an index outside a list.
#pragma once

#include <stdexcept>
#include <string>

namespace yrn {

class EyrnListRange : public std::runtime_error {
 public:
  explicit EyrnListRange(const std::string& aMessage) : std::runtime_error(aMessage) {}
};

}  // namespace yrn
