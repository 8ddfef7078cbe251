/*
 * Parses the command line and prints its usage from one table, kOptions, which ties each option
 * name to a member of Options. parseOptions walks the arguments left to right, splits off the
 * name, looks it up with findOption and lets assign convert and store the value. The member's type
 * picks the conversion, so a new int, bool or string option needs only a member and a table row.
 * The first error ends parsing through failure, which returns no options at all.
 */
#include "options.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "go_values.hpp"

namespace kx {

namespace {

using Target = std::variant<int Options::*, bool Options::*, std::string Options::*>;

struct OptionDef {
  std::string_view name;
  Target target;
  std::string_view help;
};

// Every option, once. Types come from the member, defaults from Options' initialisers.
constexpr std::array kOptions{
    OptionDef{"port", &Options::port, "TCP port (default: first free of 53530-53539)"},
    OptionDef{"web", &Options::web, "serve the dashboard from this folder instead of the built-in copy"},
    OptionDef{"data", &Options::data, "settings folder"},
    OptionDef{"dir", &Options::dir, "where received files go (default Downloads/Tavrin)"},
    OptionDef{"name", &Options::name, "device name"},
    OptionDef{"hostkey", &Options::hostkey, "fixed host key (tests)"},
    OptionDef{"kind", &Options::kind, "device kind"},
    OptionDef{"accept-all", &Options::acceptAll, "accept every incoming transfer (tests)"},
    OptionDef{"no-discovery", &Options::noDiscovery, "no UDP discovery"},
    OptionDef{"disco", &Options::disco, "UDP discovery port"},
    OptionDef{"bind", &Options::bind, "bind address"},
    OptionDef{"sweep-loopback", &Options::sweepLoopback, "also look for moved apps on 127.0.0.x (tests)"},
    OptionDef{"no-bundle", &Options::noBundle, "send files one by one"},
    OptionDef{"no-ui", &Options::noUi, "do not open the window (server only)"},
    OptionDef{"native", &Options::native, "file dialogs / open folder for the dashboard on this PC"},
    OptionDef{"no-reconnect", &Options::noReconnect, "do not reconnect to remembered apps on start"},
    OptionDef{"watch-ms", &Options::watchMs, "how often remembered apps are checked"},
    OptionDef{"version", &Options::version, "print the version"},
    OptionDef{"clip-file", &Options::clipFile, "use this file as the clipboard (tests)"},
    OptionDef{"no-clipboard", &Options::noClipboard, "never touch the system clipboard"},
};

constexpr std::string_view kProgram = "tavrin-lite";

// The pointer leads into kOptions, which lives as long as the program. Names match exactly, case
// included.
const OptionDef* findOption(std::string_view name) {
  for (const auto& def : kOptions) {
    if (def.name == name) return &def;
  }
  return nullptr;
}

bool isBool(const OptionDef& def) { return std::holds_alternative<bool Options::*>(def.target); }

// One usage entry: "  -name type\n    \thelp (default ...)\n".
std::string usageEntry(const OptionDef& def) {
  // One default Options serves each entry, so the text shows the values parseOptions starts from.
  static const Options defaults;
  std::string line = "  -" + std::string(def.name);
  std::string shownDefault;
  std::visit(
      [&](auto member) {
        using T = std::remove_cvref_t<decltype(defaults.*member)>;
        const T& value = defaults.*member;
        if constexpr (std::is_same_v<T, int>) {
          line += " int";
          // Zero, false and empty defaults are left out: port shows none, while disco ends with
          // "(default 53531)".
          if (value != 0) shownDefault = std::to_string(value);
        } else if constexpr (std::is_same_v<T, bool>) {
          if (value) shownDefault = "true";
        } else {
          line += " string";
          if (!value.empty()) shownDefault = goflag::quote(value);
        }
      },
      def.target);
  // Go puts the help of a one-letter boolean on the same line; no option here is that short.
  line += line.size() <= 4 ? "\t" : "\n    \t";
  line += def.help;
  if (!shownDefault.empty()) line += " (default " + shownDefault + ")";
  line += "\n";
  return line;
}

// Values already assigned before the error are discarded, since result.options stays unset.
ParseResult failure(std::string message) {
  ParseResult result;
  result.exitCode = 2;
  result.output = std::move(message) + "\n" + usageText();
  return result;
}

// Stores `value` into the option; the error is Go's message for a bad value.
std::optional<std::string> assign(Options& options, const OptionDef& def, std::string_view value) {
  std::optional<std::string> error;
  std::visit(
      [&](auto member) {
        using T = std::remove_cvref_t<decltype(options.*member)>;
        if constexpr (std::is_same_v<T, int>) {
          // 32 bits keeps the result within what the int member holds, so "-port 2147483648" fails
          // here with kRangeError, not in the cast.
          auto parsed = goflag::parseInt(value, 32);
          if (parsed) {
            options.*member = static_cast<int>(*parsed);
          } else {
            error = "invalid value " + goflag::quote(value) + " for flag -" + std::string(def.name) + ": " +
                    std::string(parsed.error());
          }
        } else if constexpr (std::is_same_v<T, bool>) {
          auto parsed = goflag::parseBool(value);
          if (parsed) {
            options.*member = *parsed;
          } else {
            error = "invalid boolean value " + goflag::quote(value) + " for -" + std::string(def.name) + ": " +
                    std::string(parsed.error());
          }
        } else {
          // Text is taken as it is, even empty: "-name=" stores an empty string.
          options.*member = std::string(value);
        }
      },
      def.target);
  return error;
}

}  // namespace

std::string usageText() {
  std::vector<const OptionDef*> sorted;
  sorted.reserve(std::size(kOptions));
  for (const auto& def : kOptions) sorted.push_back(&def);
  // Sorts pointers, so kOptions keeps its own order.
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
  std::string text = "Usage of " + std::string(kProgram) + ":\n";
  for (const auto* def : sorted) text += usageEntry(*def);
  return text;
}

ParseResult parseOptions(std::span<const char* const> args) {
  Options options;
  std::size_t i = 0;
  while (i < args.size()) {
    // A null entry reads as an empty argument, which ends the options just as a lone "-" does.
    const std::string_view arg = args[i] ? args[i] : "";
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-option ends the options
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options and is consumed
        ++i;
        break;
      }
    }
    ++i;
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return failure("bad flag syntax: " + std::string(arg));
    }
    std::optional<std::string_view> value;
    // Only the first '=' splits, so "-dir=a=b" gives name "dir" and value "a=b".
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const OptionDef* def = findOption(name);
    if (def == nullptr) {
      // Reached only when the table has no such name, so a table row called "h" or "help" would
      // take precedence. Any value, as in "-h=1", is ignored.
      if (name == "help" || name == "h") return ParseResult{std::nullopt, 0, usageText()};
      return failure("flag provided but not defined: -" + std::string(name));
    }
    // A boolean never takes the next argument: "-native false" sets native to true and parsing
    // then stops at "false". Other options take it whatever it looks like, so "-name -x" stores
    // "-x".
    if (!isBool(*def) && !value) {
      if (i >= args.size()) return failure("flag needs an argument: -" + std::string(name));
      value = args[i] ? args[i] : "";
      ++i;
    }
    // "true" stands in only when there was no '='; "-no-ui=" passes an empty text, which parseBool
    // rejects. A repeated option overwrites its earlier value.
    if (auto error = assign(options, *def, value.value_or("true"))) return failure(std::move(*error));
  }
  return ParseResult{std::move(options), 0, {}};
}

}  // namespace kx
