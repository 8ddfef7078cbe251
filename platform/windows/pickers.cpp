#include "platform/windows/pickers.hpp"

#include "platform/windows/powershell.hpp"

namespace kx::platform::windows {

namespace {

// The dialogs need an owner to stay above the host window (the browser), which would
// otherwise hide them: a form that is never shown but is top-most.
// The paths go out through a UTF-8 writer of their own: .NET keeps an already made console
// writer, with its old encoding, when the output is a pipe, whatever the console's encoding
// is changed to.
constexpr std::string_view kPrelude =
    "Add-Type -AssemblyName System.Windows.Forms\n"
    "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8\n"
    "$stdout = [System.IO.StreamWriter]::new([Console]::OpenStandardOutput(), "
    "[System.Text.UTF8Encoding]::new($false))\n"
    "[System.Windows.Forms.Application]::EnableVisualStyles()\n"
    "$owner = New-Object System.Windows.Forms.Form\n"
    "$owner.TopMost = $true\n"
    "$owner.ShowInTaskbar = $false\n";

constexpr std::string_view kFolder =
    "$dialog = New-Object System.Windows.Forms.FolderBrowserDialog\n"
    "$dialog.Description = 'Choose a folder to send'\n"
    "$dialog.ShowNewFolderButton = $false\n"
    "if ($dialog.ShowDialog($owner) -eq [System.Windows.Forms.DialogResult]::OK) {\n"
    "  $stdout.WriteLine($dialog.SelectedPath)\n"
    "}\n";

constexpr std::string_view kFilesStart =
    "$dialog = New-Object System.Windows.Forms.OpenFileDialog\n"
    "$dialog.Multiselect = $true\n";

constexpr std::string_view kFilesTitle = "$dialog.Title = 'Choose files to send'\n";

// Windows matches the patterns without regard to case, so ".JPG" from a camera matches too.
constexpr std::string_view kMediaTitleAndFilter =
    "$dialog.Title = 'Choose photos and videos to send'\n"
    "$dialog.Filter = 'Photos and videos|*.jpg;*.jpeg;*.png;*.gif;*.webp;*.heic;*.heif;*.bmp;*.avif;*.tif;*.tiff;"
    "*.mp4;*.mov;*.m4v;*.mkv;*.webm;*.avi;*.3gp;*.wmv|All files|*.*'\n";

constexpr std::string_view kFilesEnd =
    "if ($dialog.ShowDialog($owner) -eq [System.Windows.Forms.DialogResult]::OK) {\n"
    "  foreach ($name in $dialog.FileNames) { $stdout.WriteLine($name) }\n"
    "}\n";

constexpr std::string_view kEnd =
    "$stdout.Flush()\n"
    "$dialog.Dispose()\n"
    "$owner.Dispose()\n";

std::string_view trimSpaces(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::string pickerScript(std::string_view mode) {
  std::string script(kPrelude);
  if (mode == "folder") {
    script += kFolder;
  } else {
    script += kFilesStart;
    script += mode == "media" ? kMediaTitleAndFilter : kFilesTitle;
    script += kFilesEnd;
  }
  script += kEnd;
  return script;
}

std::vector<std::string> pickedPaths(std::string_view output) {
  std::string text(output);
  std::erase(text, '\r');
  std::vector<std::string> paths;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    line = trimSpaces(line);
    if (!line.empty()) paths.emplace_back(line);
  }
  return paths;
}

std::expected<std::vector<std::string>, std::string> pickFiles(std::string_view mode) { return pickFiles(mode, psRun); }

std::expected<std::vector<std::string>, std::string> pickFiles(std::string_view mode, const ScriptRunner& run) {
  auto output = run(pickerScript(mode));
  if (!output) return std::unexpected("could not open the file dialog: " + output.error());
  return pickedPaths(*output);
}

}  // namespace kx::platform::windows
