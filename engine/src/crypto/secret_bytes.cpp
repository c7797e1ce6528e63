/*
 * Keeps each value in its own zero-initialised heap buffer and overwrites that buffer before it is
 * freed or replaced, so destruction and both assignments go through the same wipe.
 */
#include "crypto/secret_bytes.h"

#include <cstring>

namespace corvane::crypto {

SecretBytes::SecretBytes(size_t size) : bytes_(size ? new std::uint8_t[size]() : nullptr), size_(size) {}

SecretBytes::SecretBytes(std::string_view bytes) : SecretBytes(bytes.size()) {
  if (size_) std::memcpy(bytes_.get(), bytes.data(), size_);
}

SecretBytes::SecretBytes(const SecretBytes& other) : SecretBytes(other.view()) {}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  if (this != &other) {
    // Copying first means a failed allocation leaves the old value intact.
    SecretBytes copy(other);
    *this = std::move(copy);
  }
  return *this;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)), size_(other.size_) {
  other.size_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  // Without this check a self-move would wipe the bytes it is meant to keep.
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    size_ = other.size_;
    other.size_ = 0;
  }
  return *this;
}

SecretBytes::~SecretBytes() { wipe(); }

void SecretBytes::wipe() {
  if (bytes_) wipe_bytes(bytes_.get(), size_);
  bytes_.reset();
  size_ = 0;
}

void wipe_string(std::string& text) {
  if (!text.empty()) wipe_bytes(text.data(), text.size());
  text.clear();
}

}  // namespace corvane::crypto
