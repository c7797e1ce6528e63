#pragma once
// Operation modes, the kind of work a request asks for: "chat", "coding", "goal", "image",
// "video", "audio" or "research". The keyword detector names one without a model, from
// greetings, pasted error logs and phrase tables; sub-agents and pipelines use it (and the
// classifier of flow/mode_classify.h) to pick how they run. Every mode name returned is a static
// text. Pure functions, safe from any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::turns {

enum class TurnMode : std::uint8_t { Chat = 0, Coding = 1, Goal = 2, Research = 3, Other = 4 };

// The mode the request's wording names, or none when the tables give no single answer.
std::optional<std::string_view> detect_mode_keywords(std::string_view request);

// `detect_mode_keywords` as a `TurnMode`: image, video, audio and no answer are all Other.
TurnMode detect_turn_mode_heuristic(std::string_view request);

// The mode a word names, trimmed and ASCII lower-cased: the seven names themselves, and
// "investigate" as "chat"; none for anything else.
std::optional<std::string_view> normalize_mode_name(std::string_view word);

}  // namespace corvane::turns
