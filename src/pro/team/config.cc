/*
 * Turns the text of a configuration file into a checked Config, stopping at the first error.
 * readConfig loads the file and hands parseConfig an absolute path where it can get one;
 * parseConfig strips each line's comment, looks the key up in kKeys and lets the key's Kind choose
 * how the value is parsed and checked. Rules that span lines, such as the certificate and key pair
 * and the default paths, wait until the last line is read. checkServe is a separate step, so a
 * file without vsphere-servers still parses.
 */
#include "pro/team/config.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <map>

#include "app/app.h"
#include "base/strings.h"
#include "pro/team/files.h"
#include "server/service.h"

namespace team {

namespace {

constexpr size_t kConfigLimit = 1 << 20;

// inet_pton takes the bare address only: brackets or a port make it fail. The 16 bytes hold an
// IPv6 address, the larger of the two.
bool isIP(const std::string& s) {
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

// Upper-case letters are refused, so callers lower the name first. An empty label, as in "a..b",
// is refused too.
bool isHostName(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  for (std::string_view label : base::split(s, '.')) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// The whole of s must be the number: "8443x" stops short of the end and gives nullopt. The caller
// picks the lowest port, 0 for listen and 1 for hosts.
std::optional<int> parsePort(std::string_view s, int lowest) {
  int port = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), port);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || port < lowest || port > 65535)
    return std::nullopt;
  return port;
}

std::string resolve(const std::string& folder, std::string_view p) {
  if (p.empty() || p.front() == '/') return std::string(p);
  return folder + "/" + std::string(p);
}

// The comma-separated entries of a list value, blanks around each removed.
std::vector<std::string> entries(std::string_view value) {
  std::vector<std::string> out;
  for (std::string_view e : base::split(value, ','))
    if (e = base::trimSpace(e); !e.empty()) out.emplace_back(e);
  return out;
}

std::optional<bool> parseYesNo(std::string_view s) {
  std::string v = base::toLowerASCII(s);
  if (v == "yes" || v == "true" || v == "on") return true;
  if (v == "no" || v == "false" || v == "off") return false;
  return std::nullopt;
}

// The value of a line with its comment removed: "#" at its start or after
// a blank begins one.
std::string_view uncomment(std::string_view line) {
  // "tls-key = k#1.pem # new" keeps "k#1.pem", since the first "#" follows a letter.
  for (size_t i = 0; i < line.size(); ++i)
    if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) return line.substr(0, i);
  return line;
}

enum class Kind { Address, Path, List, Duration, YesNo, Count };

struct Key {
  std::string_view name;
  Kind kind;
};

// A key's Kind also decides whether it may be repeated: only List keys may. A new Path or List key
// needs its own branch in parseConfig as well, where the last else takes whatever name is left.
constexpr Key kKeys[] = {
    {"listen", Kind::Address},       {"tls-cert", Kind::Path},         {"tls-key", Kind::Path},
    {"state-dir", Kind::Path},       {"accounts", Kind::Path},         {"vsphere-servers", Kind::List},
    {"hosts", Kind::List},           {"session-life", Kind::Duration}, {"idle-limit", Kind::Duration},
    {"show-signed-in", Kind::YesNo}, {"max-workspaces", Kind::Count},
};

base::Status checkListen(std::string_view value) {
  auto hp = app::splitHostPort(value);
  if (!hp) return base::fail("listen must be ADDRESS:PORT (such as 0.0.0.0:8443 or [::]:8443)");
  if (!hp->first.empty() && !isIP(hp->first))
    return base::fail("listen: " + base::quote(hp->first) +
                      " is not an IP address (use 0.0.0.0 or :: for every interface)");
  if (!parsePort(hp->second, 0)) return base::fail("listen: " + base::quote(hp->second) + " is not a port number");
  return {};
}

}  // namespace

std::optional<base::Duration> parseDuration(std::string_view s) {
  if (s.empty()) return std::nullopt;
  using namespace std::chrono;
  // "1h30m" adds 1 * 3600, then 30 * 60, for 5400 seconds. Units may come in any order and repeat,
  // and "0s" is accepted here; the one-minute minimum is parseConfig's.
  int64_t total = 0;
  while (!s.empty()) {
    int64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // A number at the very end has no unit, so "90" is refused; this test must also come before
    // *end is read below.
    if (ec != std::errc() || end == s.data() || end == s.data() + s.size() || n < 0) return std::nullopt;
    int64_t unit = 0;
    switch (*end) {
      case 's':
        unit = 1;
        break;
      case 'm':
        unit = 60;
        break;
      case 'h':
        unit = 3600;
        break;
      case 'd':
        unit = 86400;
        break;
      default:
        return std::nullopt;
    }
    // Dividing the limit instead of multiplying n keeps n * unit from overflowing: for days, n may
    // be at most 12725829.
    if (n > (int64_t{1} << 40) / unit) return std::nullopt;
    total += n * unit;
    s.remove_prefix(static_cast<size_t>(end - s.data()) + 1);
  }
  // Terms that each pass the limit can still add up to more than it.
  if (total > (int64_t{1} << 40)) return std::nullopt;
  return duration_cast<base::Duration>(seconds(total));
}

base::Result<HostPort> parseHostPort(std::string_view s) {
  HostPort hp;
  std::string host;
  std::string_view port;
  bool hasPort = false;
  if (!s.empty() && s.front() == '[') {
    size_t close = s.find(']');
    if (close == std::string_view::npos) return base::fail(base::quote(s) + " has no closing \"]\"");
    host = std::string(s.substr(1, close - 1));
    std::string_view rest = s.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return base::fail(base::quote(s) + " is not a host or host:port");
      port = rest.substr(1);
      hasPort = true;
    }
    if (host.find(':') == std::string::npos || !isIP(host))
      return base::fail(base::quote(s) + " is not an IPv6 address");
  } else if (std::count(s.begin(), s.end(), ':') > 1) {
    host = std::string(s);  // a bare IPv6 address
    if (!isIP(host)) return base::fail(base::quote(s) + " is not an IPv6 address (put it in brackets with a port)");
  } else {
    size_t colon = s.find(':');
    host = std::string(s.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = s.substr(colon + 1);
      hasPort = true;
    }
  }
  // Lowered before the check because isHostName takes lower case only.
  host = base::toLowerASCII(host);
  if (!isIP(host) && !isHostName(host)) return base::fail(base::quote(s) + " is not a host name or address");
  // hasPort tells "host:" from "host": the first has an empty port and is refused. Port 0 is
  // refused as well, since 0 in the result means that none was given.
  if (hasPort) {
    auto p = parsePort(port, 1);
    if (!p) return base::fail(base::quote(s) + ": " + base::quote(port) + " is not a port number");
    hp.port = *p;
  }
  hp.host = std::move(host);
  return hp;
}

base::Result<Config> parseConfig(std::string_view text, const std::string& path) {
  Config c;
  c.path = path;
  const std::string folder = folderOf(path);
  std::map<std::string_view, int> seenOn;  // key -> the line it was first set on
  int lineNo = 0;
  // Reads lineNo by reference, so each message carries the line being parsed at that moment.
  auto at = [&](const std::string& message) {
    return base::fail(path + ":" + std::to_string(lineNo) + ": " + message);
  };
  for (std::string_view line : base::split(text, '\n')) {
    ++lineNo;
    if (base::endsWith(line, "\r")) line.remove_suffix(1);
    std::string_view body = base::trimSpace(uncomment(line));
    if (body.empty()) continue;
    // Only the first "=" separates, so a value may contain others.
    size_t eq = body.find('=');
    if (eq == std::string_view::npos) return at("expected \"key = value\", got " + base::quote(body));
    std::string_view name = base::trimSpace(body.substr(0, eq));
    std::string_view value = base::trimSpace(body.substr(eq + 1));
    const Key* key = nullptr;
    for (const Key& k : kKeys)
      if (k.name == name) key = &k;
    if (!key) return at("unknown key " + base::quote(name));
    if (value.empty()) return at(std::string(name) + " has no value");
    if (key->kind != Kind::List) {
      auto [first, fresh] = seenOn.emplace(key->name, lineNo);
      if (!fresh) return at(std::string(name) + " is set again (first on line " + std::to_string(first->second) + ")");
    }
    switch (key->kind) {
      case Kind::Address:
        if (auto st = checkListen(value); !st) return at(st.error().message());
        c.listen = std::string(value);
        break;
      case Kind::Path: {
        std::string p = resolve(folder, value);
        if (name == "tls-cert")
          c.tlsCert = p;
        else if (name == "tls-key")
          c.tlsKey = p;
        else if (name == "state-dir")
          c.stateDir = p;
        else
          c.accounts = p;
        break;
      }
      case Kind::List: {
        std::vector<std::string> list = entries(value);
        if (list.empty()) return at(std::string(name) + " has no entries");
        if (name == "vsphere-servers") {
          if (auto st = server::CheckServers(list); !st) return at(st.error().message());
          c.servers.insert(c.servers.end(), list.begin(), list.end());
          c.serversSet = true;
        } else {
          for (const std::string& h : list) {
            // Parsed only to check it; what is kept is the entry as written, in lower case, with
            // its brackets and port.
            auto hp = parseHostPort(h);
            if (!hp) return at("hosts: " + hp.error().message());
            c.hosts.push_back(base::toLowerASCII(h));
          }
        }
        break;
      }
      case Kind::Duration: {
        auto d = parseDuration(value);
        if (!d || *d < std::chrono::minutes(1))
          return at(std::string(name) + ": " + base::quote(value) +
                    " is not a duration of a minute or more (such as 30m, 12h or 7d)");
        (name == "session-life" ? c.sessionLife : c.idleLimit) = *d;
        break;
      }
      case Kind::YesNo: {
        auto b = parseYesNo(value);
        if (!b) return at(std::string(name) + ": " + base::quote(value) + " is not yes or no");
        c.showSignedIn = *b;
        break;
      }
      case Kind::Count: {
        int n = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (ec != std::errc() || end != value.data() + value.size() || n < 1 || n > 10000)
          return at(std::string(name) + ": " + base::quote(value) + " is not a number from 1 to 10000");
        c.maxWorkspaces = n;
        break;
      }
    }
  }
  // Checked after the loop because the two keys may come in either order.
  if (c.tlsCert.empty() != c.tlsKey.empty())
    return base::fail(path + ": tls-cert and tls-key go together: set both, or neither for a self-signed certificate");
  // The state folder must be settled before the accounts path, which is built from it. With
  // neither set, /etc/glimmerfold-pro/glimmerfold-pro.conf gives /etc/glimmerfold-pro and
  // /etc/glimmerfold-pro/accounts.
  if (c.stateDir.empty()) c.stateDir = folder;
  if (c.accounts.empty()) c.accounts = c.stateDir + "/accounts";
  return c;
}

base::Result<Config> readConfig(const std::string& path) {
  auto text = readText(path, kConfigLimit);
  if (!text) return base::fail(text.error());
  // The paths it names are printed and kept whole, whatever the folder the
  // server was started in.
  std::error_code ec;
  // absolute only joins the path to the current folder and lexically_normal only edits text, so
  // symbolic links stay unresolved. If absolute fails, the path is used as given.
  std::filesystem::path whole = std::filesystem::absolute(path, ec);
  return parseConfig(*text, ec ? path : whole.lexically_normal().string());
}

base::Status checkServe(const Config& c) {
  if (!c.serversSet)
    return base::fail(c.path +
                      ": vsphere-servers is required: list the vCenter Servers and ESXi hosts users may connect to "
                      "(host or host:port, comma-separated), so that this server cannot be used to reach others");
  return {};
}

}  // namespace team
