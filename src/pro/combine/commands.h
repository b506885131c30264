// Scans and exports from the command line, for cron and systemd timers:
// no prompt, no browser, progress on the error stream only when it is a
// terminal, exit 0 on success, 1 for a failure (one line on the error
// stream), 2 for bad usage or input.
//
//   scan --server S --username U [--password-file F] [--fingerprint FP]
//        [--server S2 --username U2 ...] [--files] --out FILE
//     Scans one server, or several side by side into one merged scan file.
//     Flags after a --server belong to it; --password-file and
//     --fingerprint before the first one apply to every server. Without a
//     password file the password is GLIMMERFOLD_PASSWORD's; it is never
//     taken from the command line. The certificate is trusted by its
//     fingerprint or by the pin an earlier connection stored.
//   export SCAN (--xlsx FILE | --csv DIR [--views id,...] | --json FILE)
//     Writes what the web service's downloads write for that scan file.
#pragma once

#include <string>

#include "edition/edition.h"
#include "edition/hooks.h"

namespace pro::combine {

struct CommandSetup {
  std::string program;  // "glimmerfold-pro", for messages
  // The extension whose report hooks build an exported scan's report.
  edition::Extension* ext = nullptr;
  int parallel = 4;  // servers scanned at once
  int threads = 4;   // a merge's threads
};

edition::Command ScanCommand(CommandSetup setup);
edition::Command ExportCommand(CommandSetup setup);

// The environment variable a scan's password is taken from.
inline constexpr const char* kPasswordVariable = "GLIMMERFOLD_PASSWORD";

}  // namespace pro::combine
