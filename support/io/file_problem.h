// A configuration file beside the program (keys.ini, service.ini) that the
// program cannot use: what is wrong, in words for the rider, and the
// exception its reader raises. Header only; no state.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

namespace yrn {

struct TyrnFileProblem {
  std::filesystem::path File;  // the file read, or where it was looked for
  int Line = 0;                // the line at fault; 0: the whole file
  // Plain words that follow the file's name: "is missing", "cannot be
  // read", "line 3 has an odd number of hexadecimal digits", ...
  std::string Reason;
};

// what() is the developer's text, Problem() the rider's. Not an EyrnIo:
// the readers of data files that catch those never take it for their own
// file's fault.
class EyrnFileProblem : public std::runtime_error {
 public:
  EyrnFileProblem(const std::string& aWhat, TyrnFileProblem aProblem)
      : std::runtime_error(aWhat), fProblem(std::move(aProblem)) {}
  EyrnFileProblem(const std::string& aWhat, const std::filesystem::path& aFile, int aLine, std::string aReason)
      : EyrnFileProblem(aWhat, TyrnFileProblem{aFile, aLine, std::move(aReason)}) {}
  const TyrnFileProblem& Problem() const { return fProblem; }

 private:
  TyrnFileProblem fProblem;
};

}  // namespace yrn
