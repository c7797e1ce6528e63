#pragma once
// A deterministic embedder for the complexity tests, installed as the process's embedding
// provider for the life of the object: each text becomes a fixed vector derived from its
// words, so similar wordings land near each other. It can be told to fail, or to answer the
// request texts (those outside the exemplar sets) with another dimension; it counts its calls.

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "invocation/gateway/direct.h"

namespace corvane::flow::testing {

class DeterministicEmbedder {
 public:
  static constexpr std::size_t kDim = 8;

  DeterministicEmbedder() {
    invocation::gateway::direct_routes().set_embed_provider(
        [this](std::optional<std::uint64_t>, std::span<const std::string> texts, invocation::targets::EmbedKind, bool,
               std::stop_token) -> Result<invocation::gateway::EmbedVectors> {
          calls.fetch_add(1);
          if (hold) hold();
          if (failing.load()) return fail(EngineError::ai("embedder offline"));
          invocation::gateway::EmbedVectors out;
          for (const auto& text : texts) out.push_back(vector_of(text, texts.size() == 1 ? request_dim.load() : kDim));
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
  std::atomic<std::size_t> request_dim{kDim};  // the dimension of single-text (request) answers
  std::atomic<int> calls{0};
  std::function<void()> hold;  // runs inside every call (set before use)
};

}  // namespace corvane::flow::testing
