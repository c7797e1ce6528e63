#pragma once
// Makes a directory refuse every change to its entries (no file created, removed or renamed
// in it) for the life of the object: by permissions for ordinary users, by the immutable
// flag for root, who ignores permissions. `ok()` is false where neither works; tests skip then.

#include <filesystem>

namespace corvane::testing {

class ScopedUnwritableDir {
 public:
  explicit ScopedUnwritableDir(std::filesystem::path dir);
  ~ScopedUnwritableDir();
  ScopedUnwritableDir(const ScopedUnwritableDir&) = delete;
  ScopedUnwritableDir& operator=(const ScopedUnwritableDir&) = delete;

  bool ok() const { return ok_; }

 private:
  std::filesystem::path dir_;
  bool as_root_;
  bool ok_ = false;
};

}  // namespace corvane::testing
