/*
 * Writes the files of one scheduled run into its folder and thins out the older ones. WriteFiles()
 * goes through the workbook, the CSV files, the scan and the PDF in that order, and after each
 * successful write has Prune() clear old files of the same kind. Prune() relies on the names alone
 * to tell kinds and ages apart: kindOf() splits a name into its kind and its stamp, and a name it
 * does not recognise is left untouched.
 */
#include "pro/schedule/files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "server/answers.h"

namespace pro::schedule {

namespace {

// "-YYYYMMDD-hhmm" before the extension: the date and time a name carries.
constexpr size_t kStampSize = 14;

bool isStamp(std::string_view s) {
  if (s.size() != kStampSize || s[0] != '-' || s[9] != '-') return false;
  // Position 9 is the second dash, as in "-20250131-0930". The cast matters because isdigit() is
  // undefined for negative values, which a char of a non-ASCII name can have.
  for (size_t i = 1; i < kStampSize; ++i)
    if (i != 9 && !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// A name's kind (the name without its stamp and a CSV's "-partial") and
// stamp; an empty kind for a name the program does not write.
std::pair<std::string, std::string> kindOf(std::string_view name) {
  size_t dot = name.rfind('.');
  // The check on dot also guards the subtraction below, which would wrap around for a short name.
  if (dot == std::string_view::npos || dot < kStampSize || !name.starts_with("glimmerfold-")) return {};
  std::string_view stamp = name.substr(dot - kStampSize, kStampSize);
  if (!isStamp(stamp)) return {};
  std::string_view head = name.substr(0, dot - kStampSize), ext = name.substr(dot);
  // "glimmerfold-x-partial-20250131-0930.csv" and the same name without "-partial" both get the
  // kind "glimmerfold-x.csv", so they count towards one limit.
  if (ext == ".csv" && head.ends_with("-partial")) head.remove_suffix(std::string_view("-partial").size());
  return {std::string(head) + std::string(ext), std::string(stamp)};
}

}  // namespace

std::vector<std::string> Prune(const std::string& folder, const std::string& written, int keep) {
  auto [kind, stamp] = kindOf(written);
  std::vector<std::string> removed;
  // A keep below 1 removes nothing, rather than everything.
  if (kind.empty() || keep < 1) return removed;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return removed;
  // Names are gathered first and removed after the folder is closed, so it does not change while
  // it is being read.
  std::vector<std::pair<std::string, std::string>> same;  // stamp, name
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    auto [k, s] = kindOf(name);
    if (k != kind) continue;
    struct stat st {};
    // lstat() does not follow links, so a symbolic link with a matching name is passed over, as a
    // directory is.
    if (::lstat((folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    same.emplace_back(std::move(s), std::move(name));
  }
  ::closedir(d);
  // Newest first: stamps have a fixed width and run from year to minute, so comparing them as text
  // compares them in time. Equal stamps are ordered by name.
  std::sort(same.begin(), same.end(), std::greater<>());
  // With keep = 3 and five files, those at 3 and 4 go. A file that cannot be removed is left out
  // of the result and does not stop the others.
  for (size_t i = static_cast<size_t>(keep); i < same.size(); ++i) {
    std::string path = folder + "/" + same[i].second;
    if (::unlink(path.c_str()) == 0) removed.push_back(std::move(path));
  }
  return removed;
}

base::Result<std::vector<std::string>> WriteFiles(const Schedule& s, const combine::Shown& shown, const PDFMaker& pdf) {
  std::vector<std::string> written;
  if (!s.writes()) return written;
  const inventory::Inventory& inv = *shown.inv;
  const std::string dir =
      s.folder.ends_with("/") && s.folder.size() > 1 ? s.folder.substr(0, s.folder.size() - 1) : s.folder;
  // Called only once a file is written, so a failed write costs no older file of its kind.
  auto done = [&](const std::string& name) {
    written.push_back(dir + "/" + name);
    Prune(dir, name, s.keep);
  };
  if (s.xlsx) {
    std::string name = server::fileName(inv, "all", "xlsx");
    if (auto st = combine::SaveXLSX(dir + "/" + name, *shown.rep, nullptr); !st) return base::fail(st.error());
    done(name);
  }
  for (const std::string& id : s.csv) {
    const report::View* v = shown.rep->View(id);
    // A chosen view that this report does not have is skipped, not treated as a failure.
    if (!v) continue;
    std::string name = combine::CSVName(inv, *v);
    if (auto st = combine::SaveCSV(dir + "/" + name, *v); !st) return base::fail(st.error());
    done(name);
  }
  if (s.scan) {
    std::string name = server::fileName(inv, "scan", "json");
    if (auto st = combine::SaveScan(dir + "/" + name, inv); !st) return base::fail(st.error());
    done(name);
  }
  if (s.pdf && pdf.render) {
    // Rendered in full before the file is written, so a failed rendering leaves no file behind.
    auto doc = pdf.render(shown);
    if (!doc) return base::fail(doc.error());
    std::string name = pdf.name(inv);
    auto st = combine::WriteFile(dir + "/" + name, [&](base::Writer& w) { return w.write(*doc); });
    if (!st) return base::fail(st.error());
    done(name);
  }
  return written;
}

}  // namespace pro::schedule
