// Reads the catalog through its handle a block at a time, as if field by field. A walk of the
// catalog reads and passes over fields in order; done through the handle that is one or two system
// calls per field. A cursor instead keeps the handle's position as a number, reads blocks with
// positioned reads, and gives every step the outcome the same step on the handle would have had: a
// read that runs past the end fails with the same word and leaves the position at the end, a step
// past the end moves the position beyond it. Settle puts the handle's position where the steps left
// it, in one call.
//
// The cursor reads the file as it is when the cursor starts: nothing may write to it meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "library/status.h"
#include "runtime/platform.h"

namespace daruze::library {

class CatalogCursor {
 public:
  CatalogCursor(runtime::Platform& platform, int handle) : platform_(platform), handle_(handle) {}

  // Takes the handle's position and the file's length. False (Reading recorded) when either cannot
  // be had.
  bool Start(EngineStatus& word);
  // The same, starting from `position` instead of the handle's position.
  bool StartAt(int64_t position, EngineStatus& word);

  // Reads `count` bytes at the position; a read that runs past the end fails (Reading recorded, as a
  // short read records it) and leaves the position at the end.
  bool Read(void* out, size_t count, EngineStatus& word);
  bool Read16(uint16_t& value, EngineStatus& word);
  bool Read32(uint32_t& value, EngineStatus& word);
  // Moves the position by `offset`; a move before the start fails (Reading recorded).
  bool Skip(int64_t offset, EngineStatus& word);
  void MoveTo(int64_t position) { position_ = position; }

  int64_t Position() const { return position_; }
  int64_t Length() const { return length_; }
  bool AtEnd() const { return position_ == length_; }

  // Sets the handle's position to the cursor's (Reading recorded on failure).
  bool Settle(EngineStatus& word);

 private:
  // Makes [position, position + count) available in the buffer; the file holds these bytes.
  bool Fill(size_t count, EngineStatus& word);

  runtime::Platform& platform_;
  int handle_;
  int64_t position_ = 0;
  int64_t length_ = 0;
  // File bytes [bufferStart_, bufferStart_ + buffer_.size()).
  std::vector<uint8_t> buffer_;
  int64_t bufferStart_ = 0;
  // Reads grow from small (a single record) to large (a whole walk).
  size_t nextRead_ = 512;
};

}  // namespace daruze::library
