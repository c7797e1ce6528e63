#pragma once
// `RingQueue<T>`: a first-in first-out queue in one circular array, for the channels. A
// deque allocates a block every few hundred bytes of values and frees it once they are
// taken; a stream's chunks are a couple of hundred bytes each, so a deque queue would go to
// the allocator every second value, on both the sending and the receiving thread. The ring
// grows by doubling and keeps its array, so a steady stream allocates nothing once its
// queue is as long as it gets; an array longer than `kKeptSlots` is given back when the
// queue runs empty, so a burst through an unbounded channel does not stay resident.
//
// Not synchronised: the channel's lock guards it.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace corvane::runtime {

template <typename T>
class RingQueue {
 public:
  static constexpr std::size_t kKeptSlots = 256;

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }

  void push_back(T&& value) {
    if (size_ == slots_.size()) grow();
    slots_[(head_ + size_) % slots_.size()].emplace(std::move(value));
    ++size_;
  }

  // The oldest value, taken out. The queue must not be empty.
  T take_front() {
    std::optional<T>& slot = slots_[head_];
    T value(std::move(*slot));
    slot.reset();
    head_ = (head_ + 1) % slots_.size();
    if (--size_ == 0) {
      head_ = 0;
      if (slots_.size() > kKeptSlots) slots_ = std::vector<std::optional<T>>();
    }
    return value;
  }

 private:
  void grow() {
    std::vector<std::optional<T>> larger(slots_.empty() ? 4 : slots_.size() * 2);
    for (std::size_t i = 0; i < size_; ++i) larger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
    slots_ = std::move(larger);
    head_ = 0;
  }

  std::vector<std::optional<T>> slots_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace corvane::runtime
