// A stand-in for a program chosen in the open-with dialog: writes its own
// command line, as UTF-16, to the file named by LUMORA_RECORD_FILE.
#include <windows.h>

int wmain() {
  wchar_t target[MAX_PATH * 4] = {};
  if (!GetEnvironmentVariableW(L"LUMORA_RECORD_FILE", target, MAX_PATH * 4)) return 2;
  const wchar_t* line = GetCommandLineW();
  HANDLE file = CreateFileW(target, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  WriteFile(file, line, static_cast<DWORD>(lstrlenW(line) * sizeof(wchar_t)), &written, nullptr);
  CloseHandle(file);
  return 0;
}
