/*
 * When a face is set, times each block's writes to decide whether the next block calls it
 * beforehand; the first block, with no earlier timing, goes through RunWatched.
 */
#include "app/pass/slow_writes.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace app {

bool SlowWrites::Run(const std::function<bool()>& writes) {
  if (!face_) return writes();
  const auto start = std::chrono::steady_clock::now();
  bool ok = true;
  if (!wrote_) {
    wrote_ = true;
    ok = RunWatched(writes);
  } else {
    if (lastWritesSlow_) face_();
    ok = writes();
  }
  lastWritesSlow_ = std::chrono::steady_clock::now() - start >= slow_;
  return ok;
}

bool SlowWrites::RunWatched(const std::function<bool()>& writes) {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool ok = true;
  std::thread writer;
  try {
    writer = std::thread([&] {
      const bool wrote = writes();
      std::lock_guard<std::mutex> lock(mutex);
      ok = wrote;
      done = true;
      finished.notify_one();
    });
  } catch (const std::system_error&) {
    return writes();
  }
  bool slow = false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Testing done also covers a writer that finished before this wait began, whose notification
    // would be missed.
    slow = !finished.wait_for(lock, slow_, [&] { return done; });
  }
  if (slow) face_();
  // The writer uses this function's locals by reference, so it must end before they do.
  writer.join();
  return ok;
}

}  // namespace app
