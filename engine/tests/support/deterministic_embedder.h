#pragma once
// A deterministic embedder, installed as the process's embedding provider for the life of the
// object: each text becomes a fixed unit vector derived from its words, so similar wordings
// land near each other. A request that names a dimension gets vectors of that length; one
// that names none gets `kDim` (or `request_dim` for a single text). It can be told to fail,
// to answer with another length whatever was asked, or to leave out the last vectors; it
// counts its calls.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "invocation/gateway/direct.h"

namespace corvane::testing {

class DeterministicEmbedder {
 public:
  static constexpr std::size_t kDim = 8;

  DeterministicEmbedder() {
    invocation::gateway::direct_routes().set_embed_provider(
        [this](std::optional<std::uint64_t> dim, std::span<const std::string> texts, invocation::targets::EmbedKind,
               bool, std::stop_token) -> Result<invocation::gateway::EmbedVectors> {
          calls.fetch_add(1);
          if (hold) hold();
          if (failing.load()) return fail(EngineError::ai("embedder offline"));
          std::size_t length = dim ? static_cast<std::size_t>(*dim) : texts.size() == 1 ? request_dim.load() : kDim;
          if (answer_dim.load() != 0) length = answer_dim.load();
          invocation::gateway::EmbedVectors out;
          const std::size_t kept = texts.size() - std::min(texts.size(), withheld.load());
          for (std::size_t i = 0; i < kept; ++i) out.push_back(vector_of(texts[i], length));
          return out;
        });
  }
  ~DeterministicEmbedder() { invocation::gateway::direct_routes().set_embed_provider(nullptr); }
  DeterministicEmbedder(const DeterministicEmbedder&) = delete;
  DeterministicEmbedder& operator=(const DeterministicEmbedder&) = delete;

  // A unit vector: each word adds 1 to the slot of its length, so texts of the same shape match.
  static std::vector<float> vector_of(const std::string& text, std::size_t dim) {
    std::vector<float> v(dim, 0.0f);
    std::size_t word = 0;
    for (char c : text + " ") {
      if (c == ' ') {
        if (word) v[word % dim] += 1.0f;
        word = 0;
      } else {
        ++word;
      }
    }
    float norm = 0.0f;
    for (float x : v) norm += x * x;
    if (norm > 0) {
      for (float& x : v) x /= std::sqrt(norm);
    }
    return v;
  }

  std::atomic<bool> failing{false};
  std::atomic<std::size_t> request_dim{kDim};  // single-text answers when the request names no dimension
  std::atomic<std::size_t> answer_dim{0};      // when not 0: the length of every vector, whatever was asked
  std::atomic<std::size_t> withheld{0};        // how many of the last texts get no vector
  std::atomic<int> calls{0};
  std::function<void()> hold;  // runs inside every call (set before use)
};

}  // namespace corvane::testing
