// The helper thread for a slow first write. A face that shows a block while it is written on
// a slow disk (WalkOptions::slowWrites) must not wait for the disk to learn that it is slow:
// the walk's first block writes (nothing is known of the disk yet) run on a helper thread
// while the walk's own thread waits the slow figure for them and, if they are not done by
// then, has the face show the block. Later blocks, after writes that took that long, have the
// face show the block before they start. A fast disk never calls the face and costs a clock
// reading per block: no thread hand-off per block, which would cost more than the block's
// write.
#pragma once

#include <chrono>
#include <functional>

namespace app {

class SlowWrites {
 public:
  // face: what to call while writes are slow (none: writes are never watched).
  SlowWrites(const std::function<void()>& face, std::chrono::milliseconds slow)
      : face_(face), slow_(slow) {}
  // Runs one block's writes, watched as above; what they return.
  bool Run(const std::function<bool()>& writes);

 private:
  // writes on a helper thread, this one waiting for it. While the helper writes, this thread
  // only calls the face, which touches nothing of the walk; the join hands the walk's state
  // back. A system that cannot start a thread gets the writes here, unwatched.
  bool RunWatched(const std::function<bool()>& writes);

  const std::function<void()>& face_;
  std::chrono::milliseconds slow_;
  bool wrote_ = false;           // a block's writes have been made
  bool lastWritesSlow_ = false;  // and the last of them took slow_ or longer
};

}  // namespace app
