// Reaching a file of the BBS one name at a time, from `/`, on descriptors. Each folder on the
// way, each link and the file itself is opened with O_PATH|O_NOFOLLOW relative to the folder
// that holds it, looked at with fstat on that descriptor and shown to a check before anything
// past it is reached; a link is read with readlinkat and its target walked the same way from
// the folder that holds it (or from `/`). What the check saw is what the walk goes on from:
// swapping a name afterwards changes nothing that is already open, and a name swapped before
// is what the walk itself sees. The file is then opened relative to its folder's descriptor,
// without following a link, and must be the object the walk looked at.
//
// A walk that opened a file keeps the descriptor of the folder that names it and the path it
// resolved, by the file's device and inode: the journal folder beside USERS.BBS is opened from
// that descriptor, and the path a journal records is that one, never looked up again.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/bbs/file_system.h"

namespace app {

// The accounts and groups other than the owner that a POSIX access ACL lets write (named
// user and group entries, each as the mask leaves it). text is the entry as setfacl writes
// it, for messages: "user:1000:rwx".
struct AclGrant {
  bool group = false;  // a group entry; otherwise a user entry
  unsigned id = 0;
  std::string text;
};

// The write grants of a system.posix_acl_access value (the kernel's little-endian layout:
// a 4-byte version 2, then 8-byte entries of tag, permissions, id). Pure; nullopt for a
// value that is not one.
std::optional<std::vector<AclGrant>> AclWriteGrants(const std::uint8_t* bytes, std::size_t size);

// The mode of a file open as fd (not an O_PATH descriptor) with its group bits what its owning
// group may do. Where an ACL has a mask, the mode's group bits are the mask (the most a named
// entry may get), not the owning group's own entry: a file shown 0660 may let its group only
// read. The mode as it is where there is no ACL; its group bits without write where the ACL
// cannot be read.
mode_t OwningGroupMode(int fd, mode_t mode);

// The write grants of the access ACL of a file open as fd (not an O_PATH descriptor): none
// where it has no ACL or its file system keeps none; nullopt where it cannot be read.
std::optional<std::vector<AclGrant>> AclWriteGrantsOf(int fd);

// One object the walk reached, shown to the check before anything past it is reached.
struct PathStep {
  int fd = -1;                  // O_PATH descriptor of the object itself (a link: the link)
  struct stat st {};            // fstat of fd
  std::string path;             // the object's path as resolved so far, for messages
  std::vector<AclGrant> acl;    // write grants of its ACL (folders and regular files, read
                                // for a walk with a check)
  bool aclUnknown = false;      // its ACL could not be read with the ids the process has now
};

// Empty to go on; otherwise the refusal, and the walk stops there.
using StepCheck = std::function<std::string(const PathStep&)>;

// The folders a walk went through to a folder, "/" first and that folder last, each open O_PATH
// with its resolved path: a dot-dot in a link goes back along them. Copies share descriptors.
struct FolderTrail {
  std::vector<std::pair<std::shared_ptr<const UniqueFd>, std::string>> folders;
};

struct WalkedPath {
  UniqueFd folder;      // O_PATH: the folder that holds the file reached
  UniqueFd namedIn;     // O_PATH: the folder that holds the path's last name (before links)
  UniqueFd object;      // O_PATH: the file reached (never a link)
  struct stat st {};    // fstat of object
  std::string name;     // its name in folder
  std::string resolved; // its path, links and dot-dot resolved
  std::string error;    // empty on success; otherwise the system's reason or the refusal
  int err = 0;          // errno of a failed step, 0 for a refusal or success
  bool refused = false; // the check stopped the walk
  std::string blockedIn;  // a failed step: the resolved folder it failed in
  FolderTrail trail;    // a path that ends in a folder: the way to it (WalkPathFrom)
  bool ok() const { return error.empty(); }
};

// Walks path (relative paths from the current folder's path), asking check (when given) at
// every object reached, "/" included.
WalkedPath WalkPath(const std::string& path, const StepCheck& check = {});
// Goes on from the folder an earlier walk ended in (its trail), walking rest (names relative
// to it) as one walk would have: from descriptors already open and checked, not from `/`.
WalkedPath WalkPathFrom(const FolderTrail& from, const std::string& rest,
                        const StepCheck& check = {});

// Opens the regular file a walk reached, for access (O_RDONLY or O_RDWR), relative to its
// folder without following a link and without blocking, and checks it is the same object.
// Records the walk's folder and path for the file (see above). What is not a regular file is
// refused by its kind and never opened.
OpenResult OpenWalkedFile(const WalkedPath& walked, int access);

// What a walk that opened the file open as fd recorded: the folder that names it (a new
// O_PATH descriptor) and its resolved path. An empty folder when no walk opened it.
struct WalkedFolder {
  UniqueFd folder;
  std::string resolved;
};
WalkedFolder WalkedFolderOf(int fd);

// Why an object of this type is not opened as a data file, or empty for a regular file.
std::string RefusalOfType(mode_t mode);

// The test seam: called after each folder on the way is opened and checked, with its
// resolved path, before anything in it is reached. Tests swap names there.
using AfterFolderOpened = std::function<void(const std::string& path)>;
void SetAfterFolderOpened(AfterFolderOpened hook);

}  // namespace app
