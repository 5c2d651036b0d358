// Switches the C and C++ process locale for one test and puts it back.
#pragma once

#include <clocale>
#include <cstdio>
#include <locale>
#include <string>

namespace yrn::testing {

// Locales every number and date text must be indifferent to: the C locale
// and a German one with a decimal comma.
inline const char* const kLocales[] = {"C", "de_DE.UTF-8"};

class TyrnLocaleGuard {
 public:
  explicit TyrnLocaleGuard(const char* aName) : fSaved(std::setlocale(LC_ALL, nullptr)) {
    fOk = std::setlocale(LC_ALL, aName) != nullptr;
    if (fOk) {
      fSavedCpp = std::locale::global(std::locale(aName));
    }
  }
  ~TyrnLocaleGuard() {
    std::setlocale(LC_ALL, fSaved.c_str());
    std::locale::global(fSavedCpp);
  }
  TyrnLocaleGuard(const TyrnLocaleGuard&) = delete;
  TyrnLocaleGuard& operator=(const TyrnLocaleGuard&) = delete;

  bool Ok() const { return fOk; }
  // What printf makes of 1.5 under the current locale ("1,5" under German).
  static std::string PrintfOneAndAHalf() {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", 1.5);
    return buf;
  }

 private:
  std::string fSaved;
  std::locale fSavedCpp;
  bool fOk = false;
};

}  // namespace yrn::testing
