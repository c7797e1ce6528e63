/*
 * Generates one reply on a thread of its own: render the prompt, obtain a context, cut and decode
 * the prompt's tokens, build the sampler, then loop over sampled tokens. The loop takes its state
 * in a `TokenLoop` and never ends the request itself, so a caller with a different context
 * lifetime can run it too. Its result separates an ordinary end, which the caller finishes, from
 * an error, which the caller reports. A guard object gives the context back on the early exits as
 * well.
 */
#include "llm/llama/llama_generation.h"

#include <array>

#include <fmt/format.h>
#include <llama.h>

#include "llm/llama/context_shelf.h"
#include "llm/llama/llama_decode.h"
#include "llm/llama/llama_prompt.h"
#include "llm/llama/llama_sampler.h"
#include "llm/llama/llama_settings.h"
#include "llm/llama/llama_library.h"

namespace corvane::llm::llama {
namespace {

// Counted over the whole reply and not reset by a good token: the 17th failure ends the loop.
constexpr int kMaxFailedPieces = 16;

// The token's bytes, special tokens not rendered; none when the library cannot give them.
std::optional<std::string> token_bytes(const llama_vocab* vocab, llama_token token) {
  // A negative length means the buffer was too small. A 40-byte piece fails here and fits the
  // second buffer; one over 256 bytes gives none. Length 0 is a success with empty text, so it
  // does not count as a failed piece.
  std::array<char, 32> small{};
  std::int32_t length = llama_library().llama_token_to_piece(vocab, token, small.data(), small.size(), 0, false);
  if (length >= 0) return std::string(small.data(), static_cast<size_t>(length));
  std::array<char, 256> large{};
  length = llama_library().llama_token_to_piece(vocab, token, large.data(), large.size(), 0, false);
  if (length >= 0) return std::string(large.data(), static_cast<size_t>(length));
  return std::nullopt;
}

// llama.cpp's grammar sampler throws when no token can continue the grammar; that is a
// failed generation, not a crashed one (the client types it: `llm::typed_grammar_decode`).
Result<llama_token> sample_token(const TokenLoop& loop) {
  try {
    return llama_library().llama_sampler_sample(loop.sampler, loop.context.get(), loop.index);
  } catch (const std::exception& error) {
    return fail(EngineError::ai(fmt::format("grammar sampling failed: {}", error.what())));
  }
}

}  // namespace

// Turns "nothing complete yet" into none, so the loop sends no empty text. The first two bytes of
// a three-byte character give none, and the third gives the whole character.
std::optional<std::string> take_utf8_text(Utf8StreamDecoder& pending, std::string_view bytes) {
  std::string text = pending.push(bytes);
  if (text.empty()) return std::nullopt;
  return text;
}

// State carries over between calls, because a token may end inside a string or right after a
// backslash. Brackets within strings are ignored: in {"a":"}"} the depth goes to 1, the quoted
// brace is skipped, and the last brace brings it to 0 and closes. A bare top-level string or
// number never closes, as it opens no bracket.
void JsonWatch::feed(std::string_view bytes) {
  for (char c : bytes) {
    if (closed_) return;
    if (in_string_) {
      // The byte after a backslash is consumed whatever it is, so an escaped quote does not end
      // the string and an escaped backslash does not escape the quote after it.
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth_;
      opened_ = true;
    } else if (c == '}' || c == ']') {
      --depth_;
      if (opened_ && depth_ <= 0) closed_ = true;
    } else if (c == '"') {
      in_string_ = true;
    }
  }
}

Result<void> run_token_loop(TokenLoop loop) {
  const llama_vocab* vocab = loop.context.model().vocab();
  const auto n_ctx = static_cast<std::int32_t>(loop.context.n_ctx());
  Utf8StreamDecoder pending;
  JsonWatch watch;
  int failed_pieces = 0;
  while (loop.position < n_ctx) {
    // Shutdown is an error, while a cancel or a vanished receiver below only breaks, so the text
    // sent so far stands as a normal reply.
    if (loop.shutdown.stop_requested()) return fail(EngineError::ai("local generation stopped: the engine is shutting down"));
    auto sampled = sample_token(loop);
    if (!sampled) return fail(sampled.error());
    const llama_token token = *sampled;
    if (llama_library().llama_vocab_is_eog(vocab, token)) break;
    if (auto bytes = token_bytes(vocab, token)) {
      if (loop.grammar_active) watch.feed(*bytes);
      if (auto text = take_utf8_text(pending, *bytes)) {
        // Checked right before sending, so no text goes out once the cancel is seen.
        if (loop.stop_signal.is_cancelled()) break;
        if (!loop.reply.send_text(std::move(*text))) break;
      }
      // Tested after the send, so the closing bracket reaches the reader. The closing token is not
      // decoded and so is not listed in `decoded`.
      if (watch.closed()) break;
    } else if (++failed_pieces > kMaxFailedPieces) {
      break;
    }
    if (auto decoded = decode_one_token(loop.context, token, loop.position); !decoded) return decoded;
    // Recorded only after the decode succeeded, which keeps the list equal to what the context
    // took in from this loop.
    if (loop.decoded) loop.decoded->push_back(token);
    ++loop.position;
    // The first sample reads the logits where the prompt's decode left them; after a one-token
    // decode they are at index 0.
    loop.index = 0;
  }
  return {};
}

void run_llama_generation(LlamaGenerationRequest request, ReplyChannel& channel, std::stop_token stop) {
  RequestReply reply(channel, request.model_name, stop);
  run_guarded(reply, [&] {
    auto prompt = render_llama_prompt(*request.model, request.system, request.messages);
    if (!prompt) return reply.fail(prompt.error());
    ReplyChannel* watched = &channel;
    auto should_abort = [stop, watched] { return stop.stop_requested() || watched->is_closed(); };
    auto context = request.contexts ? request.contexts->take(request.file, request.model, request.n_ctx, should_abort)
                                    : LlamaContext::create(request.model, request.n_ctx, should_abort);
    if (!context) return reply.fail(context.error());
    // Whatever way the generation ends, its context serves the next one; on the usual way it
    // is back before the final chunk, so a caller's next request finds it.
    struct PutBack {
      LlamaGenerationRequest& request;
      LlamaContext& context;
      bool done = false;
      // Runs once: after the explicit call the destructor does nothing, so a moved-from context is
      // not put back. The guard is declared after `context` and is therefore destroyed before it.
      void now() {
        if (!done && request.contexts) request.contexts->put_back(request.file, std::move(context));
        done = true;
      }
      ~PutBack() { now(); }
    } put_back{request, *context};
    auto tokens = tokenize_prompt(*request.model, *prompt);
    if (!tokens) return reply.fail(tokens.error());
    std::vector<std::int32_t> fitted = fit_prompt_tokens(std::move(*tokens), request.n_ctx);
    // Without tokens there are no logits to sample from, so the reply ends without text.
    if (fitted.empty()) return reply.finish();
    auto index = decode_prompt_tokens(*context, fitted, 0, context->n_batch());
    if (!index) return reply.fail(index.error());
    if (request.counters) request.counters->prompt_tokens_decoded += fitted.size();
    BuiltSampler sampler = build_llama_sampler(*request.model, request.grammar);
    // The position starts at the number of prompt tokens, so the first generated token follows the
    // prompt directly. The null list means a one-shot run keeps no record of its tokens.
    auto looped = run_token_loop(TokenLoop{*context, sampler.chain.get(), sampler.grammar_active,
                                           static_cast<std::int32_t>(fitted.size()), *index, request.stop_signal,
                                           reply, stop, nullptr});
    if (!looped) return reply.fail(looped.error());
    put_back.now();
    reply.finish();
  });
}

}  // namespace corvane::llm::llama
