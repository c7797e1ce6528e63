/*
 * Builds the tokenizer pipeline from JSON and runs it in both directions. Reading fills one
 * Pipeline stage by stage and hands it over as shared const state. Encoding splits off added
 * tokens before and again after normalization, sends the runs between them through pre-tokenizer
 * and model, cuts the tokens to a limit and lets the post-processor finish. Decoding maps ids back
 * to texts and joins them. Wherever a token is looked up by id or by text, added tokens take
 * precedence over the model's.
 */
#include "llm/tokenizer/tokenizer.h"

#include <fmt/format.h>

#include "core/json.h"
#include "core/unicode_text.h"
#include "core/utf8_repair.h"
#include "llm/tokenizer/decoder.h"
#include "llm/tokenizer/model.h"
#include "llm/tokenizer/normalizer.h"
#include "llm/tokenizer/post_processor.h"
#include "llm/tokenizer/pre_tokenizer.h"
#include "platform/atomic_file.h"

namespace corvane::llm::tokenizer {

// A null normalizer, pre-tokenizer, post-processor or decoder means that stage is skipped. The
// model is required when reading, so it is used without a check.
struct Tokenizer::Pipeline {
  std::unique_ptr<Normalizer> normalizer;
  std::unique_ptr<PreTokenizer> pre_tokenizer;
  std::unique_ptr<Model> model;
  std::unique_ptr<PostProcessor> post_processor;
  std::unique_ptr<Decoder> decoder;
  AddedVocabulary added;
  std::optional<std::size_t> max_length;  // the file's own truncation
  bool truncate_left = false;
};

namespace {

// Reads an optional component: absent or null gives none.
template <typename T, typename Read>
Result<std::unique_ptr<T>> read_optional(const json::Value& root, std::string_view name, Read read) {
  const json::Value* value = json::member(root, name);
  if (value == nullptr || value->is_null()) return std::unique_ptr<T>();
  // Default arguments do not travel with a function passed as a value, so the starting depth 0 is
  // given here.
  return read(*value, 0);
}

// Both outputs are written only after both fields have been read, so a failure leaves them as they
// were. A missing direction counts as `Right`.
Result<void> read_truncation(const json::Value& root, std::optional<std::size_t>& max_length, bool& left) {
  const json::Value* truncation = json::member(root, "truncation");
  if (truncation == nullptr || truncation->is_null()) return {};
  auto length = json::u64_field(*truncation, "max_length");
  if (!length) return fail(EngineError::serialization(fmt::format("truncation: {}", length.error().message())));
  auto direction = json::optional_string_field(*truncation, "direction");
  if (!direction) return fail(EngineError::serialization(fmt::format("truncation: {}", direction.error().message())));
  if (direction->has_value() && **direction != "Right" && **direction != "Left") {
    return fail(EngineError::serialization(fmt::format("truncation: unknown direction `{}`", **direction)));
  }
  max_length = static_cast<std::size_t>(*length);
  left = direction->has_value() && **direction == "Left";
  return {};
}

}  // namespace

Result<Tokenizer> Tokenizer::from_json_text(std::string_view text) {
  auto root = json::parse(text);
  if (!root) return fail(std::move(root).error());
  if (!root->is_object()) return fail(json::invalid_type(*root, "a tokenizer map"));
  auto pipeline = std::make_shared<Pipeline>();

  auto model_value = json::required_field(*root, "model");
  if (!model_value) return fail(std::move(model_value).error());
  auto model = read_model(**model_value);
  if (!model) return fail(std::move(model).error());
  pipeline->model = std::move(*model);

  auto normalizer = read_optional<Normalizer>(*root, "normalizer", read_normalizer);
  if (!normalizer) return fail(std::move(normalizer).error());
  pipeline->normalizer = std::move(*normalizer);
  auto pre_tokenizer = read_optional<PreTokenizer>(*root, "pre_tokenizer", read_pre_tokenizer);
  if (!pre_tokenizer) return fail(std::move(pre_tokenizer).error());
  pipeline->pre_tokenizer = std::move(*pre_tokenizer);
  auto post_processor = read_optional<PostProcessor>(*root, "post_processor", read_post_processor);
  if (!post_processor) return fail(std::move(post_processor).error());
  pipeline->post_processor = std::move(*post_processor);
  auto decoder = read_optional<Decoder>(*root, "decoder", read_decoder);
  if (!decoder) return fail(std::move(decoder).error());
  pipeline->decoder = std::move(*decoder);

  // Must follow the normalizer: the added tokens are read with the one just built, or with null
  // when the file has none.
  auto added = AddedVocabulary::from_json(json::member(*root, "added_tokens"), pipeline->normalizer.get());
  if (!added) return fail(std::move(added).error());
  pipeline->added = std::move(*added);

  if (auto truncation = read_truncation(*root, pipeline->max_length, pipeline->truncate_left); !truncation) {
    return fail(std::move(truncation).error());
  }
  return Tokenizer(std::move(pipeline));
}

Result<Tokenizer> Tokenizer::from_json_file(const std::filesystem::path& path) {
  auto text = platform::read_file_if_exists(path);
  if (!text) return fail(std::move(text).error());
  // A missing file comes back as a success without text. It becomes an error here, and the
  // NotFound cause lets callers tell it from other failures.
  if (!text->has_value()) {
    return fail(EngineError::io(fmt::format("read {}: No such file or directory", path.string()))
                    .with(EngineError::Cause::NotFound));
  }
  return from_json_text(**text);
}

Result<Encoding> Tokenizer::encode(std::string_view text, bool add_special_tokens,
                                   std::optional<std::size_t> max_length) const {
  const Pipeline& p = *pipeline_;
  // Splitting starts from this copy rather than from `text`, so it meets well-formed UTF-8 even
  // when the input was not.
  const std::string valid = is_valid_utf8(text) ? std::string(text) : to_utf8_lossy(text);
  TokenSequence sequence;
  const auto push_token = [&](std::uint32_t id, std::string value) { sequence.push(id, std::move(value), 0); };
  // An added token stands as its content, without the white space `lstrip`/`rstrip` took in.
  const auto push_added = [&](std::uint32_t id) { push_token(id, p.added.find_by_id(id)->content); };

  // Tokenizes one run of normalized text that holds no added token.
  std::vector<Piece> pieces;
  // Shared by all runs to reuse the storage, and cleared before each piece because models append
  // to it.
  std::vector<Token> tokens;
  const auto tokenize_run = [&](std::string run, bool at_text_start) -> Result<void> {
    pieces.clear();
    pieces.push_back({std::move(run), at_text_start});
    if (p.pre_tokenizer) {
      auto done = p.pre_tokenizer->pre_tokenize(pieces);
      if (!done) return done;
    }
    for (const Piece& piece : pieces) {
      // Without a pre-tokenizer the run arrives here as it is, and it could be empty, as when the
      // normalizer removed all of it.
      if (piece.text.empty()) continue;
      tokens.clear();
      auto done = p.model->tokenize(piece.text, tokens);
      if (!done) return done;
      for (Token& token : tokens) push_token(token.id, std::move(token.value));
    }
    return {};
  };

  bool first_segment = true;
  // The first pass, with `false`, splits the raw text, so the tokens it finds never reach the
  // normalizer. The second pass below, with `true`, searches each remaining stretch after
  // normalization.
  for (TextSegment& raw : p.added.split(valid, false)) {
    // The flag is taken and lowered before the branch, so an added token uses up the text start
    // too: when one is the first segment, the text after it does not count as the start.
    const bool raw_at_start = first_segment;
    first_segment = false;
    if (raw.token_id) {
      push_added(*raw.token_id);
      continue;
    }
    if (p.normalizer) {
      auto done = p.normalizer->normalize(raw.text);
      if (!done) return fail(std::move(done).error());
    }
    bool first_part = true;
    for (TextSegment& part : p.added.split(raw.text, true)) {
      // Both levels must be first: if the raw segments are A and B, and A splits into A1 and A2,
      // only A1 gets true.
      const bool at_start = raw_at_start && first_part;
      first_part = false;
      if (part.token_id) {
        push_added(*part.token_id);
        continue;
      }
      auto done = tokenize_run(std::move(part.text), at_start);
      if (!done) return fail(std::move(done).error());
    }
  }

  // The caller's limit replaces the file's even when it is larger, but the side to cut is still
  // taken from the file.
  const std::optional<std::size_t> limit = max_length ? max_length : p.max_length;
  if (limit) {
    // The post-processor runs after the cut, so its tokens are set aside first. A limit of 8 with
    // 2 such tokens leaves room for 6; a limit below their number gives 0, where a plain unsigned
    // subtraction would wrap.
    const std::size_t added = add_special_tokens && p.post_processor ? p.post_processor->added_tokens() : 0;
    const std::size_t room = *limit > added ? *limit - added : 0;
    if (sequence.ids.size() > room) {
      // With 10 tokens and room for 6, cutting on the left starts at 4 and keeps 4 to 9; otherwise
      // 0 to 5 stay.
      const std::size_t from = p.truncate_left ? sequence.ids.size() - room : 0;
      sequence.ids = std::vector<std::uint32_t>(sequence.ids.begin() + from, sequence.ids.begin() + from + room);
      sequence.tokens = std::vector<std::string>(sequence.tokens.begin() + from, sequence.tokens.begin() + from + room);
      // Each push above passed the same type 0, so it does not matter which end is dropped here.
      sequence.type_ids.resize(room);
    }
  }
  if (add_special_tokens && p.post_processor) p.post_processor->process(sequence);

  Encoding encoding;
  // Sized before `ids` is moved away, and after the post-processor so that its tokens are covered
  // too.
  encoding.attention_mask.assign(sequence.ids.size(), 1);
  encoding.ids = std::move(sequence.ids);
  encoding.tokens = std::move(sequence.tokens);
  encoding.type_ids = std::move(sequence.type_ids);
  return encoding;
}

Result<std::string> Tokenizer::decode(std::span<const std::uint32_t> ids, bool skip_special_tokens) const {
  const Pipeline& p = *pipeline_;
  std::vector<std::string> tokens;
  tokens.reserve(ids.size());
  for (const std::uint32_t id : ids) {
    // Only added tokens can be skipped as special; an id known to the model alone is kept whatever
    // the flag says.
    if (const AddedToken* added = p.added.find_by_id(id)) {
      if (!(skip_special_tokens && added->special)) tokens.push_back(added->content);
    } else if (const auto token = p.model->id_to_token(id)) {
      tokens.emplace_back(*token);
    }
  }
  std::string text;
  if (p.decoder) {
    auto done = p.decoder->decode_chain(tokens);
    if (!done) return fail(std::move(done).error());
    // Spacing is left to the decoder, so its parts are joined as they are. Without a decoder a
    // space goes between tokens: "a" and "b" give "a b".
    for (const std::string& token : tokens) text += token;
  } else {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (i > 0) text += ' ';
      text += tokens[i];
    }
  }
  // Decoders that join raw bytes already repair them; the others could pass on what a
  // vocabulary holds, so the result is checked once here.
  return is_valid_utf8(text) ? text : to_utf8_lossy(text);
}

std::optional<std::uint32_t> Tokenizer::token_to_id(std::string_view token) const {
  if (const AddedToken* added = pipeline_->added.find_by_content(token)) return added->id;
  return pipeline_->model->token_to_id(token);
}

std::optional<std::string> Tokenizer::id_to_token(std::uint32_t id) const {
  if (const AddedToken* added = pipeline_->added.find_by_id(id)) return added->content;
  // The model gives a view; the copy lets the result outlive this tokenizer.
  if (const auto token = pipeline_->model->id_to_token(id)) return std::string(*token);
  return std::nullopt;
}

// The reference points into the shared pipeline, so it lasts as long as some copy of this
// Tokenizer does.
const std::vector<AddedToken>& Tokenizer::added_tokens() const { return pipeline_->added.tokens(); }

std::vector<AddedToken> Tokenizer::special_tokens() const {
  std::vector<AddedToken> special;
  for (const AddedToken& token : pipeline_->added.tokens()) {
    if (token.special) special.push_back(token);
  }
  return special;
}

}  // namespace corvane::llm::tokenizer
