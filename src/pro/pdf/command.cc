/*
 * Makes the PDF report of one scan for two callers, a command run on a scan file and an HTTP
 * download of the scan being shown. Both settle a paper size, fill the options through the same
 * helper and pass report and inventory to Render. They differ in their source: the command decodes
 * a file and builds the report through the Setup, while the route takes the pair the host already
 * holds. Failures become exit codes in the one and HTTP statuses in the other.
 */
#include "pro/pdf/command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/flags.h"
#include "http/router.h"
#include "inventory/scanfile.h"
#include "server/answers.h"

namespace pro::pdf {

namespace {

// The locale the command's paper follows, as the C library would read it.
std::string localeName() {
  // The C library's precedence: LC_ALL overrides the category, and LANG is the fallback. A
  // variable that is set but empty counts as unset, so an empty LC_ALL lets LC_PAPER decide.
  for (const char* name : {"LC_ALL", "LC_PAPER", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return {};
}

// The line is an argument and not the format, so a percent sign in a path prints as it is.
void say(std::FILE* f, const std::string& line) { std::fprintf(f, "%s\n", line.c_str()); }

Options optionsFor(const Setup& s, Paper paper) {
  Options o;
  o.paper = paper;
  o.generatedAt = LocalTime(base::Time::now());
  o.edition = s.edition;
  // The history hook may be unset, and the growth section then gets nullptr.
  o.history = s.history ? s.history() : nullptr;
  return o;
}

// Arguments are checked before the scan is opened, and the output is opened only once the document
// is rendered, so a failure before that leaves an existing PDF untouched.
int runReport(const Setup& s, const std::vector<std::string>& args, std::FILE* err) {
  std::string prefix = s.program + " report: ";
  app::FlagSet fs("report");
  fs.setOutput(err);
  std::string out, paperText;
  fs.stringVar(&out, "pdf", "write the PDF report to this file");
  fs.stringVar(&paperText, "paper", "paper size, a4 or letter (default: from the locale, Letter for en-US)");
  fs.setUsage([&] {
    std::fprintf(err,
                 "Usage: %s report SCAN --pdf FILE [--paper a4|letter]\n\n"
                 "Writes the PDF report of a scan file: summary, risks, capacity, compliance and an appendix.\n\n"
                 "Flags:\n",
                 s.program.c_str());
    fs.printDefaults();
  });
  // Flags may come before and after the scan file.
  std::vector<std::string> rest = args, files;
  // Parsing stops at the first argument that is not a flag; that one is taken as a file and the
  // rest is parsed again. For "a.json --pdf x.pdf" the first pass yields a.json, the second sets
  // out and ends the loop.
  for (;;) {
    if (auto st = fs.parse(rest); !st) return base::is(st.error(), app::ErrHelp) ? 0 : 2;
    if (fs.args().empty()) break;
    files.push_back(fs.args().front());
    rest.assign(fs.args().begin() + 1, fs.args().end());
  }
  // Returns the exit code, so that a check can report and leave in one statement.
  auto usage = [&](const std::string& why) {
    say(err, prefix + why);
    std::fprintf(err, "Usage: %s report SCAN --pdf FILE [--paper a4|letter]\n", s.program.c_str());
    return 2;
  };
  if (files.size() != 1) return usage(files.empty() ? "name the scan file" : "name one scan file");
  if (out.empty()) return usage("name the PDF file with --pdf");
  std::optional<Paper> paper = paperText.empty() ? PaperForLocale(localeName()) : ParsePaper(paperText);
  if (!paper) return usage("unknown paper " + paperText + "; use a4 or letter");

  std::FILE* in = std::fopen(files[0].c_str(), "rb");
  if (!in) {
    say(err, prefix + "open " + files[0] + ": " + std::strerror(errno));
    return 2;
  }
  base::FileReader reader(in);
  auto decoded = inventory::Decode(reader);
  // Closed before the result is looked at, so both outcomes release the file.
  std::fclose(in);
  if (!decoded) {
    say(err, prefix + "read " + files[0] + ": " + decoded.error().message());
    return 2;
  }
  // As the web service takes a scan file in.
  inventory::MarkImported(*decoded);
  // From here on the inventory is const and shared, so changes such as MarkImported have to come
  // before. The move leaves decoded empty of its content.
  auto inv = std::make_shared<const inventory::Inventory>(std::move(*decoded));
  auto rep = s.build(inv, inventory::AsOf(*inv, base::Time::now()));
  auto doc = Render(*rep, *inv, optionsFor(s, *paper));
  if (!doc) {
    say(err, prefix + doc.error().message());
    return 1;
  }
  std::FILE* f = std::fopen(out.c_str(), "wb");
  bool ok = f && std::fwrite(doc->data(), 1, doc->size(), f) == doc->size();
  // Kept at once, because fclose may overwrite errno.
  int saved = errno;
  // Closing flushes what is still buffered, so a full disk may only show here. The file is closed
  // even after a failed write, but then the reason for the write is the one kept.
  if (f && std::fclose(f) != 0 && ok) ok = false, saved = errno;
  if (!ok) {
    say(err, prefix + "write " + out + ": " + std::strerror(saved));
    return 1;
  }
  return 0;
}

// The language the browser asks for first ("en-US,en;q=0.9" gives en-US).
std::string firstLanguage(std::string_view header) {
  // Without a comma or semicolon find gives npos and substr keeps the whole text. The weights are
  // not compared: " de ; q=0.8, en" gives "de" because it is listed first.
  std::string_view first = header.substr(0, header.find(','));
  first = first.substr(0, first.find(';'));
  while (!first.empty() && first.front() == ' ') first.remove_prefix(1);
  while (!first.empty() && first.back() == ' ') first.remove_suffix(1);
  return std::string(first);
}

}  // namespace

// Rebuilds the name by cutting up the one from server::fileName. The arithmetic counts on that
// name's head, its "-report-" and its ".pdf", so a change of shape there has to be followed here.
std::string FileName(const inventory::Inventory& shown) {
  // The other exports are glimmerfold-<server>-<content>-<time>.<ext>; the
  // report names its kind first. The time part never holds "-report-".
  const std::string name = server::fileName(shown, "report", "pdf");
  const std::string_view head = "glimmerfold-", mid = "-report-", tail = ".pdf";
  // Searches from the end, so a server name may itself hold "-report-": for a server part
  // "a-report-b" the last match is the separator before the time.
  size_t at = name.rfind(mid);
  std::string serverPart = name.substr(head.size(), at - head.size());
  std::string timePart = name.substr(at + mid.size(), name.size() - at - mid.size() - tail.size());
  return "glimmerfold-report-" + serverPart + "-" + timePart + ".pdf";
}

edition::Command ReportCommand(Setup setup) {
  edition::Command c;
  c.Name = "report";
  c.Summary = "write the PDF report of a scan file";
  // The setup is captured by value, since the command is run after this function has returned.
  c.Run = [setup](const base::Context&, edition::Tools&, const std::vector<std::string>& args, std::FILE*,
                  std::FILE* err) { return runReport(setup, args, err); };
  return c;
}

void AddRoutes(http::Router& api, edition::Host& host, Setup setup) {
  // The host is captured by reference and must outlive the router's handlers; the setup is copied.
  api.handle("GET /api/export/pdf", [&host, setup](http::ResponseWriter& w, http::Request& r) {
    // Fetched once and used to the end, so the document and its file name come from the same scan.
    auto [shown, rep] = host.Shown();
    if (!shown || !rep) {
      host.WriteError(w, 409, "no scan loaded");
      return;
    }
    std::optional<Paper> paper;
    // An empty paper parameter is treated like a missing one and leaves the choice to the
    // browser's language.
    if (auto q = r.query("paper"); q && !q->empty()) {
      paper = ParsePaper(*q);
      if (!paper) {
        host.WriteError(w, 400, "unknown paper; use a4 or letter");
        return;
      }
    } else {
      paper = PaperForLocale(firstLanguage(r.header.get("Accept-Language")));
    }
    // Rendered in full before any header goes out, so a failure can still be answered with a 500.
    // The log gets the cause, the client only a general sentence.
    auto doc = Render(*rep, *shown, optionsFor(setup, *paper));
    if (!doc) {
      host.Log().error("pdf export", {{"err", doc.error()}});
      host.WriteError(w, 500, "the PDF report could not be made");
      return;
    }
    server::attachment(w, "application/pdf", FileName(*shown));
    w.header().set("Content-Length", std::to_string(doc->size()));
    w.writeHeader(200);
    // The status has been sent by now, so a failed write can only be logged.
    if (auto st = w.write(*doc); !st) host.Log().warn("pdf export", {{"err", st.error()}});
  });
}

}  // namespace pro::pdf
