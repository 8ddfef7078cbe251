/*
 * Checks that command lines are read the way Go's flag package reads them. Tables of arguments go
 * through parse(), which yields either filled options with exit code 0, or no options but an exit
 * code and the exact text to print. The usage text is checked on its own and also serves as the
 * tail of each expected error. The integer parser beneath is tested directly for prefixes,
 * underscores and its 32-bit range.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/options/go_values.hpp"
#include "host/options/options.hpp"

namespace {

// The list starts with the first real argument, without the program's name. An empty list
// therefore means that nothing was given.
kx::ParseResult parse(const std::vector<const char*>& args) { return kx::parseOptions(args); }

TEST(Options, DefaultsWithoutArguments) {
  const auto r = parse({});
  ASSERT_TRUE(r.options) << r.output;
  const kx::Options& o = *r.options;
  // 0 stands for "not chosen"; the usage text describes the default as the first free port of a
  // range.
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.kind, "windows");
  EXPECT_EQ(o.disco, 53531);
  EXPECT_EQ(o.bind, "0.0.0.0");
  EXPECT_TRUE(o.native);
  EXPECT_EQ(o.watchMs, 3000);
  EXPECT_FALSE(o.noUi);
  EXPECT_TRUE(o.data.empty());
}

// A command line that must be accepted, with a predicate for the fields it should change. The last
// member labels the row in a failure message.
struct GoodCase {
  std::vector<const char*> args;
  std::function<bool(const kx::Options&)> check;
  const char* what;
};

// A value may follow "=" or stand as the next argument, even if it starts with a dash. A boolean
// takes a value only after "=": in "-no-ui false" the flag becomes true and "false" is a plain
// argument that ends parsing. What follows such an end is not examined, which is why the rows with
// "-port x" succeed although x is no number.
TEST(Options, AcceptsGoFlagForms) {
  // Numbers choose their base by prefix, so "010" is octal 8, "0x10" is 16 and "0b101" is 5.
  const GoodCase cases[] = {
      {{"-port", "53540"}, [](auto& o) { return o.port == 53540; }, "separate value"},
      {{"-port=53541"}, [](auto& o) { return o.port == 53541; }, "joined value"},
      {{"--port", "7"}, [](auto& o) { return o.port == 7; }, "double dash"},
      {{"--port=0x10"}, [](auto& o) { return o.port == 16; }, "hex"},
      {{"-port", "010"}, [](auto& o) { return o.port == 8; }, "leading-zero octal"},
      {{"-port", "0o17"}, [](auto& o) { return o.port == 15; }, "0o octal"},
      {{"-port", "0b101"}, [](auto& o) { return o.port == 5; }, "binary"},
      {{"-port", "1_000"}, [](auto& o) { return o.port == 1000; }, "underscores"},
      {{"-watch-ms", "-5"}, [](auto& o) { return o.watchMs == -5; }, "negative"},
      {{"-no-ui"}, [](auto& o) { return o.noUi; }, "bare bool"},
      {{"-native=false"}, [](auto& o) { return !o.native; }, "bool false"},
      {{"-native=0"}, [](auto& o) { return !o.native; }, "bool 0"},
      {{"-native=F"}, [](auto& o) { return !o.native; }, "bool F"},
      {{"-accept-all=True"}, [](auto& o) { return o.acceptAll; }, "bool True"},
      {{"-accept-all=t"}, [](auto& o) { return o.acceptAll; }, "bool t"},
      {{"-no-ui", "false"}, [](auto& o) { return o.noUi; }, "bool takes no separate value"},
      {{"-name", "Kitchen PC; rm -rf ~"}, [](auto& o) { return o.name == "Kitchen PC; rm -rf ~"; }, "string kept"},
      {{"-name="}, [](auto& o) { return o.name.empty(); }, "empty string value"},
      {{"-dir", "-weird"}, [](auto& o) { return o.dir == "-weird"; }, "value that looks like a flag"},
      {{"-kind=a=b"}, [](auto& o) { return o.kind == "a=b"; }, "split at the first ="},
      {{"-port", "1", "-port", "2"}, [](auto& o) { return o.port == 2; }, "last one wins"},
      {{"-no-ui", "extra", "-port", "x"}, [](auto& o) { return o.noUi && o.port == 0; }, "stops at non-option"},
      {{"--", "-port", "x"}, [](auto& o) { return o.port == 0; }, "stops after --"},
      {{"-", "-port", "x"}, [](auto& o) { return o.port == 0; }, "lone dash is a non-option"},
      {{"-data",
        "/d",
        "-dir",
        "/s",
        "-hostkey",
        "k",
        "-clip-file",
        "c",
        "-no-clipboard",
        "-no-discovery",
        "-disco",
        "9",
        "-bind",
        "127.0.0.1",
        "-sweep-loopback",
        "-no-bundle",
        "-no-reconnect",
        "-version",
        "-web",
        "w"},
       [](auto& o) {
         // Each value differs from its field's default, so an option wired to the wrong field
         // shows up here.
         return o.data == "/d" && o.dir == "/s" && o.hostkey == "k" && o.clipFile == "c" && o.noClipboard &&
                o.noDiscovery && o.disco == 9 && o.bind == "127.0.0.1" && o.sweepLoopback && o.noBundle &&
                o.noReconnect && o.version && o.web == "w";
       },
       "every option reaches its field"},
  };
  for (const auto& c : cases) {
    const auto r = parse(c.args);
    // Must be an ASSERT: the next line dereferences the options, which are absent after a failed
    // parse.
    ASSERT_TRUE(r.options) << c.what << ": " << r.output;
    EXPECT_TRUE(c.check(*r.options)) << c.what;
    EXPECT_EQ(r.exitCode, 0) << c.what;
  }
}

// A command line that yields no options. Asking for help ends with exit code 0, a mistake with 2.
struct BadCase {
  std::vector<const char*> args;
  int exitCode;
  const char* firstLine;  // nullptr: the output is the usage text alone
};

// Messages name an unknown flag with one dash and without its value, so "--no-such=1" is reported
// as -no-such. A syntax error repeats the argument as typed.
TEST(Options, RejectsLikeGoFlag) {
  // "08" fails because the leading zero selects octal, where 8 is no digit. "99999999999" is well
  // formed but too large, so it gets a different reason from "abc".
  const BadCase cases[] = {
      {{"-h"}, 0, nullptr},
      {{"-help"}, 0, nullptr},
      {{"--help"}, 0, nullptr},
      {{"-x"}, 2, "flag provided but not defined: -x"},
      {{"--no-such=1"}, 2, "flag provided but not defined: -no-such"},
      {{"-port", "abc"}, 2, "invalid value \"abc\" for flag -port: parse error"},
      {{"-port="}, 2, "invalid value \"\" for flag -port: parse error"},
      {{"-port", "99999999999"}, 2, "invalid value \"99999999999\" for flag -port: value out of range"},
      {{"-port", "1__0"}, 2, "invalid value \"1__0\" for flag -port: parse error"},
      {{"-port", "0x"}, 2, "invalid value \"0x\" for flag -port: parse error"},
      {{"-port", "08"}, 2, "invalid value \"08\" for flag -port: parse error"},
      {{"-port"}, 2, "flag needs an argument: -port"},
      {{"-native=yes"}, 2, "invalid boolean value \"yes\" for -native: parse error"},
      {{"---port"}, 2, "bad flag syntax: ---port"},
      {{"-=1"}, 2, "bad flag syntax: -=1"},
  };
  const std::string usage = kx::usageText();
  for (const auto& c : cases) {
    const auto r = parse(c.args);
    EXPECT_FALSE(r.options) << c.args[0];
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0];
    // The whole output is compared, so an error has to be one line followed by the complete usage
    // text, with nothing between them.
    const std::string want = c.firstLine ? std::string(c.firstLine) + "\n" + usage : usage;
    EXPECT_EQ(r.output, want) << c.args[0];
  }
}

TEST(Options, UsageMatchesGoFormat) {
  const std::string usage = kx::usageText();
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(usage.rfind("Usage of tavrin-lite:\n  -accept-all\n    \taccept every incoming transfer (tests)\n", 0), 0u)
      << usage;
  // String defaults appear in quotes and numbers without. An option whose default is false, zero
  // or empty gets no default note, as -no-ui and -data show.
  const char* entries[] = {
      "  -port int\n    \tTCP port (default: first free of 53530-53539)\n",
      "  -disco int\n    \tUDP discovery port (default 53531)\n",
      "  -kind string\n    \tdevice kind (default \"windows\")\n",
      "  -bind string\n    \tbind address (default \"0.0.0.0\")\n",
      "  -native\n    \tfile dialogs / open folder for the dashboard on this PC (default true)\n",
      "  -watch-ms int\n    \thow often remembered apps are checked (default 3000)\n",
      "  -no-ui\n    \tdo not open the window (server only)\n",
      "  -data string\n    \tsettings folder\n",
  };
  for (const char* entry : entries) EXPECT_NE(usage.find(entry), std::string::npos) << entry;
  // Sorted by name: clip-file < data < dir < disco < hostkey < kind ...
  EXPECT_LT(usage.find("-clip-file"), usage.find("-data "));
  EXPECT_LT(usage.find("-dir "), usage.find("-disco "));
  EXPECT_LT(usage.find("-version"), usage.find("-watch-ms"));
  // Each option has one tab, before its description, so this counts the options. Adding one to the
  // program means raising the number.
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\t'), 20);
}

// An underscore may stand between digits or right after a base prefix, as in "0_7" and "0x_1f",
// but not at either end. The range is that of a signed 32-bit number, so -2147483648 passes while
// 2147483648 does not.
TEST(GoValues, ParseIntAgreesWithStrconv) {
  struct Case {
    const char* text;
    std::int64_t want;  // used when ok
    bool ok;
  } cases[] = {
      {"0", 0, true},
      {"-0", 0, true},
      {"+12", 12, true},
      {"0X1f", 31, true},
      {"0B11", 3, true},
      {"0_7", 7, true},
      {"0x_1f", 31, true},
      {"2147483647", 2147483647, true},
      {"-2147483648", -2147483648LL, true},
      {"2147483648", 0, false},
      {"", 0, false},
      {"-", 0, false},
      {"_1", 0, false},
      {"1_", 0, false},
      {"0b2", 0, false},
      {" 1", 0, false},
      {"1e3", 0, false},
      {"0x_", 0, false},
  };
  for (const auto& c : cases) {
    // The second argument is the width in bits, which sets the range even though the result is
    // compared as a 64-bit value.
    const auto got = kx::goflag::parseInt(c.text, 32);
    EXPECT_EQ(got.has_value(), c.ok) << c.text;
    // Dereferencing needs a value. When the outcome is the wrong one, the check above has already
    // reported it.
    if (got && c.ok) {
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
}

}  // namespace
