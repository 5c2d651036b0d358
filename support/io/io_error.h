// Exception classes of file access and of the tagged variant codec.
#pragma once

#include <stdexcept>
#include <string>

namespace yrn {

// Errors of file access and of the file formats read through the streams.
class EyrnIo : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An operating-system failure of a cached file stream: the message is the
// stream's format filled with the file name, two blanks and the errno value.
class EyrnStreamError : public EyrnIo {
 public:
  using EyrnIo::EyrnIo;
};

// Misuse of a stream (the text is the operation's name alone).
class EyrnAssertionFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace yrn
