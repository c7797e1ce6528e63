#pragma once
// The relay of one turn: takes the turn's frames off its queue in order, seals each one and
// sends it to the broker in an `Envelope`.
//
// The relay is the queue's single consumer and runs on a task of its own until the queue is
// closed and drained (or stop is requested). `seq` counts every frame taken off the queue,
// sent or dropped: a frame that cannot be sealed is dropped, never sent in the clear, and
// leaves a gap. A send to a link that is gone is ignored so the turn can still finish.

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "link/frame_seal.h"
#include "link/frame_sink.h"
#include "link/link_channel.h"

namespace corvane::link {

// Seals one frame; `seal_reply_frame` unless a test replaces it.
using FrameSealer = std::function<SealedFrame(const FrameSealing&, const ReplyFrame&)>;

struct TurnRelay {
  FrameSealing sealing;  // end to end only when the turn's browser key is usable
  FrameSealer seal = seal_reply_frame;
  std::string account_id;
  std::string engine_id;
  std::string config_id;
  std::string thread_id;
  std::string turn_id;
  std::string session_id;
  std::shared_ptr<TurnFrameQueue> queue;
  LinkSenderPtr sender;
};

void relay_turn_frames(const TurnRelay& relay, std::stop_token stop = {});

}  // namespace corvane::link
