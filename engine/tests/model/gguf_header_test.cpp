// Reading a GGUF header through: real model files pass, and files that only begin like one
// (cut short, an endless body cut at a bound, a table that points past the end, tensors that
// overlap, bytes past the last tensor's padding, an alignment or counts past the caps) do not;
// data laid out in another order than the table's, or with gaps, reads through.
#include "model/gguf_header.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "support/build_paths.h"
#include "support/gguf_bytes.h"
#include "support/temp_dir.h"

namespace corvane::model {
namespace {

// Appends the value's bytes in the host's order, which matches GGUF's little-endian fields on a
// little-endian host. Callers spell out T so that the field width does not depend on the
// argument's type.
template <typename T>
void put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

// A GGUF string is a 64-bit length followed by the bytes, with no terminator.
void put_string(std::string& out, std::string_view text) {
  put<std::uint64_t>(out, text.size());
  out += text;
}

// One row of the tensor table. With the default type an element takes 4 bytes, so 8 elements fill
// 32. The offset counts from the start of the aligned data, not from the start of the file.
struct Tensor {
  std::string name;
  std::uint64_t elements;
  std::uint64_t offset;
  std::uint32_t type = 0;  // F32
};

// A version 3 header with one-dimensional tensors, followed by `data` bytes of tensor data
// (after the alignment, 32 bytes unless the file declares another).
std::string tensors_file(const std::vector<Tensor>& tensors, std::size_t data,
                         std::optional<std::uint32_t> alignment = std::nullopt) {
  std::string out = "GGUF";
  put<std::uint32_t>(out, 3);
  put<std::uint64_t>(out, tensors.size());
  // The count has to agree with the pairs written below, or a reader would take table bytes for
  // metadata.
  put<std::uint64_t>(out, alignment ? 1 : 0);  // metadata pairs
  if (alignment) {
    put_string(out, "general.alignment");
    put<std::uint32_t>(out, 4);  // u32
    put<std::uint32_t>(out, *alignment);
  }
  for (const Tensor& tensor : tensors) {
    put_string(out, tensor.name);
    put<std::uint32_t>(out, 1);  // dimensions
    put<std::uint64_t>(out, tensor.elements);
    put<std::uint32_t>(out, tensor.type);
    put<std::uint64_t>(out, tensor.offset);
  }
  // A declared alignment above 65536 is written to the header but not used for padding, so the
  // 2^31 case does not build a file of 2 GiB. Zero would divide by zero on the next line, so
  // callers must not pass it.
  const std::size_t step = alignment && *alignment <= 65536 ? *alignment : 32;
  // Rounds the header up to a whole step. For the single tensor 'output' the header is 24 + 14 +
  // 24 = 62 bytes, which becomes 64.
  out.resize((out.size() + step - 1) / step * step, '\0');
  out.append(data, '\x01');
  return out;
}

std::string one_tensor_file(std::uint64_t elements, std::uint64_t offset, std::size_t data) {
  return tensors_file({{"output", elements, offset}}, data);
}

// A header that declares the counts, followed by zeros enough for entries of the least size.
std::string declaring(std::uint64_t tensors, std::uint64_t pairs) {
  std::string out = "GGUF";
  put<std::uint32_t>(out, 3);
  put<std::uint64_t>(out, tensors);
  put<std::uint64_t>(out, pairs);
  // The least tensor entry is an empty name's length, a dimension count of 0, a type and an
  // offset: 8 + 4 + 4 + 8 = 24 bytes. The least pair is a key length, a value type and a one-byte
  // value: 8 + 4 + 1 = 13. Without these bytes a count past the cap could be reported as a header
  // that ends early, as the huge pair count below is.
  out.append(tensors * 24 + pairs * 13, '\0');
  return out;
}

std::string with_version(std::uint32_t version) {
  std::string out = testing::gguf_bytes("x");
  // The version sits right after the four magic bytes. Overwriting it in place leaves the rest of
  // the file as it was, so only the version can change the outcome.
  std::memcpy(out.data() + 4, &version, sizeof(version));
  return out;
}

std::string cut(const std::filesystem::path& path, double share) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The share must not exceed 1, since resize would then lengthen the file with zeros. A fraction
  // of a byte is dropped.
  bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * share));
  return bytes;
}

TEST(GgufHeader, ReadsThroughOrNamesTheFault) {
  // The header stops right after its counts, so the largest 64-bit pair count must be refused
  // without looping or allocating by it.
  std::string huge_pair_count = "GGUF";
  put<std::uint32_t>(huge_pair_count, 3);
  put<std::uint64_t>(huge_pair_count, 0);
  put<std::uint64_t>(huge_pair_count, UINT64_MAX);
  // The zeros after the magic are read as version 0, so the fault is the version and not the
  // length.
  std::string endless = "GGUF" + std::string(1 << 16, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    // None means that the file reads through; otherwise the whole text must match.
    std::optional<std::string> fault;
  };
  // Overlap faults number tensors from 1 in table order, whatever their order in the data, and
  // name the byte where the later one starts. With a at 16 to 48 and b at 0 to 32, the overlap is
  // at byte 16. Trailing bytes may only fill the last alignment step: 7 elements take 28 bytes and
  // allow 4 more, while 8 take 32 and allow none. In the row at the tensor cap, the fault about
  // tensor data shows that the count itself was accepted.
  const Case cases[] = {
      {"metadata only", testing::gguf_bytes("payload"), std::nullopt},
      {"a tensor whose data is all there", one_tensor_file(8, 0, 32), std::nullopt},
      {"version 2", with_version(2), std::nullopt},
      {"empty", "", "it does not begin with the GGUF magic"},
      {"an error page", "<html>502</html>", "it does not begin with the GGUF magic"},
      {"the magic alone", "GGUF", "its header ends before its metadata and tensor table do"},
      {"an endless body of zeros cut at a bound", endless, "its GGUF version 0 is not one this engine reads"},
      {"version 1", with_version(1), "its GGUF version 1 is not one this engine reads"},
      {"version 9", with_version(9), "its GGUF version 9 is not one this engine reads"},
      {"metadata cut short", testing::gguf_bytes("payload").substr(0, 40),
       "its header ends before its metadata and tensor table do"},
      {"more pairs than the file holds", huge_pair_count, "its header ends before its metadata and tensor table do"},
      {"tensor data cut short", one_tensor_file(8, 0, 31), "tensor 'output' runs past the end of the file"},
      {"a tensor offset past the end", one_tensor_file(1, 1ull << 40, 4), "tensor 'output' runs past the end of the file"},
      {"a shape that overflows", one_tensor_file(UINT64_MAX, 0, 4), "tensor 'output' runs past the end of the file"},
      {"padding up to the alignment past the last tensor", one_tensor_file(7, 0, 28) + std::string(4, '\0'),
       std::nullopt},
      {"a whole alignment past a last tensor that needs no padding",
       one_tensor_file(8, 0, 32) + std::string(32, '\0'),
       "it runs on 32 bytes past where its last tensor ends, more than the 0 bytes of padding it needs"},
      {"bytes past the last tensor", one_tensor_file(8, 0, 32) + std::string(4096, '\0'),
       "it runs on 4096 bytes past where its last tensor ends, more than the 0 bytes of padding it needs"},
      {"bytes past a header without tensors", testing::gguf_bytes("payload") + std::string(64, '\0'),
       fmt::format("it runs on 64 bytes past where its header ends, more than the {} bytes of padding it needs",
                   (32 - testing::gguf_bytes("payload").size() % 32) % 32)},
      {"two tensors one after the other", tensors_file({{"a", 8, 0}, {"b", 4, 32}}, 48), std::nullopt},
      {"two tensors at one offset", tensors_file({{"a", 8, 0}, {"b", 8, 0}}, 64),
       "tensors 1 and 2 of its table overlap (at byte 0 of the data)"},
      {"a gap between two tensors", tensors_file({{"a", 8, 0}, {"b", 8, 64}}, 96), std::nullopt},
      {"data written in the other order", tensors_file({{"a", 8, 32}, {"b", 8, 0}}, 64), std::nullopt},
      {"data in another order with gaps", tensors_file({{"a", 4, 96}, {"b", 8, 0}, {"c", 1, 200}}, 204),
       std::nullopt},
      {"the table's last tensor first in the data, its first cut short",
       tensors_file({{"a", 8, 64}, {"b", 8, 0}}, 80), "tensor 'a' runs past the end of the file"},
      {"two tensors in another order that overlap in part", tensors_file({{"a", 8, 16}, {"b", 8, 0}}, 48),
       "tensors 1 and 2 of its table overlap (at byte 16 of the data)"},
      {"a tensor inside another one three entries away",
       tensors_file({{"big", 32, 0}, {"x", 8, 128}, {"y", 8, 160}, {"inside", 2, 40}}, 192),
       "tensors 1 and 4 of its table overlap (at byte 40 of the data)"},
      {"an empty tensor inside another one", tensors_file({{"a", 8, 0}, {"empty", 0, 8}}, 32), std::nullopt},
      {"an alignment of 64 with its padding", tensors_file({{"a", 1, 0}}, 4, 64) + std::string(60, '\0'),
       std::nullopt},
      {"an alignment of 64 and a byte more", tensors_file({{"a", 1, 0}}, 4, 64) + std::string(61, '\0'),
       "it runs on 61 bytes past where its last tensor ends, more than the 60 bytes of padding it needs"},
      {"an alignment of 2^31 with one byte of data", tensors_file({{"a", 1, 0}}, 4, 1u << 31),
       "its alignment 2147483648 is more than the 65536 this engine reads"},
      {"a tensor type the loader does not read", tensors_file({{"q", 32, 0, 4}}, 32),
       "tensor 'q' has the type 4, which this engine does not read"},
      {"tensors at the cap", declaring(kMaxGgufTensors, 0), "tensor '' runs past the end of the file"},
      {"tensors past the cap", declaring(kMaxGgufTensors + 1, 0),
       "it declares 65537 tensors, more than the 65536 this engine reads"},
      {"metadata pairs past the cap", declaring(0, kMaxGgufMetadataPairs + 1),
       "it declares 65537 metadata pairs, more than the 65536 this engine reads"},
  };
  // Shared by the cases, each of which overwrites the same file before reading it.
  testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_text(dir / "m.gguf", c.bytes);
    EXPECT_EQ(gguf_header_fault(dir / "m.gguf"), c.fault);
    // The file reader and the in-memory reader must agree on the verdict and on the wording.
    EXPECT_EQ(gguf_bytes_fault(c.bytes), c.fault);
  }
}

TEST(GgufHeader, TheTestModelsPassAndTheirFirstHalvesDoNot) {
  testing::TempDir dir;
  for (const auto& model : {testing::tiny_gguf(), testing::steered_gguf()}) {
    SCOPED_TRACE(model.string());
    EXPECT_EQ(gguf_header_fault(model), std::nullopt);
    // Half of a model keeps its beginning intact, so the magic and version still pass and the loss
    // shows further on.
    testing::write_text(dir / "half.gguf", cut(model, 0.5));
    auto fault = gguf_header_fault(dir / "half.gguf");
    ASSERT_TRUE(fault);
    // Only the ending is compared because the tensor named differs by model. It also shows that
    // the header fits in the first half and that the cut fell in the tensor data.
    EXPECT_TRUE(fault->ends_with("runs past the end of the file")) << *fault;
  }
  // Calling rfind with position 0 tests for a prefix, leaving the reason in the parentheses open.
  // If there were no fault, the empty text would give npos and fail the comparison.
  EXPECT_EQ(gguf_header_fault(dir / "missing.gguf").value_or("").rfind("it cannot be read (", 0), 0u);
}

}  // namespace
}  // namespace corvane::model
