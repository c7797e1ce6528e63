#pragma once
// `SecretMatcher`: one automaton (Aho-Corasick) over the values of a secret list, so that a
// text is searched for every registered value in one pass, and so that a stream can tell how
// much of its pending tail could still be the start of a value. Built once per list and then
// read-only: share it freely between threads. `secret_matcher_for` keeps the automaton of
// each live scope list, so it is rebuilt only when a scope changes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "secrets/session_scope.h"

namespace corvane::secrets {

struct SecretHit {
  std::string name;       // the secret's label
  std::size_t start = 0;  // first byte of the occurrence
  std::size_t end = 0;    // one past its last byte

  bool operator==(const SecretHit&) const = default;
};

class SecretMatcher {
 public:
  // Empty values are left out: they would match everywhere.
  explicit SecretMatcher(std::span<const ScopedSecret> secrets);

  bool empty() const { return nodes_.size() == 1; }
  const std::vector<ScopedSecret>& secrets() const { return secrets_; }

  // Every occurrence, grouped by secret in list order and left to right within one secret.
  // Occurrences of one secret never overlap each other (the search for a secret goes on
  // behind its last match); those of different secrets may.
  std::vector<SecretHit> find(std::string_view text) const;

  // The length of the longest tail of `text` that is the start, but not the whole, of some
  // value: the bytes a stream must hold back until more text decides them.
  std::size_t open_prefix_length(std::string_view text) const;

  // Whether `text` holds no value and ends in no start of one, so that a stream may pass it
  // on as it is: `find(text).empty() && open_prefix_length(text) == 0`, in one pass.
  bool passes_clean(std::string_view text) const;

 private:
  struct Node {
    std::vector<std::pair<unsigned char, std::uint32_t>> next;  // sorted by byte
    std::uint32_t fail = 0;
    std::uint32_t depth = 0;
    std::uint32_t output_link = 0;  // nearest node on the fail chain that ends a value; 0: none
    std::vector<std::uint32_t> ends;  // indices into secrets_ of the values ending here
  };

  std::uint32_t child(std::uint32_t node, unsigned char byte) const;
  std::uint32_t step(std::uint32_t node, unsigned char byte) const;
  // The first index from `from` on whose byte begins some value (`text.size()` when none
  // does): from the root, every other byte leads back to the root and ends nothing, so a scan
  // passes over them without stepping.
  std::size_t next_value_start(std::string_view text, std::size_t from) const;
  std::uint32_t open_depth(std::uint32_t node) const;
  void insert(std::uint32_t index);
  void link();

  std::vector<ScopedSecret> secrets_;
  std::vector<Node> nodes_;
  // The root's edges by byte: a clean text keeps the automaton at the root, so nearly every
  // step of a scan starts there.
  std::array<std::uint32_t, 256> root_next_{};
};

// The automaton of `list`, built the first time a list is asked for and kept while the list
// lives. Lists are immutable snapshots, so a scope that changes hands out a new list and
// gets a new automaton.
std::shared_ptr<const SecretMatcher> secret_matcher_for(const SecretList& list);

}  // namespace corvane::secrets
