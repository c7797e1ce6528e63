#pragma once
// Moving a model file to its place in the store: a rename when the file system allows it,
// else a copy that counts only when it copied the whole file. Used when legacy flat files are
// moved into the store layout, at a lookup or at the index migration.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace corvane::model {

// A present file: it exists (links followed) with a size above 0.
bool is_present_file(const std::filesystem::path& path);

// Moves `from` to `to`; true when `to` holds the file afterwards:
// - `from` missing: whether `to` is present (an earlier move got there);
// - `to` present already: `from` is deleted (unless it is that same file) and the answer is
//   true, without copying;
// - else `to`'s directories are created, then `from` is renamed, or copied and deleted when
//   the rename fails; a copy of another size than `from`'s removes `to` and answers false.
// Failures to delete are ignored; nothing is reported.
bool move_model_file(const std::filesystem::path& from, const std::filesystem::path& to);

// The two steps of a move, replaceable by tests (a rename across file systems, a copy cut
// short). `rename` answers whether it moved the file; `copy` the bytes it wrote, or none.
struct ModelFileMoveSteps {
  std::function<bool(const std::filesystem::path&, const std::filesystem::path&)> rename;
  std::function<std::optional<std::uintmax_t>(const std::filesystem::path&, const std::filesystem::path&)> copy;
};

// Installs the non-empty members of `steps` process-wide until destroyed.
class ScopedModelFileMoveSteps {
 public:
  explicit ScopedModelFileMoveSteps(ModelFileMoveSteps steps);
  ~ScopedModelFileMoveSteps();
  ScopedModelFileMoveSteps(const ScopedModelFileMoveSteps&) = delete;
  ScopedModelFileMoveSteps& operator=(const ScopedModelFileMoveSteps&) = delete;

 private:
  std::shared_ptr<const ModelFileMoveSteps> previous_;
};

}  // namespace corvane::model
