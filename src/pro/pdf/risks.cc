// Risks: every rule's findings, worst first, with why they matter, the fix
// and the objects they affect.
#include <cairo.h>

#include <algorithm>

#include "pro/pdf/sections.h"
#include "report/cells.h"

namespace pro::pdf {

namespace {

// Why each rule's findings matter, in a sentence a manager can act on.
struct Why {
  // Both are views into string literals, which last as long as the program, so the view whyOf()
  // returns never dangles.
  std::string_view rule, text;
};
// The order of the entries has no effect, since whyOf() compares whole rule names; were a rule
// listed twice, the first entry would win.
constexpr Why kWhy[] = {
    {"snap-old",
     "Snapshots this old keep growing with every write, slow the VM down and can fill the datastore; "
     "the longer they stay, the longer consolidation takes."},
    {"snap-aging",
     "A snapshot is not a backup: it grows with every write and slows the VM down for as long as it "
     "is kept."},
    {"path-dead",
     "The host has lost a path to its storage and with it redundancy: one more failure takes the "
     "datastore away from its VMs."},
    {"esxi-eos",
     "A release out of general support gets no more security patches or fixes, and audits and "
     "support contracts flag it."},
    {"ds-full", "When a datastore fills up, thin disks and snapshots on it cannot grow and its VMs stop."},
    {"ds-down", "The VMs on an inaccessible datastore cannot run, start or fail over."},
    {"guest-full", "A full drive inside the guest stops databases, applications and logging in the VM."},
    {"tools-down",
     "Without VMware Tools a VM cannot be shut down cleanly or quiesced for backups, and reports "
     "neither its addresses nor its health."},
    {"mem-swap",
     "A VM that swaps to disk runs many times slower: its host is short of memory or a limit holds "
     "it back."},
    {"license-lapsed", "Features stop working or the estate runs unlicensed, which an audit will find."},
    {"license-over", "Running more than is licensed breaches the license terms and is an audit finding."},
    {"host-state",
     "A host that is disconnected or in maintenance gives its capacity and its failover room to no "
     "VM."},
    {"ds-low", "Free space this low leaves little room for snapshots, swap files and thin disks to grow."},
    {"ds-overprov",
     "Thin disks have been promised more than the datastore holds; if they grow into it, the VMs "
     "on it stop."},
    {"guest-low", "The drive inside the guest will be full soon at its usual rate of growth."},
    {"tools-old", "Old VMware Tools miss driver and security fixes and can hold up host upgrades."},
    {"mem-balloon", "The host is taking memory back from the VM: a sign that the host's memory is contended."},
    {"host-uptime", "A host that has not restarted for a year has not had the patches that need a restart."},
    {"cpu-overcommit",
     "With this many virtual CPUs per core, VMs wait for processor time whenever the cluster is "
     "busy."},
    {"mem-overcommit", "With this much memory promised, busy VMs will balloon or swap when they all use it."},
    {"media",
     "Connected CD/DVD or USB media keeps vMotion and DRS from moving the VM, so host maintenance waits "
     "for it."},
    {"license-expiry",
     "Renewals take time to arrange; once expired, features stop or the estate runs "
     "unlicensed."},
    {"vswitch-promisc", "Promiscuous mode lets any VM on the switch see the network traffic of the others."},
    {"orphan",
     "Files that no VM uses take datastore space that is paid for, and may hold forgotten copies of "
     "data."},
    {"e1000", "Emulated E1000 adapters are slower and cost more CPU than the paravirtual VMXNET3."},
    {"hw-behind", "Old virtual hardware lacks the devices, limits and security features of newer versions."},
};

std::string_view whyOf(std::string_view rule) {
  for (const Why& w : kWhy)
    if (w.rule == rule) return w.text;
  // A rule without an entry gives an empty view, which risks() takes as the sign to leave the "Why
  // it matters" line out.
  return {};
}

// A label in bold and its text after it, wrapped under the text.
struct Labelled {
  // Shared pointers: a copy of a Labelled is cheap and keeps both shaped texts alive.
  TextPtr label, text;
  // The taller of the two columns plus 3 points of space below. risks() adds this up to reserve
  // room and place() takes it, so both must use this one formula.
  double height() const { return std::max(label->height(), text->height()) + 3; }
};
// Serves both as the width a label is cut at and as the offset its text starts at, so the two
// columns cannot overlap.
constexpr double kLabelWidth = 84;

Labelled shape(Doc& d, std::string_view label, std::string_view text, int maxLines) {
  // The label stays on one line and ends in an ellipsis if it is too wide. The text wraps in the
  // width that remains, and what goes beyond maxLines is cut, so the height is bounded and known
  // before anything is placed.
  return {d.kit.line(label, {type::body, true, false, ink::muted}, kLabelWidth),
          d.kit.para(text, {type::body, false, false, ink::text}, d.width() - kLabelWidth, maxLines)};
}

void place(Doc& d, const Labelled& b) {
  double x = d.left(), y = d.take(b.height());
  // Captures by value: the closure holds its own references to the texts and does not depend on b,
  // which belongs to the caller.
  d.draw([b, x, y](cairo_t* cr) {
    b.label->draw(cr, x, y);
    b.text->draw(cr, x + kLabelWidth, y);
  });
}

// keep: what must follow the heading on its page.
void riskHead(Ctx& c, const Risk& r, const std::string& dest, double keep) {
  // Shapes the texts first, because their widths decide the layout, then settles the page, and
  // only then takes the space and draws. The steps after the page break depend on the position it
  // leaves.
  Doc& d = c.d;
  Mood m = moodOf(r.severity);
  double x = d.left(), w = d.width();
  TextPtr sev = d.kit.line(wordOf(m), {type::small, true, false, textOf(m)}, 64);
  Style whereStyle{type::small, false, false, ink::muted};
  std::string whereText = r.viewLabel.empty() ? std::string() : "Listed in " + r.viewLabel;
  // The title takes what the view's name leaves.
  double whereW = std::min(w * 0.3, d.kit.measure(whereText, whereStyle) + 2);
  // With w = 500 and whereW = 100 the title gets 500 - 86 - 100 - 12 = 302 points. Drawn from 76
  // it ends at 378 at the latest, and the view's name starts at 500 - 100 - 6 = 394, which leaves
  // 16 between them.
  TextPtr title = d.kit.line(r.title, {type::lead, true, false, ink::text}, w - 86 - whereW - 12);
  TextPtr where = d.kit.line(whereText, whereStyle, whereW, Align::right);
  const double h = 22;
  // The 15 are the gap of 10 above the band and the 5 below it. Change one of those gaps and this
  // sum must follow, or what keep reserves no longer fits.
  if (!d.fits(h + 15 + keep)) d.breakPage();
  // At the top of a page there is nothing to stand off from, so the gap is dropped; the 1 point of
  // tolerance absorbs rounding in y.
  d.gap(d.y > d.top() + 1 ? 10 : 0);
  // Comes after the possible page break, so that the entry is made on the page the heading stands
  // on.
  d.entry(2, r.title, dest);
  double y = d.take(h);
  // Copies the numbers and the text pointers, and nothing in it refers back to r or c.
  d.draw([=](cairo_t* cr) {
    // The soft band is painted first, since the strip, the mark and the texts lie on top of it.
    setColor(cr, softOf(m));
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
    setColor(cr, strongOf(m));
    cairo_rectangle(cr, x, y, 2.5, h);
    cairo_fill(cr);
    // Each text is centred on this line by its own height, because the title is set larger than
    // the texts beside it.
    double mid = y + h / 2;
    drawMark(cr, m, x + 11, mid, 7.5);
    sev->draw(cr, x + 19, mid - sev->height() / 2);
    title->draw(cr, x + 76, mid - title->height() / 2);
    where->draw(cr, x + w - whereW - 6, mid - where->height() / 2);
  });
  d.gap(5);
}

}  // namespace

void risks(Ctx& c) {
  Doc& d = c.d;
  std::string lead = c.risks.empty()
                         ? "No findings: every check Glimmerfold makes passed for this scan."
                         : "Every kind of finding, worst first: how severe it is, why it matters, the fix, and the "
                           "objects it affects (the first " +
                               std::to_string(kHitsPerRisk) + " when there are more).";
  section(d, "Risks", lead);
  // Takes the findings in the order c.risks has them; nothing is sorted here, so the list must
  // arrive worst first.
  for (size_t i = 0; i < c.risks.size(); ++i) {
    const Risk& r = c.risks[i];
    std::vector<Labelled> lines;
    if (std::string_view why = whyOf(r.rule); !why.empty()) lines.push_back(shape(d, "Why it matters", why, 3));
    if (!r.fixes.empty()) {
      // Several fixes become one text: "A" and "B" read "A; B" under the label "Fixes". The
      // three-line limit applies to them together.
      std::string fix = r.fixes.front();
      for (size_t k = 1; k < r.fixes.size(); ++k) fix += "; " + r.fixes[k];
      lines.push_back(shape(d, r.fixes.size() > 1 ? "Fixes" : "Fix", fix, 3));
    }
    // Only without hits, because otherwise the table below names the objects.
    if (r.hits.empty() && !r.sub.empty()) lines.push_back(shape(d, "Affected", r.sub, 3));
    // Kept with the heading: the lines and the objects' table, or its first
    // rows when it is long.
    double keep = 0;
    for (const Labelled& l : lines) keep += l.height();
    // The 2 is the gap before the table. A table of up to kTableTogether rows is reserved whole;
    // for a longer one three rows are enough, so that the heading is not left alone at the foot of
    // a page.
    if (!r.hits.empty()) keep += 2 + tableHeight(r.hits.size() <= kTableTogether ? r.hits.size() : 3);
    // Numbered by position, "risk-1" for the first, so two findings with the same title still get
    // different destinations.
    riskHead(c, r, "risk-" + std::to_string(i + 1), keep);
    for (const Labelled& l : lines) place(d, l);
    if (r.hits.empty()) continue;
    d.gap(2);
    std::vector<Row> rows;
    // The cells must follow the order of the columns below: object, then finding. Each hit given
    // becomes a row; the limit of kHitsPerRisk named in the lead is not applied here.
    for (const Risk::Hit& h : r.hits) rows.push_back({{h.object}, {h.text}});
    table(d, {{"Object", 0.36}, {"Finding", 0.64}}, rows);
    // r.count is the full number and r.hits may hold only part of it: a count of 57 with 20 hits
    // gives "and 37 more".
    if (static_cast<size_t>(r.count) > r.hits.size()) {
      d.gap(2);
      std::string more = "and " + count(r.count - static_cast<int64_t>(r.hits.size())) + " more";
      more += r.viewLabel.empty() ? "." : " (all of them in the Health checks and " + r.viewLabel + " views).";
      paragraph(d, more, {type::small, true, false, ink::muted}, 2);
    }
  }
}

}  // namespace pro::pdf
