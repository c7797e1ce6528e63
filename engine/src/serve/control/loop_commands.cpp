#include "serve/control/loop_commands.h"

#include <variant>

#include <fmt/format.h>

#include "core/json.h"
#include "core/seams.h"
#include "core/unicode_text.h"
#include "loops/loop_manager.h"

namespace corvane::serve::control {
namespace {

using link::ControlOutcome;

constexpr size_t kRunsListed = 10;
constexpr size_t kIterationsShown = 20;
constexpr size_t kSummaryChars = 80;

// The text-form commands.
struct ListCommand {};
struct StatusCommand {
  std::string run_id;  // empty: the newest run
};
struct StartCommand {
  std::string loop_id;
};
struct StopCommand {
  std::string run_id;
};
struct UsageCommand {};
using LoopCommand = std::variant<ListCommand, StatusCommand, StartCommand, StopCommand, UsageCommand>;

LoopCommand parse_loop_command(std::string_view arg) {
  const auto words = split_unicode_whitespace(arg);
  const std::string_view first = words.empty() ? std::string_view() : words[0];
  const std::string second = words.size() > 1 ? std::string(words[1]) : std::string();
  if (first.empty() || first == "ls" || first == "list") return ListCommand{};
  if (first == "st" || first == "status") return StatusCommand{second};
  if (words.size() < 2) return UsageCommand{};
  if (first == "run" || first == "start") return StartCommand{second};
  if (first == "stop" || first == "kill") return StopCommand{second};
  return UsageCommand{};
}

// The host of the maker's loop library, named in the no-definitions text.
std::string loop_library_host() { return env_setting("CORVANE_LOOP_LIBRARY_HOST").value_or("loops.corvane.dev"); }

std::string source_text(const loops::LoopSource& source) {
  if (const auto* items = std::get_if<loops::WorkItemsSource>(&source)) {
    return fmt::format("workItems via {}", loops::enumerator_via_name(items->enumerator.via));
  }
  return "repeat";
}

std::string_view source_kind(const loops::LoopSource& source) {
  return std::holds_alternative<loops::WorkItemsSource>(source) ? "workItems" : "repeat";
}

std::string state_name(const loops::LoopRun& run) { return std::string(loops::loop_run_state_name(run.state)); }

ControlOutcome structured(const json::Value& document, bool ok = true) { return {"", json::to_compact(document), ok}; }

ControlOutcome structured_listing(const loops::LoopStore& store) {
  json::Value defs = json::Value::array();
  for (const auto& def : loops::list_loop_defs(store)) {
    if (!loops::is_loop_selected(def.id)) continue;
    defs.push_back({{"id", def.id}, {"name", def.name}, {"source", source_kind(def.source)}});
  }
  json::Value runs = json::Value::array();
  for (const auto& run : loops::list_loop_runs(store)) {
    runs.push_back({{"iterations", run.iterations.size()},
                    {"loopId", run.loop_id},
                    {"runId", run.run_id},
                    {"state", state_name(run)}});
  }
  return structured({{"loops", std::move(defs)}, {"runs", std::move(runs)}});
}

ControlOutcome structured_status(const loops::LoopStore& store, const std::string& run_id) {
  auto run = loops::load_loop_run(store, run_id);
  if (!run) {
    return structured({{"found", false}, {"loopId", ""}, {"rendered", fmt::format("loop: no run '{}'", run_id)},
                       {"state", ""}});
  }
  return structured({{"found", true},
                     {"loopId", run->loop_id},
                     {"rendered", fmt::format("run {} of '{}' — {} ({} iterations)", run->run_id, run->loop_id,
                                              state_name(*run), run->iterations.size())},
                     {"state", state_name(*run)}});
}

std::string render_loop_list(const loops::LoopStore& store) {
  std::string out;
  const auto defs = loops::list_loop_defs(store);
  if (defs.empty()) {
    out = fmt::format("loops: none defined. Author one in the console or import from {}.\n", loop_library_host());
  } else {
    out = fmt::format("loops ({}):\n", defs.size());
    for (const auto& def : defs) out += fmt::format("  {} · {} — {}\n", def.id, def.name, source_text(def.source));
  }
  const auto runs = loops::list_loop_runs(store);
  if (!runs.empty()) {
    const size_t shown = std::min(runs.size(), kRunsListed);
    out += fmt::format("recent runs ({}):\n", shown);
    for (size_t i = 0; i < shown; ++i) {
      const auto& run = runs[i];
      out += fmt::format("  {} [{}] {} · {} iters\n", run.run_id, state_name(run), run.loop_id, run.iterations.size());
    }
  }
  return out;
}

ControlOutcome render_loop_status(const loops::LoopStore& store, const std::string& run_id) {
  loops::LoopRun run;
  if (run_id.empty()) {
    auto runs = loops::list_loop_runs(store);
    if (runs.empty()) return {"status: no runs yet", std::nullopt, true};
    run = std::move(runs.front());
  } else {
    auto loaded = loops::load_loop_run(store, run_id);
    if (!loaded) return {fmt::format("status: {}", loaded.error()), std::nullopt, true};
    run = std::move(*loaded);
  }
  std::string out = fmt::format("run {} of loop {} — {} ({} iterations)\n", run.run_id, run.loop_id, state_name(run),
                                run.iterations.size());
  for (size_t i = 0; i < run.iterations.size() && i < kIterationsShown; ++i) {
    const auto& iteration = run.iterations[i];
    // The score is already a percentage (0 to 100).
    out += fmt::format("  #{} [{}·{:.0f}%] {} — {}\n", iteration.seq, iteration.complexity.path,
                       iteration.complexity.score, iteration.thread_id,
                       truncate_chars(trim_unicode(iteration.summary), kSummaryChars));
  }
  if (!run.items.empty()) {
    const auto done = std::count_if(run.items.begin(), run.items.end(), [](const auto& item) { return item.state == "done"; });
    out += fmt::format("  items: {}/{} done\n", done, run.items.size());
  }
  return {std::move(out), std::nullopt, true};
}

ControlOutcome text_form(const loops::LoopStore& store, loops::LoopRunTable& runs, const loops::LoopRunners& runners,
                         std::string_view arg) {
  return std::visit(
      [&](const auto& command) -> ControlOutcome {
        using Command = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<Command, ListCommand>) {
          return {render_loop_list(store), std::nullopt, true};
        } else if constexpr (std::is_same_v<Command, StatusCommand>) {
          return render_loop_status(store, command.run_id);
        } else if constexpr (std::is_same_v<Command, StartCommand>) {
          auto reply = loops::start_loop_run(runners, store, runs, command.loop_id);
          return {std::move(reply.message), std::nullopt, reply.started};
        } else if constexpr (std::is_same_v<Command, StopCommand>) {
          auto reply = loops::stop_running_loop(runs, command.run_id);
          return {std::move(reply.message), std::nullopt, reply.stopped};
        } else {
          return {"/loop — global loops: `list` · `start <loopId>` · `stop <runId>` · `status [runId]`", std::nullopt,
                  true};
        }
      },
      parse_loop_command(arg));
}

}  // namespace

std::pair<std::string, std::string> split_first_word(std::string_view arg) {
  const std::string_view text = trim_unicode(arg);
  const auto words = split_unicode_whitespace(text);
  if (words.empty()) return {};
  const std::string_view first = words[0];
  const size_t rest_at = static_cast<size_t>(first.data() - text.data()) + first.size();
  return {std::string(first), std::string(trim_start_unicode(text.substr(rest_at)))};
}

ControlOutcome run_loop_command(std::string_view arg, loops::LoopRunTable& runs, const loops::LoopRunners& runners) {
  auto store = loops::open_loop_store(loops::loops_dir());
  if (!store) return {fmt::format("loop: {}", store.error()), std::nullopt, false};
  const auto [first, rest] = split_first_word(arg);
  if (first.empty() || first == "list") return structured_listing(*store);
  if (first == "stop") {
    auto reply = loops::stop_running_loop(runs, rest);
    return structured({{"message", reply.message}, {"ok", reply.stopped}}, reply.stopped);
  }
  if (first == "start") {
    auto reply = loops::start_loop_run(runners, *store, runs, rest);
    return structured({{"message", reply.message}, {"ok", reply.started}, {"runId", reply.run_id}}, reply.started);
  }
  if (first == "status") return structured_status(*store, rest);
  return text_form(*store, runs, runners, arg);
}

}  // namespace corvane::serve::control
