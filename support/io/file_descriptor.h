// A file descriptor owned by one object: closed when the object goes, moved
// but never copied.
#pragma once

namespace yrn {

class TyrnFd {
 public:
  explicit TyrnFd(int aFd = -1) : fFd(aFd) {}
  ~TyrnFd() { Reset(); }
  TyrnFd(TyrnFd&& aOther) noexcept;
  TyrnFd& operator=(TyrnFd&& aOther) noexcept;
  TyrnFd(const TyrnFd&) = delete;
  TyrnFd& operator=(const TyrnFd&) = delete;

  int Get() const { return fFd; }
  bool Valid() const { return fFd >= 0; }
  // Gives the descriptor up without closing it.
  int Release();
  // Closes the descriptor (errors ignored); none is held after.
  void Reset();

 private:
  int fFd;
};

}  // namespace yrn
