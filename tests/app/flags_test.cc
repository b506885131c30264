/*
 * Exercises command-line parsing on real temporary streams: arguments go into app::parseFlags
 * together with a FILE, and the tests compare the returned options or error as well as the exact
 * text left in that file. Subcommand lookup is tested apart from that, through app::command, once
 * with an edition that has no extension and once with one that offers commands. The tests share
 * only constants, so their order does not matter.
 */
#include "app/flags.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "app/app.h"

namespace {

// The null extension means no commands, so the usage text for this edition ends after the flags.
const edition::Edition kFree{"Free", nullptr};

// Compared byte for byte, tabs and line ends included, so a changed help text in the program has
// to be repeated here.
const char* kUsage =
    "Usage: glimmerfold [flags]\n\nStarts Glimmerfold and opens it in your default browser.\n\nFlags:\n"
    "  -addr string\n"
    "    \tloopback address to listen on (127.0.0.1, ::1 or localhost, with port) (default: a random free port "
    "on 127.0.0.1, different each run; 7600 with -container)\n"
    "  -container\n"
    "    \trun inside a container: listen on all of the container's interfaces at the -addr port, and don't open "
    "a browser (refused outside a container)\n"
    "  -demo\n"
    "    \tstart with demo data loaded\n"
    "  -no-browser\n"
    "    \tdo not open a web browser; print the link instead\n"
    "  -verbose\n"
    "    \tlog debug detail, including every HTTP request\n"
    "  -version\n"
    "    \tprint the version and exit\n";

// Owns a temporary file for the parser to write to; text() reads back everything written so far.
struct Out {
  Out() : f(std::tmpfile()) {}
  ~Out() { std::fclose(f); }
  std::string text() {
    std::fflush(f);
    // After the writes the position stands at the end, where fread would return 0 bytes.
    std::rewind(f);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
  }
  std::FILE* f;
};

TEST(Flags, Parsing) {
  struct Case {
    std::vector<std::string> args;
    app::Options want;
  };
  // Five bools in a row: a swapped pair still compiles, so keep to the order noBrowser, demo,
  // verbose, version, container.
  auto opts = [](std::string addr, bool noBrowser, bool demo, bool verbose, bool version, bool container) {
    app::Options o;
    o.addr = addr, o.noBrowser = noBrowser, o.demo = demo, o.verbose = verbose, o.version = version,
    o.container = container;
    return o;
  };
  // One dash or two are equal, and a value may follow "=" or, for -addr, be the next argument. A
  // boolean takes its value only after "=", which is why "extra" after -demo is no value but ends
  // the flags. The address is stored unchecked: "x:3" passes.
  const Case cases[] = {
      {{}, opts("", false, false, false, false, false)},
      {{"-addr", "127.0.0.1:1"}, opts("127.0.0.1:1", false, false, false, false, false)},
      {{"-addr=localhost:2"}, opts("localhost:2", false, false, false, false, false)},
      {{"--addr", "x:3"}, opts("x:3", false, false, false, false, false)},
      {{"-no-browser", "-demo", "-verbose"}, opts("", true, true, true, false, false)},
      {{"-demo=false", "-version=true", "-container=1"}, opts("", false, false, false, true, true)},
      {{"-demo", "extra", "-verbose"}, opts("", false, true, false, false, false)},  // stops at "extra"
      {{"--", "-demo"}, opts("", false, false, false, false, false)},
      {{"-", "-demo"}, opts("", false, false, false, false, false)},
  };
  for (const Case& c : cases) {
    Out out;
    auto p = app::parseFlags(kFree, c.args, out.f);
    ASSERT_TRUE(p.err.has_value()) << p.err.error().message();
    EXPECT_EQ(p.opts.addr, c.want.addr);
    EXPECT_EQ(p.opts.noBrowser, c.want.noBrowser);
    EXPECT_EQ(p.opts.demo, c.want.demo);
    EXPECT_EQ(p.opts.verbose, c.want.verbose);
    EXPECT_EQ(p.opts.version, c.want.version);
    EXPECT_EQ(p.opts.container, c.want.container);
    // A successful parse must print nothing.
    EXPECT_EQ(out.text(), "");
  }
}

TEST(Flags, Errors) {
  // A bad value is quoted with escapes, so the newline in a"b comes out as \n and the message
  // stays on one line.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"-addr"}, "flag needs an argument: -addr"},
      {{"-demo=maybe"}, "invalid boolean value \"maybe\" for -demo: parse error"},
      {{"-demo=a\"b\n"}, "invalid boolean value \"a\\\"b\\n\" for -demo: parse error"},
      {{"---demo"}, "bad flag syntax: ---demo"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const auto& [args, want] : cases) {
    Out out;
    auto p = app::parseFlags(kFree, args, out.f);
    ASSERT_FALSE(p.err.has_value());
    EXPECT_EQ(p.err.error().message(), want);
    // The error comes first on its own line, then the whole usage.
    EXPECT_EQ(out.text(), want + "\n" + kUsage);
  }
}

TEST(Flags, Help) {
  for (const char* h : {"-h", "-help", "--help"}) {
    Out out;
    auto p = app::parseFlags(kFree, {h}, out.f);
    ASSERT_FALSE(p.err.has_value());
    // Help counts as an error so that the caller stops, and ErrHelp tells it apart from a mistake;
    // the stream then holds the usage without a message line.
    EXPECT_TRUE(base::is(p.err.error(), app::ErrHelp));
    EXPECT_EQ(out.text(), kUsage);
  }
}

TEST(Flags, NoCommandsWithoutExtension) {
  EXPECT_FALSE(app::command(kFree, {"scan"}));
  EXPECT_FALSE(app::command(kFree, {"-demo"}));
  // With no arguments there is no first one to look at, and the answer is still no command.
  EXPECT_FALSE(app::command(kFree, {}));
}

// An extension with commands: its section appears in the usage and its
// commands are found by exact name, never for an argument starting with "-".
class WithCommands : public edition::Extension, public edition::Commander {
 public:
  std::shared_ptr<const edition::FileTree> Assets() override { return nullptr; }
  void Augment(report::Report&, const inventory::Inventory&) override {}
  void Reset() override {}
  void Routes(http::Router&, edition::Host&) override {}
  std::vector<std::string> Scripts() override { return {}; }
  std::string State() override { return {}; }
  std::vector<edition::Command> Commands() override {
    // The null members are never called: the tests only look commands up and print them. "-x" is
    // listed to show that a leading dash wins over an exact name.
    return {{"export", "write a report", nullptr}, {"-x", "never taken", nullptr}};
  }
};

TEST(Flags, EditionCommands) {
  edition::Edition ed{"Test", std::make_shared<WithCommands>()};
  // Only the first argument selects the command; "-h" after it does not disturb the lookup.
  auto c = app::command(ed, {"export", "-h"});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Name, "export");
  EXPECT_FALSE(app::command(ed, {"-x"}));
  EXPECT_FALSE(app::command(ed, {"Export"}));
  std::string usage = app::usageText(ed, "");
  // A search, not an equality: text before the section and after the export line is left
  // unchecked.
  EXPECT_NE(usage.find("\nCommands (glimmerfold <command> -help for theirs):\n  export     write a report\n"),
            std::string::npos)
      << usage;
}

}  // namespace
