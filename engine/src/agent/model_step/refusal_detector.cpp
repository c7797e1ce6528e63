/*
 * Sorts model text with two independent yes-or-no tests. The refusal test joins its patterns into
 * one expression, compiled on first use and shared by later calls. The permission test uses no
 * expressions: it lower-cases the text and wants a plain substring hit from each of two word
 * lists.
 */
#include "agent/model_step/refusal_detector.h"

#include <array>
#include <string>

#include "core/unicode_text.h"
#include "tools/model_regex.h"

namespace corvane::agent::model_step {
namespace {

// The stated size must equal the number of patterns. A spare slot would be an empty view, and the
// empty alternative made from it would match every text.
constexpr std::array<std::string_view, 19> kRefusalPatterns = {
    R"((?i)i (don't|do not|cannot|can'?t) (have|fetch|run|access))",
    R"((?i)i'?m (not able|unable) to)",
    R"((?i)please (paste|share|run) the output)",
    R"((?i)switch to (a )?tool[- ]enabled)",
    R"((?i)i need (you|the user) to (run|paste|share))",
    R"((?i)i lack (the )?(tools|access))",
    R"((?i)without (access|tools))",
    R"((?i)cannot directly (run|access|fetch|invoke|execute|deploy|create|build|implement|write|set up))",
    R"((?i)\bas an ai\b)",
    R"((?i)as a language model)",
    R"((?i)i (can'?t|cannot|am unable to|won'?t) (directly |actually )?(execute|deploy|run|build|implement|create|write|set up|generate the files))",
    R"((?i)i can(not| ?'?t) (directly )?(execute|deploy|run|build|implement) (and|or|it|this|the))",
    R"((?i)you (will |'ll )?(need to|have to|must|can) (set up|install|run|create|configure|deploy|execute))",
    R"((?i)i can (only )?(provide|give you|outline|describe|show you|generate) (the |a |you the )?(code|structure|outline|example|breakdown|steps|files))",
    R"((?i)set up your (own )?(environment|machine|project))",
    R"((?i)run (the|this) code (yourself|on your|in your))",
    R"((?i)here'?s? (a |the )?(breakdown|project structure|step[- ]by[- ]step) (of|to))",
    R"((?i)i'?m an ai( assistant)? and (can'?t|cannot))",
    R"((?i)cannot (execute|deploy|run) (and|or) deploy)",
};

// Entries must be lower case, because they are compared with lowered text.
constexpr std::array<std::string_view, 8> kPermissionWords = {
    "grant", "permission", "approve", "authorize", "authorise", "allow", "enable", "access to",
};
// Entries match inside longer words: "director" also finds "directory" and "directories". The
// space leading " file" keeps "profile" from counting.
constexpr std::array<std::string_view, 13> kResourceWords = {
    "worker", "file.create", "file.edit", "file.read", " file",  "files",        "filesystem",
    "file system", "director", "folder", "tool", "shell", "write access",
};

// One expression for the whole set: the patterns as alternatives, each in a group of its own
// so its flags stay its own. Matching any alternative is matching the set.
tools::ModelRegex build_refusal_set() {
  std::string joined;
  for (auto pattern : kRefusalPatterns) {
    // The bar goes only between groups, so patterns a and b give "(?:a)|(?:b)". A bar in front
    // would add an empty alternative that matches everything.
    if (!joined.empty()) joined += '|';
    joined += "(?:";
    joined += pattern;
    joined += ')';
  }
  return tools::ModelRegex::compile_fixed(joined);
}

const tools::ModelRegex& refusal_set() {
  // A local static is initialised once even when several threads make the first call together; the
  // others wait for it.
  static const tools::ModelRegex set = build_refusal_set();
  return set;
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  for (auto word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

bool refusal_set_matches(std::string_view text) {
  return refusal_set().search(text);
}

bool is_permission_request(std::string_view text) {
  const std::string lowered = to_lower_unicode(text);
  return contains_any(lowered, kPermissionWords) && contains_any(lowered, kResourceWords);
}

}  // namespace corvane::agent::model_step
