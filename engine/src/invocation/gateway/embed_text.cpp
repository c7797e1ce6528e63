#include "invocation/gateway/embed_text.h"

#include "core/unicode_text.h"
#include "invocation/gateway/direct.h"

namespace corvane::invocation::gateway {

Result<std::vector<float>> embed_text(std::string_view text, std::stop_token stop) {
  if (trim_unicode(text).empty()) return fail(EngineError::validation("empty text for embedding"));
  const std::string texts[] = {std::string(text)};
  auto vectors = embed_texts(texts, std::move(stop));
  if (!vectors) return fail(vectors.error());
  if (vectors->empty()) return fail(EngineError::ai("empty embed result"));
  return std::move(vectors->back());
}

Result<std::vector<std::vector<float>>> embed_texts(std::span<const std::string> texts, std::stop_token stop) {
  return direct_routes().direct_embed(std::nullopt, texts, targets::EmbedKind::Text, false, std::move(stop));
}

Result<std::vector<std::vector<float>>> embed_texts_with_dim(std::span<const std::string> texts, std::uint64_t dim,
                                                             std::stop_token stop) {
  return direct_routes().direct_embed(dim, texts, targets::EmbedKind::Text, false, std::move(stop));
}

}  // namespace corvane::invocation::gateway
