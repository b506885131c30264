// The API of the schedules:
//   GET    /api/schedules           every schedule with its state, next and last run
//   POST   /api/schedules           a new schedule of the connected servers
//   POST   /api/schedules/{id}      new settings ({"reconnect": true} takes the
//                                   servers connected now)
//   DELETE /api/schedules/{id}
//   POST   /api/schedules/{id}/run  run it now
// A schedule's folder must be an absolute path to a folder the program can
// write to. A team server's accounts share nothing here yet, so there every
// route answers 403.
#pragma once

#include "edition/hooks.h"
#include "pro/schedule/schedules.h"

namespace pro::schedule {

void AddRoutes(http::Router& api, edition::Host& host, Schedules& schedules, std::vector<std::string> views);

// Why folder cannot take a schedule's files; empty when it can.
std::string FolderProblem(const std::string& folder);

}  // namespace pro::schedule
