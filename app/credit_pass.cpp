#include "app/credit_pass.h"

#include <cerrno>
#include <utility>

#include <unistd.h>

#include "app/message_text.h"
#include "app/screen_frame.h"
#include "screen/kit.h"

namespace app {

// ---------------------------------------------------------------------------------------------
// File side.

IoOutcome RecordIo::ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
  if (n < 0) return {0, errno};
  return {static_cast<std::size_t>(n), 0};
}

IoOutcome RecordIo::WriteAt(int fd, const void* buffer, std::size_t size, std::uint64_t offset) {
  const ssize_t n = ::pwrite(fd, buffer, size, static_cast<off_t>(offset));
  if (n < 0) return {0, errno};
  return {static_cast<std::size_t>(n), 0};
}

int RecordIo::SyncData(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int RecordIo::Close(UniqueFd& file) { return file.close(); }

namespace {

struct Transfer {
  std::size_t bytes = 0;
  int error = 0;
};

// Reads up to size bytes at offset, stopping early only at the end of the file.
Transfer ReadRecordAt(RecordIo& io, int fd, std::uint8_t* buffer, std::size_t size,
                      std::uint64_t offset) {
  Transfer t;
  while (t.bytes < size) {
    const IoOutcome r = io.ReadAt(fd, buffer + t.bytes, size - t.bytes, offset + t.bytes);
    if (r.error == EINTR) continue;
    if (r.error != 0) {
      t.error = r.error;
      break;
    }
    if (r.bytes == 0) break;
    t.bytes += r.bytes;
  }
  return t;
}

// One pwrite carries the whole record; the loop only finishes a write that the system cut
// short, which a regular file does not do in practice.
Transfer WriteRecordAt(RecordIo& io, int fd, const std::uint8_t* buffer, std::size_t size,
                       std::uint64_t offset) {
  Transfer t;
  while (t.bytes < size) {
    const IoOutcome r = io.WriteAt(fd, buffer + t.bytes, size - t.bytes, offset + t.bytes);
    if (r.error == EINTR) continue;
    if (r.error != 0 || r.bytes == 0) {
      t.error = r.error != 0 ? r.error : EIO;
      break;
    }
    t.bytes += r.bytes;
  }
  return t;
}

}  // namespace

PassResult WalkUserFile(UniqueFd file, const CreditRule& rule, ListingSink& sink, RecordIo& io,
                        const StopPredicate& stopRequested) {
  PassResult result;
  const int fd = file.get();
  UserRecord record{};
  for (std::int64_t number = 1;; ++number) {
    const std::uint64_t offset = static_cast<std::uint64_t>(number - 1) * UserRecordSize;
    const Transfer read = ReadRecordAt(io, fd, record.data(), record.size(), offset);
    if (read.error != 0) {
      result.fault = {PassFaultKind::Read, number, read.error, 0};
      break;
    }
    if (read.bytes < record.size()) {
      // End of file. A short tail is not a record: it is left exactly as it is.
      result.tailBytes = read.bytes;
      break;
    }
    ++result.total;

    const std::int32_t credit = UserCredit(record);
    if (Selects(rule, credit)) {
      sink.Listed(number, record);
      const CreditChange change = Apply(rule, credit);
      SetUserCredit(record, change.credit);
      const Transfer written = WriteRecordAt(io, fd, record.data(), record.size(), offset);
      if (written.error != 0) {
        result.fault = {PassFaultKind::Write, number, written.error, written.bytes};
        break;
      }
      ++result.changed;
      if (change.clamped) ++result.clamped;
    }

    // Only here, with no record half done, may a stop request end the walk.
    if (stopRequested && stopRequested()) {
      result.stopped = true;
      break;
    }
  }

  // Whatever ended the walk, what was rewritten goes to storage before the file is let go.
  if (const int err = io.SyncData(fd); err != 0 && result.ok()) {
    result.fault = {PassFaultKind::Sync, 0, err, 0};
  }
  if (const int err = io.Close(file); err != 0 && result.ok()) {
    result.fault = {PassFaultKind::Close, 0, err, 0};
  }
  return result;
}

UsersFileOpen OpenUsersFile(const UsersFileLocation& location) {
  UsersFileOpen opened;
  if (!location.found()) {
    opened.problem = location.error;
    return opened;
  }
  OpenResult result = OpenExistingReadWrite(location.path);
  if (!result.error.empty()) {
    opened.problem = "\"" + location.dosPath + "\" (" + location.path + "): " + result.error;
    return opened;
  }
  opened.fd = std::move(result.fd);
  return opened;
}

// ---------------------------------------------------------------------------------------------
// Texts.

std::string BlockHeaderLine(std::int64_t number) {
  return "----------------[" + std::to_string(number) + "]--------------";
}

std::string CreditLine(std::int32_t credit) { return "Credit: " + std::to_string(credit); }

BoxText OpenFailureBox(std::string_view problem) {
  return {" User File ",
          "The user file cannot be opened for reading and writing,|so nothing was changed.||" +
              MessageBoxLines(problem)};
}

BoxText FaultBox(const PassFault& fault, std::string_view reason) {
  const std::string n = std::to_string(fault.record);
  std::string what;
  std::string after;
  switch (fault.kind) {
    case PassFaultKind::Read:
      what = "Record " + n + " of the user file could not be read:";
      after = "The pass stopped there. The records before it were processed; record " + n +
              " and the ones after it are unchanged.";
      break;
    case PassFaultKind::Write:
      what = "Record " + n + " of the user file could not be written:";
      after = fault.bytesWritten == 0
                  ? "The pass stopped there. The records before it were processed; record " + n +
                        " and the ones after it are unchanged."
                  : "The pass stopped there. The records before it were processed; record " + n +
                        " may be partly rewritten and the ones after it are unchanged.";
      break;
    case PassFaultKind::Sync:
    case PassFaultKind::Close:
      what = "The changes to the user file could not be saved to disk:";
      after = "They may be lost if the system stops before it writes them.";
      break;
    case PassFaultKind::None: break;
  }
  // The system's reason on a line of its own, so it is never broken across lines.
  return {" User File Error ",
          MessageBoxLines(what) + "|" + MessageBoxLines(reason) + "||" + MessageBoxLines(after)};
}

BoxText ClampedBox(std::int64_t clamped) {
  const std::string count = std::to_string(clamped);
  const std::string text =
      (clamped == 1 ? "1 credit would have passed" : count + " credits would have passed") +
      std::string(" the limit of the Credit field (-2147483648 to 2147483647) and ") +
      (clamped == 1 ? "was" : "were") + " held at that limit instead.";
  return {" Credit Limit ", MessageBoxLines(text)};
}

BoxText PartialTailBox(std::size_t tailBytes) {
  return {" Partial Record ",
          MessageBoxLines("The user file ends in a partial record of " +
                          std::to_string(tailBytes) + (tailBytes == 1 ? " byte" : " bytes") +
                          ", which was left unchanged.")};
}

BoxText NoAmountBox() {
  return {" Amount ",
          MessageBoxLines("The amount prompt could not be shown, so no credits were changed.")};
}

// ---------------------------------------------------------------------------------------------
// Screen side.

namespace {

// The blocks of the listing. Names go out as their raw code page 437 bytes: the kit maps
// every byte, so a name cannot reach the terminal as control codes.
class ScreenListing final : public ListingSink {
 public:
  void Listed(std::int64_t number, const UserRecord& before) override {
    screen::WriteLine(BlockHeaderLine(number));
    screen::WriteLine(UserName(before));
    screen::WriteLine(CreditLine(UserCredit(before)));
    screen::WriteLine();
  }
};

void Show(const BoxText& box) { screen::MessageBox(box.title, box.text); }

void EndPass() {
  screen::ClearOutputWindow();
  DrawScreenFrame();
}

}  // namespace

void CreditPass(const CreditRule& rule) {
  RecordIo io;
  CreditPass(rule, io);
}

void CreditPass(const CreditRule& rule, RecordIo& io) {
  if (!ConfigUsable()) {
    ShowNoConfigMessage();
    return;
  }
  // The file is located and opened before anything is drawn, so a file that cannot be used
  // never shows a pass as if it had run.
  UsersFileOpen opened = OpenUsersFile(ResolveUsersFile());
  if (!opened.ok()) {
    Show(OpenFailureBox(screen::Cp437FromUtf8(opened.problem)));
    return;
  }

  screen::OutputWindow(21, 4, 60, 21);
  screen::ClearOutputWindow();
  screen::OutputWindow(23, 5, 59, 20);
  screen::WriteLine(ScanningText);

  ScreenListing listing;
  screen::SetStopFlushFile(opened.fd.get());
  const PassResult result =
      WalkUserFile(std::move(opened.fd), rule, listing, io, [] { return screen::StopRequested(); });
  screen::SetStopFlushFile(-1);
  if (result.stopped) screen::EndOnStopRequest();

  if (!result.ok()) {
    Show(FaultBox(result.fault, screen::Cp437FromUtf8(SystemErrorText(result.fault.error))));
    EndPass();
    return;
  }

  screen::ClearOutputWindow();
  for (const std::string& line : SummaryLines(rule.operation, result.total, result.changed)) {
    screen::WriteLine(line);
  }
  screen::WriteLine();
  screen::WriteLine(PressKeyText);
  screen::GetKey();

  if (result.clamped > 0) Show(ClampedBox(result.clamped));
  if (result.tailBytes > 0) Show(PartialTailBox(result.tailBytes));
  EndPass();
}

}  // namespace app
