// Fixtures shared by the Windows tests (run under Wine): a scratch folder and an
// environment variable set for one test.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace kx::platform::windows::test_support {

// A fresh folder under the temporary folder, its name holding `tag` and a non-ASCII letter
// (user names, and so these folders, often have one), removed at the end.
class TempFolder {
 public:
  explicit TempFolder(const std::wstring& tag) {
    wchar_t temp[MAX_PATH];
    const DWORD length = ::GetTempPathW(MAX_PATH, temp);
    path_ = std::filesystem::path(std::wstring(temp, length)) /
            (L"kx " + tag + L" Zo\x00EB " + std::to_wstring(::GetCurrentProcessId()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable (nullptr: removes it) and puts the old value back afterwards.
class EnvVar {
 public:
  EnvVar(const wchar_t* name, const wchar_t* value) : name_(name) {
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size > 0) {
      old_.assign(size, L'\0');
      old_.resize(::GetEnvironmentVariableW(name, old_.data(), size));
      hadOld_ = true;
    }
    ::SetEnvironmentVariableW(name, value);
  }
  ~EnvVar() { ::SetEnvironmentVariableW(name_, hadOld_ ? old_.c_str() : nullptr); }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const wchar_t* name_;
  std::wstring old_;
  bool hadOld_ = false;
};

}  // namespace kx::platform::windows::test_support
