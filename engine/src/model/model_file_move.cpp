/*
 * Moves a file by the cheapest means that works, and deletes the source only once the destination
 * is known to hold the content. Both file-system steps first look in a process-wide slot for a
 * replacement, which the scoped class installs and later takes back out.
 */
#include "model/model_file_move.h"

#include <memory>
#include <system_error>

#include "core/process_slot.h"

namespace corvane::model {
namespace {

namespace fs = std::filesystem;

ProcessSlot<const ModelFileMoveSteps>& steps_slot() {
  static ProcessSlot<const ModelFileMoveSteps> slot;
  return slot;
}

bool rename_step(const fs::path& from, const fs::path& to) {
  // A step left empty in the installed set falls through to the real file system.
  if (auto steps = steps_slot().get(); steps && steps->rename) return steps->rename(from, to);
  std::error_code error;
  fs::rename(from, to, error);
  return !error;
}

std::optional<std::uintmax_t> copy_step(const fs::path& from, const fs::path& to) {
  if (auto steps = steps_slot().get(); steps && steps->copy) return steps->copy(from, to);
  std::error_code error;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  if (error) return std::nullopt;
  // The size is read back from the destination, so the caller compares what actually arrived.
  auto size = fs::file_size(to, error);
  if (error) return std::nullopt;
  return size;
}

// True when both paths name one file, so deleting one would lose the other.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return fs::equivalent(a, b, error) && !error;
}

}  // namespace

bool is_present_file(const fs::path& path) {
  std::error_code error;
  auto size = fs::file_size(path, error);
  return !error && size > 0;
}

bool move_model_file(const fs::path& from, const fs::path& to) {
  std::error_code error;
  if (!fs::exists(from, error)) return is_present_file(to);
  std::error_code ignored;
  if (is_present_file(to)) {
    if (!same_file(from, to)) fs::remove(from, ignored);
    return true;
  }
  fs::create_directories(to.parent_path(), error);
  if (error) return false;
  if (rename_step(from, to)) return true;
  auto size = fs::file_size(from, error);
  auto copied = copy_step(from, to);
  // `error` still belongs to the source's size query: if that failed, there is nothing to compare
  // with and the copy does not count.
  if (!error && copied && *copied == size) {
    fs::remove(from, ignored);
    return true;
  }
  // A partial file left here would pass is_present_file on the next call, which would then delete
  // the intact source.
  fs::remove(to, ignored);
  return false;
}

ScopedModelFileMoveSteps::ScopedModelFileMoveSteps(ModelFileMoveSteps steps)
    : previous_(steps_slot().install(std::make_shared<const ModelFileMoveSteps>(std::move(steps)))) {}

// Restoring the earlier steps lets scopes nest, provided they end in reverse order.
ScopedModelFileMoveSteps::~ScopedModelFileMoveSteps() { steps_slot().install(previous_); }

}  // namespace corvane::model
