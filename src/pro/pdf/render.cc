// The document as a whole: its sections in order, the running head and
// footer of every page, the metadata; and the small public helpers.
#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <unordered_map>

#include "base/version.h"
#include "inventory/scanfile.h"
#include "pro/pdf/pdf.h"
#include "pro/pdf/sections.h"
#include "report/cells.h"

namespace pro::pdf {

std::optional<Paper> ParsePaper(std::string_view text) {
  std::string t;
  // tolower is undefined for negative values, which a plain char may hold, hence the cast. The
  // whole text has to match: A4 passes, but a4 followed by a space gives nullopt.
  for (char ch : text) t += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (t == "a4") return Paper::a4;
  if (t == "letter") return Paper::letter;
  return std::nullopt;
}

std::string_view PaperName(Paper p) { return p == Paper::letter ? "letter" : "a4"; }

Paper PaperForLocale(std::string_view locale) {
  // The region: what follows "_" or "-" up to the encoding or modifier.
  size_t at = locale.find_first_of("_-");
  if (at == std::string_view::npos) return Paper::a4;
  std::string_view region = locale.substr(at + 1);
  // From fr-CA,fr;q=0.9 this keeps CA, which is Letter. In C.UTF-8 the first hyphen is in the
  // encoding, so the region is 8 and the answer A4. With no stop character the position is npos
  // and substr keeps the whole rest.
  region = region.substr(0, region.find_first_of(".@,;"));
  std::string r;
  for (char ch : region) r += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  static constexpr std::string_view kLetter[] = {"US", "CA", "MX", "PR", "PH", "CL", "CO", "VE",
                                                 "GT", "CR", "PA", "DO", "SV", "NI", "HN", "BZ"};
  return std::find(std::begin(kLetter), std::end(kLetter), r) != std::end(kLetter) ? Paper::letter : Paper::a4;
}

// The offset is the one in force at t itself, so summer and winter times can differ. A time that
// localtime_r cannot convert comes back unchanged.
base::Time LocalTime(base::Time t) {
  std::time_t secs = static_cast<std::time_t>(t.unix());
  std::tm tm{};
  if (!localtime_r(&secs, &tm)) return t;
  return t.in(static_cast<int32_t>(tm.tm_gmtoff));
}

// ---- helpers shared by the sections ----------------------------------------

Mood capacityMood(double pct) { return pct >= kActPct ? Mood::crit : pct >= kWatchPct ? Mood::warn : Mood::ok; }

Cell cellOf(const report::Cell& rc, bool mark) {
  Cell c;
  c.text = rc.text.empty() ? std::string(report::kDash) : rc.text.str();
  c.mood = moodOf(rc.tone);
  c.mark = mark && c.mood != Mood::none;
  return c;
}

void note(Ctx& c, std::string_view text) {
  paragraph(c.d, text, {type::body, false, false, ink::muted}, 4);
  c.d.gap(4);
}

// Adds nothing when the list is complete. For 10 of 1234 hosts the text starts with Showing 10 of
// 1,234 hosts, then names the view if the report has one with that ID, or else the workbook export
// alone.
void shownOf(Ctx& c, size_t shown, size_t total, std::string_view one, std::string_view many, std::string_view viewID) {
  if (shown >= total) return;
  const report::View* v = c.rep.View(viewID);
  std::string text = "Showing " + count(static_cast<int64_t>(shown)) + " of " + count(static_cast<int64_t>(total)) +
                     " " + std::string(total == 1 ? one : many) + "; ";
  text +=
      v ? "the " + v->label + " view and the workbook export list them all." : "the workbook export lists them all.";
  c.d.gap(3);
  paragraph(c.d, text, {type::small, false, false, ink::muted}, 2);
}

// ---- the page furniture ------------------------------------------------------

namespace {

// Texts shaped once, before drawing starts, and reused on every page, except numbers, which holds
// one text for each page index.
struct Furniture {
  TextPtr product, estate, scan;
  std::vector<TextPtr> numbers;  // by page
};

base::Result<std::string> render(Kit& kit, const report::Report& rep, const inventory::Inventory& inv,
                                 const Options& opt) {
  Doc d(kit, geometryOf(opt.paper));

  Ctx c{rep, inv, opt, d, Risks(rep, kHitsPerRisk), "Glimmerfold " + opt.edition, {}, {}, {}};
  c.scanTime = rep.overview.collectedAt.empty() ? std::string(report::kDash) : rep.overview.collectedAt;
  c.generated = report::fmtTime(opt.generatedAt);
  // A scan of several sources is named by their number, such as 3 vCenter servers. A single one
  // takes the overview's server, then the inventory's, then a dash.
  if (inv.sources.size() > 1)
    c.estate = counted(static_cast<int64_t>(inv.sources.size()), "vCenter server", "vCenter servers");
  else
    c.estate = rep.overview.server.empty() ? inv.source.server.str() : rep.overview.server;
  if (c.estate.empty()) c.estate = std::string(report::kDash);

  cover(c);
  summary(c);
  risks(c);
  capacity(c);
  compliance(c);
  appendix(c);
  // The contents are laid out last, when the entries of the other sections exist, and then moved
  // to index 1. This relies on the cover filling exactly page 0. movePages corrects the entries'
  // page indexes, and links go by name, so they still hold.
  int tocAt = d.pageCount();
  contents(c);
  d.movePages(tocAt, 1);

  // The running heads and footers, shaped once the pages are known.
  const Geometry& g = d.g;
  Style foot{type::tiny, false, false, ink::muted};
  auto f = std::make_shared<Furniture>();
  f->product = d.kit.line(c.product + " \u00b7 Inventory and health report", foot, g.contentWidth() * 0.34);
  f->scan = d.kit.line("Scan taken " + c.scanTime, foot, g.contentWidth() * 0.36, Align::center);
  f->estate = d.kit.line(c.estate, foot, g.contentWidth() * 0.5, Align::right);
  // The page count must be final here: furnish looks its text up in numbers by page index, so a
  // page added later would have none.
  int pages = d.pageCount();
  for (int i = 0; i < pages; ++i)
    f->numbers.push_back(d.kit.line("Page " + std::to_string(i + 1) + " of " + std::to_string(pages),
                                    {type::tiny, true, false, ink::muted}, g.contentWidth() * 0.28, Align::right));
  // Each running head is shaped when its section is first drawn and reused on later pages. furnish
  // holds d and heads by reference, which works because write calls it before this function
  // returns.
  std::unordered_map<std::string, TextPtr> heads;
  auto furnish = [f, g, &d, &heads](cairo_t* cr, int page, int, const std::string& section) {
    double fy = g.height - g.bottom + 24;
    setColor(cr, ink::border);
    cairo_rectangle(cr, g.left, fy - 6, g.contentWidth(), 0.5);
    cairo_fill(cr);
    f->product->draw(cr, g.left, fy);
    // The footer's boxes span 0 to 34%, 32 to 68% and 72 to 100% of the content width, so the scan
    // time is centred between the margins.
    f->scan->draw(cr, g.left + g.contentWidth() * 0.32, fy);
    f->numbers[static_cast<size_t>(page)]->draw(cr, g.width - g.right - g.contentWidth() * 0.28, fy);
    // The cover, page 0, gets the footer but no running head.
    if (page == 0) return;
    double hy = g.top - 34;
    if (!section.empty()) {
      auto [it, fresh] = heads.try_emplace(section);
      if (fresh) it->second = d.kit.line(section, {type::tiny, true, false, ink::accent}, g.contentWidth() * 0.45);
      it->second->draw(cr, g.left, hy);
    }
    f->estate->draw(cr, g.width - g.right - g.contentWidth() * 0.5, hy);
    setColor(cr, ink::border);
    cairo_rectangle(cr, g.left, hy + 13, g.contentWidth(), 0.5);
    cairo_fill(cr);
  };

  Doc::Meta meta;
  meta.title = "Inventory and health report: " + c.estate;
  meta.subject = "The vSphere estate " + c.estate + " as scanned " + c.scanTime +
                 ": summary, risks, capacity, "
                 "compliance and inventory tables.";
  meta.author = c.product;
  meta.creator = c.product + " " + std::string(base::kVersion);
  meta.created = opt.generatedAt;
  return d.write(meta, furnish);
}

}  // namespace

base::Result<std::string> Render(const report::Report& rep, const inventory::Inventory& inv, const Options& opt) {
  auto out = WithKit([&](Kit& kit) { return render(kit, rep, inv, opt); });
  if (!out) return base::fail(base::wrap(out.error(), "make the PDF report"));
  return out;
}

}  // namespace pro::pdf
