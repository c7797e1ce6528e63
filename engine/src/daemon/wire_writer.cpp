/*
 * Appends compact JSON to a borrowed buffer, with one flag deciding the commas between items.
 * Values, keys and opening brackets call separate first; a key or an opening bracket then clears
 * the flag, and a finished value or container leaves it set. Balancing begin with end and giving
 * each key a value is up to the caller, since nothing here checks it.
 */
#include "daemon/wire_writer.h"

#include <array>
#include <charconv>
#include <cmath>

#include "core/json.h"
#include "core/json_string.h"
#include "core/utf8_repair.h"

namespace corvane::daemon {

namespace {

// "0," … "255,": a byte array is written from this table, one copy per element.
struct ByteTexts {
  std::array<std::array<char, 4>, 256> text{};
  std::array<std::uint8_t, 256> length{};

  ByteTexts() {
    for (unsigned i = 0; i < 256; ++i) {
      // Three of the four places go to digits and leave one for the comma: 7 takes two characters
      // in all, 255 takes four.
      auto [end, ec] = std::to_chars(text[i].data(), text[i].data() + 3, i);
      (void)ec;
      *end = ',';
      length[i] = static_cast<std::uint8_t>(end - text[i].data() + 1);
    }
  }
};

const ByteTexts& byte_texts() {
  static const ByteTexts table;
  return table;
}

}  // namespace

void WireWriter::separate() {
  if (comma_) out_.push_back(',');
  comma_ = true;
}

void WireWriter::begin_object() {
  separate();
  out_.push_back('{');
  comma_ = false;
}

void WireWriter::end_object() {
  out_.push_back('}');
  comma_ = true;
}

void WireWriter::begin_array() {
  separate();
  out_.push_back('[');
  comma_ = false;
}

void WireWriter::end_array() {
  out_.push_back(']');
  comma_ = true;
}

void WireWriter::key(std::string_view name) {
  separate();
  json::append_json_string(out_, name);
  out_.push_back(':');
  comma_ = false;
}

void WireWriter::string(std::string_view text) {
  separate();
  if (first_invalid_utf8_offset(text)) {
    json::append_json_string(out_, to_utf8_lossy(text));
  } else {
    json::append_json_string(out_, text);
  }
}

void WireWriter::optional_string(const std::optional<std::string>& text) {
  if (text) {
    string(*text);
  } else {
    null();
  }
}

void WireWriter::unsigned_int(std::uint64_t value) {
  separate();
  // The largest value, 18446744073709551615, has 20 digits, so the conversion cannot run out of
  // room.
  char digits[20];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;
  out_.append(digits, end);
}

void WireWriter::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
}

void WireWriter::null() {
  separate();
  out_ += "null";
}

void WireWriter::f32(float value) {
  // Returns before separate, since null writes its own separator; the other order would add a
  // stray comma.
  if (!std::isfinite(value)) return null();
  separate();
  // Formatted in place: room for the longest form and ".0", then cut to what was written.
  std::size_t at = out_.size();
  out_.resize(at + 32);
  char* first = out_.data() + at;
  // The limit of 30 keeps two of the 32 bytes free for the ".0".
  auto [end, ec] = std::to_chars(first, first + 30, value);
  (void)ec;
  std::string_view text(first, static_cast<std::size_t>(end - first));
  // 3 has neither mark and becomes 3.0, while 1.5 and 1e+20 stay as they are.
  if (text.find_first_of(".e") == std::string_view::npos) {
    *end++ = '.';
    *end++ = '0';
  }
  out_.resize(static_cast<std::size_t>(end - out_.data()));
}

void WireWriter::bytes(std::string_view bytes) {
  separate();
  out_.reserve(out_.size() + bytes.size() * 4 + 2);
  out_.push_back('[');
  const ByteTexts& table = byte_texts();
  for (unsigned char byte : bytes) out_.append(table.text[byte].data(), table.length[byte]);
  // With no bytes there is no comma to cut, and the pop would take the opening bracket.
  if (!bytes.empty()) out_.pop_back();  // the last comma
  out_.push_back(']');
}

void WireWriter::optional_bytes(const std::optional<std::string>& bytes) {
  if (bytes) {
    this->bytes(*bytes);
  } else {
    null();
  }
}

void WireWriter::f32_list(const std::vector<float>& values) {
  reserve(values.size() * kMaxF32Text + 2);
  begin_array();
  for (float value : values) f32(value);
  end_array();
}

void WireWriter::strings(const std::vector<std::string>& texts) {
  begin_array();
  for (const auto& text : texts) string(text);
  end_array();
}

void WireWriter::value(const json::Value& value) {
  separate();
  out_ += json::to_compact(value);
}

// The text goes in unchecked, so it must be one complete value; an empty one would leave a key
// without its value.
void WireWriter::written(std::string_view json_text) {
  separate();
  out_ += json_text;
}

}  // namespace corvane::daemon
