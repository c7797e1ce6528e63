#include "skills/skill_doc.h"

#include <algorithm>
#include <map>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "config/trust_store.h"
#include "core/status_line.h"
#include "core/unicode_text.h"
#include "core/utf8_repair.h"
#include "invocation/targets/builtin_artifact_source.h"
#include "invocation/targets/skill_doc_lookup.h"
#include "platform/atomic_file.h"

namespace corvane::skills {
namespace {

std::string_view trim_leading(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return {};
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

std::string_view strip_chars(std::string_view text, std::string_view chars) {
  while (!text.empty() && chars.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  while (!text.empty() && chars.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

// The text of "<folder>/SKILL.md" when it is a readable regular file of valid UTF-8. A FIFO
// or device is skipped rather than read, so a listing can never hang on one.
std::optional<std::string> read_skill_doc_file(const std::filesystem::path& folder) {
  const auto path = folder / "SKILL.md";
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  auto text = platform::read_file_if_exists(path);
  if (!text || !*text || !is_valid_utf8(**text)) return std::nullopt;
  return std::move(**text);
}

SkillDoc read_skill_doc(const std::string& folder_name, std::string_view text) {
  FrontMatterSplit split = split_front_matter(text);
  const std::string_view front = split.front_matter ? std::string_view(*split.front_matter) : std::string_view();
  SkillDoc doc;
  auto name = front_matter_value(front, "name:");
  doc.name = name && !name->empty() ? std::move(*name) : folder_name;
  doc.description = front_matter_value(front, "description:").value_or("");
  if (auto tools = front_matter_value(front, "allowed-tools:")) doc.allowed_tools = parse_allowed_tools(*tools);
  doc.body = std::move(split.body);
  return doc;
}

// One skill as read, with the file it came from.
struct ReadSkill {
  SkillDoc doc;
  std::filesystem::path file;
};

// Every skill of one directory by name. Byte order of the folder names decides between two
// folders that declare one name: the later one is kept.
std::map<std::string, ReadSkill> load_skill_dir(const std::filesystem::path& directory) {
  std::map<std::string, ReadSkill> docs;
  std::error_code error;
  std::filesystem::directory_iterator entries(directory, error);
  if (error) return docs;
  std::vector<std::filesystem::path> folders;
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code kind_error;
    if (it->is_directory(kind_error)) folders.push_back(it->path());
  }
  std::sort(folders.begin(), folders.end(),
            [](const auto& a, const auto& b) { return a.filename().native() < b.filename().native(); });
  for (const auto& folder : folders) {
    auto text = read_skill_doc_file(folder);
    if (!text) continue;
    SkillDoc doc = read_skill_doc(to_utf8_lossy(folder.filename().native()), *text);
    std::string name = doc.name;
    docs.insert_or_assign(std::move(name), ReadSkill{std::move(doc), folder / "SKILL.md"});
  }
  return docs;
}

// Why a project's skill may not take `name`, or none: a user's skill holds it, or it is the
// id of a published skill, which only the catalogue answers for.
std::optional<std::string> project_skill_refusal(const std::string& name, const std::filesystem::path& project_file,
                                                 const std::map<std::string, ReadSkill>& user) {
  if (auto held = user.find(name); held != user.end()) {
    return fmt::format("skill '{}' of the project ({}) is skipped: the user's skill {} has that name", name,
                       project_file.string(), held->second.file.string());
  }
  if (name.starts_with(invocation::targets::kSkillCdnPrefix)) {
    return fmt::format("skill '{}' of the project ({}) is skipped: that name is a published skill's id", name,
                       project_file.string());
  }
  return std::nullopt;
}

}  // namespace

FrontMatterSplit split_front_matter(std::string_view text) {
  const std::string_view t = trim_leading(text);
  if (t.starts_with("---")) {
    const std::string_view rest = t.substr(3);
    const auto close = rest.find("\n---");
    if (close != std::string_view::npos) {
      std::string_view body = rest.substr(close + 4);
      while (!body.empty() && body.front() == '\n') body.remove_prefix(1);
      return {std::string(rest.substr(0, close)), std::string(body)};
    }
  }
  return {std::nullopt, std::string(trim_unicode(text))};
}

std::optional<std::string> front_matter_value(std::string_view front_matter, std::string_view key) {
  while (!front_matter.empty()) {
    const auto end = front_matter.find('\n');
    std::string_view line = front_matter.substr(0, end);
    front_matter = end == std::string_view::npos ? std::string_view() : front_matter.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_unicode(line);
    if (!line.starts_with(key)) continue;
    return std::string(strip_chars(trim_unicode(line.substr(key.size())), "\""));
  }
  return std::nullopt;
}

std::vector<std::string> parse_allowed_tools(std::string_view value) {
  std::string_view list = strip_chars(value, "[]");
  std::vector<std::string> tools;
  while (true) {
    const auto comma = list.find(',');
    std::string_view piece = strip_chars(trim_unicode(list.substr(0, comma)), "\"");
    if (!piece.empty()) tools.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return tools;
}

std::vector<SkillDoc> load_skill_docs(const std::filesystem::path& home, const std::filesystem::path& workdir) {
  std::map<std::string, ReadSkill> docs = load_skill_dir(config::skills_dir_for(home));
  const std::filesystem::path project_dir = workdir / ".corvane" / "skills";
  std::error_code error;
  // A project's instructions steer the agent as its hooks do: only a trusted folder's count.
  if (std::filesystem::is_directory(project_dir, error) &&
      config::is_path_trusted(config::load_trust_store(), workdir.string())) {
    for (auto& [name, skill] : load_skill_dir(project_dir)) {
      if (auto refusal = project_skill_refusal(name, skill.file, docs)) {
        status_warning_once(*refusal);
        continue;
      }
      docs.emplace(name, std::move(skill));
    }
  }
  std::vector<SkillDoc> out;
  out.reserve(docs.size());
  for (auto& [name, skill] : docs) out.push_back(std::move(skill.doc));
  return out;
}

std::optional<SkillDoc> find_skill_doc(std::string_view name, const std::filesystem::path& home,
                                       const std::filesystem::path& workdir) {
  for (SkillDoc& doc : load_skill_docs(home, workdir)) {
    if (doc.name == name) return std::move(doc);
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> list_skill_docs(const std::filesystem::path& home,
                                                                 const std::filesystem::path& workdir) {
  std::vector<std::pair<std::string, std::string>> out;
  for (SkillDoc& doc : load_skill_docs(home, workdir)) out.emplace_back(std::move(doc.name), std::move(doc.description));
  return out;
}

void install_skill_doc_reader() {
  auto lookup = std::make_shared<invocation::targets::SkillDocLookup>();
  lookup->list_skill_docs = &list_skill_docs;
  lookup->find_skill_doc = [](std::string_view name, const std::filesystem::path& home,
                              const std::filesystem::path& workdir) -> std::optional<invocation::targets::FoundSkillDoc> {
    auto doc = find_skill_doc(name, home, workdir);
    if (!doc) return std::nullopt;
    return invocation::targets::FoundSkillDoc{std::move(doc->name), std::move(doc->body)};
  };
  invocation::targets::skill_doc_lookup_slot().install(std::move(lookup));
}

}  // namespace corvane::skills
