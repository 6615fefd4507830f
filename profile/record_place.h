#pragma once
// Where the update record may be written. The application-data folder is a
// setting the player can redirect (to another drive, to a share), and the
// run is elevated: it writes the record only into a folder that lies in the
// running user's own profile folder or in the common application-data
// folder, as the system names them for the running user.
#include "platform/platform.h"

// The held folder, opened by folderPath, lies in one of those two folders:
// its final path under one of theirs, each read through a handle of its
// own so that a link on the way is resolved on both sides. Where the system
// has no final paths, the paths it reported are compared instead.
bool IsRecordPlace(FileHandle folder, const char* folderPath);
