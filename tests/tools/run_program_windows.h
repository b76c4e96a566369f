// Starting the program on Windows for the program tests: CreateProcessW with its standard handles
// on files, in a folder of the test's, with TMP and TEMP (which GetTempPathW reads) at that
// folder's tmp.
#ifndef DARUZE_TESTS_TOOLS_RUN_PROGRAM_WINDOWS_H
#define DARUZE_TESTS_TOOLS_RUN_PROGRAM_WINDOWS_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

namespace daruze::testing {

// A started process; null when none could be started.
using WindowsProcess = HANDLE;

// An argument as the C run time's parser gives it back: in quotes, the backslashes before a quote
// doubled and the quote escaped.
inline std::wstring QuotedArgument(const std::wstring& arg) {
  std::wstring quoted = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    quoted.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    quoted += c;
  }
  quoted.append(slashes * 2, L'\\');
  return quoted + L"\"";
}

// This process's environment with TMP and TEMP at `folder`, as CreateProcessW takes it.
inline std::wstring EnvironmentWithTemporary(const std::wstring& folder) {
  std::wstring block;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* at = strings; *at != L'\0'; at += std::wcslen(at) + 1) {
    if (_wcsnicmp(at, L"TMP=", 4) == 0 || _wcsnicmp(at, L"TEMP=", 5) == 0) continue;
    block += at;
    block += L'\0';
  }
  FreeEnvironmentStringsW(strings);
  for (const wchar_t* name : {L"TMP=", L"TEMP="}) {
    block += name + folder;
    block += L'\0';
  }
  return block + L'\0';
}

// `program` with `args` (UTF-8) in the folder `dir`, reading `in` and writing `out` and `err`.
inline WindowsProcess StartWindowsProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                                          const std::filesystem::path& dir, const std::filesystem::path& in,
                                          const std::filesystem::path& out, const std::filesystem::path& err) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  auto open = [&](const std::filesystem::path& path, bool write) {
    return CreateFileW(path.wstring().c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE handles[3] = {open(in, false), open(out, true), open(err, true)};
  std::wstring line = QuotedArgument(program.wstring());
  for (const std::string& arg : args) {
    line += L' ';
    line += QuotedArgument(std::filesystem::path(std::u8string(arg.begin(), arg.end())).wstring());
  }
  std::wstring environment = EnvironmentWithTemporary((dir / "tmp").wstring());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = handles[0];
  startup.hStdOutput = handles[1];
  startup.hStdError = handles[2];
  PROCESS_INFORMATION process{};
  // Under Wine, on a loaded machine, a start now and then fails for a moment (the Wine server is
  // busy): a few more tries, a little apart, before the test is told that nothing started.
  bool started = false;
  DWORD error = 0;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) Sleep(100 * attempt);
    started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                             environment.data(), dir.wstring().c_str(), &startup, &process) != 0;
    if (!started) error = GetLastError();
  }
  if (!started && handles[2] != INVALID_HANDLE_VALUE) {
    const std::string said = "the test could not start the program: system error " + std::to_string(error) + "\n";
    DWORD written = 0;
    WriteFile(handles[2], said.data(), static_cast<DWORD>(said.size()), &written, nullptr);
  }
  for (HANDLE handle : handles) {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  if (!started) return nullptr;
  CloseHandle(process.hThread);
  return process.hProcess;
}

// Waits for the process to end: its exit status, 126 for one that was not started.
inline int AwaitWindowsProcess(WindowsProcess process) {
  if (process == nullptr) return 126;
  WaitForSingleObject(process, INFINITE);
  DWORD code = 127;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return static_cast<int>(code);
}

}  // namespace daruze::testing

#endif  // DARUZE_TESTS_TOOLS_RUN_PROGRAM_WINDOWS_H
