// The stream abstraction behind every binary reader and writer, and a
// stream over memory.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace yrn {

enum class TyrnSeekOrigin : int { Beginning = 0, Current = 1, End = 2 };

// Read, write and position bytes; counts are 32-bit, positions 64-bit.
class TyrnStream {
 public:
  virtual ~TyrnStream() = default;
  TyrnStream() = default;
  TyrnStream(const TyrnStream&) = delete;
  TyrnStream& operator=(const TyrnStream&) = delete;

  // Moves up to aCount bytes and returns how many moved.
  virtual std::int32_t Read(void* aBuffer, std::int32_t aCount) = 0;
  virtual std::int32_t Write(const void* aBuffer, std::int32_t aCount) = 0;
  // Sets and returns the position.
  virtual std::int64_t Seek(std::int64_t aOffset, TyrnSeekOrigin aOrigin) = 0;
  virtual std::int64_t GetSize() = 0;
  // Ends the stream at aNewSize and moves the position there.
  virtual void SetSize(std::int64_t aNewSize) = 0;

  std::int64_t GetPosition() { return Seek(0, TyrnSeekOrigin::Current); }
  void SetPosition(std::int64_t aPosition) { Seek(aPosition, TyrnSeekOrigin::Beginning); }
  // Bytes between the position and the end (0 when the position is past it).
  std::int64_t Remaining();

  // Read or write exactly aCount bytes; a shorter transfer raises EyrnIo
  // ("Stream read error" / "Stream write error").
  void ReadBuffer(void* aBuffer, std::int32_t aCount);
  void WriteBuffer(const void* aBuffer, std::int32_t aCount);
};

// A stream over a growing block of memory.
class TyrnMemoryStream final : public TyrnStream {
 public:
  TyrnMemoryStream() = default;
  explicit TyrnMemoryStream(std::vector<std::uint8_t> aData) : fData(std::move(aData)) {}

  std::int32_t Read(void* aBuffer, std::int32_t aCount) override;
  std::int32_t Write(const void* aBuffer, std::int32_t aCount) override;
  std::int64_t Seek(std::int64_t aOffset, TyrnSeekOrigin aOrigin) override;
  std::int64_t GetSize() override { return static_cast<std::int64_t>(fData.size()); }
  void SetSize(std::int64_t aNewSize) override;

  const std::vector<std::uint8_t>& Data() const { return fData; }
  std::vector<std::uint8_t> TakeData();

 private:
  std::vector<std::uint8_t> fData;
  std::int64_t fPosition = 0;
};

}  // namespace yrn
