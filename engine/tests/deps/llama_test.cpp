// Proves the llama.cpp build: the tiny generated model loads, tokenizes, decodes and samples.
#include <llama.h>

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "llm/json_grammar.h"
#include "support/build_paths.h"

namespace {

TEST(LlamaCppTest, LoadsTokenizesDecodesAndSamples) {
  llama_backend_init();
  llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  llama_model_params model_params = llama_model_default_params();
  llama_model* model = llama_model_load_from_file(corvane::testing::tiny_gguf().c_str(), model_params);
  ASSERT_NE(model, nullptr);
  const llama_vocab* vocab = llama_model_get_vocab(model);
  EXPECT_EQ(llama_vocab_n_tokens(vocab), 32000);

  std::string prompt = "Hello world";
  // The buffer holds 64 tokens. llama_tokenize returns a negative number when that is too few, so
  // the check on count also covers an overflow.
  std::vector<llama_token> tokens(64);
  int count = llama_tokenize(vocab, prompt.c_str(), static_cast<int32_t>(prompt.size()), tokens.data(),
                             static_cast<int32_t>(tokens.size()), true, false);
  ASSERT_GT(count, 1);
  tokens.resize(static_cast<size_t>(count));
  EXPECT_EQ(tokens.front(), llama_vocab_bos(vocab));

  char piece[64];
  // Index 1 is the first token of the text, since index 0 is the start token. The piece is not
  // NUL-terminated, so the returned length bounds it below, and substr(1) drops the space that the
  // vocabulary puts before a word.
  int length = llama_token_to_piece(vocab, tokens[1], piece, sizeof piece, 0, false);
  ASSERT_GT(length, 0);
  EXPECT_NE(std::string("Hello").find(std::string(piece, static_cast<size_t>(length)).substr(1)), std::string::npos);

  llama_context_params context_params = llama_context_default_params();
  context_params.n_ctx = 128;
  // A decode call may take at most n_batch tokens; 64 matches the token buffer, so the prompt fits
  // in a single call.
  context_params.n_batch = 64;
  context_params.n_threads = 2;
  context_params.n_threads_batch = 2;
  llama_context* context = llama_init_from_model(model, context_params);
  ASSERT_NE(context, nullptr);

  llama_sampler* sampler = llama_sampler_chain_init(llama_sampler_chain_default_params());
  llama_sampler_chain_add(sampler, llama_sampler_init_top_k(40));
  llama_sampler_chain_add(sampler, llama_sampler_init_temp(0.8f));
  // The sampler that picks the token has to be last in the chain, after the filter and the
  // temperature. Its fixed seed makes the run repeatable.
  llama_sampler_chain_add(sampler, llama_sampler_init_dist(42));

  // The batch points at the caller's tokens and does not copy them, so they must stay in place
  // until llama_decode has read them.
  llama_batch batch = llama_batch_get_one(tokens.data(), static_cast<int32_t>(tokens.size()));
  std::vector<llama_token> generated;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(llama_decode(context, batch), 0);
    llama_token next = llama_sampler_sample(sampler, context, -1);
    ASSERT_GE(next, 0);
    ASSERT_LT(next, 32000);
    generated.push_back(next);
    // push_back may move the vector, so the batch is pointed at the new last element afterwards.
    // The next decode reads it before the vector grows again.
    batch = llama_batch_get_one(&generated.back(), 1);
  }
  EXPECT_EQ(generated.size(), 4u);

  // The context uses the model, so it is freed first. Freeing the chain also frees the three
  // samplers added to it.
  llama_sampler_free(sampler);
  llama_free(context);
  llama_model_free(model);
  llama_backend_free();
}

// Whether the grammar sampler lets every token of `text` through, in order.
bool grammar_admits(llama_sampler* grammar, const llama_vocab* vocab, const std::string& text) {
  std::vector<llama_token> tokens(256);
  int count = llama_tokenize(vocab, text.c_str(), static_cast<int32_t>(text.size()), tokens.data(),
                             static_cast<int32_t>(tokens.size()), false, false);
  // Empty text gives 0 and text of more than 256 tokens a negative count; both are reported as not
  // admitted.
  if (count <= 0) return false;
  tokens.resize(static_cast<size_t>(count));
  for (llama_token token : tokens) {
    // The grammar is asked about one token at a time through a list of one candidate. It sets the
    // logit of a refused token to minus infinity and leaves an allowed one at 0.
    llama_token_data candidate{token, 0.0f, 0.0f};
    llama_token_data_array candidates{&candidate, 1, -1, false};
    llama_sampler_apply(grammar, &candidates);
    if (std::isinf(candidate.logit)) return false;
    // Accepting moves the grammar past this token, so it comes after the check; the library does
    // not expect a token that its grammar refuses.
    llama_sampler_accept(grammar, token);
  }
  return true;
}

TEST(LlamaCppTest, TheEngineJsonGrammarParsesAndAdmitsAnObject) {
  llama_backend_init();
  llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  llama_model* model = llama_model_load_from_file(corvane::testing::tiny_gguf().c_str(), llama_model_default_params());
  ASSERT_NE(model, nullptr);
  const llama_vocab* vocab = llama_model_get_vocab(model);
  const std::string grammar_text(corvane::llm::kJsonValueGrammar);

  llama_sampler* grammar = llama_sampler_init_grammar(vocab, grammar_text.c_str(), "root");
  ASSERT_NE(grammar, nullptr) << "the library's grammar parser refused the grammar";
  // In the raw literal the backslashes stay, so the grammar meets the JSON escapes themselves,
  // along with a negative exponent number and a nested array.
  EXPECT_TRUE(grammar_admits(grammar, vocab, R"({"mode": "coding", "n": [1, -2.5e3, true, null], "s": "a\"b\u00e9"})"));
  llama_sampler_free(grammar);

  // The first sampler has already moved through the object, so the second text needs a new one
  // that stands at the root.
  grammar = llama_sampler_init_grammar(vocab, grammar_text.c_str(), "root");
  ASSERT_NE(grammar, nullptr);
  EXPECT_FALSE(grammar_admits(grammar, vocab, "[1, 2]")) << "a bare array is no object";
  llama_sampler_free(grammar);

  llama_model_free(model);
  llama_backend_free();
}

}  // namespace
