/*
 * Moves and releases a TyrnFd's descriptor; the source is left holding -1, so its destructor
 * closes nothing.
 */
#include "support/io/file_descriptor.h"

#include <unistd.h>

#include <utility>

namespace yrn {

TyrnFd::TyrnFd(TyrnFd&& aOther) noexcept : fFd(std::exchange(aOther.fFd, -1)) {}

TyrnFd& TyrnFd::operator=(TyrnFd&& aOther) noexcept {
  // Without this check, self-move would close the descriptor it then keeps.
  if (this != &aOther) {
    Reset();
    fFd = std::exchange(aOther.fFd, -1);
  }
  return *this;
}

int TyrnFd::Release() { return std::exchange(fFd, -1); }

void TyrnFd::Reset() {
  if (fFd >= 0) ::close(fFd);
  fFd = -1;
}

}  // namespace yrn
