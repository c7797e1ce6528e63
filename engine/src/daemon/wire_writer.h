#pragma once
// A writer of compact daemon-protocol JSON straight into a byte buffer: no tree in between,
// so a byte array or a float vector is written in one pass. Callers write keys in declared
// order; the writer puts the separators. Strings that are not valid UTF-8 are written with
// each bad sequence replaced by U+FFFD (the peer's reader would refuse them otherwise); a
// float that is not finite is written as null.
//
// The writer appends to a buffer it borrows, which must outlive it. One owner.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.h"

namespace corvane::daemon {

class WireWriter {
 public:
  explicit WireWriter(std::string& out) : out_(out) {}

  // Room for `bytes` more, so that a large body is written without regrowing the buffer.
  void reserve(std::size_t bytes) { out_.reserve(out_.size() + bytes); }
  // The most one f32 takes as written, its separator included ("-1.17549435e-38,").
  static constexpr std::size_t kMaxF32Text = 16;

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // `"name":`, after a comma when a value came before it in the same container.
  void key(std::string_view name);

  void string(std::string_view text);
  void optional_string(const std::optional<std::string>& text);
  void unsigned_int(std::uint64_t value);
  void boolean(bool value);
  void null();
  // The shortest decimal form that reads back to the same float, with ".0" on integral values.
  void f32(float value);
  // An array of integers 0 to 255, one per byte.
  void bytes(std::string_view bytes);
  void optional_bytes(const std::optional<std::string>& bytes);
  void f32_list(const std::vector<float>& values);
  void strings(const std::vector<std::string>& texts);
  // The compact JSON of any value.
  void value(const json::Value& value);
  // A value another writer has already written whole.
  void written(std::string_view json_text);

 private:
  void separate();

  std::string& out_;
  bool comma_ = false;  // the next item of the open container follows another
};

}  // namespace corvane::daemon
