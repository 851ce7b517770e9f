/*
 * One mutex and one condition variable serve both directions: Start raises asked_ to wake Serve,
 * and Serve raises done_ to release Wait.
 */
#include "app/pass/commit_ahead.h"

#include <system_error>

namespace app {

CommitAhead::~CommitAhead() {
  if (!helper_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  helper_.join();
}

void CommitAhead::Start() {
  if (!helper_.joinable() && !noThread_) {
    try {
      helper_ = std::thread([this] { Serve(); });
    } catch (const std::system_error&) {
      noThread_ = true;
    }
  }
  if (noThread_) {
    result_ = observer_.Commit();
    done_ = true;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    asked_ = true;
    // Cleared under the same lock as the request, so a following Wait cannot return the previous
    // commit's result.
    done_ = false;
  }
  changed_.notify_all();
}

int CommitAhead::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return done_; });
  return result_;
}

void CommitAhead::Serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return asked_ || quit_; });
    // Quitting wins over a request not yet taken up, so destruction without Wait can drop that
    // commit.
    if (quit_) return;
    asked_ = false;
    lock.unlock();
    const int result = observer_.Commit();
    lock.lock();
    result_ = result;
    done_ = true;
    changed_.notify_all();
  }
}

}  // namespace app
