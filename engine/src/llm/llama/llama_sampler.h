#pragma once
// The sampler chain of a local generation: top-k 40, top-p 0.95, temperature 0.7 and a
// seeded distribution, preceded by a GBNF grammar when `CORVANE_GRAMMAR` is exactly "1" and
// the request carries one. A grammar that cannot be built is logged and generation goes on
// unconstrained. A chain belongs to one generation; it is freed with its owner.

#include <memory>
#include <optional>
#include <string>

struct llama_sampler;

namespace corvane::llm::llama {

class LlamaModel;

struct SamplerFree {
  void operator()(llama_sampler* sampler) const;
};
using SamplerChain = std::unique_ptr<llama_sampler, SamplerFree>;

struct BuiltSampler {
  SamplerChain chain;
  bool grammar_active = false;
};

inline constexpr unsigned kLlamaSamplerSeed = 1131377270;

BuiltSampler build_llama_sampler(const LlamaModel& model, const std::optional<std::string>& grammar);

}  // namespace corvane::llm::llama
