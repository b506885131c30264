// The API routes of the history and of comparing scans, behind the web
// service's guards. Thin: each reads the request, calls the store or the
// comparison, and writes the answer.
//
//   GET  /api/history                   {"scans":[entry...], "space", "retention", "shown"}
//   GET  /api/history/space             {"space", "retention"}
//   POST /api/history/retention         body {"mode","maxBytes","days"} -> {"retention","space","pruned"}
//   GET  /api/history/trends?server=S&period=30d|90d|1y|all
//                                       {"server","period","servers":[...],"points":[...]}
//   GET  /api/history/trends/csv?server=S&period=...   the same points as CSV, newest first
//   GET  /api/history/{id}              entry
//   POST /api/history/{id}/open         the kept scan becomes the shown one -> state
//   POST /api/history/{id}/delete       {"deleted": id, "space"}
//   GET  /api/history/{id}/scan         the kept scan file (download)
//   POST /api/compare/history/{id}      the shown scan with a kept one
//   POST /api/compare/file              the shown scan with the scan file in the body
//                                       -> {"id", "from", "to", "summary", "changes", "deltas", "tables":[view...]}
//   GET  /api/compare/{cid}/csv/{kind}  one table of that comparison as CSV
//   GET  /api/compare/{cid}/xlsx        every table as a workbook
#include <charconv>
#include <cmath>
#include <functional>

#include "edition/hooks.h"
#include "export/csv.h"
#include "export/xlsx.h"
#include "http/gzip.h"
#include "http/json.h"
#include "http/router.h"
#include "inventory/scanfile.h"
#include "pro/compare/tables.h"
#include "pro/history/json.h"
#include "pro/history/service.h"
#include "report/cells.h"
#include "server/answers.h"

namespace history {

namespace {

// In bytes. The body is a small object with three members, so a longer one is refused with 413
// before it is parsed.
constexpr int64_t kRetentionBodyLimit = 4096;
constexpr std::string_view kNoSuchScan = "no such kept scan";

// The whole text must be one positive number: "12" gives 12, while "", "12x", "+12", "0", "-3" and
// a number too large for 64 bits give nullopt. Callers answer 404 for those, as for an id that no
// row has.
std::optional<int64_t> idOf(std::string_view text) {
  int64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
  return id;
}

// A stand-in inventory that names a download the way the exports do.
inventory::Inventory named(const std::string& server, base::Time at) {
  inventory::Inventory inv;
  inv.source.server = server;
  inv.source.collectedAt = at;
  return inv;
}

// The trends' CSV: one row per scan, newest first, every figure as a plain
// number in the unit its column names (the page's table writes the same
// numbers in the report's forms).
struct TrendColumn {
  std::string_view title;
  std::function<std::optional<double>(const Point&)> value;
};

// The percentage a is of b, to one decimal: 1 of 3 gives 1000/3 = 333.3, rounded to 333, then
// 33.3. A capacity of zero or less has no share and gives nullopt, not 0.
std::optional<double> share(int64_t a, int64_t b) {
  if (b <= 0) return std::nullopt;
  return std::round(1000.0 * double(a) / double(b)) / 10;
}

// The one list behind both the headings and the cells of the CSV, so its order is the column order
// and a column added here needs no other change. It is built on the first call and shared
// afterwards.
const std::vector<TrendColumn>& trendColumns() {
  auto figure = [](int64_t compare::Figures::*m) {
    // The member pointer is captured by value because the function lives on in the static list
    // long after this call has returned.
    return [m](const Point& p) -> std::optional<double> { return double(p.figures.*m); };
  };
  auto capacity = [](int64_t pro::pdf::Metrics::*used, int64_t pro::pdf::Metrics::*of) {
    return [used, of](const Point& p) -> std::optional<double> {
      // Points without capacity figures give nullopt here, which becomes an empty cell.
      return p.capacity ? share((*p.capacity).*used, (*p.capacity).*of) : std::nullopt;
    };
  };
  using F = compare::Figures;
  using M = pro::pdf::Metrics;
  static const std::vector<TrendColumn> cols = {
      {"VMs", figure(&F::vms)},
      {"Powered on", figure(&F::vmsOn)},
      {"Templates", figure(&F::templates)},
      {"ESXi hosts", figure(&F::hosts)},
      {"Clusters", figure(&F::clusters)},
      {"Datastores", figure(&F::datastores)},
      {"vCPUs", figure(&F::vcpu)},
      {"Memory (MB)", figure(&F::memoryMB)},
      {"Storage capacity (bytes)", figure(&F::storageCapacity)},
      {"Storage provisioned (bytes)", figure(&F::storageProvisioned)},
      {"Storage used (bytes)", figure(&F::storageUsed)},
      {"CPU in use (%)", capacity(&M::cpuUsedMHz, &M::cpuCapacityMHz)},
      {"Memory in use (%)", capacity(&M::memoryUsedBytes, &M::memoryCapacityBytes)},
      {"Snapshots", figure(&F::snapshots)},
      {"Snapshots older than 30 days", figure(&F::snapshotsOld)},
      {"Snapshot size (bytes)", figure(&F::snapshotBytes)},
      {"Orphaned files (bytes)", figure(&F::orphanBytes)},
      {"Critical findings", figure(&F::findingsCrit)},
      {"Warnings", figure(&F::findingsWarn)},
      {"Info findings", figure(&F::findingsInfo)},
  };
  return cols;
}

report::View trendsView(const std::vector<Point>& points) {
  report::View v;
  v.id = "trends";
  v.label = "Trends";
  v.columns = {"Taken at (UTC)"};
  for (const TrendColumn& c : trendColumns()) v.columns.emplace_back(c.title);
  // The points are walked backwards: the store's order is turned round to put the newest scan in
  // the first row.
  for (auto p = points.rbegin(); p != points.rend(); ++p) {
    std::vector<report::Cell> cells{report::txt(base::formatRFC3339(p->takenAt))};
    for (const TrendColumn& c : trendColumns()) {
      std::optional<double> x = c.value(*p);
      char buf[32];
      // to_chars writes no terminating zero, so the length of the text is taken from the end
      // pointer it returns. Without a value the end stays at buf and an empty text cell is made
      // instead, which keeps the later columns in place.
      auto end = x ? std::to_chars(buf, buf + sizeof buf, *x).ptr : buf;
      cells.push_back(x ? report::num(std::string_view(buf, static_cast<size_t>(end - buf)), *x) : report::txt(""));
    }
    report::Row row;
    row.cells = report::Cells(std::move(cells));
    v.rows.push_back(std::move(row));
  }
  return v;
}

// The handlers share a pattern: a helper that returns nullptr or nullopt has already written the
// error answer, so the handler just returns. What can fail is done before the 200 is written,
// because the status cannot be changed after that. Apart from the host and the picker the object
// holds no state; comparisons and the shown id live in the acting user's service.
class Routes {
 public:
  using Handler = void (Routes::*)(http::ResponseWriter&, http::Request&);
  Routes(edition::Host& host, ServicePicker pick) : host_(host), pick_(std::move(pick)) {}

  // Every handler holds the routes object.
  static void add(http::Router& api, const std::shared_ptr<Routes>& self) {
    auto route = [&](std::string_view pattern, Handler h, bool compressed) {
      // The handler is a member pointer called on the captured shared_ptr, so the object lives as
      // long as the router keeps one of these functions.
      http::HandlerFunc f = [self, h](http::ResponseWriter& w, http::Request& r) { ((*self).*h)(w, r); };
      if (compressed) f = http::gzipped(std::move(f));
      api.handle(pattern, std::move(f));
    };
    route("GET /api/history", &Routes::list, true);
    route("GET /api/history/space", &Routes::space, false);
    route("POST /api/history/retention", &Routes::setRetention, false);
    route("GET /api/history/trends", &Routes::trends, true);
    route("GET /api/history/trends/csv", &Routes::trendsCSV, true);
    route("GET /api/history/{id}", &Routes::entry, false);
    route("POST /api/history/{id}/open", &Routes::open, false);
    route("POST /api/history/{id}/delete", &Routes::remove, false);
    route("GET /api/history/{id}/scan", &Routes::download, true);
    route("POST /api/compare/history/{id}", &Routes::compareKept, true);
    route("POST /api/compare/file", &Routes::compareFile, true);
    route("GET /api/compare/{cid}/csv/{kind}", &Routes::csv, true);
    // A workbook is a zip archive and thus compressed already, so gzip would cost time and gain
    // next to nothing.
    route("GET /api/compare/{cid}/xlsx", &Routes::xlsx, false);
  }

 private:
  // The store, or nullptr after answering 500.
  Store* store(http::ResponseWriter& w) {
    // Asked for anew on each request, through the acting user's service, so a history that could
    // not be opened fails this request and not the start of the program.
    auto st = svc().store();
    if (!st) {
      host_.Log().error("history not available", {{"err", st.error()}});
      host_.WriteError(w, 500, "The history is not available: " + st.error().message());
      return nullptr;
    }
    return *st;
  }
  void internal(http::ResponseWriter& w, const base::Error& err) {
    host_.Log().error("history", {{"err", err}});
    host_.WriteError(w, 500, "The history could not be read: " + err.message());
  }

  void list(http::ResponseWriter& w, http::Request&) {
    Store* s = store(w);
    if (!s) return;
    auto rows = s->List();
    auto used = s->Space();
    // Both results are in hand before the answer starts, so either failure can still become a 500.
    // When both failed, the error of the list is the one reported.
    if (!rows || !used) return internal(w, rows ? used.error() : rows.error());
    Retention ret = s->retention();
    auto shown = svc().shownID();
    host_.WriteJSON(w, 200, [&](base::JSONWriter& j) {
      j.beginObject().key("scans");
      WriteEntries(j, *rows);
      j.key("space");
      WriteUsage(j, *used);
      j.key("retention");
      WriteRetention(j, ret);
      // The key is present in either case: the id of the kept scan now shown, or null when there
      // is none.
      j.key("shown");
      if (shown)
        j.int64(*shown);
      else
        j.null();
      j.endObject();
    });
  }

  void space(http::ResponseWriter& w, http::Request&) {
    Store* s = store(w);
    if (!s) return;
    auto used = s->Space();
    if (!used) return internal(w, used.error());
    Retention ret = s->retention();
    host_.WriteJSON(w, 200, [&](base::JSONWriter& j) {
      j.beginObject().key("space");
      WriteUsage(j, *used);
      j.key("retention");
      WriteRetention(j, ret);
      j.endObject();
    });
  }

  void setRetention(http::ResponseWriter& w, http::Request& r) {
    auto body = http::readBody(r, kRetentionBodyLimit);
    if (!body) {
      // Two cases share the line: a body over the limit is 413, and a body that could not be read
      // for another reason is 400.
      host_.WriteError(w, base::is(body.error(), http::ErrBodyTooLarge) ? 413 : 400,
                       base::is(body.error(), http::ErrBodyTooLarge) ? "request body too large" : "invalid JSON body");
      return;
    }
    // Checked before the store is opened, so a bad setting changes nothing, and the parser's
    // message goes to the client as the reason.
    auto ret = ParseRetention(*body);
    if (!ret) return host_.WriteError(w, 400, ret.error().message());
    Store* s = store(w);
    if (!s) return;
    // Changing the setting also applies it: the result lists the ids of the scans removed by it,
    // which the answer passes on as "pruned" so that a page can drop those rows.
    auto pruned = s->SetRetention(*ret, svc().protect());
    if (!pruned) {
      host_.Log().warn("could not save the history settings", {{"err", pruned.error()}});
      return host_.WriteError(w, 500, "could not save the retention setting");
    }
    // Measured after the pruning, so the space in the answer goes with the new setting.
    auto used = s->Space();
    if (!used) return internal(w, used.error());
    host_.WriteJSON(w, 200, [&](base::JSONWriter& j) {
      j.beginObject().key("retention");
      WriteRetention(j, *ret);
      j.key("space");
      WriteUsage(j, *used);
      j.key("pruned").beginArray();
      for (int64_t id : *pruned) j.int64(id);
      j.endArray().endObject();
    });
  }

  // The trends a request asks for: the server (the one shown when it names
  // none, else the first kept), the period and the points; nullopt after
  // answering an error.
  struct Trend {
    std::string server, period;
    std::vector<std::string> servers;
    std::vector<Point> points;
  };
  std::optional<Trend> trendOf(http::ResponseWriter& w, http::Request& r) {
    Trend t;
    t.period = r.query("period").value_or("30d");
    // The period is judged first, before the store is opened. It also means that t.period is one
    // of the four known names from here on, which trendsCSV relies on when it puts the period into
    // a file name.
    auto since = PeriodStart(t.period, base::Time::now());
    if (!since) {
      host_.WriteError(w, 400, "unknown period (30d, 90d, 1y or all)");
      return std::nullopt;
    }
    Store* s = store(w);
    if (!s) return std::nullopt;
    auto servers = s->Servers();
    if (!servers) {
      internal(w, servers.error());
      return std::nullopt;
    }
    t.servers = std::move(*servers);
    // An explicit server wins, even one with no kept scans. The shown scan is consulted when the
    // parameter is absent; "server=" with no value skips it and falls through to the first kept
    // server below.
    if (auto q = r.query("server")) {
      t.server = *q;
    } else if (auto shown = host_.Inventory()) {
      t.server = compare::SideOf(*shown).server;
    }
    // With no server named, no scan shown and nothing kept, the name stays empty and the store is
    // asked for the trends of an empty name.
    if (t.server.empty() && !t.servers.empty()) t.server = t.servers.front();
    auto points = s->Trends(t.server, *since);
    if (!points) {
      internal(w, points.error());
      return std::nullopt;
    }
    t.points = std::move(*points);
    return t;
  }

  void trends(http::ResponseWriter& w, http::Request& r) {
    auto t = trendOf(w, r);
    if (!t) return;
    host_.WriteJSON(w, 200, [&](base::JSONWriter& j) {
      j.beginObject().field("server", t->server).field("period", t->period).key("servers").beginArray();
      for (const auto& name : t->servers) j.string(name);
      j.endArray().key("points");
      WritePoints(j, t->points);
      j.endObject();
    });
  }

  void trendsCSV(http::ResponseWriter& w, http::Request& r) {
    auto t = trendOf(w, r);
    if (!t) return;
    // The download is named after the server and the present moment, not after a scan, since the
    // rows span many scans.
    server::attachment(w, "text/csv; charset=utf-8",
                       server::fileName(named(t->server, base::Time::now()), "trends-" + t->period, "csv"));
    w.writeHeader(200);
    // The 200 has gone out by now, so a failure while writing can be logged but no longer answered
    // with an error status.
    if (auto st = exports::CSV(w, trendsView(t->points)); !st) host_.Log().warn("csv export", {{"err", st.error()}});
  }

  // The row of the path's id, or nullopt after answering 404 (or 500).
  std::optional<Entry> found(http::ResponseWriter& w, http::Request& r, Store* s) {
    auto id = idOf(r.pathValue("id"));
    if (!id) {
      host_.WriteError(w, 404, kNoSuchScan);
      return std::nullopt;
    }
    // Two layers: an error means the lookup itself failed and gives 500, while an empty optional
    // inside means that no row has this id and gives 404.
    auto got = s->Get(*id);
    if (!got) {
      internal(w, got.error());
      return std::nullopt;
    }
    if (!*got) {
      host_.WriteError(w, 404, kNoSuchScan);
      return std::nullopt;
    }
    return std::move(**got);
  }

  // The kept scan of the path's id read back, or nullptr after answering.
  edition::InventoryPtr loadKept(http::ResponseWriter& w, http::Request& r, Store* s, int64_t* id) {
    auto e = found(w, r, s);
    if (!e) return nullptr;
    *id = e->id;
    // A scan marked as damaged is refused before its file is read. The answer is 422 and not 404,
    // because the row exists and still appears in the list.
    if (!e->damaged.empty()) {
      host_.WriteError(w, 422, "This kept scan is damaged: " + e->damaged);
      return nullptr;
    }
    auto inv = s->Load(e->id);
    // A file can also turn out to be unreadable without the row being marked so; the client gets
    // the same 422 with the reason from the load.
    if (!inv) {
      host_.WriteError(w, 422, "This kept scan could not be read: " + inv.error().message());
      return nullptr;
    }
    return std::make_shared<const inventory::Inventory>(std::move(*inv));
  }

  // Shows a damaged scan's row as well, with its "damaged" member, since no file is read here.
  void entry(http::ResponseWriter& w, http::Request& r) {
    Store* s = store(w);
    if (!s) return;
    auto e = found(w, r, s);
    if (!e) return;
    host_.WriteJSON(w, 200, [&](base::JSONWriter& j) { WriteEntry(j, *e); });
  }

  void open(http::ResponseWriter& w, http::Request& r) {
    // NotBusy writes its own answer when it returns false. It is asked first, so a busy host costs
    // no reading of a scan file.
    if (!host_.NotBusy(w)) return;
    Store* s = store(w);
    if (!s) return;
    int64_t id = 0;
    auto inv = loadKept(w, r, s, &id);
    if (!inv) return;
    // Tells the service which kept scan this inventory is for the length of the load, so the same
    // inventory pointer must go to both calls. The pair is cleared right after Load and before its
    // result is looked at, so a failed load leaves nothing behind for the next one.
    svc().opening(inv, id);
    auto st = host_.Load(inv);
    svc().opening(nullptr, 0);
    if (!st) return host_.WriteError(w, 500, st.error().message());
    host_.WriteState(w, r);
  }

  void remove(http::ResponseWriter& w, http::Request& r) {
    Store* s = store(w);
    if (!s) return;
    // Works from the id alone instead of through found(), so a damaged scan can be deleted like
    // any other.
    auto id = idOf(r.pathValue("id"));
    if (!id) return host_.WriteError(w, 404, kNoSuchScan);
    // Compares two optionals: with no kept scan shown the left side is empty and never equals the
    // id. The check comes before the delete so that the scan on the page keeps its row in the
    // history.
    if (svc().shownID() == id) return host_.WriteError(w, 409, "This scan is the one shown; open another first.");
    auto done = s->Delete(*id);
    if (!done) return internal(w, done.error());
    // False means that no row had the id, for example when another request deleted it first.
    if (!*done) return host_.WriteError(w, 404, kNoSuchScan);
    // Read after the delete, so the figure no longer counts the scan just removed.
    auto used = s->Space();
    if (!used) return internal(w, used.error());
    host_.WriteJSON(w, 200, [&](base::JSONWriter& j) {
      j.beginObject().field("deleted", *id).key("space");
      WriteUsage(j, *used);
      j.endObject();
    });
  }

  void download(http::ResponseWriter& w, http::Request& r) {
    Store* s = store(w);
    if (!s) return;
    auto e = found(w, r, s);
    if (!e) return;
    // Refused while an error status can still be sent; a failure inside WriteScanFile comes after
    // the 200 and is merely logged.
    if (!e->damaged.empty()) return host_.WriteError(w, 422, "This kept scan is damaged: " + e->damaged);
    server::attachment(w, "application/json", server::fileName(named(e->server, e->takenAt), "scan", "json"));
    w.writeHeader(200);
    if (auto st = s->WriteScanFile(e->id, w); !st) host_.Log().warn("kept scan download", {{"err", st.error()}});
  }

  void answerComparison(http::ResponseWriter& w, compare::Comparison c) {
    // The service takes over the comparison and gives it an id. The CSV and workbook routes find
    // it again by that id, so the downloads show the very tables of this answer even if another
    // scan is shown in the meantime.
    auto kept = svc().remember(std::move(c));
    host_.WriteJSON(w, 200, [&](base::JSONWriter& j) {
      j.beginObject().field("id", kept->id);
      compare::WriteMembers(j, kept->comparison);
      j.key("deltas");
      compare::WriteDeltas(j, kept->comparison);
      j.key("tables").beginArray();
      for (const report::View& v : kept->tables.views()) report::WriteJSON(j, v);
      j.endArray().endObject();
    });
  }

  // Compares the shown scan with other, the older one first.
  void compareWith(http::ResponseWriter& w, const edition::InventoryPtr& other) {
    // Read again although the callers have checked it, because the shown scan may have changed
    // while the other one was being read. The local pointer keeps this one alive until the
    // comparison is done.
    auto shown = host_.Inventory();
    if (!shown) return host_.WriteError(w, 409, "no scan loaded");
    // Pointers to the two shared pointers, so that swapping the roles copies no inventory.
    const edition::InventoryPtr* from = &other;
    const edition::InventoryPtr* to = &shown;
    // If the shown scan is from 1 May and the other from 3 May, the roles are swapped and the
    // shown one becomes "from". With equal times nothing is swapped and the other scan stays
    // "from".
    if (inventory::AsOf(*shown, base::Time()) < inventory::AsOf(*other, base::Time())) std::swap(from, to);
    answerComparison(w, compare::Compare(**from, **to));
  }

  void compareKept(http::ResponseWriter& w, http::Request& r) {
    // Checked ahead of the loading, so without a shown scan no kept file is read for nothing.
    if (!host_.Inventory()) return host_.WriteError(w, 409, "no scan loaded");
    Store* s = store(w);
    if (!s) return;
    int64_t id = 0;
    auto other = loadKept(w, r, s, &id);
    if (!other) return;
    compareWith(w, other);
  }

  void compareFile(http::ResponseWriter& w, http::Request& r) {
    if (!host_.Inventory()) return host_.WriteError(w, 409, "no scan loaded");
    // A null result ends the handler without a word, as DecodeScan is handed the response writer
    // to answer with.
    auto other = host_.DecodeScan(w, r);
    if (!other) return;
    compareWith(w, other);
  }

  // The comparison of the path's id, or nullptr after answering 404.
  std::shared_ptr<const Service::Compared> comparedOf(http::ResponseWriter& w, http::Request& r) {
    // The shared pointer keeps the comparison and its tables alive for the whole download, even if
    // the service lets go of it meanwhile.
    auto c = svc().compared(r.pathValue("cid"));
    if (!c) host_.WriteError(w, 404, "This comparison is no longer available; compare the scans again.");
    return c;
  }

  void csv(http::ResponseWriter& w, http::Request& r) {
    auto c = comparedOf(w, r);
    if (!c) return;
    const std::string kind = r.pathValue("kind");
    // The table is looked up before any header goes out, so an unknown kind can still get a 404
    // and the kind in the file name is one that a table has. v points into c, which must stay in
    // scope until the CSV is written.
    const report::View* v = c->tables.View(kind);
    if (!v) return host_.WriteError(w, 404, "no such table");
    const compare::Side& to = c->comparison.to;
    server::attachment(w, "text/csv; charset=utf-8",
                       server::fileName(named(to.server, to.takenAt), "changes-" + kind, "csv"));
    w.writeHeader(200);
    if (auto st = exports::CSV(w, *v); !st) host_.Log().warn("csv export", {{"err", st.error()}});
  }

  void xlsx(http::ResponseWriter& w, http::Request& r) {
    auto c = comparedOf(w, r);
    if (!c) return;
    // Named after the "to" side, the newer scan, like the CSV of a single table.
    const compare::Side& to = c->comparison.to;
    server::attachment(w, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                       server::fileName(named(to.server, to.takenAt), "changes", "xlsx"));
    w.writeHeader(200);
    if (auto st = exports::XLSX(w, c->tables); !st) host_.Log().warn("xlsx export", {{"err", st.error()}});
  }

  // The acting user's history: each account reads and changes its own.
  Service& svc() { return pick_(); }

  // Held by reference, so the host must outlive the router's handlers.
  edition::Host& host_;
  // Called again for each svc(), so it must give the same service throughout one request: open,
  // for one, sets and clears its mark through two separate calls.
  ServicePicker pick_;
};

}  // namespace

// Nothing else keeps the Routes object: the handlers registered by add share its ownership, so it
// goes when they do.
void AddRoutes(http::Router& api, edition::Host& host, ServicePicker pick) {
  Routes::add(api, std::make_shared<Routes>(host, std::move(pick)));
}

}  // namespace history
