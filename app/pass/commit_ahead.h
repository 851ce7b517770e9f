// The commit of the next window on a helper thread, while the walk writes the window before it.
// A journal's commit ends in an fdatasync; done between one window's writes and the next, a pass
// would wait for every flush. So, for an observer that asks for it
// (WriteObserver::OverlapCommits), the walk reads and decides the next window and tells its
// changes before it writes the current one, starts the next one's commit here, writes the
// current window meanwhile, and waits for the commit before it writes any record of the next.
// While the helper commits, the walk's own thread touches nothing of the observer, which the
// helper alone uses until Wait returns.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/pass/write_observer.h"

namespace app {

class CommitAhead {
 public:
  explicit CommitAhead(WriteObserver& observer) : observer_(observer) {}
  ~CommitAhead();
  CommitAhead(const CommitAhead&) = delete;
  CommitAhead& operator=(const CommitAhead&) = delete;

  // Starts observer.Commit() on the helper thread (started the first time); on a system that
  // cannot start a thread, commits here and now.
  void Start();
  // The result of the commit Start began, once it is done: 0 or an errno value.
  int Wait();

 private:
  void Serve();

  WriteObserver& observer_;
  std::thread helper_;
  bool noThread_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool asked_ = false;  // a commit is to be made
  bool done_ = false;   // and it was: result_ holds its answer
  bool quit_ = false;
  int result_ = 0;
};

}  // namespace app
