/*
 * Sorts a request into a mode by looking for fixed phrases. The tests run in order and the first
 * answer wins: greeting, error log, media or research, then the highest count among goal, coding
 * and chat phrases. No answer means that nothing matched or that chat tied with another group.
 * detect_turn_mode_heuristic maps the resulting name to the enum, and normalize_mode_name matches
 * a single mode word instead of a whole request.
 */
#include "turns/mode_keywords.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "core/unicode_text.h"

namespace corvane::turns {

namespace {

// Results of normalize_mode_name are views into this table, so they stay valid after the caller's
// word is gone.
constexpr std::array<std::string_view, 7> kKeywordModeNames = {"chat", "coding", "goal", "image", "video", "audio", "research"};

constexpr std::array<std::string_view, 11> kGreetingWords = {
    "hi", "yo", "hey", "sup", "hello", "thank", "howdy", "thanks", "morning", "evening", "greetings",
};
constexpr std::size_t kGreetingMaxWords = 4;
constexpr std::array<std::string_view, 14> kErrorLogMarkers = {
    "command not found",  "traceback (most recent call last)", "no module named", "modulenotfounderror",
    "no such file or directory", "segmentation fault", "core dumped", "permission denied", "zsh:", "bash:",
    "panic:", "syntaxerror", "unhandledpromiserejection", "stack trace:",
};
// The blanks inside entries are part of them: "build " does not match "builder".
constexpr std::array<std::string_view, 15> kGoalPhrases = {
    "build ", "set up", "setup", "migrate", "deploy", "scaffold", "automate", "integrate",
    "end to end", "end-to-end", "from scratch", "make me a", "new project", " and then ", "pipeline",
};
constexpr std::array<std::string_view, 11> kImagePhrases = {
    "an image", "image of", "a picture", "picture of", "draw ", "illustration", "render an image", "a logo",
    "generate a logo", "diagram of", "infographic",
};
constexpr std::array<std::string_view, 6> kVideoPhrases = {
    "a video", "video of", "animate ", "animation of", "a video clip", "video clip",
};
constexpr std::array<std::string_view, 10> kAudioPhrases = {
    "text to speech", "text-to-speech", "voiceover", "voice over", "read aloud", "narrate", "an audio",
    "a podcast", "sound effect", "tts ",
};
constexpr std::array<std::string_view, 9> kResearchPhrases = {
    "research ", "look up", "search the web", "latest news", "find out about", "deep dive", "what's the latest",
    "find information", "look into",
};
constexpr std::array<std::string_view, 21> kCodingPhrases = {
    "fix ", "implement", "refactor", "rename", "add a ", "add an ", "add support", "write a ", "write the ",
    "edit ", "modify", "patch", "update the", "change the", "remove the", "delete the", "create a ", "wire up",
    "make it ", "bug", "failing test",
};
constexpr std::array<std::string_view, 29> kChatPhrases = {
    "what is", "what's", "what are", "who is", "who's", "difference between", "should i", "do you think",
    "your opinion", "pros and cons", " vs ", "explain the concept", "where is", "where are", "find ",
    "search for", "how does", "what does", "trace ", "analyze", "review the", "look at", "understand",
    "explain how", "why does", "what calls", "investigate", "audit", "walk me through",
};

// Matches inside longer words too: "debug" mentions "bug". Where a word boundary matters, the
// table entry carries a blank.
bool mentions(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Counts table entries that occur, not how often they occur. Overlapping entries each count, so "a
// video clip" scores three in the video table: "a video", "a video clip" and "video clip".
std::size_t count_in(std::string_view text, std::span<const std::string_view> table) {
  return static_cast<std::size_t>(std::count_if(table.begin(), table.end(), [&](auto phrase) { return mentions(text, phrase); }));
}

// The first run of letters or digits (Unicode alphabetic or numeric characters).
std::string first_word(std::string_view text) {
  std::string word;
  // Leading punctuation is skipped and the first other character after the word ends it, so "hi,
  // there" gives "hi". Text without letters or digits gives an empty word.
  for (char32_t c : collect_chars(text)) {
    if (is_alphanumeric(c)) {
      append_utf8(word, c);
    } else if (!word.empty()) {
      break;
    }
  }
  return word;
}

bool is_greeting(std::string_view lower) {
  const std::string word = first_word(lower);
  if (std::find(kGreetingWords.begin(), kGreetingWords.end(), word) == kGreetingWords.end()) return false;
  // The length limit keeps real requests out: "hey there" is a greeting, while "hi can you fix the
  // parser" has six words and goes on to the phrase counts.
  return split_unicode_whitespace(lower).size() <= kGreetingMaxWords;
}

// Media and research, asked only when no goal phrase is present.
std::optional<std::string_view> media_or_research(std::string_view padded) {
  const std::size_t images = count_in(padded, kImagePhrases);
  const std::size_t videos = count_in(padded, kVideoPhrases);
  const std::size_t audios = count_in(padded, kAudioPhrases);
  const std::size_t research = count_in(padded, kResearchPhrases);
  std::optional<std::string_view> media;
  std::size_t best = 0;
  // Video needs strictly more hits than image, so a tie goes to image; with no hits in either,
  // `media` stays empty.
  if (videos > images) {
    media = "video";
    best = videos;
  } else if (images > 0) {
    media = "image";
    best = images;
  }
  // Audio must beat the leader's count outright, unless there is no leader yet.
  if (audios > 0 && (!media || audios > best)) {
    media = "audio";
    best = audios;
  }
  // Research also loses ties: "research a podcast" scores one for research and one for audio, and
  // the answer is audio.
  if (research > 0) return !media || research > best ? std::optional<std::string_view>("research") : media;
  return media;
}

}  // namespace

std::optional<std::string_view> detect_mode_keywords(std::string_view request) {
  std::string_view trimmed = trim_unicode(request);
  if (trimmed.empty()) return std::nullopt;
  // The phrase tables are lower case, so every search has to use this lowered copy.
  const std::string lower = to_lower_ascii(trimmed);
  if (is_greeting(lower)) return "chat";
  // Comes before the counts, so pasted terminal output decides alone: "fix this: permission
  // denied" is chat despite the coding phrase "fix ".
  if (std::any_of(kErrorLogMarkers.begin(), kErrorLogMarkers.end(), [&](auto marker) { return mentions(lower, marker); })) {
    return "chat";
  }
  // The added blanks let entries with a blank at their edge match at either end of the request: a
  // final "fix" still matches "fix ".
  const std::string padded = " " + lower + " ";
  const std::size_t goal = count_in(padded, kGoalPhrases);
  // A single goal phrase rules out media and research: "build a video pipeline" does not become
  // video.
  if (goal == 0) {
    if (auto answer = media_or_research(padded)) return answer;
  }
  const std::size_t coding = count_in(padded, kCodingPhrases);
  const std::size_t chat = count_in(padded, kChatPhrases);
  const std::size_t top = std::max({goal, coding, chat});
  if (top == 0) return std::nullopt;
  const bool goal_top = goal == top, coding_top = coding == top, chat_top = chat == top;
  // Chat has to win alone. "explain how to fix it" scores one for chat and one for coding, so
  // there is no answer.
  if (chat_top) return goal_top || coding_top ? std::nullopt : std::optional<std::string_view>("chat");
  // Goal wins a tie with coding: "build a parser and fix it" scores one each and gives goal.
  if (goal_top) return "goal";  // alone, or tied with coding
  return "coding";
}

TurnMode detect_turn_mode_heuristic(std::string_view request) {
  auto mode = detect_mode_keywords(request);
  if (mode == "chat") return TurnMode::Chat;
  if (mode == "coding") return TurnMode::Coding;
  if (mode == "goal") return TurnMode::Goal;
  if (mode == "research") return TurnMode::Research;
  // Image, video and audio land here together with requests that got no answer, so callers of this
  // function cannot tell them apart.
  return TurnMode::Other;
}

std::optional<std::string_view> normalize_mode_name(std::string_view word) {
  const std::string lower = to_lower_ascii(trim_unicode(word));
  for (auto name : kKeywordModeNames) {
    // The whole trimmed word must match, so " Coding " is accepted and "coding mode" is not.
    if (lower == name) return name;
  }
  // An extra accepted word that stands for chat, in line with its place among the chat phrases.
  if (lower == "investigate") return "chat";
  return std::nullopt;
}

}  // namespace corvane::turns
