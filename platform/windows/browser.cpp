#include "platform/windows/browser.hpp"

#include <windows.h>

#include "platform/windows/environment.hpp"
#include "platform/windows/utf16.hpp"

namespace kx::platform::windows {

namespace {

struct Candidate {
  const wchar_t* variable;
  const wchar_t* below;
};

constexpr const wchar_t* kEdge = L"Microsoft\\Edge\\Application\\msedge.exe";
constexpr const wchar_t* kChrome = L"Google\\Chrome\\Application\\chrome.exe";

// Edge comes first: every Windows 10 and 11 PC has it. Its system-wide install lives in the
// 32-bit program folder, Chrome's in the 64-bit one.
constexpr Candidate kCandidates[] = {
    {L"ProgramFiles(x86)", kEdge}, {L"ProgramFiles", kEdge},        {L"LocalAppData", kEdge},
    {L"ProgramFiles", kChrome},    {L"ProgramFiles(x86)", kChrome}, {L"LocalAppData", kChrome},
};

bool exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

std::string findBrowser() {
  for (const Candidate& candidate : kCandidates) {
    // An empty variable would turn the candidate into a path from the root of the current
    // drive: it counts as unset.
    std::wstring path = envWide(candidate.variable);
    if (path.empty()) continue;
    if (path.back() != L'\\' && path.back() != L'/') path += L'\\';
    path += candidate.below;
    if (exists(path)) return fromUtf16(path);
  }
  return {};
}

std::vector<std::string> appWindowArgs(const std::string& url) { return {"--app=" + url, "--window-size=1060,800"}; }

}  // namespace kx::platform::windows
