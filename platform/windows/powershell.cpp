#include "platform/windows/powershell.hpp"

#include <windows.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "crypto/encoding.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/system_error.hpp"
#include "platform/windows/utf16.hpp"

namespace kx::platform::windows {

namespace {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset() {
    if (handle_) ::CloseHandle(std::exchange(handle_, nullptr));
  }

 private:
  HANDLE handle_ = nullptr;
};

std::unexpected<std::string> startError(DWORD code) {
  return std::unexpected("could not start PowerShell: " + systemMessage(code));
}

// Starts `program` without a console window, with `output` as its standard output and `nul`
// as its standard input and error. The handle list makes these two (which must be
// inheritable) the only handles of this process that it gets.
std::expected<Handle, DWORD> startHidden(const std::wstring& program, std::wstring line, HANDLE output, HANDLE nul) {
  SIZE_T listSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<unsigned char> listStorage(listSize);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listStorage.data());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &listSize)) return std::unexpected(::GetLastError());
  HANDLE inherited[] = {output, nul};
  BOOL started = ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                             nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = nul;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = nul;
  startup.lpAttributeList = list;
  PROCESS_INFORMATION process{};
  // The full path as the program to run: a bare name would be searched for in this program's
  // folder and the current folder first, where anyone who can write a file could plant one.
  if (started)
    started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                               CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                               &process);
  const DWORD failure = started ? 0 : ::GetLastError();
  ::DeleteProcThreadAttributeList(list);
  if (!started) return std::unexpected(failure);
  ::CloseHandle(process.hThread);
  return Handle(process.hProcess);
}

// Everything until every write end of the pipe is closed, and the error that ended the
// reading: ERROR_BROKEN_PIPE when that was the end.
std::pair<std::string, DWORD> readToEnd(HANDLE pipe) {
  std::string output;
  for (;;) {
    char buffer[16384];
    DWORD got = 0;
    if (!::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr)) return {std::move(output), ::GetLastError()};
    output.append(buffer, got);  // a zero-byte read is an empty write, not the end
  }
}

}  // namespace

std::expected<std::string, std::string> psEncode(std::string_view script) {
  auto units = toUtf16(script);
  if (!units) return std::unexpected("the script is not UTF-8 text");
  Bytes bytes;
  bytes.reserve(units->size() * 2);
  for (wchar_t unit : *units) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>((unit >> 8) & 0xFF));
  }
  return crypto::b64(bytes);
}

std::wstring powerShellPath() {
  wchar_t system[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  std::wstring folder = length > 0 && length < MAX_PATH ? std::wstring(system, length) : L"C:\\Windows\\System32";
  return folder + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
}

std::expected<std::string, std::string> psRun(std::string_view script) { return psRunAt(powerShellPath(), script); }

std::expected<std::string, std::string> psRunAt(const std::wstring& program, std::string_view script) {
  auto encoded = psEncode(script);
  if (!encoded) return std::unexpected(encoded.error());
  std::wstring line = commandLine(program, {L"-NoProfile", L"-NonInteractive", L"-STA", L"-ExecutionPolicy", L"Bypass",
                                            L"-EncodedCommand", std::wstring(encoded->begin(), encoded->end())});

  // The child's ends are inheritable; the read end stays ours alone.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return startError(::GetLastError());
  Handle reader(readEnd), writer(writeEnd);
  if (!::SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0)) return startError(::GetLastError());
  Handle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           OPEN_EXISTING, 0, nullptr));
  if (!nul) return startError(::GetLastError());

  auto child = startHidden(program, std::move(line), writer.get(), nul.get());
  // Only the child may hold the write end now: the pipe reports its end once every write
  // end is closed, and ours would keep it open for ever.
  writer.reset();
  nul.reset();
  if (!child) return startError(child.error());

  auto [output, readFailure] = readToEnd(reader.get());
  // Closed before waiting: after a read failure a child still writing fails instead of
  // waiting on a full pipe, and so still ends.
  reader.reset();
  ::WaitForSingleObject(child->get(), INFINITE);
  DWORD exitCode = 0;
  if (!::GetExitCodeProcess(child->get(), &exitCode))
    return std::unexpected("could not learn how PowerShell ended: " + systemMessage(::GetLastError()));
  if (exitCode != 0) return std::unexpected("PowerShell failed (exit code " + std::to_string(exitCode) + ")");
  if (readFailure != ERROR_BROKEN_PIPE)
    return std::unexpected("could not read PowerShell's output: " + systemMessage(readFailure));
  return std::move(output);
}

}  // namespace kx::platform::windows
