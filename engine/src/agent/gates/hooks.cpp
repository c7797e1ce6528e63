#include "agent/gates/hooks.h"

#include <array>
#include <system_error>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "config/trust_store.h"
#include "core/json.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "core/toml_text.h"
#include "core/unicode_text.h"
#include "core/utf8_repair.h"
#include "platform/atomic_file.h"
#include "platform/process.h"

namespace corvane::agent::gates {
namespace {

constexpr std::size_t kPostToolResultChars = 4000;

Result<std::string> hook_string_member(const toml::table& table, std::string_view key, std::size_t index) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return tl::unexpected(EngineError::validation(fmt::format("hook {}: missing `{}`", index, key)));
  if (!node->is_string()) {
    return tl::unexpected(EngineError::validation(fmt::format("hook {}: `{}` must be a string", index, key)));
  }
  return std::string(node->as_string()->get());
}

Result<Hook> hook_from_table(const toml::table& table, std::size_t index) {
  auto event = hook_string_member(table, "event", index);
  if (!event) return tl::unexpected(event.error());
  auto command = hook_string_member(table, "command", index);
  if (!command) return tl::unexpected(command.error());
  Hook hook{std::move(*event), std::move(*command), std::nullopt};
  if (table.contains("matcher")) {
    auto matcher = hook_string_member(table, "matcher", index);
    if (!matcher) return tl::unexpected(matcher.error());
    hook.matcher = std::move(*matcher);
  }
  return hook;
}

// The array form: exactly event, command, matcher, all strings.
Result<Hook> hook_from_array(const toml::array& array, std::size_t index) {
  if (array.size() != 3) {
    return tl::unexpected(
        EngineError::validation(fmt::format("hook {}: an array hook needs event, command and matcher", index)));
  }
  std::array<std::string, 3> values;
  for (std::size_t i = 0; i < 3; ++i) {
    if (!array[i].is_string()) {
      return tl::unexpected(EngineError::validation(fmt::format("hook {}: element {} must be a string", index, i)));
    }
    values[i] = std::string(array[i].as_string()->get());
  }
  return Hook{std::move(values[0]), std::move(values[1]), std::move(values[2])};
}

HookRunResult run_one_hook(const Hook& hook, std::string_view payload, const std::filesystem::path& working_directory) {
  platform::ProcessSpec spec;
  spec.argv = {"sh", "-c", hook.command};
  // A hook is a child of the tool runtime: it never sees the account key.
  spec.environment = platform::current_environment_without({"CORVANE_KEY"});
  spec.working_directory = working_directory;
  platform::RunOptions options;
  options.stdin_data = std::string(payload);
  auto ran = platform::run_process(spec, options);
  if (!ran) return {"", fmt::format("hook spawn error: {}", ran.error().message()), std::nullopt};
  return {to_utf8_lossy(ran->stdout_text), to_utf8_lossy(ran->stderr_text), ran->exit_code};
}

bool hook_applies(const Hook& hook, std::string_view event_name, std::optional<std::string_view> subject) {
  if (hook.event != event_name) return false;
  if (!subject || !hook.matcher) return true;
  return subject->starts_with(*hook.matcher);
}

}  // namespace

std::string_view hook_event_name(HookEvent event) {
  switch (event) {
    case HookEvent::SessionStart: return "SessionStart";
    case HookEvent::UserPromptSubmit: return "UserPromptSubmit";
    case HookEvent::PreToolUse: return "PreToolUse";
    case HookEvent::PostToolUse: return "PostToolUse";
    case HookEvent::Stop: return "Stop";
  }
  return "";
}

Result<HookSet> parse_hooks_file(std::string_view text) {
  auto parsed = parse_toml_file_text(text, kHooksFileName, &EngineError::validation);
  if (!parsed) return fail(parsed.error());
  const toml::table& root = *parsed;
  HookSet hooks;
  const toml::node* list = root.get("hooks");
  if (list == nullptr) return hooks;
  if (!list->is_array()) return tl::unexpected(EngineError::validation("hooks.toml: `hooks` must be an array"));
  std::size_t index = 0;
  for (const toml::node& element : *list->as_array()) {
    Result<Hook> hook = element.is_table()   ? hook_from_table(*element.as_table(), index)
                        : element.is_array() ? hook_from_array(*element.as_array(), index)
                                             : tl::unexpected(EngineError::validation(fmt::format(
                                                   "hook {}: must be a table or an array", index)));
    if (!hook) return tl::unexpected(hook.error());
    hooks.push_back(std::move(*hook));
    ++index;
  }
  return hooks;
}

HookSet load_hooks(const std::filesystem::path& home, const std::filesystem::path& project, bool project_trusted,
                   std::vector<std::string>* faults) {
  HookSet hooks;
  std::vector<std::filesystem::path> files = {home / kHooksFileName};
  if (project_trusted) files.push_back(project / ".corvane" / kHooksFileName);
  auto skip = [&](const std::filesystem::path& path, std::string_view why) {
    if (faults) faults->push_back(fmt::format("{} {}: {}", kHooksFileName, path.string(), why));
  };
  for (const std::filesystem::path& path : files) {
    auto text = platform::read_whole_file(path);
    if (!text) {
      skip(path, text.error().text());
      continue;
    }
    if (!*text) continue;
    if (!is_valid_utf8(**text)) {
      skip(path, "not UTF-8 text");
      continue;
    }
    auto parsed = parse_hooks_file(**text);
    if (!parsed) {
      skip(path, parsed.error().message());
      continue;
    }
    hooks.insert(hooks.end(), std::make_move_iterator(parsed->begin()), std::make_move_iterator(parsed->end()));
  }
  return hooks;
}

bool has_hooks_for(const HookSet* hooks, HookEvent event) {
  if (hooks == nullptr) return false;
  std::string_view name = hook_event_name(event);
  for (const Hook& hook : *hooks) {
    if (hook.event == name) return true;
  }
  return false;
}

HookOutcome run_hooks(const HookSet& hooks, HookEvent event, std::optional<std::string_view> subject,
                      std::string_view payload, const std::filesystem::path& working_directory) {
  std::string_view name = hook_event_name(event);
  bool keeps_context = event == HookEvent::SessionStart || event == HookEvent::UserPromptSubmit;
  std::string context;
  for (const Hook& hook : hooks) {
    if (!hook_applies(hook, name, subject)) continue;
    HookRunResult result = run_one_hook(hook, payload, working_directory);
    if (result.exit_code == 2) {
      std::string_view message = trim_unicode(result.stderr_text);
      if (message.empty()) return HookOutcome::block(fmt::format("blocked by a {} hook", name));
      return HookOutcome::block(std::string(message));
    }
    if (result.exit_code == 0 && keeps_context) {
      std::string_view output = trim_unicode(result.stdout_text);
      if (output.empty()) continue;
      if (!context.empty()) context.push_back('\n');
      context.append(output);
    }
  }
  return HookOutcome::proceed(std::move(context));
}

std::string pre_tool_use_payload(std::string_view tool, const json::Value& args) {
  json::Value payload = json::Value::object();
  payload["tool"] = std::string(tool);
  payload["args"] = args;
  return json::to_compact(payload);
}

std::string post_tool_use_payload(std::string_view tool, bool ok, std::string_view result) {
  json::Value payload = json::Value::object();
  payload["tool"] = std::string(tool);
  payload["ok"] = ok;
  payload["result"] = std::string(take_chars(to_utf8_lossy(result), kPostToolResultChars));
  return json::to_compact(payload);
}

std::string stop_hook_payload() { return R"({"event":"Stop"})"; }

std::shared_ptr<const HookSet> load_operator_hooks(const std::filesystem::path& home,
                                                   const std::filesystem::path& project) {
  if (!env_opt_in(kHooksSwitch)) return nullptr;
  status_line("operator hooks: ENABLED (hooks.toml — node-operator config)");
  // A checked-out repository must not run its own commands on this machine until the user
  // trusts its folder, as with its MCP servers.
  const bool trusted = config::is_path_trusted(config::load_trust_store(), project.string());
  std::error_code missing;
  if (!trusted && std::filesystem::exists(project / ".corvane" / kHooksFileName, missing)) {
    status_line(fmt::format(
        "SECURITY — skipped the project hooks of an untrusted folder ({}). Run `/trust` to allow them.",
        (project / ".corvane" / kHooksFileName).string()));
  }
  // A file that is left out is named with its fault, so "ENABLED" never hides hooks that
  // did not load.
  std::vector<std::string> faults;
  auto hooks = std::make_shared<const HookSet>(load_hooks(home, project, trusted, &faults));
  for (const auto& fault : faults) status_warning(fault);
  status_line(fmt::format("operator hooks: {} loaded", hooks->size()));
  return hooks;
}

}  // namespace corvane::agent::gates
