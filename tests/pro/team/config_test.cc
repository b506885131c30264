// The configuration file: what each key sets, the defaults, and every
// refusal naming its line.
#include "pro/team/config.h"

#include <gtest/gtest.h>

#include "pro/team/listener.h"

namespace team {
namespace {

// parseConfig gets the text separately, so no such file has to exist. The path serves as the start
// of error messages and as the folder for relative paths.
const std::string kPath = "/etc/gf/team.conf";

TEST(Config, KeysCommentsAndDefaults) {
  auto c = parseConfig(
               "# the team server\n"
               "\n"
               "listen = [::]:9443   # every interface\n"
               "tls-cert = certs/server.pem\n"
               "tls-key=/srv/key.pem\n"
               "vsphere-servers = vc1.example.com, vc2.example.com:8443\n"
               "vsphere-servers = esx7.example.com\n"
               "hosts = Team.Example.com, team.example.com:443\r\n"
               "session-life = 8h\n"
               "idle-limit = 1h30m\n"
               "show-signed-in = yes\n"
               "max-workspaces = 5\n"
               "\t  # an indented comment\n",
               kPath)
               .value();
  // The comment behind the value is cut off together with the spaces before it.
  EXPECT_EQ(c.listen, "[::]:9443");
  // A relative path is taken from the folder of the configuration file, not from the working
  // directory; the absolute key path on the next line stays as it is.
  EXPECT_EQ(c.tlsCert, "/etc/gf/certs/server.pem");
  EXPECT_EQ(c.tlsKey, "/srv/key.pem");
  // A second vsphere-servers line adds to the list. The single-valued listen is refused when set
  // twice, as a case below shows.
  EXPECT_EQ(c.servers, (std::vector<std::string>{"vc1.example.com", "vc2.example.com:8443", "esx7.example.com"}));
  EXPECT_TRUE(c.serversSet);
  // Names are put in lower case and the carriage return at the end of the line is dropped. The
  // entries with and without a port both stay, as they are different texts.
  EXPECT_EQ(c.hosts, (std::vector<std::string>{"team.example.com", "team.example.com:443"}));
  EXPECT_EQ(c.sessionLife, std::chrono::hours(8));
  EXPECT_EQ(c.idleLimit, std::chrono::minutes(90));
  EXPECT_TRUE(c.showSignedIn);
  EXPECT_EQ(c.maxWorkspaces, 5);
  EXPECT_EQ(c.stateDir, "/etc/gf");
  // The accounts file follows the state folder, which is the configuration's own folder by
  // default. With state-dir set to /var/lib/gf it becomes /var/lib/gf/accounts.
  EXPECT_EQ(c.accounts, "/etc/gf/accounts");
  EXPECT_TRUE(checkServe(c));

  auto d = parseConfig("state-dir = /var/lib/gf\n", kPath).value();
  EXPECT_EQ(d.listen, "0.0.0.0:8443");
  EXPECT_EQ(d.accounts, "/var/lib/gf/accounts");
  EXPECT_EQ(d.sessionLife, std::chrono::hours(12));
  EXPECT_EQ(d.idleLimit, std::chrono::hours(1));
  EXPECT_FALSE(d.showSignedIn);
  EXPECT_EQ(d.maxWorkspaces, 20);
  EXPECT_TRUE(d.hosts.empty());
  // Without permitted servers it parses (the user command needs only the
  // accounts file), but the server does not start.
  auto st = checkServe(d);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with(kPath + ": vsphere-servers is required")) << st.error().message();
}

TEST(Config, EveryRefusalNamesItsLine) {
  struct Case {
    std::string text;
    // The text that follows the path in the message. The last case has no line number, because a
    // missing tls-key belongs to no single line.
    std::string want;
  } cases[] = {
      {"colour = teal\n", ":1: unknown key \"colour\""},
      {"# ok\nlisten 0.0.0.0:8443\n", ":2: expected \"key = value\""},
      {"\n\nlisten =\n", ":3: listen has no value"},
      {"listen = 0.0.0.0:1\nlisten = 0.0.0.0:2\n", ":2: listen is set again (first on line 1)"},
      {"listen = 0.0.0.0\n", ":1: listen must be ADDRESS:PORT"},
      {"listen = team.example.com:8443\n", ":1: listen: \"team.example.com\" is not an IP address"},
      {"listen = 0.0.0.0:70000\n", ":1: listen: \"70000\" is not a port number"},
      {"vsphere-servers = vc1, bad host\n", ":1: \"bad host\" is not a server name or address"},
      {"vsphere-servers = , ,\n", ":1: vsphere-servers has no entries"},
      {"hosts = team_server\n", ":1: hosts: \"team_server\" is not a host name or address"},
      {"hosts = team:0\n", ":1: hosts: \"team:0\": \"0\" is not a port number"},
      {"session-life = 12\n", ":1: session-life: \"12\" is not a duration"},
      {"idle-limit = 30s\n", ":1: idle-limit: \"30s\" is not a duration of a minute or more"},
      {"show-signed-in = maybe\n", ":1: show-signed-in: \"maybe\" is not yes or no"},
      {"max-workspaces = 0\n", ":1: max-workspaces: \"0\" is not a number from 1 to 10000"},
      {"tls-cert = a.pem\n", ": tls-cert and tls-key go together"},
  };
  for (const Case& c : cases) {
    auto got = parseConfig(c.text, kPath);
    ASSERT_FALSE(got) << c.text;
    // Only the start is compared, so a message may go on with advice, but the path, the line and
    // the reason have to come first.
    EXPECT_TRUE(got.error().message().starts_with(kPath + c.want)) << c.text << " -> " << got.error().message();
  }
}

TEST(Config, Durations) {
  using namespace std::chrono;
  struct Case {
    const char* text;
    std::optional<base::Duration> want;
  } cases[] = {{"90s", seconds(90)},   {"30m", minutes(30)}, {"12h", hours(12)},       {"7d", hours(168)},
               {"1h30m", minutes(90)}, {"", std::nullopt},   {"h", std::nullopt},      {"5", std::nullopt},
               {"-5m", std::nullopt},  {"5w", std::nullopt}, {"1h 30m", std::nullopt}, {"99999999999d", std::nullopt}};
  // Units can be joined without a space, so 1h30m is 90 minutes. A number without a unit is
  // refused instead of being guessed at. The last case is about 8.6e15 seconds, beyond what 64
  // bits of nanoseconds can count, and must be refused, not wrapped to some short time.
  for (const Case& c : cases) EXPECT_EQ(parseDuration(c.text), c.want) << c.text;
}

TEST(Hosts, AcceptedHostValuesCarryThePort) {
  struct Case {
    std::vector<std::string> configured;
    int port;
    std::vector<std::string> want;
  } cases[] = {
      {{"team.example.com"}, 8443, {"team.example.com:8443"}},
      {{"team.example.com", "127.0.0.1:9000"}, 8443, {"team.example.com:8443", "127.0.0.1:9000"}},
      {{"team.example.com"}, 443, {"team.example.com:443", "team.example.com"}},
      {{"fd00::5", "[fd00::6]:443"}, 8443, {"[fd00::5]:8443", "[fd00::6]:443", "[fd00::6]"}},
  };
  // An entry without a port gets the listening one, and an entry with a port keeps its own. Port
  // 443 also yields the bare name, because browsers leave the default HTTPS port out of the Host
  // header; [fd00::6]:443 therefore gives two values even on a server at 8443. A bare IPv6 address
  // gets brackets, without which its colons would run into the port.
  for (const Case& c : cases) EXPECT_EQ(acceptedHosts(c.configured, "0.0.0.0", c.port), c.want);
  // Ports and brackets are stripped and repeats dropped, so three values give two names.
  EXPECT_EQ(hostNames({"team.example.com:8443", "[fd00::6]:443", "[fd00::6]"}),
            (std::vector<std::string>{"team.example.com", "fd00::6"}));

  // Without hosts configured: the machine's name, localhost, and the
  // listening address when it is one address.
  auto own = acceptedHosts({}, "127.0.0.1", 8443);
  EXPECT_NE(std::find(own.begin(), own.end(), "localhost:8443"), own.end());
  EXPECT_NE(std::find(own.begin(), own.end(), "127.0.0.1:8443"), own.end());
  auto all = acceptedHosts({}, "0.0.0.0", 8443);
  EXPECT_NE(std::find(all.begin(), all.end(), "127.0.0.1:8443"), all.end());  // the loopback interface's
}

TEST(Listener, OnAnAddressAndPort) {
  // Port 0 lets the system choose a free port, so the test does not clash with anything already
  // listening.
  for (const char* addr : {"127.0.0.1:0", "[::1]:0"}) {
    auto fd = listenOn(addr);
    ASSERT_TRUE(fd) << addr << ": " << fd.error().message();
    ::close(*fd);
  }
  // Without a port there is nothing to listen on. The message must repeat the address as given, so
  // that the reader can find it in the configuration.
  auto bad = listenOn("127.0.0.1");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("listen on 127.0.0.1: ")) << bad.error().message();
}

}  // namespace
}  // namespace team
