#pragma once
// Reads a GGUF file's header through without loading it: the magic, a version this engine
// reads, the metadata pairs and the tensor table, each of which must fit inside the file, and
// every tensor's data (at its offset past the aligned header, of the size its type and shape
// give) inside the file too. A download cut short, an endless body cut at a bound, or bytes
// that only begin with "GGUF" fail here before they take a model's name.
//
// Reads in small buffered steps and never holds more than one name or string; stateless,
// safe from any thread.

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::model {

// None when the header reads through and fits; else the fault in words, e.g. "it does not
// begin with the GGUF magic", "its GGUF version 9 is not one this engine reads", "its header
// ends before the tensor table does", "tensor 'output' runs past the end of the file".
std::optional<std::string> gguf_header_fault(const std::filesystem::path& path);

}  // namespace corvane::model
