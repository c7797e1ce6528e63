/*
 * Builds the chain of samplers that picks each token of a reply. An optional grammar comes first,
 * then top-k, top-p, temperature and the final random draw. A grammar that cannot be used is
 * logged and left out, so callers must read `grammar_active` to learn whether the output is
 * constrained.
 */
#include "llm/llama/llama_sampler.h"

#include <fmt/format.h>
#include <llama.h>

#include "core/status_line.h"
#include "llm/llama/llama_backend.h"
#include "llm/llama/llama_library.h"
#include "llm/llama/llama_settings.h"

namespace corvane::llm::llama {
namespace {

constexpr std::string_view kSamplerLog = "corvane_engine::llm::local::decode::context";

// The grammar sampler, or the reason it cannot be had.
llama_sampler* make_grammar(const LlamaModel& model, const std::string& grammar, std::string& reason) {
  // Only a text search: a grammar that mentions "root" without defining it as a rule passes here
  // and is left to the library to judge.
  if (grammar.find("root") == std::string::npos) {
    reason = "Grammar root not found in grammar string";
    return nullptr;
  }
  if (grammar.find('\0') != std::string::npos) {
    reason = "Grammar string or root contains null bytes";
    return nullptr;
  }
  llama_sampler* sampler = llama_library().llama_sampler_init_grammar(model.vocab(), grammar.c_str(), "root");
  if (!sampler) reason = "Grammar call returned null";
  return sampler;
}

}  // namespace

// Freeing a chain also frees the samplers added to it, so those are not freed separately.
void SamplerFree::operator()(llama_sampler* sampler) const { llama_library().llama_sampler_free(sampler); }

BuiltSampler build_llama_sampler(const LlamaModel& model, const std::optional<std::string>& grammar) {
  BuiltSampler built;
  built.chain.reset(llama_library().llama_sampler_chain_init(llama_library().llama_sampler_chain_default_params()));
  if (grammar && grammar_switch_on()) {
    std::string reason;
    if (llama_sampler* constrained = make_grammar(model, *grammar, reason)) {
      // Added before top-k so that the cut to 40 is made among tokens the grammar allows; the
      // other way round, all 40 could be forbidden.
      llama_library().llama_sampler_chain_add(built.chain.get(), constrained);
      built.grammar_active = true;
    } else {
      log_warn(kSamplerLog, fmt::format("[llm.local] grammar rejected ({}); generating unconstrained", reason));
    }
  }
  llama_library().llama_sampler_chain_add(built.chain.get(), llama_library().llama_sampler_init_top_k(40));
  llama_library().llama_sampler_chain_add(built.chain.get(), llama_library().llama_sampler_init_top_p(0.95f, 1));
  llama_library().llama_sampler_chain_add(built.chain.get(), llama_library().llama_sampler_init_temp(0.7f));
  // Must be last, since this sampler makes the actual choice from the candidates the earlier ones
  // left.
  llama_library().llama_sampler_chain_add(built.chain.get(), llama_library().llama_sampler_init_dist(kLlamaSamplerSeed));
  return built;
}

}  // namespace corvane::llm::llama
