#pragma once
// Reads a GGUF file's header through without loading it: the magic, a version this engine
// reads, an alignment of at most 64 KiB, the metadata pairs and the tensor table, each of
// which must fit inside the file, and every tensor's data (of the size its type and shape
// give) inside the data section. Writers may lay the data out in any order and leave gaps;
// what is refused is data that two tensors share and data past the file's end. A download cut
// short, an endless body cut at a bound, bytes that only begin with "GGUF", tensors that
// overlap and a file that runs on past its furthest tensor by more than the padding up to the
// alignment fail here before they take a model's name.
//
// Of each tensor only where its data lies is kept (24 bytes, so at most 1.5 MiB under the
// tensor cap), with one name or key (at most 64 KiB) and a read buffer whatever the file
// holds; the counts are capped well above any real model (a few thousand tensors, a few dozen
// metadata pairs), so a table of millions of entries is refused from its count. Stateless,
// safe from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::model {

// The most tensors and metadata pairs a file may declare.
inline constexpr std::uint64_t kMaxGgufTensors = 65536;
inline constexpr std::uint64_t kMaxGgufMetadataPairs = 65536;

// None when the header reads through and fits; else the fault in words, e.g. "it does not
// begin with the GGUF magic", "its GGUF version 9 is not one this engine reads", "its header
// ends before its metadata and tensor table do", "it declares 10000000 tensors, more than the
// 65536 this engine reads", "tensor 'output' runs past the end of the file", "tensors 1 and 2
// of its table overlap (at byte 0 of the data)", "it runs on 4096 bytes past where its last
// tensor ends, more than the 0 bytes of padding it needs".
std::optional<std::string> gguf_header_fault(const std::filesystem::path& path);

// The same check over a whole file's bytes held in memory.
std::optional<std::string> gguf_bytes_fault(std::string_view bytes);

}  // namespace corvane::model
