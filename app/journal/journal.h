// The undo journal on disk. What a pass and an undo do with journals is here; the folder and
// its trust rules are in journal_folder.h, the writer in journal_writer.h, the reader (history,
// marks, pruning) in journal_reader.h, and the layout in journal_format.h.
//
// How a walk's journal is on disk before the records it covers, as a power cut would judge
// it (dirty pages reach the disk in any order; a file's writes are durable only up to its
// last fdatasync; a new name only after its folder's fsync). The walk reads the users file
// once, a window at a time, and commits by window. The window is sized by records, not by
// time: JournalWindowRecords (4,096 records, 4 MiB of buffer) per window, so a commit, and
// its one fdatasync, comes once per 4 MiB of the users file however fast or slow the disk is
// (a 1M-user file is 245 commits), and memory does not grow with the user base (two windows'
// buffers, 8 MiB, at most). For each window the walk decides every record, tells the journal
// every change (BeforeWrite), which keeps them as whole new pages, then asks it to commit
// (Commit): the window's pages, then the header's first page with the new counts, then one
// fdatasync. The commit of a window runs on a helper thread while the walk writes the window
// before it (OverlapCommits, app/pass/commit_ahead.h), so the flush costs the pass little
// more than the wait for a flush that takes longer than writing 4 MiB into the page cache. Before its first entry page the
// journal flushes the header as it was made, and fsyncs the journal folder and the parent of
// every folder the program made for it, once, so that the header and the journal's name are on
// disk before any entry page can be (entry pages with no header would read as a damaged
// journal, in the way of an undo of the passes before it). Only when Commit returns does the
// walk write the window's records, from the buffer it read them into. So any rewritten record
// on disk has its entry, the header and the names on disk before it. A commit that fails stops
// the walk with none of its window written. The header counts the pages committed and the
// pages known to be flushed (those of earlier commits): an undo requires every flushed page to
// verify, and takes the last commit's pages while they verify (a power cut during its flush
// may leave any of them, but then no record it covers was written). A power cut between a
// window's pages and its records, or between two windows, leaves entries whose records were
// not written, or only some of them: an undo finds those records holding their old credit and
// leaves them. A process killed outright (SIGKILL included) loses nothing the page cache
// holds: the kernel writes it. At the end of the walk, on every way out, BeforeSync sets the
// header's rewritten count and marks every committed page flushed, not flushed itself, before
// the users file's own final flush: the undo does not rely on these counts after a power cut.
// The file is allocated up front for the worst case of every record rewritten, so a full disk
// shows before any record is written. While the records are written, every
// JournalProgressStep entries the header's first page is written again (not flushed) with how
// many the walk has reached, so that history and undo know at least that much of a walk killed
// part way; the rest of what such a walk did an undo reads from the records (the walk writes in
// record order). The cost: one fdatasync of the header (and the folder's fsync) before the
// first window, one per window with changes, none at the end; one pwrite of whole pages per
// window with changes, one page per thousand records written, and memory of two windows. A pass that changes
// nothing commits nothing. A --no-undo record keeps no entries: one fdatasync of its header and
// its folder's fsync before the first record it covers is written, nothing more.
//
// What this does not cover: a disk that reorders or tears writes inside a 4 KiB page, or
// that acknowledges a flush it has not done; the mark that ran to its end (Completed), which
// is not flushed (a power cut may make history say "stopped part way" of a pass that ran to
// its end; the undo is the same). A journal cut short, altered or zeroed is never applied as
// if whole: checksums (CRC-32C seeded with the journal's random seed) cover the header and
// every page.
//
// Where: the journals of a users file are in the folder UCUNDO beside it, made and owned as
// the users file is, so that every account that can rewrite the file keeps and sees one
// history of it; the journals earlier versions left in the per-account state folder are still
// listed, undone and pruned with them. The folder's trust rule, and which journals in it
// count, are in app/journal/journal_folder.h; the old folder's entry points in
// app/journal/journal_state_folder.h; the two as one history in app/journal/journal_history.h.
// A running walk holds an exclusive flock on its journal.
#pragma once

#include <memory>
#include <string>

#include "app/journal/journal_folder.h"
#include "app/journal/journal_format.h"
#include "app/journal/journal_history.h"
#include "app/journal/journal_io.h"
#include "app/journal/journal_reader.h"
#include "app/journal/journal_writer.h"

namespace app {

// ---------------------------------------------------------------------------------------------
// What a pass and an undo do with journals. Which journal an undo reverts is undo's own
// choice: app/undo/undo_target.h.

// The journal folders of the open users file at usersPath, each opened once for the run: the
// one beside it (made when missing if make is true; a history never makes it) and the old
// state folder the environment names. Error: the folder beside the file cannot be used (or,
// with make, made): the JournalProblem text.
struct JournalPlacesOpen {
  std::shared_ptr<JournalPlaces> places;
  std::string error;
  bool ok() const { return error.empty(); }
};
JournalPlacesOpen OpenJournalPlaces(const EnvLookup& env, const std::string& usersPath,
                                    int usersFd, bool make);

// The journal of a walk over the open users file at usersPath: created in the folder beside
// it. kind Undo also takes reverted (the journal being undone). A problem text (the folder
// and the reason) when none can be kept. unjournalled makes the header-only record of a pass
// run with --no-undo.
JournalCreation StartJournal(const EnvLookup& env, const std::string& usersPath, int usersFd,
                             const CreditRule& rule, JournalIo& io,
                             const JournalInfo* reverted = nullptr, bool unjournalled = false);
// The same in folders already open.
JournalCreation StartJournal(std::shared_ptr<const JournalPlaces> places, const CreditRule& rule,
                             JournalIo& io, const JournalInfo* reverted = nullptr,
                             bool unjournalled = false);

// Whether a journal could be kept at all, before an amount is asked for: the folder beside
// the open users file is made if missing and must be one the trust rule accepts and this
// account can write in. Empty, or the problem. Creating the journal itself (a full disk) can
// still fail later.
std::string JournalFolderProblem(const std::string& usersPath, int usersFd);

}  // namespace app
