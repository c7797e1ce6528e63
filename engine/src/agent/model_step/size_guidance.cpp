/*
 * Turns a model's size band into a line budget and prompt text, and reads mode words from plans.
 * The band gives the budget, the two together form a profile, and the size class chooses which
 * paragraph is written with which limit. Class and profile are separate arguments, so they may
 * disagree, and fixed defaults cover that case.
 */
#include "agent/model_step/size_guidance.h"

#include <limits>

#include <fmt/format.h>

#include "core/unicode_text.h"

namespace corvane::agent::model_step {
namespace {

// These two repeat the Small and Medium budgets in `model_line_budget`; change them together, or
// the limit will depend on whether class and band agree.
constexpr std::uint64_t kSmallDefaultLines = 80;
constexpr std::uint64_t kMediumDefaultLines = 200;

}  // namespace

std::uint64_t model_line_budget(routing::ModelBand band) {
  switch (band) {
    case routing::ModelBand::Tiny:
      return 40;
    case routing::ModelBand::Small:
      return 80;
    case routing::ModelBand::Medium:
      return 200;
    case routing::ModelBand::Large:
      return 500;
    case routing::ModelBand::Xlarge:
      return 900;
    // The largest value stands for no limit, so adding to this budget would wrap round to a small
    // number.
    case routing::ModelBand::Remote:
      return std::numeric_limits<std::uint64_t>::max();
  }
  // Reached only by a value that no case names; it gets the medium budget.
  return 200;
}

ModelSizeProfile model_size_profile(routing::ModelBand band) { return {band, model_line_budget(band)}; }

SizeClass size_class_for_band(routing::ModelBand band) {
  switch (band) {
    case routing::ModelBand::Tiny:
    case routing::ModelBand::Small:
      return SizeClass::Small;
    case routing::ModelBand::Medium:
      return SizeClass::Medium;
    // Large, Xlarge and Remote end here and get no size paragraph, as would any band added later
    // without a case of its own.
    default:
      return SizeClass::None;
  }
}

std::string small_model_size_hint(std::uint64_t lines) {
  // The text is a format string with a single placeholder, so a literal brace added to it must be
  // doubled.
  return fmt::format(
          "\n\nMODEL SIZE: you are a SMALL model — work in TINY, reliable steps, never a big one. Build ONE small "
          "file (or one function/endpoint) per reply and keep each file at or under {} lines. If a file would be "
          "larger, write the first slice with file.create, then EXTEND it with file.edit — never emit a large file "
          "in a single action. Write exactly ONE file per reply. Finish and verify one small piece before starting "
          "the next; do not attempt the whole project at once.",
          lines);
}

std::string incremental_size_hint(std::uint64_t lines) {
  return fmt::format(
          "\n\nMODEL SIZE: build INCREMENTALLY — one focused file per reply, kept at or under {} lines. If a file "
          "would be larger, write the first slice with file.create then EXTEND it with file.edit; do not emit a "
          "large file in one action. Keep each step small enough to get right the first time, and verify a piece "
          "before moving on rather than attempting the whole project at once.",
          lines);
}

std::string model_size_guidance(SizeClass size_class, const ModelSizeProfile& profile) {
  switch (size_class) {
    case SizeClass::Small:
      // The profile's budget counts only when its band matches the class. A Small class with a
      // Large profile is told 80 lines, not 500, and with a Tiny profile also 80, not 40.
      return small_model_size_hint(profile.band == routing::ModelBand::Small ? profile.line_budget
                                                                             : kSmallDefaultLines);
    case SizeClass::Medium:
      return incremental_size_hint(profile.band == routing::ModelBand::Medium ? profile.line_budget
                                                                              : kMediumDefaultLines);
    case SizeClass::None:
      break;
  }
  return {};
}

ModeKeyword parse_mode_keyword(std::string_view text) {
  // The whole trimmed text must equal a keyword: " Coding " gives Code, while "code review" gives
  // None.
  std::string word = to_lower_ascii(trim_unicode(text));
  if (word == "chat") return ModeKeyword::Chat;
  if (word == "code" || word == "coding") return ModeKeyword::Code;
  if (word == "plan" || word == "goal" || word == "planning") return ModeKeyword::Plan;
  if (word == "web" || word == "search" || word == "research") return ModeKeyword::Research;
  return ModeKeyword::None;
}

}  // namespace corvane::agent::model_step
