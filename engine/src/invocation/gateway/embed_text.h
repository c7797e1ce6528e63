#pragma once
// Text embeddings for engine code that is not a model call of its own (the complexity gate's
// semantic step, and whoever compares texts by meaning): the gateway's embedding route of
// `direct_embed`, one text or a batch. Safe from any thread; blocks while the route embeds.

#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace corvane::invocation::gateway {

// The vector of one text, sent as given (not trimmed). A text that is blank gives Validation
// "empty text for embedding" without a call; of the answer the last vector is taken, and an
// answer without one gives Ai "empty embed result".
Result<std::vector<float>> embed_text(std::string_view text, std::stop_token stop = {});

// One vector per text, in order; no texts, no call and no vectors.
Result<std::vector<std::vector<float>>> embed_texts(std::span<const std::string> texts, std::stop_token stop = {});

// As `embed_texts`, asking for vectors of `dim` elements (for catalogues that store one fixed
// length); whether the answer has that length is the caller's to check.
Result<std::vector<std::vector<float>>> embed_texts_with_dim(std::span<const std::string> texts, std::uint64_t dim,
                                                             std::stop_token stop = {});

}  // namespace corvane::invocation::gateway
