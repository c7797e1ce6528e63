// `corvane_mcp_stdio_peer`: a scripted MCP server on standard input and output, for the stdio
// transport's tests. It reads one JSON-RPC message per line and answers requests, as the
// arguments say:
//   --result METHOD=JSON   the result for METHOD (defaults: "initialize" a server identity,
//                          "tools/list" one tool "echo", "tools/call" {"arguments", "id",
//                          "environment": [variable names]}, anything else {})
//   --error METHOD=JSON    answer METHOD with this "error" member instead
//   --blank METHOD         answer METHOD with a blank line
//   --endless METHOD       answer METHOD with a line that never ends (until the pipe breaks)
//   --sleep METHOD=MS      wait before answering METHOD
//   --notify-first         write a notification and a reply to another id before each reply
//   --ask-first METHOD     before answering METHOD, send the client the requests "ping" and
//                          "sampling/createMessage" and a notification, wait for the two
//                          answers and put them in the result as "answers"
//   --pings METHOD=N       before answering METHOD, send the client N "ping" requests, wait
//                          for their answers and put their number in the result as "pings"
//   --die METHOD=CODE      answer METHOD with half a line, then exit with CODE
//   --exit-after N         leave after N replies
//   --stderr-bytes N       write N bytes of diagnostics to standard error before reading
//   --record FILE          append every line read to FILE, byte for byte
// Notifications (no "id") get no answer.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using nlohmann::json;

struct Script {
  std::map<std::string, json> results;
  std::map<std::string, json> errors;
  std::map<std::string, int> sleeps_ms;
  std::set<std::string> blank;
  std::set<std::string> endless;
  std::set<std::string> ask_first;
  std::map<std::string, int> die;
  std::map<std::string, int> pings;
  bool notify_first = false;
  long exit_after = -1;
  long stderr_bytes = 0;
  std::string record;
};

std::pair<std::string, std::string> split_pair(const std::string& text) {
  auto at = text.find('=');
  if (at == std::string::npos) return {text, ""};
  return {text.substr(0, at), text.substr(at + 1)};
}

Script parse_arguments(int argc, char** argv) {
  Script script;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--notify-first") {
      script.notify_first = true;
      continue;
    }
    if (i + 1 >= argc) break;
    std::string value = argv[++i];
    auto [method, rest] = split_pair(value);
    if (flag == "--result") script.results[method] = json::parse(rest);
    if (flag == "--error") script.errors[method] = json::parse(rest);
    if (flag == "--sleep") script.sleeps_ms[method] = std::stoi(rest);
    if (flag == "--blank") script.blank.insert(value);
    if (flag == "--endless") script.endless.insert(value);
    if (flag == "--ask-first") script.ask_first.insert(value);
    if (flag == "--die") script.die[method] = std::stoi(rest);
    if (flag == "--pings") script.pings[method] = std::stoi(rest);
    if (flag == "--exit-after") script.exit_after = std::stol(value);
    if (flag == "--stderr-bytes") script.stderr_bytes = std::stol(value);
    if (flag == "--record") script.record = value;
  }
  return script;
}

json default_result(const std::string& method, const json& request) {
  if (method == "initialize") {
    return {{"protocolVersion", "2025-03-26"}, {"capabilities", json::object()},
            {"serverInfo", {{"name", "scripted-peer"}, {"version", "1"}}}};
  }
  if (method == "tools/list") {
    return {{"tools", json::array({{{"name", "echo"}, {"description", "Echoes"}, {"inputSchema", {{"type", "object"}}}}})}};
  }
  if (method == "tools/call") {
    json names = json::array();
    for (char** entry = environ; entry && *entry; ++entry) {
      std::string text = *entry;
      names.push_back(text.substr(0, text.find('=')));
    }
    return {{"arguments", request["params"].value("arguments", json())}, {"id", request["id"]}, {"environment", names}};
  }
  return json::object();
}

void write_line(const std::string& line) {
  std::cout << line << '\n' << std::flush;
}

void record_line(const Script& script, const std::string& line) {
  if (!script.record.empty()) std::ofstream(script.record, std::ios::app | std::ios::binary) << line << '\n';
}

// Asks the client two things and a notification; the answers, in the order they came.
json ask_client(const Script& script) {
  write_line(json{{"jsonrpc", "2.0"}, {"id", "s1"}, {"method", "ping"}}.dump());
  write_line(json{{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", {{"progress", 1}}}}.dump());
  write_line(json{{"jsonrpc", "2.0"}, {"id", "s2"}, {"method", "sampling/createMessage"}, {"params", json::object()}}
                 .dump());
  json answers = json::array();
  std::string line;
  while (answers.size() < 2 && std::getline(std::cin, line)) {
    record_line(script, line);
    json message = json::parse(line, nullptr, false);
    if (message.is_object() && message.contains("id") && !message.contains("method")) answers.push_back(message);
  }
  return answers;
}

// Sends `count` pings, then reads until each is answered; how many were.
int ping_client(const Script& script, int count) {
  for (int n = 0; n < count; ++n) write_line(json{{"jsonrpc", "2.0"}, {"id", "p" + std::to_string(n)}, {"method", "ping"}}.dump());
  int answered = 0;
  std::string line;
  while (answered < count && std::getline(std::cin, line)) {
    record_line(script, line);
    json message = json::parse(line, nullptr, false);
    if (message.is_object() && message.contains("id") && !message.contains("method")) ++answered;
  }
  return answered;
}

}  // namespace

int main(int argc, char** argv) {
  const Script script = parse_arguments(argc, argv);
  if (script.stderr_bytes > 0) {
    std::string noise(1023, 'e');
    for (long written = 0; written < script.stderr_bytes; written += 1024) std::cerr << noise << '\n';
    std::cerr << std::flush;
  }
  long replies = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    record_line(script, line);
    json request = json::parse(line, nullptr, false);
    if (!request.is_object() || !request.contains("id")) continue;
    const std::string method = request.value("method", "");
    if (auto sleep = script.sleeps_ms.find(method); sleep != script.sleeps_ms.end()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(sleep->second));
    }
    if (script.notify_first) {
      write_line(json{{"jsonrpc", "2.0"}, {"method", "notifications/message"}, {"params", {{"level", "info"}}}}.dump());
      write_line(json{{"jsonrpc", "2.0"}, {"id", 424242}, {"result", {{"stale", true}}}}.dump());
    }
    if (auto die = script.die.find(method); die != script.die.end()) {
      std::cout << "{\"jsonrpc\":\"2.0\",\"id\":" << request["id"].dump() << ",\"res" << std::flush;
      return die->second;
    }
    json answers;
    if (script.ask_first.count(method)) answers = ask_client(script);
    std::optional<int> pinged;
    if (auto pings = script.pings.find(method); pings != script.pings.end()) pinged = ping_client(script, pings->second);
    if (script.endless.count(method)) {
      std::string chunk(65536, 'x');
      std::cout << "{\"jsonrpc\":\"2.0\",\"result\":\"";
      while (std::cout.write(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
      }
      return 0;
    }
    if (script.blank.count(method)) {
      write_line("");
    } else {
      json reply{{"jsonrpc", "2.0"}, {"id", request["id"]}};
      if (auto error = script.errors.find(method); error != script.errors.end()) {
        reply["error"] = error->second;
      } else if (auto result = script.results.find(method); result != script.results.end()) {
        reply["result"] = result->second;
      } else {
        reply["result"] = default_result(method, request);
      }
      if (!answers.is_null()) reply["result"]["answers"] = answers;
      if (pinged) reply["result"]["pings"] = *pinged;
      write_line(reply.dump());
    }
    if (script.exit_after >= 0 && ++replies >= script.exit_after) return 0;
  }
  return 0;
}
