/*
 * Turns a model's format, repository, URL or revision into directory and file names, and does two
 * checks on files. The naming functions only transform strings, so a returned path says nothing
 * about what exists. The lookup of a built-in model joins the models directory, the repository
 * name and the file name, then looks at the disk and may move an older file.
 */
#include "model/store_layout.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/digest.h"
#include "core/unicode_text.h"
#include "model/builtin_role_models.h"
#include "model/model_file_move.h"

namespace corvane::model {
namespace {

namespace fs = std::filesystem;

// Indexed by the numeric value of WeightFormat, so the order here must follow the order of that
// enum.
constexpr std::array<std::string_view, 10> kDirectoryPrefixes = {
    "safetensors", "gguf", "gptq", "awq", "exl2", "exl3", "mlx", "onnx", "tensorrt", ""};

// Characters kept in a directory slug; every other character becomes one "-".
std::string slug(std::string_view text, size_t max_chars) {
  std::string out;
  for (char32_t c : collect_chars(text)) {
    // Each character adds exactly one byte, so the byte size is also the character count.
    if (out.size() == max_chars) break;
    bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
    out += kept ? static_cast<char>(c) : '-';
  }
  return out;
}

// The prefix must not be empty: an empty one always matches and removes nothing, so the loop would
// not end.
std::string_view strip_repeated(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

}  // namespace

fs::path models_dir() { return config::resolve_data_dir("CORVANE_MODELS_DIR", "models"); }

std::string repo_dir_name(published_config::WeightFormat format, std::string_view repo) {
  if (format == published_config::WeightFormat::Remote) return {};
  std::string name(kDirectoryPrefixes[static_cast<size_t>(format)]);
  name += "--";
  if (repo.empty()) return name + "invalid";
  for (char c : repo) {
    if (c == '/') {
      name += "--";
    } else {
      name += c;
    }
  }
  return name;
}

std::string url_store_dir_name(published_config::WeightFormat format, std::string_view url) {
  // Only the slug loses the scheme. The hash covers the URL as given, so the http and https forms
  // of one address get different directories.
  std::string_view rest = strip_repeated(strip_repeated(url, "https://"), "http://");
  return fmt::format("{}--url-{}-{}", published_config::wire_name(format), slug(rest, 40),
                     to_hex(blake3(url)).substr(0, 12));
}

std::string revision_store_subdir(std::string_view dir, const published_config::ModelVersion& version) {
  if (dir.empty() || version.kind == published_config::ModelVersion::Kind::Latest) return std::string(dir);
  // A "/" in a tag becomes "-", so "a/b" gives the single level "a-b".
  std::string sub = slug(version.value, 64);
  // "." and ".." would name the repository directory or the models directory itself.
  if (sub.empty() || sub == "." || sub == "..") return std::string(dir);
  return fmt::format("{}/{}", dir, sub);
}

std::string ollama_store_path(std::string_view name) {
  std::string flat(name);
  for (char& c : flat) {
    if (c == '/' || c == ':') c = '_';
  }
  return fmt::format("ollama--{0}/{0}.ollama", flat);
}

// Appended rather than replacing the extension: "m.gguf" gives "m.gguf.part".
fs::path partial_download_path(const fs::path& path) { return fs::path(path.native() + ".part"); }

fs::path local_model_file_path(const BuiltinRoleModel& row) {
  return models_dir() / repo_dir_name(published_config::WeightFormat::Gguf, row.repo) / std::string(row.file);
}

bool locate_local_model_file(const BuiltinRoleModel& row) {
  const fs::path target = local_model_file_path(row);
  // The target wins; an older copy is then left untouched.
  if (is_present_file(target)) return true;
  const fs::path legacy = models_dir() / std::string(row.file);
  if (!is_present_file(legacy)) return false;
  // When the move fails the model stays where it is, still present; the next lookup tries again.
  (void)move_model_file(legacy, target);
  return true;
}

bool is_gguf_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<char, 4> magic{};
  size_t have = 0;
  // A read may return fewer bytes than asked or be interrupted, so it repeats until four bytes,
  // end of file or an error.
  while (have < magic.size()) {
    ssize_t got = ::read(fd, magic.data() + have, magic.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  ::close(fd);
  return have == magic.size() && std::string_view(magic.data(), magic.size()) == "GGUF";
}

}  // namespace corvane::model
