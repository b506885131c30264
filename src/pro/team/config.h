// The team server's configuration file: "key = value" lines, blank lines,
// and comments from a "#" at the start of a line or after a blank to the
// line's end. Every key is known (an unknown one is an error naming its
// line); vsphere-servers and hosts may be given on several lines, which
// add up; any other key at most once. Relative paths are taken from the
// file's folder. glimmerfold-pro.conf(5) documents the keys.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace team {

inline constexpr std::string_view kDefaultConfig = "/etc/glimmerfold-pro/glimmerfold-pro.conf";
inline constexpr std::string_view kDefaultListen = "0.0.0.0:8443";

struct Config {
  std::string path;                                  // the file read
  std::string listen = std::string(kDefaultListen);  // ADDRESS:PORT; an empty address: every interface
  std::string tlsCert, tlsKey;                       // PEM files; both or neither
  std::string stateDir;                              // the self-signed certificate's folder
  std::string accounts;                              // the accounts file
  std::vector<std::string> servers;                  // permitted vSphere servers
  bool serversSet = false;
  // Accepted host names (with a port when it is not the listening one);
  // empty: the machine's own name and addresses.
  std::vector<std::string> hosts;
  base::Duration sessionLife = std::chrono::hours(12);
  base::Duration idleLimit = std::chrono::hours(1);
  bool showSignedIn = false;  // whether everyone sees who is signed in
  int maxWorkspaces = 20;     // accounts whose workspaces are held at once
};

// The settings in text, the file at path (for the messages and for
// relative paths). An error names the line: "PATH:LINE: ...".
base::Result<Config> parseConfig(std::string_view text, const std::string& path);
base::Result<Config> readConfig(const std::string& path);

// What the server needs beyond what parses: the permitted vSphere servers.
base::Status checkServe(const Config& c);

// "90s", "30m", "12h", "7d" and sums of them ("1h30m"); nullopt otherwise.
std::optional<base::Duration> parseDuration(std::string_view s);

// A host name or address as Host headers carry it, optionally with a port
// ("team.example.com", "team.example.com:8443", "10.0.0.5", "[fd00::5]:8443",
// "fd00::5"): the host in lower case without brackets, and the port or 0.
struct HostPort {
  std::string host;
  int port = 0;
};
base::Result<HostPort> parseHostPort(std::string_view s);

}  // namespace team
