// Loaded by Wine into the watched program through a WH_CALLWNDPROC hook that
// watcher.exe sets on the program's main thread. It writes every text the
// program gives its percentage control to the file named by the variable
// WATCH_HOOK_LOG, one line each, in UTF-8: the last percentage may stand for only a
// few milliseconds, too short for a look from outside to be sure of it.
//
// It also tells how the program ended: to the file named by WATCH_EXIT_LOG
// it writes "attach PID" when it is loaded and "exit PID" when the process
// leaves by its own exit path (ExitProcess, a return from main). A crash,
// TerminateProcess or the death of the emulator that runs the program
// detaches no module, and so leaves no "exit" line, whatever exit code the
// parent then reads.
//
// With WATCH_SPACE_LOG set it also walks the program's address space when
// it is loaded and at every percentage it shows (several times within each
// piece of a delta, whose window and decoder are held the whole time), one
// line each: "space PID USED PRIVATE MAPPED LARGEST_FREE" in bytes, what is
// reserved or committed, of it committed private memory and mapped views,
// and the largest free block.
#include <windows.h>

namespace {

constexpr int kPercentId = 1009;

void Record(const char* text, const char* variable = "WATCH_HOOK_LOG") {
  char path[MAX_PATH];
  DWORD length = GetEnvironmentVariableA(variable, path, sizeof path);
  if (length == 0 || length >= sizeof path) return;
  HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text, lstrlenA(text), &written, nullptr);
  WriteFile(file, "\n", 1, &written, nullptr);
  CloseHandle(file);
}

// No C runtime here: at the process's end it may already be gone.
void RecordLife(const char* what) {
  char digits[16];
  int count = 0;
  for (DWORD pid = GetCurrentProcessId(); count == 0 || pid != 0; pid /= 10) digits[count++] = '0' + pid % 10;
  char line[48];
  lstrcpyA(line, what);
  int at = lstrlenA(line);
  line[at++] = ' ';
  while (count > 0) line[at++] = digits[--count];
  line[at] = '\0';
  Record(line, "WATCH_EXIT_LOG");
}

// Decimal digits of value at out, terminated; no C runtime.
char* PutNumber(char* out, unsigned long long value) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) *out++ = digits[--count];
  *out = '\0';
  return out;
}

void RecordSpace() {
  if (GetEnvironmentVariableA("WATCH_SPACE_LOG", nullptr, 0) == 0) return;
  unsigned long long used = 0, privateCommitted = 0, mapped = 0, largestFree = 0;
  MEMORY_BASIC_INFORMATION info;
  for (const char* at = nullptr; VirtualQuery(at, &info, sizeof info) == sizeof info;) {
    if (info.State == MEM_FREE) {
      if (info.RegionSize > largestFree) largestFree = info.RegionSize;
    } else {
      used += info.RegionSize;
      if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) privateCommitted += info.RegionSize;
      if (info.State == MEM_COMMIT && info.Type == MEM_MAPPED) mapped += info.RegionSize;
    }
    const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    if (next <= at) break;
    at = next;
  }
  char line[128];
  lstrcpyA(line, "space ");
  char* end = PutNumber(line + 6, GetCurrentProcessId());
  const unsigned long long values[] = {used, privateCommitted, mapped, largestFree};
  for (unsigned long long value : values) {
    *end++ = ' ';
    end = PutNumber(end, value);
  }
  Record(line, "WATCH_SPACE_LOG");
}

}  // namespace

// Every process that loads the module notes itself (the watcher loads it
// too, to place the hook): the watcher reads only its program's lines.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    RecordLife("attach");
    RecordSpace();
  }
  // reserved is set when the whole process is leaving, null on FreeLibrary.
  if (reason == DLL_PROCESS_DETACH) RecordLife(reserved != nullptr ? "exit" : "unload");
  return TRUE;
}

extern "C" __declspec(dllexport) LRESULT CALLBACK WatchCallWndProc(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION) {
    const CWPSTRUCT* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (call->message == WM_SETTEXT && call->lParam != 0 && GetDlgCtrlID(call->hwnd) == kPercentId) {
      // A Unicode hook sees the text as UTF-16 (the program sets it with the
      // "W" functions); the log holds it in UTF-8.
      wchar_t wide[64];
      lstrcpynW(wide, reinterpret_cast<const wchar_t*>(call->lParam), sizeof wide / sizeof wide[0]);
      char text[64 * 3];
      if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, sizeof text, nullptr, nullptr) == 0) text[0] = '\0';
      Record(text);
      RecordSpace();
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}
