#pragma once
// Where a final path lies against a folder's, as the system names both
// ("\\?\C:\Games\LMH"): compared unit for unit, and only at a backslash, so
// that a folder beside the folder whose name merely begins with its name
// ("\\?\C:\Games\LMH-other") is never taken for it.

// path is folder itself or lies anywhere under it.
bool StartsWithFolder(const char16_t* path, const char16_t* folder);
// path names something directly inside folder: not the folder itself, nor
// anything deeper.
bool DirectlyIn(const char16_t* path, const char16_t* folder);
