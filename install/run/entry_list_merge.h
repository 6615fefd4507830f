#pragma once
#include <cstddef>

#include "platform/platform.h"

// Result codes of MergeEntryList.
enum MergeResult {
  MERGE_OK = 0,              // merged, or the build has no list
  MERGE_LIST_NOT_LOADED = 1,
  MERGE_NO_MEMORY_LIST = 2,
  MERGE_TARGET_UNREADABLE = 3,
  MERGE_NO_MEMORY_TARGET = 4,
  MERGE_NO_MEMORY_MERGED = 5,
  MERGE_TARGET_UNWRITABLE = 6,
};

// Adds to the target text file every entry of the list resource `listName`
// that the file does not contain yet; the new entries go first. The target is
// the file of the same name under the install folder; the merged text is
// written beside it, as its new file, and *written says whether one was
// made (also on a failed write, so that it can be removed). The build passes
// its entry-list name; an empty name merges nothing.
int MergeEntryList(const char* listName, bool* written);


// Reads the whole file at path, which lies in the folder of entry, into a
// zero-terminated buffer of its own (*text, to be freed); refused, as
// MERGE_TARGET_UNREADABLE, when it is a link or leads out of the install
// folder. MERGE_OK on success.
int ReadListFile(const char* path, const char* entry, char** text, std::size_t* size);
// The same from an open file, read from where it stands.
int ReadListFrom(FileHandle file, char** text, std::size_t* size);
