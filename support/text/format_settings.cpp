/*
 * Holds the single shared settings object and resets the C library's numeric locale.
 */
#include "support/text/format_settings.h"

#include <clocale>

namespace yrn {

const TyrnFormatSettings& yrnInvariantFormatSettings() {
  static const TyrnFormatSettings settings;
  return settings;
}

void yrnInstallFormatSettings() {
  std::setlocale(LC_NUMERIC, "C");
}

}  // namespace yrn
