/*
 * Picks the model class by the "type" string and lets that class read the value. Errors from
 * inside a supported type get the type name in front, while a refusal of the type itself is
 * returned unchanged.
 */
#include "llm/tokenizer/model.h"

#include "core/json.h"
#include "llm/tokenizer/bpe_model.h"
#include "llm/tokenizer/component_json.h"
#include "llm/tokenizer/word_models.h"

namespace corvane::llm::tokenizer {

namespace {

constexpr std::string_view kModelWhat = "model";

Result<std::unique_ptr<Model>> read_model_typed(const json::Value& value, const std::string& type) {
  if (type == "BPE") return BpeModel::from_json(value);
  if (type == "WordPiece") return WordPieceModel::from_json(value);
  if (type == "WordLevel") return WordLevelModel::from_json(value);
  if (type == "Unigram") {
    return fail(EngineError::validation("unsupported model type `Unigram`: Unigram models are not supported"));
  }
  return fail(unsupported_component(kModelWhat, type));
}

}  // namespace

Result<std::unique_ptr<Model>> read_model(const json::Value& value) {
  auto type = component_type(value, kModelWhat);
  if (!type) return fail(std::move(type).error());
  auto model = read_model_typed(value, *type);
  // Unigram is excluded by name because its message differs from the one unsupported_component
  // builds; the comparison alone would let it be wrapped as "model Unigram: unsupported model type
  // ...".
  if (!model && *type != "Unigram" && model.error() != unsupported_component(kModelWhat, *type)) {
    return fail(component_error(kModelWhat, *type, model.error()));
  }
  return model;
}

}  // namespace corvane::llm::tokenizer
