// Running PowerShell scripts: the way for a program without windows of its own to reach what
// only .NET offers readily, such as the file and folder dialogs.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kx::platform::windows {

// The script as PowerShell's -EncodedCommand takes it: its UTF-16LE bytes in standard Base64
// (with padding). An error when the script is not valid UTF-8.
std::expected<std::string, std::string> psEncode(std::string_view script);

// Where Windows keeps PowerShell: WindowsPowerShell\v1.0\powershell.exe in the system folder.
std::wstring powerShellPath();

// Runs the script with PowerShell (powerShellPath) and waits for it; see psRunAt.
std::expected<std::string, std::string> psRun(std::string_view script);

// Runs the script with the PowerShell at `program` (a full path) as
//   -NoProfile -NonInteractive -STA -ExecutionPolicy Bypass -EncodedCommand <psEncode(script)>
// without a console window, and returns what it wrote to standard output, read until the
// program and whatever inherited its output have closed it. Standard input and error are the
// NUL device; the child inherits no other handle of this process. Whatever else this process
// starts must not inherit handles at large (bInheritHandles without a handle list) either:
// such a program could hold the output open, and the read would wait for its end.
// Blocks for as long as the script runs (a dialog waits for a person): call it off the I/O
// threads. Errors: the script is not UTF-8, "could not start PowerShell: <why>",
// "PowerShell failed (exit code <n>)", "could not read PowerShell's output: <why>".
std::expected<std::string, std::string> psRunAt(const std::wstring& program, std::string_view script);

}  // namespace kx::platform::windows
