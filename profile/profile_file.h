#pragma once
// The per-user profile file that tells where the game is installed and which
// update was applied last.
#include "files/step_done.h"

// Fills appDataFolder and installFolder of g_state. Shows a message only when
// no application-data folder exists at all.
bool LocateInstallation();
// True when the recorded update number is this build's or a later one, so
// the user should be asked whether to update again.
bool IsUpdateRecorded();
// Writes this build's update number as the update record, in the file's
// own encoding, into the profile file only while it is a plain file of its
// held folder (no link, one name, on the folder's volume, directly in its
// final path) and that folder lies in the running user's own profile folder
// or the common application-data folder (profile/record_place.h), through
// that folder's handle: a record that cannot be
// written so is left unwritten; afterStep is told after its read. True when
// the file holds the record.
bool RecordUpdate(StepDone afterStep = {});
// Tells the user that the update is done but its record could not be
// written, naming the profile file.
void ShowRecordNotWritten();

// The standard text-to-number reading of a record: leading white space, an
// optional sign, digits with an optional decimal point and exponent; stops at
// the first byte that cannot continue the number; no number at all is 0.
double ParseRecordNumber(const char* text);
