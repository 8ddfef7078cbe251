// The Windows shell pieces against the real Win32 calls (run under Wine on the build
// machine): the browser search, PowerShell runs, the pickers' scripts and output, and
// keeping the PC awake.
//
// PowerShell runs are checked against this test program itself, copied under a name with a
// space and a non-ASCII letter and started as PowerShell would be: with the variable
// kStandInVariable set it does not run the tests but plays PowerShell (see standIn below).
#include <windows.h>
// After windows.h, which these need.
#include <shellapi.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/windows/browser.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/keep_awake_win.hpp"
#include "platform/windows/pickers.hpp"
#include "platform/windows/powershell.hpp"
#include "platform/windows/utf16.hpp"
#include "tests/windows/support.hpp"

namespace kx::platform::windows {
namespace {

namespace fs = std::filesystem;

// Only its presence matters, not its value. A child process inherits it, which is how the copy
// learns its role.
constexpr const wchar_t* kStandInVariable = L"KX_TEST_POWERSHELL_STAND_IN";

// Splits a command line with Windows's own parser, so the tests do not rely on a second reading of
// the quoting rules. A line that cannot be split gives no arguments.
std::vector<std::wstring> argumentsOf(const wchar_t* line) {
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(line, &count);
  std::vector<std::wstring> out;
  if (argv == nullptr) return out;
  for (int i = 0; i < count; ++i) out.emplace_back(argv[i]);
  ::LocalFree(argv);
  return out;
}

// Writes to the handle directly, because the C runtime's text mode would turn \n into \r\n and
// spoil the byte comparisons.
void writeOut(std::string_view bytes) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// Plays PowerShell: checks the arguments as the program splits them, decodes the script with
// Windows's own Base64 decoder and follows it. Scripts: "print <text>" writes the text,
// "flood <n>" writes n bytes, "exit <n>" ends with that code, "stdin" reads its standard
// input to the end and tells how much there was, "handle <name> <value>" tells whether the
// value is an inherited handle to the event of that name. Exit code 97: unexpected arguments.
UINT standIn() {
  const std::vector<std::wstring> argv = argumentsOf(::GetCommandLineW());
  wchar_t self[MAX_PATH];
  const DWORD selfLength = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::vector<std::wstring> fixed{L"-NoProfile",       L"-NonInteractive", L"-STA",
                                        L"-ExecutionPolicy", L"Bypass",          L"-EncodedCommand"};
  // Eight arguments in all: the program's path, the six fixed ones in this order, and the encoded
  // script. Comparing the first with the real path shows that the space and the non-ASCII letter
  // survived.
  if (argv.size() != fixed.size() + 2 || argv[0] != std::wstring(self, selfLength) ||
      !std::equal(fixed.begin(), fixed.end(), argv.begin() + 1))
    return 97;
  const std::wstring& encoded = argv.back();
  DWORD size = 0;
  // The first call only asks for the decoded size, and the second fills the buffer. Text that is
  // not Base64 ends with code 98.
  if (!::CryptStringToBinaryW(encoded.c_str(), 0, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr)) return 98;
  std::string bytes(size, '\0');
  ::CryptStringToBinaryW(encoded.c_str(), 0, CRYPT_STRING_BASE64, reinterpret_cast<BYTE*>(bytes.data()), &size, nullptr,
                         nullptr);
  // Two bytes make one UTF-16 unit, low byte first: 61 00 is the letter a.
  std::wstring units(size / 2, L'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                    static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  const std::string script = fromUtf16(units);

  if (script.starts_with("print ")) {
    writeOut(script.substr(6));
  } else if (script.starts_with("flood ")) {
    const std::size_t total = std::stoul(script.substr(6));
    // The alphabet pattern starts again with every 1000 bytes, since 1000 is no multiple of 26.
    // LongOutputIsReadToTheEnd builds the same block to compare with, so both must change
    // together.
    std::string chunk(1000, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>('a' + i % 26);
    for (std::size_t sent = 0; sent < total; sent += chunk.size())
      writeOut(std::string_view(chunk).substr(0, std::min(chunk.size(), total - sent)));
  } else if (script.starts_with("exit ")) {
    return static_cast<UINT>(std::stoul(script.substr(5)));
  } else if (script == "stdin") {
    // Reading stops at the end of the input or at an error, so an input that stayed open would
    // keep the program waiting here.
    std::size_t total = 0;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) total += got;
    writeOut("stdin: " + std::to_string(total) + " bytes");
  } else if (script.starts_with("handle ")) {
    // The name runs from behind the 7 characters of the command word to the next space, so it must
    // not contain one. The handle's value follows as a decimal number.
    const std::size_t space = script.find(' ', 7);
    const std::wstring name = toUtf16(script.substr(7, space - 7)).value_or(L"");
    const auto value = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(script.substr(space + 1))));
    // Not in MinGW's kernel32 import library.
    using Compare = BOOL(WINAPI*)(HANDLE, HANDLE);
    const FARPROC found = ::GetProcAddress(::GetModuleHandleW(L"kernelbase.dll"), "CompareObjectHandles");
    // Without the comparison function no answer is possible, and code 96 makes the run fail
    // visibly instead of reporting a handle as not inherited.
    if (found == nullptr) return 96;
    const auto compare = reinterpret_cast<Compare>(reinterpret_cast<void*>(found));
    // Asked before opening the event by name, which could otherwise get that very number.
    DWORD flags = 0;
    HANDLE mine = ::GetHandleInformation(value, &flags) ? ::OpenEventW(SYNCHRONIZE, FALSE, name.c_str()) : nullptr;
    // The same number may be a valid handle to something else in this process, so both handles
    // must lead to the same event object.
    const bool inherited = mine != nullptr && compare(mine, value);
    if (mine) ::CloseHandle(mine);
    writeOut(inherited ? "inherited" : "not inherited");
  } else {
    // A script that matches none of the commands, for instance one damaged on its way here.
    return 99;
  }
  return 0;
}

// Runs while the globals are initialised, before main, so the copy ends with its exit code and no
// test starts in it. In a normal run the variable is not set and the value is simply false. Called
// without a buffer, the lookup returns the size needed, which is 0 only when there is no variable.
[[maybe_unused]] const bool kIsStandIn = [] {
  if (::GetEnvironmentVariableW(kStandInVariable, nullptr, 0) == 0) return false;
  ::ExitProcess(standIn());
}();

using test_support::EnvVar;
using test_support::TempFolder;

// ---- findBrowser

// The candidates in the order they are looked at.
enum Candidate { edgeX86, edgePf, edgeLocal, chromePf, chromeX86, chromeLocal, none };

TEST(FindBrowser, TakesTheFirstCandidateThatExists) {
  TempFolder temp{L"shell test"};
  const std::wstring root = temp.path().wstring();
  const std::wstring x86 = root + L"\\Program Files (x86)";
  const std::wstring pf = root + L"\\Program Files";
  const std::wstring local = root + L"\\Users\\Zo\x00EB\\AppData\\Local\\";  // a trailing separator, as some set it
  const std::wstring edge = L"Microsoft\\Edge\\Application\\msedge.exe";
  const std::wstring chrome = L"Google\\Chrome\\Application\\chrome.exe";
  // Indexed by Candidate, so the order must match the enumerators.
  const std::wstring files[] = {x86 + L"\\" + edge,  pf + L"\\" + edge,    local + edge,
                                pf + L"\\" + chrome, x86 + L"\\" + chrome, local + chrome};

  struct Case {
    const char* what;
    std::vector<Candidate> installed;
    bool x86Set;
    Candidate expected;
  };
  // Every Edge comes before any Chrome. For Edge the 32-bit folder is looked at first, for Chrome
  // the 64-bit one, and the user's own folder comes last for both.
  const Case cases[] = {
      {"nothing installed", {}, true, none},
      {"everything installed", {edgeX86, edgePf, edgeLocal, chromePf, chromeX86, chromeLocal}, true, edgeX86},
      {"64-bit Edge before the user's", {edgePf, edgeLocal, chromePf}, true, edgePf},
      {"any Edge before Chrome", {edgeLocal, chromePf, chromeX86}, true, edgeLocal},
      {"64-bit Chrome first", {chromeX86, chromePf}, true, chromePf},
      {"32-bit Chrome before the user's", {chromeX86, chromeLocal}, true, chromeX86},
      {"the user's Chrome", {chromeLocal}, true, chromeLocal},
      {"no 32-bit folder variable", {edgeX86, chromeX86, chromeLocal}, false, chromeLocal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case installed; create_directories makes the root again when a case
    // needs it.
    fs::remove_all(root);
    for (Candidate which : c.installed) {
      const fs::path file(files[which]);
      fs::create_directories(file.parent_path());
      std::ofstream(file) << "MZ";
    }
    // In the last case both 32-bit browsers are on disk but this variable is missing, so the
    // search must pass over them and reach the user's Chrome.
    EnvVar setX86(L"ProgramFiles(x86)", c.x86Set ? x86.c_str() : nullptr);
    EnvVar setPf(L"ProgramFiles", pf.c_str());
    EnvVar setLocal(L"LocalAppData", local.c_str());
    EXPECT_EQ(findBrowser(), c.expected == none ? "" : fromUtf16(files[c.expected]));
  }
}

// Joined as it stands, an empty value would give a path relative to the current drive or folder,
// so it has to count as not set.
TEST(FindBrowser, AnEmptyVariableIsNoFolder) {
  EnvVar x86(L"ProgramFiles(x86)", L"");
  EnvVar pf(L"ProgramFiles", L"");
  EnvVar local(L"LocalAppData", L"");
  EXPECT_EQ(findBrowser(), "");
}

// The address and its switch form one argument, with the query left as it is.
TEST(FindBrowser, AppWindowArguments) {
  EXPECT_EQ(appWindowArgs("http://127.0.0.1:53530/?w=1"),
            (std::vector<std::string>{"--app=http://127.0.0.1:53530/?w=1", "--window-size=1060,800"}));
}

// ---- command lines

TEST(CommandLine, EveryArgumentComesBackAsWritten) {
  // Backslashes are ordinary characters unless a run of them stands before a quote, where they
  // must be doubled. The two in a\\"b therefore need four, plus one more for the quote itself. An
  // empty argument must be written as a pair of quotes or it would vanish.
  const std::vector<std::wstring> args{
      L"plain",
      L"",
      L"two words",
      L"tab\there",
      L"say \"hi\"",
      L"\"",
      L"trailing\\",
      L"C:\\dir\\",
      L"a\\\\\"b",
      L"\\\\server\\x",
      L"--app=http://h/?a=1&b=\"2\" x",
      L"Zo\x00EB \x65E5",
      L"\\",
      L"end with space ",
  };
  const std::wstring program = L"C:\\Program Files\\Zo\x00EB\\power shell.exe";
  const std::vector<std::wstring> got = argumentsOf(commandLine(program, args).c_str());
  // Checked with ASSERT because the loop below indexes got by the position in args.
  ASSERT_EQ(got.size(), args.size() + 1) << fromUtf16(commandLine(program, args));
  EXPECT_EQ(got[0], program);
  for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(got[i + 1], args[i]) << i;
}

// The program's path is quoted even without a space, while arguments that need no quotes get none.
TEST(CommandLine, SimpleArgumentsStayBare) {
  EXPECT_EQ(commandLine(L"C:\\ps.exe", {L"-NoProfile", L"YQA="}), L"\"C:\\ps.exe\" -NoProfile YQA=");
}

// ---- PowerShell

TEST(PsEncode, Utf16LittleEndianInBase64) {
  // Each character of the basic plane is two bytes before encoding: a is 61 00 and gives YQA=,
  // while ab is four bytes and gives eight characters.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a", "YQA="},
      {"ab", "YQBiAA=="},
      {"abc", "YQBiAGMA"},
      {"Write-Output '\xC3\xA9'", "VwByAGkAdABlAC0ATwB1AHQAcAB1AHQAIAAnAOkAJwA="},
      {"\xF0\x9F\x98\x80", "PdgA3g=="},  // a surrogate pair
  };
  for (const auto& [script, base64] : cases) EXPECT_EQ(psEncode(script).value_or("<error>"), base64) << script;
  // The byte FF cannot occur in UTF-8, so the script is refused and not encoded with a
  // replacement.
  EXPECT_FALSE(psEncode("\xFF").has_value());
}

TEST(PsRun, PowerShellIsWhereWindowsKeepsIt) {
  const std::wstring path = powerShellPath();
  EXPECT_TRUE(path.ends_with(L"\\WindowsPowerShell\\v1.0\\powershell.exe")) << fromUtf16(path);
  EXPECT_NE(::GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << fromUtf16(path);
}

TEST(PsRun, AMissingProgramIsAnError) {
  TempFolder temp{L"shell test"};
  // The temporary folder is empty, so starting the program fails before any script runs. Only the
  // beginning of the message is compared, as the rest is left open.
  auto ran = psRunAt((temp.path() / L"powershell.exe").wstring(), "print x");
  ASSERT_FALSE(ran.has_value());
  EXPECT_TRUE(ran.error().starts_with("could not start PowerShell: ")) << ran.error();
}

// Gives each test its own copy of this program in a temporary folder and sets the variable that
// makes the copy play PowerShell. The running tests are not affected, because they read the
// variable once at start.
class StandIn : public ::testing::Test {
 protected:
  StandIn() {
    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    program_ = (temp_.path() / L"power shell.exe").wstring();
    // EXPECT and not ASSERT, since ASSERT returns from the function and a constructor does not
    // allow that. The members' initialisers have already run here, so the folder exists.
    EXPECT_TRUE(::CopyFileW(std::wstring(self, length).c_str(), program_.c_str(), FALSE));
  }

  std::expected<std::string, std::string> run(std::string_view script) { return psRunAt(program_, script); }

  TempFolder temp_{L"shell test"};
  EnvVar standIn_{kStandInVariable, L"1"};
  std::wstring program_;
};

// Line ends, a trailing newline and quotes come back unchanged, and no output at all is a success
// with an empty string.
TEST_F(StandIn, OutputComesBackByteForByte) {
  for (const std::string text : {"C:\\Users\\Zo\xC3\xAB\\photo \xF0\x9F\x98\x80.jpg\r\nsecond line\r\n",
                                 "'quotes' \"and\" \\backslashes\\ $(not run)", ""}) {
    auto ran = run("print " + text);
    ASSERT_TRUE(ran.has_value()) << ran.error();
    EXPECT_EQ(*ran, text);
  }
}

// More than any pipe buffer: the output is read while the program runs, not after it.
TEST_F(StandIn, LongOutputIsReadToTheEnd) {
  auto ran = run("flood 3000000");
  ASSERT_TRUE(ran.has_value()) << ran.error();
  ASSERT_EQ(ran->size(), 3000000u);
  std::string chunk;
  for (int i = 0; i < 1000; ++i) chunk += static_cast<char>('a' + i % 26);
  // Compared in pieces, so a mismatch prints one block and its offset instead of three million
  // bytes.
  for (std::size_t at = 0; at < ran->size(); at += chunk.size()) ASSERT_EQ(ran->substr(at, chunk.size()), chunk) << at;
}

TEST_F(StandIn, NonZeroExitIsAnError) {
  auto ran = run("exit 3");
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error(), "PowerShell failed (exit code 3)");
}

// The child must find the end of its input at once and not wait on the input of whoever started
// the tests.
TEST_F(StandIn, StandardInputIsEmpty) { EXPECT_EQ(run("stdin").value_or("<error>"), "stdin: 0 bytes"); }

TEST_F(StandIn, InheritsNoOtherHandle) {
  // The event is deliberately inheritable: a start that lets the child inherit every such handle
  // would pass it on and fail the test.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // The process id keeps two runs at the same time from sharing one event.
  const std::string name = "kx-shell-test-" + std::to_string(::GetCurrentProcessId());
  HANDLE event = ::CreateEventW(&inheritable, TRUE, FALSE, toUtf16(name).value().c_str());
  ASSERT_NE(event, nullptr);
  // An inherited handle has the same value in the child, so the number alone is enough to look for
  // it there. The event stays open until the run ends, as the child also opens it by name.
  const auto value = reinterpret_cast<std::uintptr_t>(event);
  EXPECT_EQ(run("handle " + name + " " + std::to_string(value)).value_or("<error>"), "not inherited");
  ::CloseHandle(event);
}

// ---- pickers

TEST(PickedPaths, OneUntrimmedPathPerLine) {
  // Lines end at \n, and a \r is dropped wherever it stands, so C:\a\rb becomes C:\ab. A byte
  // order mark at the start of any line goes too, as do spaces around the path, and lines left
  // empty give no path.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {}},
      {"\r\n", {}},
      {"C:\\a.jpg\r\nC:\\b c.png\r\n", {"C:\\a.jpg", "C:\\b c.png"}},
      {"\xEF\xBB\xBF"
       "C:\\Zo\xC3\xAB\\one.txt\n\xEF\xBB\xBF"
       "C:\\two.txt",
       {"C:\\Zo\xC3\xAB\\one.txt", "C:\\two.txt"}},
      {"\n\n  C:\\spaced folder  \r\n   \r\n\n", {"C:\\spaced folder"}},
      {"C:\\only", {"C:\\only"}},
      {"C:\\a\rb\n", {"C:\\ab"}},
  };
  for (const auto& [output, paths] : cases) EXPECT_EQ(pickedPaths(output), paths) << output;
}

TEST(PickerScript, EachModeItsDialogAndNothingOfTheRequest) {
  const std::string folder = pickerScript("folder");
  const std::string media = pickerScript("media");
  const std::string files = pickerScript("files");
  EXPECT_NE(folder.find("FolderBrowserDialog"), std::string::npos);
  EXPECT_NE(folder.find("'Choose a folder to send'"), std::string::npos);
  EXPECT_NE(folder.find("ShowNewFolderButton = $false"), std::string::npos);
  EXPECT_NE(media.find("'Choose photos and videos to send'"), std::string::npos);
  EXPECT_NE(media.find("'Photos and videos|*.jpg;*.jpeg;*.png;*.gif;*.webp;*.heic;*.heif;*.bmp;*.avif;*.tif;*.tiff;"
                       "*.mp4;*.mov;*.m4v;*.mkv;*.webm;*.avi;*.3gp;*.wmv|All files|*.*'"),
            std::string::npos);
  EXPECT_NE(files.find("'Choose files to send'"), std::string::npos);
  // Only the media dialog limits what it lists, so the word must not appear here at all.
  EXPECT_EQ(files.find("Filter"), std::string::npos);
  // Holds for all three: the dialog gets an owner window, a topmost setting is present, and the
  // text is valid UTF-8 that psEncode accepts.
  for (const std::string& script : {folder, media, files}) {
    EXPECT_NE(script.find("TopMost = $true"), std::string::npos);
    EXPECT_NE(script.find("ShowDialog($owner)"), std::string::npos);
    EXPECT_TRUE(psEncode(script).has_value());
  }
  // Any other mode, whatever it holds, is the files dialog word for word.
  for (const char* mode : {"", "Files", "'; Remove-Item C:\\ -Recurse; '", "folder\n"})
    EXPECT_EQ(pickerScript(mode), files) << mode;
}

TEST(PickFiles, RunsTheModesScriptAndReadsItsOutput) {
  std::string ranScript;
  // The runner is passed in, so the test records the script and answers for PowerShell without
  // opening a dialog.
  auto picked = pickFiles("media", [&](std::string_view script) -> std::expected<std::string, std::string> {
    // Copied into a string, because the view need not stay valid after the call.
    ranScript = script;
    // The literal is split after the mark because a hex escape takes every hex digit that follows,
    // and the C of the path is one.
    return "\xEF\xBB\xBF"
           "C:\\a.jpg\r\nC:\\b.mp4\r\n";
  });
  ASSERT_TRUE(picked.has_value()) << picked.error();
  EXPECT_EQ(*picked, (std::vector<std::string>{"C:\\a.jpg", "C:\\b.mp4"}));
  EXPECT_EQ(ranScript, pickerScript("media"));
}

TEST(PickFiles, AFailedRunSaysTheDialogCouldNotOpen) {
  TempFolder temp{L"shell test"};
  const std::wstring missing = (temp.path() / L"powershell.exe").wstring();
  // Uses the real psRunAt on a missing program, so the message checked below holds the errors of
  // both layers, the dialog's first.
  auto picked = pickFiles("files", [&](std::string_view script) { return psRunAt(missing, script); });
  ASSERT_FALSE(picked.has_value());
  EXPECT_TRUE(picked.error().starts_with("could not open the file dialog: could not start PowerShell: "))
      << picked.error();
}

// ---- keeping the PC awake

// Each call of SetThreadExecutionState answers with the state the thread asked for before.
TEST(WinKeepAwake, HoldsAndReleasesTheSystem) {
  auto keepAwake = makeWinKeepAwake();
  ASSERT_TRUE(keepAwake->hold().has_value());
  // This call reads the state and clears it in one go, as ES_CONTINUOUS alone drops the earlier
  // request. That is why hold is called again before release is tried.
  EXPECT_EQ(::SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
  ASSERT_TRUE(keepAwake->hold().has_value());
  keepAwake->release();
  // The bare flag shows that release took the request back on this same thread.
  EXPECT_EQ(::SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS);
}

}  // namespace
}  // namespace kx::platform::windows
