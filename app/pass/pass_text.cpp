/*
 * Builds the English sentences for a pass's outcome from its arguments alone, keeping no state
 * between calls. DescribeFault chooses by the fault's kind what failed and what the users file now
 * holds; FaultReason gives the cause that follows the first of these, so both need the same fault.
 * The file argument is text already formatted for display, such as UsersFileName returns, and goes
 * into the sentences as it stands.
 */
#include "app/pass/pass_text.h"

#include <cstdio>

#include "app/text/mode_text.h"

namespace app {

std::string UsersFileName(const UsersFileLocation& location) {
  return "\"" + location.dosPath + "\" (" + location.path + ")";
}

std::string UsersFileInUseText(std::string_view file) {
  return std::string(file) + " is in use by another program, so nothing was changed.";
}

std::string ReadOnlyModeText(std::uint32_t mode) {
  static constexpr char Letters[] = "rwxrwxrwx";
  std::string bits(9, '-');
  for (std::size_t i = 0; i < 9; ++i) {
    // 0400 is the owner's read bit, and shifting it right by i visits the nine permission bits in
    // the order of Letters. Mode 0444 matches at i = 0, 3 and 6, which gives r--r--r--.
    if ((mode & (0400u >> i)) != 0) bits[i] = Letters[i];
  }
  return "it is read-only (mode " + OctalModeText(mode) + ", " + bits +
         "): its owner may not write it";
}

std::string UsersFileReplacedText(std::string_view file, std::int64_t rewritten) {
  return std::string(file) + " was replaced by another file during the pass. " +
         std::to_string(rewritten) + (rewritten == 1 ? " record had" : " records had") +
         " been rewritten in the old file; the new file was not changed.";
}

FaultWords DescribeFault(const PassFault& fault, std::string_view file) {
  const std::string n = std::to_string(fault.record);
  const std::string processed = "The pass stopped there. The records before it were processed; ";
  // Both parts stay empty for a fault of kind None.
  FaultWords words;
  switch (fault.kind) {
    case PassFaultKind::Read:
      words.what = "Record " + n + " of the user file " + std::string(file) + " could not be read";
      words.after = processed + "record " + n + " and the ones after it are unchanged.";
      break;
    case PassFaultKind::Write:
      words.what =
          "Record " + n + " of the user file " + std::string(file) + " could not be written";
      // The bytes went out in order: the record holds its new credit once the write got past
      // the Credit field, and is as it was while it had not reached it.
      if (fault.bytesWritten >= CreditOffset + 4) {
        // With the credit at offset 440, 444 bytes or more cover all four of its bytes. The rest
        // of the record is written back as it was read, so losing that part changes nothing.
        words.after = processed + "record " + n +
                      " holds its new credit and the ones after it are unchanged.";
      } else if (fault.bytesWritten <= CreditOffset) {
        // At 440 bytes or fewer the write ended before the credit's first byte, and what did go
        // out equals what was there.
        words.after = processed + "record " + n + " and the ones after it are unchanged.";
      } else {
        // Between the two, at 441 to 443 bytes, new and old bytes of the credit may be mixed.
        words.after = processed + "the credit of record " + n +
                      " may be partly rewritten and the ones after it are unchanged.";
      }
      break;
    case PassFaultKind::Observer:
      words.what = "Record " + n + " of the user file " + std::string(file) +
                   " was not written: the undo journal could not take it";
      words.after = processed + "record " + n + " and the ones after it are unchanged.";
      break;
    case PassFaultKind::CutShort:
      words.what = "Record " + n + " of the user file " + std::string(file) + " was not written";
      words.after = processed + "record " + n + " and the ones after it are unchanged.";
      break;
    case PassFaultKind::ObserverSync:
      // The walk reports this fault after its last block with record 0, so no record number is
      // named.
      words.what = "The undo journal of the pass over " + std::string(file) +
                   " could not be saved to disk";
      words.after = "The changes to the user file are saved, but they may not be undone "
                    "exactly if the system stops before the journal is written.";
      break;
    case PassFaultKind::Sync:
    case PassFaultKind::Close:
      words.what = "The changes to the user file " + std::string(file) +
                   " could not be saved to disk";
      words.after = "They may be lost if the system stops before it writes them.";
      break;
    case PassFaultKind::None: break;
  }
  return words;
}

std::string FaultReason(const PassFault& fault) {
  // The file was found shorter than the record before its write, which would have grown it
  // again with the records in between all zeros.
  if (fault.kind == PassFaultKind::CutShort) {
    // The walk sets error to 0 for this kind, so there is no errno value to put into words.
    return "another program cut the file short before it while the pass was running";
  }
  return SystemErrorText(fault.error);
}
}  // namespace app
