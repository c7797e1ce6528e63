/*
 * Keeps the cells in a map by id, mirrors them to a JSON file and calls their tools over HTTP.
 * Registration changes the map first and then saves a snapshot of it, while loading merges the
 * file's records into what is already there. The base directory has to be set before loading or
 * saving, since both do nothing without one. A tool call works on a copy of its cell, so a
 * registration made meanwhile does not affect the running request.
 */
#include "cells/http_cells_registry.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <fcntl.h>

#include <fmt/format.h>

#include "cells/cell_defs.h"
#include "cells/cell_request.h"
#include "cells/cell_tools_prompt.h"
#include "core/status_line.h"
#include "core/unicode_text.h"
#include "platform/atomic_file.h"
#include "platform/corrupt_file.h"
#include "net/http_status.h"

namespace corvane::cells {
namespace {

using cells::CellCallResult;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kCellsFile = "cells.json";
constexpr std::string_view kGroupsFile = "cell_groups.json";
constexpr std::string_view kLogTarget = "corvane_engine::cells::registry";

// What reading one of the two files gave.
template <typename T>
struct FileRecords {
  std::optional<std::vector<T>> records;  // none: missing, unreadable or malformed
  // Set only when the text was read but did not parse, which tells a damaged file from an absent
  // one; both leave `records` empty.
  bool malformed = false;
};

// The records of one file. It holds or names credentials, so a symbolic link is not followed
// and a FIFO never blocks the boot: either is unreadable. A missing or unreadable file gives
// nothing silently; one that does not parse gives nothing with the warning naming the file.
// Owner and mode are not checked: a 0644 file of an older build still loads, and the next save
// makes it 0600.
template <typename T>
FileRecords<T> read_cells_file(const std::filesystem::path& path,
                               Result<std::vector<T>> (*parse)(std::string_view)) {
  auto text = platform::read_whole_file_at(AT_FDCWD, path.string(), false);
  // Two cases end here: the read failed, or it succeeded and found no text to give.
  if (!text || !*text) return {};
  auto records = parse(**text);
  if (!records) {
    log_warn(kLogTarget, fmt::format("[cells] parse {}: {}", path.filename().string(), records.error().message()));
    return {std::nullopt, true};
  }
  return {std::move(*records), false};
}

// Every record under its id, a later one replacing an earlier one.
template <typename T>
void add_by_id(std::map<std::string, T, std::less<>>& map, std::vector<T>& records) {
  for (auto& record : records) {
    // The key is a string of its own because the record is moved in the same call; moving
    // `record.id` into the key would leave the stored record without its id.
    std::string id = record.id;
    map.insert_or_assign(std::move(id), std::move(record));
  }
}

// How much of a failed reply's body its error text quotes.
constexpr std::size_t kErrorBodyChars = 300;

// Whole milliseconds, rounded down: 1.9 ms gives 1.
std::uint64_t elapsed_ms(Clock::time_point from) {
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
  return elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
}

// The default latency of 0 is for refusals made before a request is sent.
CellCallResult failed(std::string error, std::uint64_t latency_ms = 0) {
  CellCallResult result;
  result.error = std::move(error);
  result.latency_ms = latency_ms;
  return result;
}

// 2xx: the value under "result" of an object that has one, else the whole body (a body that is
// not JSON as a JSON string). Otherwise the failure text.
CellCallResult read_reply(const net::HttpResponse& response, std::uint64_t latency_ms) {
  // Parsed before the status is looked at, because both branches use the outcome. With status 200,
  // {"result": 5} gives 5, {"a": 1} gives the whole object, and the bare text hello gives the JSON
  // string "hello".
  auto parsed = json::parse(response.body);
  if (response.status >= 200 && response.status <= 299) {
    json::Value value = parsed ? std::move(*parsed) : json::Value(response.body);
    CellCallResult result;
    result.ok = true;
    result.latency_ms = latency_ms;
    if (value.is_object() && value.contains("result")) {
      result.result = std::move(value["result"]);
    } else {
      result.result = std::move(value);
    }
    return result;
  }
  // Only a string under "error" is used as the message. A 500 with {"error": {"code": 1}} falls
  // through to the status text followed by the start of the body.
  if (parsed && parsed->is_object()) {
    if (auto error = parsed->find("error"); error != parsed->end() && error->is_string()) {
      return failed(error->get<std::string>(), latency_ms);
    }
  }
  return failed(fmt::format("HTTP {}: {}", net::http_status_text(response.status),
                            take_chars(response.body, kErrorBodyChars)),
                latency_ms);
}

}  // namespace

HttpCellsRegistry::HttpCellsRegistry(CellCallLimits limits, net::HttpClient client)
    : limits_(limits), client_(std::move(client)) {}

Result<void> HttpCellsRegistry::upsert_cell(cells::CellDef cell) {
  if (trim_unicode(cell.id).empty()) return fail(EngineError::validation("cell id is required"));
  if (trim_unicode(cell.name).empty()) return fail(EngineError::validation("cell name is required"));
  if (trim_unicode(cell.url).empty()) return fail(EngineError::validation("cell url is required"));
  {
    // The block releases the lock before `save_cells`, which locks the same mutex again;
    // `std::shared_mutex` is not recursive, so holding it across that call could deadlock. The id
    // is copied first because the cell is moved in the same statement. Trimming serves only the
    // blank test: the id is stored as given.
    std::unique_lock write(cells_mutex_);
    std::string id = cell.id;
    cells_.insert_or_assign(std::move(id), std::move(cell));
  }
  return save_cells();
}

Result<void> HttpCellsRegistry::upsert_published_cell(cells::CellDef cell) {
  // `known` is a copy, so its members can be moved out without touching the registered cell. An
  // empty member counts as not given, so publishing an empty `env_vars` keeps the old ones and
  // cannot clear them. Members not listed here, such as the url and the credential, come from the
  // new cell.
  if (auto known = get_cell(cell.id)) {
    if (cell.env_vars.empty()) cell.env_vars = std::move(known->env_vars);
    if (cell.static_params.empty()) cell.static_params = std::move(known->static_params);
    if (cell.static_param_values.empty()) cell.static_param_values = std::move(known->static_param_values);
    if (!cell.last_test) cell.last_test = std::move(known->last_test);
  }
  return upsert_cell(std::move(cell));
}

void HttpCellsRegistry::set_cells_base_dir(std::filesystem::path dir) {
  std::unique_lock write(base_dir_mutex_);
  base_dir_ = std::move(dir);
  // The block concerned a file in the former directory, so a new directory starts with saving
  // allowed.
  save_blocked_.reset();
}

std::optional<std::filesystem::path> HttpCellsRegistry::cells_base_dir() const {
  std::shared_lock read(base_dir_mutex_);
  return base_dir_;
}

void HttpCellsRegistry::load_cells_registry() {
  auto dir = cells_base_dir();
  if (!dir) return;
  const auto cells_path = *dir / kCellsFile;
  // The file is read and parsed without a lock, which is taken only for the merge. Cells
  // registered earlier stay unless the file has a record with the same id.
  auto cells = read_cells_file<cells::CellDef>(cells_path, parse_cell_defs_json);
  if (cells.records) {
    std::unique_lock write(cells_mutex_);
    add_by_id(cells_, *cells.records);
  }
  // The next save writes only the registered cells: it must not replace the user's file.
  if (cells.malformed) keep_unreadable_file_aside(cells_path);
  // A malformed groups file stays where it is, because saving writes only the cells file and
  // cannot overwrite it.
  auto groups = read_cells_file<CellGroup>(*dir / kGroupsFile, parse_cell_groups_json);
  if (groups.records) {
    std::unique_lock write(groups_mutex_);
    add_by_id(groups_, *groups.records);
  }
}

// Called without any lock held, since it takes the base directory's lock itself when the move
// fails. From then on `save_cells` returns the stored reason as its error.
void HttpCellsRegistry::keep_unreadable_file_aside(const std::filesystem::path& path) {
  auto kept = platform::keep_corrupt_file_aside(path);
  if (kept) {
    log_warn(kLogTarget, fmt::format("[cells] {} could not be read and is kept as {}; its cells are not loaded",
                                     path.filename().string(), kept->filename().string()));
    return;
  }
  std::string blocked = fmt::format("{} could not be read and could not be moved aside ({})", path.string(),
                                    kept.error().message());
  log_warn(kLogTarget, fmt::format("[cells] {}; cells are not saved until it is fixed", blocked));
  std::unique_lock write(base_dir_mutex_);
  save_blocked_ = std::move(blocked);
}

Result<void> HttpCellsRegistry::save_cells() const {
  std::optional<std::filesystem::path> dir;
  {
    // The block reason and the directory are read under one lock, so both describe the same
    // setting.
    std::shared_lock read(base_dir_mutex_);
    if (save_blocked_) return fail(EngineError::io(fmt::format("save cells: {}", *save_blocked_)));
    dir = base_dir_;
  }
  if (!dir) return {};
  std::vector<cells::CellDef> cells;
  {
    // The cells are copied under the lock, and the slow disk work runs after its release. Map
    // order makes the file sorted by id.
    std::shared_lock read(cells_mutex_);
    for (const auto& [id, cell] : cells_) cells.push_back(cell);
  }
  std::error_code error;
  // The error code is tested, not the return value, which is false also when the directory already
  // exists.
  std::filesystem::create_directories(*dir, error);
  if (error) return fail(EngineError::io(fmt::format("create cells dir: {}", error.message())));
  const auto path = *dir / kCellsFile;
  auto written = platform::replace_file(path, serialize_cell_defs_json(cells), platform::AtomicWriteOptions{0600});
  if (!written) return fail(EngineError::io(fmt::format("write {}: {}", path.string(), written.error().text())));
  return {};
}

// The copies come in id order, the order of the map.
std::vector<CellGroup> HttpCellsRegistry::list_cell_groups() const {
  std::shared_lock read(groups_mutex_);
  std::vector<CellGroup> groups;
  for (const auto& [id, group] : groups_) groups.push_back(group);
  return groups;
}

std::vector<cells::CellDef> HttpCellsRegistry::list_cells() const {
  std::vector<cells::CellDef> cells;
  {
    std::shared_lock read(cells_mutex_);
    cells.reserve(cells_.size());
    for (const auto& [id, cell] : cells_) cells.push_back(cell);
  }
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(cells.size());
  // Each lower-cased name is computed once and paired with its cell's position, so the sort moves
  // small pairs instead of whole cells. Names "beta" and "Alpha" at positions 0 and 1 give
  // ("beta", 0) and ("alpha", 1), and Alpha comes first. The stable sort leaves equal names in id
  // order.
  for (std::size_t at = 0; at < cells.size(); ++at) keys.emplace_back(to_lower_unicode(cells[at].name), at);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<cells::CellDef> ordered;
  ordered.reserve(cells.size());
  for (const auto& [key, at] : keys) ordered.push_back(std::move(cells[at]));
  return ordered;
}

// Returns a copy, which stays valid after the lock is released. The map's `std::less<>` lets the
// view be looked up without building a string.
std::optional<cells::CellDef> HttpCellsRegistry::get_cell(std::string_view id) const {
  std::shared_lock read(cells_mutex_);
  auto found = cells_.find(id);
  if (found == cells_.end()) return std::nullopt;
  return found->second;
}

std::string HttpCellsRegistry::render_agent_cell_tools(const std::vector<std::string>& cell_ids,
                                                      bool include_write_cells) const {
  if (cell_ids.empty()) return {};
  std::shared_lock read(cells_mutex_);
  std::vector<const cells::CellDef*> candidates;
  candidates.reserve(cell_ids.size());
  for (const auto& id : cell_ids) {
    auto found = cells_.find(id);
    // An unknown id becomes a null pointer, which keeps the list aligned with `cell_ids`. The
    // other pointers lead into the map, so the lock must be held until the text is built.
    candidates.push_back(found == cells_.end() ? nullptr : &found->second);
  }
  return render_cell_tools_block(candidates, include_write_cells);
}

CellCallResult HttpCellsRegistry::call_cell_tool(std::string_view cell_id, std::string_view tool,
                                                 const json::Value& args, std::stop_token stop) const {
  auto cell = get_cell(cell_id);
  if (!cell) return failed(fmt::format("unknown cell {}", cell_id));
  if (!cell->enabled) return failed(fmt::format("cell {} is disabled", cell_id));
  // Applies only to cells with a credential; one without may be called over plain http. The test
  // comes before the request is built, so a refused call sends nothing.
  if (cell->auth && is_insecure_http_url(cell->url)) {
    return failed(fmt::format("cell {} refused: its credential would go over plain http to a host other than this machine",
                              cell_id));
  }

  // Arguments that are not an object, such as null or an array, are replaced by {}, because the
  // static parameters are filled in by name. The caller's value is not changed.
  json::Value arguments = args.is_object() ? args : json::Value::object();
  fill_missing_static_params(arguments, cell->static_param_values);
  // Compact JSON with byte-ordered keys: "arguments" before "name".
  json::Value body{{"arguments", std::move(arguments)}, {"name", std::string(tool)}};

  const Clock::time_point started = Clock::now();
  net::HttpRequest request;
  request.method = "POST";
  request.url = cell_call_url(cell->url);
  request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
  // Has to follow the assignment of `headers`, which would drop any header already added.
  apply_cell_auth(request, cell->auth);
  request.body = json::to_compact(body);
  request.timeout = limits_.request_timeout;
  request.max_body_bytes = limits_.max_body_bytes;

  auto response = client_.send(request, std::move(stop));
  // A failed exchange still reports the time it took, unlike the refusals above.
  if (!response) return failed(fmt::format("request failed: {}", response.error().message()), elapsed_ms(started));
  return read_reply(*response, elapsed_ms(started));
}

std::shared_ptr<HttpCellsRegistry> cells_registry_from_config(const json::Value& cells, CellCallLimits limits) {
  auto registry = std::make_shared<HttpCellsRegistry>(limits);
  // The new registry has no base directory, so these registrations write no file and can fail only
  // on a blank id, name or url. Of two entries with one id, the later stays.
  for (auto& cell : parse_cell_defs(cells)) (void)registry->upsert_cell(std::move(cell));
  return registry;
}

std::shared_ptr<HttpCellsRegistry> new_cells_registry() { return std::make_shared<HttpCellsRegistry>(); }

}  // namespace corvane::cells
