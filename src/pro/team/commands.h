// The team server's commands: "serve" runs network mode through the
// program's own start-up, "user" keeps the accounts file.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "edition/edition.h"
#include "edition/hooks.h"
#include "pro/team/accounts.h"
#include "pro/team/config.h"

namespace team {

// The program's start-up and run (app::run for this edition) with the given
// arguments: how "serve" reaches network mode, which the program enters
// only through the edition's Network hook.
using RunProgram = std::function<base::Status(const base::Context& ctx, const std::vector<std::string>& args,
                                              std::FILE* out, std::FILE* err)>;

// "glimmerfold-pro user ...": the exit code (0, 1 on failure, 2 for a usage
// error). New passwords are read from in (see readNewPassword).
int userCommand(const base::Context& ctx, const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                std::FILE* err);

// The team server piece of the Pro extension: its two commands and the
// Network hook they lead to.
class TeamServer {
 public:
  explicit TeamServer(RunProgram run) : run_(std::move(run)) {}

  std::vector<edition::Command> Commands();
  // Network mode when "serve" started this run; none (local mode) otherwise.
  base::Result<std::optional<edition::NetworkConfig>> NetworkMode(const base::Logger& log);

  int serve(const base::Context& ctx, const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
  // The state folder of the team server NetworkMode set up (empty before).
  const std::string& StateFolder() const { return stateFolder_; }

 private:
  struct Request {
    Config config;
    std::FILE* out;
  };

  RunProgram run_;
  // Set by serve on the main thread just before it runs the program, whose
  // Network hook (on the same thread) takes it.
  std::optional<Request> pending_;
  std::string stateFolder_;
};

}  // namespace team
