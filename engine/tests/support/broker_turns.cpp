#include "support/broker_turns.h"

#include <variant>

#include "link/status_relay.h"

namespace corvane::testing {

std::vector<link::ReplyFrame> turn_frames(const TestBroker& broker, std::size_t connection,
                                          const std::string& turn_id) {
  std::vector<link::ReplyFrame> frames;
  for (const auto& envelope : broker.envelopes(connection)) {
    if (envelope.turn_id != turn_id || envelope.thread_id == link::kStatusThreadId) continue;
    if (auto frame = broker.open_frame(connection, envelope)) frames.push_back(std::move(*frame));
  }
  return frames;
}

bool turn_done_sent(const TestBroker& broker, std::size_t connection, const std::string& turn_id) {
  for (const auto& message : broker.received(connection)) {
    const auto* done = std::get_if<link::TurnDone>(&message.msg);
    if (done != nullptr && done->turn_id == turn_id) return true;
  }
  return false;
}

std::map<std::string, std::size_t> turn_done_counts(const TestBroker& broker, std::size_t connection) {
  std::map<std::string, std::size_t> counts;
  for (const auto& message : broker.received(connection)) {
    if (const auto* done = std::get_if<link::TurnDone>(&message.msg)) ++counts[done->turn_id];
  }
  return counts;
}

bool turn_done_last(const TestBroker& broker, std::size_t connection, const std::string& turn_id) {
  bool done = false;
  for (const auto& message : broker.received(connection)) {
    if (const auto* finished = std::get_if<link::TurnDone>(&message.msg); finished && finished->turn_id == turn_id) {
      done = true;
    } else if (const auto* envelope = std::get_if<link::Envelope>(&message.msg);
               envelope && envelope->turn_id == turn_id && done) {
      return false;
    }
  }
  return done;
}

std::string text_of(const std::vector<link::ReplyFrame>& frames) {
  std::string text;
  for (const auto& frame : frames) {
    if (const auto* piece = std::get_if<link::TextFrame>(&frame.frame)) text += piece->text;
  }
  return text;
}

std::vector<json::Value> status_documents(const TestBroker& broker, std::size_t connection) {
  std::vector<json::Value> documents;
  for (const auto& envelope : broker.envelopes(connection)) {
    if (envelope.thread_id != link::kStatusThreadId) continue;
    auto frame = broker.open_frame(connection, envelope);
    const auto* result = frame ? std::get_if<link::ControlResult>(&frame->frame) : nullptr;
    if (!result) continue;
    auto parsed = json::parse(result->data);
    documents.push_back(parsed ? std::move(*parsed) : json::Value());
  }
  return documents;
}

}  // namespace corvane::testing
