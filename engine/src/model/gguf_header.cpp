#include "model/gguf_header.h"

#include <algorithm>
#include <array>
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
// Real files align to 32 bytes; a page or two of padding is as far as any writer goes, and the
// cap keeps the padding a file may end with small.
constexpr std::uint32_t kMaxAlignment = 65536;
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

// Elements per block and bytes per block of every tensor type the loader reads; none for the
// rest (the numbers it retired and those past its last), which it refuses too.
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
    case 16: return BlockLayout{256, 66};  // IQ2_XXS
    case 17: return BlockLayout{256, 74};  // IQ2_XS
    case 18: return BlockLayout{256, 98};  // IQ3_XXS
    case 19: return BlockLayout{256, 50};  // IQ1_S
    case 20: return BlockLayout{32, 18};   // IQ4_NL
    case 21: return BlockLayout{256, 110}; // IQ3_S
    case 22: return BlockLayout{256, 82};  // IQ2_S
    case 23: return BlockLayout{256, 136}; // IQ4_XS
    case 24: return BlockLayout{1, 1};     // I8
    case 25: return BlockLayout{1, 2};     // I16
    case 26: return BlockLayout{1, 4};     // I32
    case 27: case 28: return BlockLayout{1, 8};  // I64, F64
    case 29: return BlockLayout{256, 56};  // IQ1_M
    case 30: return BlockLayout{1, 2};     // BF16
    case 34: return BlockLayout{256, 54};  // TQ1_0
    case 35: return BlockLayout{256, 66};  // TQ2_0
    case 39: return BlockLayout{32, 17};   // MXFP4
    case 40: return BlockLayout{64, 36};   // NVFP4
    case 41: return BlockLayout{128, 18};  // Q1_0
    case 42: return BlockLayout{64, 18};   // Q2_0
    default: return std::nullopt;
  }
}

constexpr std::string_view kTruncated = "its header ends before its metadata and tensor table do";

// A file read in buffered steps; skips seek.
class FileSource {
 public:
  explicit FileSource(std::ifstream& in) : in_(in) {}
  bool read(void* out, std::uint64_t bytes) {
    return static_cast<bool>(in_.read(static_cast<char*>(out), static_cast<std::streamsize>(bytes)));
  }
  bool skip(std::uint64_t bytes) {
    in_.seekg(static_cast<std::streamoff>(bytes), std::ios::cur);
    return static_cast<bool>(in_);
  }

 private:
  std::ifstream& in_;
};

// Bytes in memory; the reader never asks past their end.
class ViewSource {
 public:
  explicit ViewSource(std::string_view bytes) : bytes_(bytes) {}
  bool read(void* out, std::uint64_t bytes) {
    std::memcpy(out, bytes_.data() + at_, bytes);
    at_ += bytes;
    return true;
  }
  bool skip(std::uint64_t bytes) {
    at_ += bytes;
    return true;
  }

 private:
  std::string_view bytes_;
  std::uint64_t at_ = 0;
};

// A reader that never steps past the file's end: every read and skip is checked against the
// bytes left, so no count taken from the file can make it allocate or seek far.
template <typename Source>
class HeaderReader {
 public:
  HeaderReader(Source& source, std::uint64_t size) : source_(source), size_(size) {}

  std::uint64_t size() const { return size_; }
  std::uint64_t position() const { return position_; }
  std::uint64_t left() const { return size_ - position_; }

  bool read(void* out, std::uint64_t bytes) {
    if (bytes > left() || !source_.read(out, bytes)) return false;
    position_ += bytes;
    return true;
  }
  template <typename T>
  bool read_le(T& value) {  // the file is little-endian, as this engine's hosts are
    return read(&value, sizeof(T));
  }
  bool skip(std::uint64_t bytes) {
    if (bytes > left() || !source_.skip(bytes)) return false;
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
  Source& source_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
};

// The tensor's data size, or none when its type is not one the loader reads; an overflowing
// shape reads as more than any file holds.
std::optional<std::uint64_t> tensor_bytes(std::uint32_t type, const std::array<std::uint64_t, kMaxDims>& dims,
                                          std::uint32_t n_dims) {
  auto layout = block_layout(type);
  if (!layout) return std::nullopt;
  std::uint64_t rows = 1;
  for (std::uint32_t i = 1; i < n_dims; ++i) {
    if (__builtin_mul_overflow(rows, dims[i], &rows)) return UINT64_MAX;
  }
  const std::uint64_t blocks = n_dims == 0 ? 1 : dims[0] / layout->elements + (dims[0] % layout->elements != 0);
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(blocks, layout->bytes, &bytes) || __builtin_mul_overflow(bytes, rows, &bytes)) {
    return UINT64_MAX;
  }
  return bytes;
}

// `value` rounded up to a multiple of `alignment` (a power of two); none past the largest.
std::optional<std::uint64_t> aligned(std::uint64_t value, std::uint64_t alignment) {
  std::uint64_t padded = 0;
  if (__builtin_add_overflow(value, alignment - 1, &padded)) return std::nullopt;
  return padded & ~(alignment - 1);
}

// Reads the metadata pairs, keeping only the alignment; the fault, else none.
template <typename Source>
std::optional<std::string> read_metadata(HeaderReader<Source>& reader, std::uint64_t pairs,
                                         std::uint64_t& alignment) {
  std::string key;
  for (std::uint64_t i = 0; i < pairs; ++i) {
    std::uint32_t type = 0;
    if (!reader.read_string(key) || !reader.read_le(type)) return std::string(kTruncated);
    if (key == "general.alignment" && type == kU32) {
      std::uint32_t value = 0;
      if (!reader.read_le(value)) return std::string(kTruncated);
      if (value == 0 || (value & (value - 1)) != 0) return fmt::format("its alignment {} is not a power of two", value);
      if (value > kMaxAlignment) {
        return fmt::format("its alignment {} is more than the {} this engine reads", value, kMaxAlignment);
      }
      alignment = value;
      continue;
    }
    if (!reader.skip_value(type, 0)) return std::string(kTruncated);
  }
  return std::nullopt;
}

// Where one tensor's data lies within the data section, and its place in the table
// (counting from 1) to name it by.
struct DataRange {
  std::uint64_t start;
  std::uint64_t end;
  std::uint64_t entry;
};

// Reads the tensor table, checking each entry as it comes: its type and that its data fits in
// what the file has left past the table so far. Writers may lay the data out in any order and
// with any gaps, so each entry's range is kept (24 bytes a tensor, bounded by the tensor cap)
// for the overlap check once the table is read; of the names only that of the tensor whose
// data ends furthest in is kept, in `furthest_name`. The fault, else none.
template <typename Source>
std::optional<std::string> read_tensor_table(HeaderReader<Source>& reader, std::uint64_t tensors,
                                             std::vector<DataRange>& ranges, std::string& furthest_name) {
  ranges.reserve(tensors);
  std::string name;
  std::uint64_t furthest_end = 0;
  for (std::uint64_t i = 0; i < tensors; ++i) {
    std::uint32_t n_dims = 0, type = 0;
    std::uint64_t offset = 0;
    std::array<std::uint64_t, kMaxDims> dims{};
    if (!reader.read_string(name) || !reader.read_le(n_dims)) return std::string(kTruncated);
    if (n_dims > kMaxDims) return fmt::format("tensor '{}' has {} dimensions", name, n_dims);
    for (std::uint32_t d = 0; d < n_dims; ++d) {
      if (!reader.read_le(dims[d])) return std::string(kTruncated);
    }
    if (!reader.read_le(type) || !reader.read_le(offset)) return std::string(kTruncated);
    const auto bytes = tensor_bytes(type, dims, n_dims);
    if (!bytes) return fmt::format("tensor '{}' has the type {}, which this engine does not read", name, type);
    // The data section starts past the table, so what is left of the file now bounds it.
    if (*bytes > reader.left() || offset > reader.left() - *bytes) {
      return fmt::format("tensor '{}' runs past the end of the file", name);
    }
    ranges.push_back({offset, offset + *bytes, i + 1});
    if (i == 0 || offset + *bytes > furthest_end) {
      furthest_end = offset + *bytes;
      furthest_name = name;
    }
  }
  return std::nullopt;
}

// Two tensors whose data share a byte, named by their places in the table; else none. Ranges
// of no bytes share none. Sorts `ranges` by start.
std::optional<std::string> overlap_fault(std::vector<DataRange>& ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const DataRange& a, const DataRange& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  const DataRange* furthest = nullptr;  // of the ranges before, the one that ends last
  for (const DataRange& range : ranges) {
    if (range.start == range.end) continue;
    if (furthest && range.start < furthest->end) {
      const auto [first, second] = std::minmax(furthest->entry, range.entry);
      return fmt::format("tensors {} and {} of its table overlap (at byte {} of the data)", first, second,
                         range.start);
    }
    if (!furthest || range.end > furthest->end) furthest = &range;
  }
  return std::nullopt;
}

template <typename Source>
std::optional<std::string> header_fault(Source& source, std::uint64_t size) {
  HeaderReader reader(source, size);
  std::array<char, 4> magic{};
  if (!reader.read(magic.data(), magic.size()) || std::memcmp(magic.data(), "GGUF", 4) != 0) {
    return std::string("it does not begin with the GGUF magic");
  }
  std::uint32_t version = 0;
  std::uint64_t tensors = 0, pairs = 0;
  if (!reader.read_le(version)) return std::string(kTruncated);
  if (version < kMinVersion || version > kMaxVersion) {
    return fmt::format("its GGUF version {} is not one this engine reads", version);
  }
  if (!reader.read_le(tensors) || !reader.read_le(pairs)) return std::string(kTruncated);
  // The fewest bytes an entry takes: a pair's empty key, its type and a one-byte value; a
  // tensor's empty name, its dimension count, type and offset.
  if (pairs > reader.left() / 13 || tensors > reader.left() / 24) return std::string(kTruncated);
  if (tensors > kMaxGgufTensors) {
    return fmt::format("it declares {} tensors, more than the {} this engine reads", tensors, kMaxGgufTensors);
  }
  if (pairs > kMaxGgufMetadataPairs) {
    return fmt::format("it declares {} metadata pairs, more than the {} this engine reads", pairs,
                       kMaxGgufMetadataPairs);
  }
  std::uint64_t alignment = kDefaultAlignment;
  if (auto fault = read_metadata(reader, pairs, alignment)) return fault;
  std::vector<DataRange> ranges;
  std::string furthest_name;
  if (auto fault = read_tensor_table(reader, tensors, ranges, furthest_name)) return fault;

  // A file without tensors ends with its header; one with tensors where the data that lies
  // furthest in ends, wherever that tensor sits in the table.
  std::uint64_t end = reader.position();
  if (tensors > 0) {
    std::uint64_t data_end = 0;
    for (const DataRange& range : ranges) data_end = std::max(data_end, range.end);
    const auto data_start = aligned(reader.position(), alignment);
    if (!data_start || *data_start > size || data_end > size - *data_start) {
      return fmt::format("tensor '{}' runs past the end of the file", furthest_name);
    }
    end = *data_start + data_end;
    if (auto fault = overlap_fault(ranges)) return fault;
  }
  // A writer pads what it writes last up to the alignment and no further.
  const std::uint64_t padding = aligned(end, alignment).value_or(end) - end;
  if (size - end > padding) {
    return fmt::format("it runs on {} bytes past where its {} ends, more than the {} bytes of padding it needs",
                       size - end, tensors > 0 ? "last tensor" : "header", padding);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> gguf_header_fault(const std::filesystem::path& path) {
  std::error_code error;
  const std::uint64_t size = std::filesystem::file_size(path, error);
  if (error) return fmt::format("it cannot be read ({})", error.message());
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string("it cannot be opened");
  FileSource source(in);
  return header_fault(source, size);
}

std::optional<std::string> gguf_bytes_fault(std::string_view bytes) {
  ViewSource source(bytes);
  return header_fault(source, bytes.size());
}

}  // namespace corvane::model
