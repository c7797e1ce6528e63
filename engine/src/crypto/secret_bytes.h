#pragma once
// Key material that is wiped from memory when its holder goes away: shared secrets, derived
// keys, decoded secret keys. The bytes live on the heap so a move hands over the one buffer
// instead of leaving a copy behind. A value type: copies are independent and each wipes its
// own buffer; not synchronised, like any other value.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::crypto {

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t size);
  explicit SecretBytes(std::string_view bytes);
  SecretBytes(const SecretBytes& other);
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.get()), size_}; }

 private:
  void wipe();

  std::unique_ptr<std::uint8_t[]> bytes_;
  size_t size_ = 0;
};

// Overwrites the buffer in a way the compiler may not elide.
void wipe_bytes(void* data, size_t size);
// Wipes a string's characters (the whole capacity in use) and empties it.
void wipe_string(std::string& text);

}  // namespace corvane::crypto
