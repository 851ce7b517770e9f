// An observer that tells another one everything with the process's own ids (OwnIdsScope,
// app/bbs/account_rights.h): for a journal kept among the running account's own files while
// the walk acts with the BBS account's rights. A switch back that fails is the observer's
// failure (EPERM), which stops the walk with nothing written that it was not told of.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

#include "app/bbs/account_rights.h"
#include "app/pass/write_observer.h"

namespace app {

class OwnIdsObserver final : public WriteObserver {
 public:
  explicit OwnIdsObserver(WriteObserver& inner) : inner_(inner) {}

  int BeforeWrite(std::span<const RecordChange> run) override {
    const OwnIdsScope own;
    return own.ok() ? inner_.BeforeWrite(run) : EPERM;
  }
  int Commit() override {
    const OwnIdsScope own;
    return own.ok() ? inner_.Commit() : EPERM;
  }
  bool PlansAhead() const override { return inner_.PlansAhead(); }
  int ReadPlan(std::span<RecordChange> into, std::size_t& got) override {
    const OwnIdsScope own;
    if (!own.ok()) {
      got = 0;
      return EPERM;
    }
    return inner_.ReadPlan(into, got);
  }
  int BeforeSync(std::int64_t rewritten) override {
    const OwnIdsScope own;
    return own.ok() ? inner_.BeforeSync(rewritten) : EPERM;
  }
  int Completed() override {
    const OwnIdsScope own;
    return own.ok() ? inner_.Completed() : EPERM;
  }

 private:
  WriteObserver& inner_;
};

}  // namespace app
