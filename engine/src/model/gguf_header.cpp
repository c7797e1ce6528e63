#include "model/gguf_header.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace corvane::model {
namespace {

constexpr std::uint32_t kMinVersion = 2;  // version 1 wrote 32-bit counts; nothing reads it now
constexpr std::uint32_t kMaxVersion = 3;
constexpr std::uint32_t kMaxDims = 4;
constexpr std::uint64_t kDefaultAlignment = 32;
constexpr int kMaxArrayNesting = 4;
constexpr std::uint64_t kMaxNameBytes = 65535;

// Metadata value types.
enum ValueType : std::uint32_t {
  kU8 = 0, kI8, kU16, kI16, kU32, kI32, kF32, kBool, kString, kArray, kU64, kI64, kF64,
};

// Bytes of one value of a fixed-size type; 0 for strings and arrays.
std::uint64_t fixed_size(std::uint32_t type) {
  switch (type) {
    case kU8: case kI8: case kBool: return 1;
    case kU16: case kI16: return 2;
    case kU32: case kI32: case kF32: return 4;
    case kU64: case kI64: case kF64: return 8;
    default: return 0;
  }
}

// Elements per block and bytes per block of the tensor types whose layout is settled; none
// for a type this table does not know (only its offset is checked then).
struct BlockLayout {
  std::uint64_t elements;
  std::uint64_t bytes;
};
std::optional<BlockLayout> block_layout(std::uint32_t type) {
  switch (type) {
    case 0: return BlockLayout{1, 4};      // F32
    case 1: return BlockLayout{1, 2};      // F16
    case 2: return BlockLayout{32, 18};    // Q4_0
    case 3: return BlockLayout{32, 20};    // Q4_1
    case 6: return BlockLayout{32, 22};    // Q5_0
    case 7: return BlockLayout{32, 24};    // Q5_1
    case 8: return BlockLayout{32, 34};    // Q8_0
    case 9: return BlockLayout{32, 36};    // Q8_1
    case 10: return BlockLayout{256, 84};  // Q2_K
    case 11: return BlockLayout{256, 110}; // Q3_K
    case 12: return BlockLayout{256, 144}; // Q4_K
    case 13: return BlockLayout{256, 176}; // Q5_K
    case 14: return BlockLayout{256, 210}; // Q6_K
    case 15: return BlockLayout{256, 292}; // Q8_K
    case 24: return BlockLayout{1, 1};     // I8
    case 25: return BlockLayout{1, 2};     // I16
    case 26: return BlockLayout{1, 4};     // I32
    case 27: case 28: return BlockLayout{1, 8};  // I64, F64
    case 30: return BlockLayout{1, 2};     // BF16
    default: return std::nullopt;
  }
}

constexpr std::string_view kTruncated = "its header ends before its metadata and tensor table do";

// A reader that never steps past the file's end: every read and skip is checked against the
// bytes left, so no count taken from the file can make it allocate or seek far.
class HeaderReader {
 public:
  HeaderReader(std::ifstream& in, std::uint64_t size) : in_(in), size_(size) {}

  std::uint64_t position() const { return position_; }
  std::uint64_t left() const { return size_ - position_; }

  bool read(void* out, std::uint64_t bytes) {
    if (bytes > left()) return false;
    if (!in_.read(static_cast<char*>(out), static_cast<std::streamsize>(bytes))) return false;
    position_ += bytes;
    return true;
  }
  template <typename T>
  bool read_le(T& value) {  // the file is little-endian, as this engine's hosts are
    return read(&value, sizeof(T));
  }
  bool skip(std::uint64_t bytes) {
    if (bytes > left()) return false;
    in_.seekg(static_cast<std::streamoff>(bytes), std::ios::cur);
    if (!in_) return false;
    position_ += bytes;
    return true;
  }
  // Keys and tensor names only, which the format keeps short.
  bool read_string(std::string& out) {
    std::uint64_t length = 0;
    if (!read_le(length) || length > kMaxNameBytes || length > left()) return false;
    out.resize(length);
    return read(out.data(), length);
  }
  bool skip_string() {
    std::uint64_t length = 0;
    return read_le(length) && skip(length);
  }
  bool skip_value(std::uint32_t type, int depth) {
    if (std::uint64_t size = fixed_size(type)) return skip(size);
    if (type == kString) return skip_string();
    if (type != kArray || depth >= kMaxArrayNesting) return false;
    std::uint32_t element_type = 0;
    std::uint64_t count = 0;
    if (!read_le(element_type) || !read_le(count)) return false;
    if (std::uint64_t size = fixed_size(element_type)) {
      return count <= left() / size && skip(count * size);
    }
    for (std::uint64_t i = 0; i < count; ++i) {
      if (!skip_value(element_type, depth + 1)) return false;
    }
    return true;
  }

 private:
  std::ifstream& in_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
};

struct TensorInfo {
  std::string name;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> bytes;  // none for a type of unknown layout
};

// The tensor's data size, or none when its type's layout is unknown; an overflowing shape
// reads as more than any file holds.
std::optional<std::uint64_t> tensor_bytes(std::uint32_t type, const std::array<std::uint64_t, kMaxDims>& dims,
                                          std::uint32_t n_dims) {
  auto layout = block_layout(type);
  if (!layout) return std::nullopt;
  std::uint64_t rows = 1;
  for (std::uint32_t i = 1; i < n_dims; ++i) {
    if (__builtin_mul_overflow(rows, dims[i], &rows)) return UINT64_MAX;
  }
  const std::uint64_t blocks = n_dims == 0 ? 1 : (dims[0] + layout->elements - 1) / layout->elements;
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(blocks, layout->bytes, &bytes) || __builtin_mul_overflow(bytes, rows, &bytes)) {
    return UINT64_MAX;
  }
  return bytes;
}

}  // namespace

std::optional<std::string> gguf_header_fault(const std::filesystem::path& path) {
  std::error_code error;
  const std::uint64_t size = std::filesystem::file_size(path, error);
  if (error) return fmt::format("it cannot be read ({})", error.message());
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string("it cannot be opened");
  HeaderReader reader(in, size);

  std::array<char, 4> magic{};
  if (!reader.read(magic.data(), magic.size()) || std::memcmp(magic.data(), "GGUF", 4) != 0) {
    return std::string("it does not begin with the GGUF magic");
  }
  std::uint32_t version = 0;
  std::uint64_t tensor_count = 0, kv_count = 0;
  if (!reader.read_le(version)) return std::string(kTruncated);
  if (version < kMinVersion || version > kMaxVersion) {
    return fmt::format("its GGUF version {} is not one this engine reads", version);
  }
  if (!reader.read_le(tensor_count) || !reader.read_le(kv_count)) return std::string(kTruncated);

  std::uint64_t alignment = kDefaultAlignment;
  std::string key;
  for (std::uint64_t i = 0; i < kv_count; ++i) {
    std::uint32_t type = 0;
    if (!reader.read_string(key) || !reader.read_le(type)) return std::string(kTruncated);
    if (key == "general.alignment" && type == kU32) {
      std::uint32_t value = 0;
      if (!reader.read_le(value)) return std::string(kTruncated);
      if (value == 0 || (value & (value - 1)) != 0) return fmt::format("its alignment {} is not a power of two", value);
      alignment = value;
      continue;
    }
    if (!reader.skip_value(type, 0)) return std::string(kTruncated);
  }

  std::vector<TensorInfo> tensors;
  for (std::uint64_t i = 0; i < tensor_count; ++i) {
    TensorInfo tensor;
    std::uint32_t n_dims = 0, type = 0;
    std::array<std::uint64_t, kMaxDims> dims{};
    if (!reader.read_string(tensor.name) || !reader.read_le(n_dims)) return std::string(kTruncated);
    if (n_dims > kMaxDims) return fmt::format("tensor '{}' has {} dimensions", tensor.name, n_dims);
    for (std::uint32_t d = 0; d < n_dims; ++d) {
      if (!reader.read_le(dims[d])) return std::string(kTruncated);
    }
    if (!reader.read_le(type) || !reader.read_le(tensor.offset)) return std::string(kTruncated);
    tensor.bytes = tensor_bytes(type, dims, n_dims);
    tensors.push_back(std::move(tensor));
  }

  const std::uint64_t data_start = (reader.position() + alignment - 1) / alignment * alignment;
  for (const auto& tensor : tensors) {
    std::uint64_t end = 0;
    if (__builtin_add_overflow(data_start, tensor.offset, &end) ||
        __builtin_add_overflow(end, tensor.bytes.value_or(0), &end) || end > size) {
      return fmt::format("tensor '{}' runs past the end of the file", tensor.name);
    }
  }
  return std::nullopt;
}

}  // namespace corvane::model
