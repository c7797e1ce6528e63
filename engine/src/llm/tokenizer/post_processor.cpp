/*
 * Builds post-processors from JSON and runs them over an encoded sequence. The BERT, RoBERTa and
 * template forms all become one TemplateProcessor, a flat list of items that is replayed around
 * the incoming tokens, while a sequence of processors runs its steps in order on the same
 * TokenSequence. References to special tokens are resolved while reading, so process does no
 * lookups and cannot report an error. The reader is recursive: a Sequence reads its steps through
 * read_post_processor again.
 */
#include "llm/tokenizer/post_processor.h"

#include <fmt/format.h>

#include "core/json.h"
#include "llm/tokenizer/component_json.h"

namespace corvane::llm::tokenizer {

namespace {

// Shared by the component reader and the unsupported-type error, so both name the component alike.
constexpr std::string_view kPostProcessorWhat = "post_processor";

// One special token of a template, with the ids and texts it stands for.
struct SpecialPiece {
  // Parallel to tokens: process indexes both with one counter, so the readers must keep their
  // lengths equal.
  std::vector<std::uint32_t> ids;
  std::vector<std::string> tokens;
  // Applied to all ids of the piece.
  std::uint32_t type_id = 0;
};

// A template for one sequence: special pieces around the sequence itself ($A).
class TemplateProcessor final : public PostProcessor {
 public:
  // Filled by position in the readers' braces, so the order of the fields matters.
  struct Item {
    bool is_sequence = false;
    SpecialPiece special;  // when not the sequence
    // Used for the sequence alone; a special piece carries its own type id in special.type_id.
    std::uint32_t type_id = 0;
  };
  explicit TemplateProcessor(std::vector<Item> items) : items_(std::move(items)) {}

  // Counts ids, not items: a special token that lists two ids adds 2, and [CLS] and [SEP] with one
  // id apiece also add 2. Must stay in step with what process pushes.
  std::size_t added_tokens() const override {
    std::size_t count = 0;
    for (const Item& item : items_) count += item.is_sequence ? 0 : item.special.ids.size();
    return count;
  }

  void process(TokenSequence& sequence) const override {
    // Built apart from the input because the input is still being read. Ids 7 and 8 between a
    // [CLS] of 101 and a [SEP] of 102 come out as 101, 7, 8, 102.
    TokenSequence out;
    for (const Item& item : items_) {
      if (item.is_sequence) {
        // Tokens are copied rather than moved, so a template that lists the sequence more than
        // once still finds them intact. The incoming type ids are ignored and replaced by the
        // item's.
        for (std::size_t i = 0; i < sequence.ids.size(); ++i) out.push(sequence.ids[i], sequence.tokens[i], item.type_id);
        continue;
      }
      for (std::size_t i = 0; i < item.special.ids.size(); ++i) {
        out.push(item.special.ids[i], item.special.tokens[i], item.special.type_id);
      }
    }
    sequence = std::move(out);
  }

 private:
  std::vector<Item> items_;
};

// Steps nest: a later template treats the whole output of an earlier one, special tokens included,
// as its sequence. With two steps adding 2 and 1 tokens, added_tokens reports 3.
class SequenceProcessor final : public PostProcessor {
 public:
  explicit SequenceProcessor(std::vector<std::unique_ptr<PostProcessor>> steps) : steps_(std::move(steps)) {}
  std::size_t added_tokens() const override {
    std::size_t count = 0;
    for (const auto& step : steps_) count += step->added_tokens();
    return count;
  }
  void process(TokenSequence& sequence) const override {
    for (const auto& step : steps_) step->process(sequence);
  }

 private:
  std::vector<std::unique_ptr<PostProcessor>> steps_;
};

// Offsets only: ids and tokens pass unchanged.
class ByteLevelProcessor final : public PostProcessor {
 public:
  std::size_t added_tokens() const override { return 0; }
  void process(TokenSequence&) const override {}
};

// ["[CLS]", 101]: a token text and its id.
Result<SpecialPiece> read_token_pair(const json::Value& value, std::string_view name) {
  auto field = json::required_field(value, name);
  if (!field) return fail(std::move(field).error());
  const json::Value& pair = **field;
  // The size test comes before the indexing, and the unsigned test rejects negative and fractional
  // ids before the conversion.
  if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_number_unsigned()) {
    return fail(json::field_invalid_type(pair, "a pair of a token and its id", name));
  }
  // The file puts the text first, but SpecialPiece puts ids first, hence pair[1] before pair[0].
  return SpecialPiece{{pair[1].get<std::uint32_t>()}, {pair[0].get<std::string>()}, 0};
}

// BERT and RoBERTa: cls, the sequence, sep.
Result<std::unique_ptr<PostProcessor>> read_cls_sep(const json::Value& value) {
  auto cls = read_token_pair(value, "cls");
  auto sep = read_token_pair(value, "sep");
  // When both fields are bad, the error for cls is the one reported.
  if (!cls) return fail(std::move(cls).error());
  if (!sep) return fail(std::move(sep).error());
  std::vector<TemplateProcessor::Item> items;
  items.push_back({false, std::move(*cls), 0});
  items.push_back({true, {}, 0});
  items.push_back({false, std::move(*sep), 0});
  return std::make_unique<TemplateProcessor>(std::move(items));
}

// Looks up a template's token by name and copies its ids and texts. The type id stays 0 here,
// because it belongs to the place in the template; read_template sets it afterwards.
Result<SpecialPiece> read_special_token(const json::Value& special_tokens, const std::string& name) {
  const json::Value* token = json::member(special_tokens, name);
  if (token == nullptr) {
    return fail(EngineError::serialization(fmt::format("template uses `{}`, which `special_tokens` does not define", name)));
  }
  auto ids = json::required_field(*token, "ids");
  auto tokens = json::required_field(*token, "tokens");
  if (!ids) return fail(std::move(ids).error());
  if (!tokens) return fail(std::move(tokens).error());
  SpecialPiece piece;
  const json::Value& id_list = **ids;
  const json::Value& token_list = **tokens;
  // Unequal lists would make process read past the end of the shorter one.
  if (!id_list.is_array() || !token_list.is_array() || id_list.size() != token_list.size()) {
    return fail(EngineError::serialization(fmt::format("special token `{}`: `ids` and `tokens` must be lists of one length", name)));
  }
  for (std::size_t i = 0; i < id_list.size(); ++i) {
    if (!id_list[i].is_number_unsigned() || !token_list[i].is_string()) {
      return fail(EngineError::serialization(fmt::format("special token `{}`: ids must be numbers and tokens strings", name)));
    }
    piece.ids.push_back(id_list[i].get<std::uint32_t>());
    piece.tokens.push_back(token_list[i].get<std::string>());
  }
  return piece;
}

// Turns the "single" list into items in file order, which is the order of the output. The first
// bad piece fails the whole read.
Result<std::unique_ptr<PostProcessor>> read_template(const json::Value& value) {
  auto single = json::required_field(value, "single");
  if (!single) return fail(std::move(single).error());
  if (!(*single)->is_array()) return fail(json::field_invalid_type(**single, "a sequence", "single"));
  const json::Value* special_tokens = json::member(value, "special_tokens");
  // Stands in when special_tokens is absent. A template that uses no special token still loads,
  // and one that does gets the error naming the undefined token.
  const json::Value no_tokens = json::Value::object();
  std::vector<TemplateProcessor::Item> items;
  for (const json::Value& piece : **single) {
    if (const json::Value* sequence = json::member(piece, "Sequence")) {
      // A missing type_id counts as 0.
      auto type_id = size_or(*sequence, "type_id", 0);
      if (!type_id) return fail(std::move(type_id).error());
      items.push_back({true, {}, static_cast<std::uint32_t>(*type_id)});
    } else if (const json::Value* special = json::member(piece, "SpecialToken")) {
      auto name = json::string_field(*special, "id");
      auto type_id = size_or(*special, "type_id", 0);
      if (!name) return fail(std::move(name).error());
      if (!type_id) return fail(std::move(type_id).error());
      auto token = read_special_token(special_tokens != nullptr ? *special_tokens : no_tokens, *name);
      if (!token) return fail(std::move(token).error());
      // The same special token may appear twice with different type ids, so the id is set on this
      // copy.
      token->type_id = static_cast<std::uint32_t>(*type_id);
      items.push_back({false, std::move(*token), 0});
    } else {
      return fail(EngineError::serialization(
          fmt::format("template piece {} is neither `Sequence` nor `SpecialToken`", json::describe(piece))));
    }
  }
  return std::make_unique<TemplateProcessor>(std::move(items));
}

Result<std::unique_ptr<PostProcessor>> read_post_processor_typed(const json::Value& value, const std::string& type, int depth) {
  if (type == "TemplateProcessing") return read_template(value);
  // Both types share the cls and sep fields, so one reader serves them.
  if (type == "BertProcessing" || type == "RobertaProcessing") return read_cls_sep(value);
  if (type == "ByteLevel") return std::make_unique<ByteLevelProcessor>();
  if (type == "Sequence") {
    // Passing read_post_processor back in lets a Sequence contain further sequences; depth goes
    // along with the nesting.
    auto steps = read_steps<PostProcessor>(value, "processors", depth, read_post_processor);
    if (!steps) return fail(std::move(steps).error());
    return std::make_unique<SequenceProcessor>(std::move(*steps));
  }
  return fail(unsupported_component(kPostProcessorWhat, type));
}

}  // namespace

Result<std::unique_ptr<PostProcessor>> read_post_processor(const json::Value& value, int depth) {
  return read_component<PostProcessor>(value, depth, kPostProcessorWhat, read_post_processor_typed);
}

}  // namespace corvane::llm::tokenizer
