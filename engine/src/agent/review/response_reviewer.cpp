/*
 * Asks a model to judge an answer and turns its reply into a critique. A review puts the three
 * texts into one user message, sends it with the fixed system prompt through the stored call, and
 * parses what comes back: strict JSON first, then a keyword search, then a lenient accept. Parsing
 * has no error result, so the reviewed flag is cleared only when the call itself fails.
 */
#include "agent/review/response_reviewer.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"
#include "core/seams.h"
#include "core/unicode_text.h"
#include "invocation/gateway/model_front.h"
#include "model/role_slot.h"
#include "published_config/config_document.h"

namespace corvane::agent::review {

// The member names and the two verdict words asked for here are the ones the parser below reads,
// so both sides have to change together.
const std::string_view kReviewerSystemPrompt =
    "You are a Reviewer — an independent critic. Judge whether the RESPONSE satisfies the REQUEST and "
    "its EXPECTED result. You are NOT the author: you only accept or ask for a revision. You judge "
    "completeness and correctness against the request — not safety (that is the guardrails) and not the "
    "objective contract (that is self-verification). RUBRIC (score against these, do not grade on a "
    "curve): 0.90-1.00 = every explicit requirement met and the EXPECTED result achieved; 0.70-0.89 = "
    "substantively correct but with a minor omission or unpolished edge; below 0.70 = a material "
    "requirement is missing, wrong, or unverified → you MUST 'revise'. BIAS GUARDS (mandatory): judge "
    "ONLY on whether the RESPONSE meets the REQUEST + EXPECTED — NOT on its length, fluency, or "
    "confident tone. A short correct answer beats a long padded one; do not assume a claim is true "
    "because it is well-written, and do not favor a style just because it looks familiar. If a claimed "
    "result is not evidenced in the response, treat it as unmet. Reply with ONLY a JSON object: "
    "{\"verdict\":\"accept|revise\",\"score\":0.0-1.0,\"missing\":[],\"issues\":[],\"guidance\":\"\"} — accept when "
    "the response fully satisfies the request, revise (with concrete guidance) when it misses.";

namespace {

constexpr std::size_t kFallbackGuidanceChars = 200;

// The match is exact and case-sensitive: "Accept" makes the whole JSON reading fail, and the reply
// then goes to the keyword search.
bool read_verdict(const json::Value& value, Critique& critique) {
  if (!value.is_string()) return false;
  const auto& word = value.get_ref<const std::string&>();
  if (word != "accept" && word != "revise") return false;
  critique.accept = word == "accept";
  return true;
}

bool read_score(const json::Value& value, Critique& critique) {
  if (!value.is_number()) return false;
  critique.score = static_cast<float>(value.get<double>());
  return true;
}

bool read_texts(const json::Value& value, std::vector<std::string>& out) {
  if (!value.is_array()) return false;
  for (const auto& item : value) {
    if (!item.is_string()) return false;
    out.push_back(item.get<std::string>());
  }
  return true;
}

bool read_guidance(const json::Value& value, Critique& critique) {
  if (!value.is_string()) return false;
  critique.guidance = value.get<std::string>();
  return true;
}

// The members in the order of the array form.
using MemberReader = bool (*)(const json::Value&, Critique&);
// Objects use the names and arrays use the positions, so reordering the rows changes what an array
// reply means: ["revise", 0.4, ["typo"]] gives its text to issues because that row is third.
constexpr std::pair<std::string_view, MemberReader> kMembers[] = {
    {"verdict", read_verdict},
    {"score", read_score},
    {"issues", [](const json::Value& v, Critique& c) { return read_texts(v, c.issues); }},
    {"missing", [](const json::Value& v, Critique& c) { return read_texts(v, c.missing); }},
    {"guidance", read_guidance},
};

// A parsed critique starts from accept with score 0 and nothing else.
std::optional<Critique> read_critique(std::string_view trimmed) {
  // Lets only object or array text through to the parser, which is why the code after the object
  // branch can treat the value as an array.
  if (trimmed.empty() || (trimmed.front() != '{' && trimmed.front() != '[')) return std::nullopt;
  auto parsed = json::parse(trimmed);  // refuses repeated members and trailing text
  if (!parsed) return std::nullopt;
  Critique critique;
  critique.accept = true;
  if (parsed->is_object()) {
    for (const auto& [name, read] : kMembers) {
      const auto found = parsed->find(std::string(name));
      // An absent member keeps its starting value, while a present one of the wrong type refuses
      // the whole reply. {"score":0.9} reads as an accept at 0.9;
      // {"verdict":"revise","score":"low"} is refused here and ends in the keyword search as a
      // revise at 0.
      if (found != parsed->end() && !read(*found, critique)) return std::nullopt;
    }
    return critique;
  }
  // This check keeps the index below within the table. A shorter array is accepted and leaves the
  // later members at their starting values.
  if (parsed->size() > std::size(kMembers)) return std::nullopt;
  for (std::size_t i = 0; i < parsed->size(); ++i) {
    if (!kMembers[i].second((*parsed)[i], critique)) return std::nullopt;
  }
  return critique;
}

Critique lenient_accept() {
  Critique critique;
  critique.accept = true;
  critique.score = 1.0f;
  return critique;
}

}  // namespace

std::string review_user_message(std::string_view request, std::string_view expected, std::string_view response) {
  return fmt::format("REQUEST:\n{}\n\nEXPECTED:\n{}\n\nRESPONSE:\n{}", request, expected, response);
}

Critique parse_critique(std::string_view reply) {
  const std::string_view trimmed = trim_unicode(reply);
  if (auto critique = read_critique(trimmed)) return *critique;
  const std::string lowered = to_lower_ascii(reply);
  // "revise" must stand without "accept": a reply with both words, or neither, falls through to
  // the lenient accept. The trimmed reply, cut to 200 characters, becomes the guidance so that
  // callers still have text to pass on.
  if (lowered.find("revise") != std::string::npos && lowered.find("accept") == std::string::npos) {
    Critique critique;
    critique.accept = false;
    critique.score = 0.0f;
    critique.guidance = std::string(take_chars(trimmed, kFallbackGuidanceChars));
    return critique;
  }
  return lenient_accept();
}

// Guidance "cite it" with missing items "a" and "b" gives "cite it; missing: a, b". A critique
// with none of the three gives an empty string, which the approval gate tests for.
std::string format_critique_guidance(const Critique& critique) {
  std::vector<std::string> parts;
  if (!critique.guidance.empty()) parts.push_back(critique.guidance);
  if (!critique.missing.empty()) parts.push_back(fmt::format("missing: {}", fmt::join(critique.missing, ", ")));
  if (!critique.issues.empty()) parts.push_back(fmt::format("issues: {}", fmt::join(critique.issues, ", ")));
  return fmt::format("{}", fmt::join(parts, "; "));
}

ReviewerSettings parse_reviewer_settings(const json::Value& review) {
  const json::Value* enabled = json::member(review, "enabled");
  return ReviewerSettings{enabled != nullptr && enabled->is_boolean() && enabled->get<bool>()};
}

// The variable is asked whenever the configuration does not switch the reviewer on, so "enabled":
// false does not override a CORVANE_REVIEW of "1". A null configuration is allowed and leaves the
// choice to the variable.
bool reviewer_switched_on(const published_config::ResolvedConfig* cached) {
  if (cached && parse_reviewer_settings(cached->review).enabled) return true;
  return env_opt_in("CORVANE_REVIEW");
}

Critique ModelResponseReviewer::review(std::string_view request, std::string_view expected_result,
                                       std::string_view response, std::stop_token stop) {
  auto reply = call_(kReviewerSystemPrompt, review_user_message(request, expected_result, response), std::move(stop));
  if (!reply) {
    // The lenient verdict, marked so that nobody takes it for an approval.
    Critique critique = lenient_accept();
    critique.reviewed = false;
    return critique;
  }
  return parse_critique(*reply);
}

std::shared_ptr<ModelResponseReviewer> new_model_response_reviewer(
    const invocation::gateway::ModelFrontContext& front) {
  // The context is captured by value, so the stored call works on its own copy of that object and
  // not on the caller's reference.
  return std::make_shared<ModelResponseReviewer>(
      [front](std::string_view system, std::string_view user, std::stop_token stop) -> Result<std::string> {
        threads::ChatMessage message;
        message.role = "user";
        message.content = std::string(user);
        const threads::ChatMessage messages[] = {std::move(message)};
        return invocation::gateway::invoke_model_for_role(front, std::string(system), "review", "review", messages,
                                                          model::RoleSlot::Reviewer,
                                                          invocation::targets::ModelUsageKind::Other, false,
                                                          std::move(stop));
      });
}

}  // namespace corvane::agent::review
