/*
 * Opens scan files and writes reports, views and scans to disk. OpenScanFile imports a scan into a
 * service that lives for that one call and passes the inventory and report to a callback. The Save
 * functions each wrap an encoder in WriteFile, which fills a temporary file and renames it over
 * the target once every step has succeeded.
 */
#include "pro/combine/outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "export/csv.h"
#include "export/xlsx.h"
#include "inventory/scanfile.h"
#include "server/answers.h"
#include "server/service.h"

namespace pro::combine {

namespace {

// The edition's report hooks alone: a service made to open one scan file
// builds its report as the program's does and keeps nothing anywhere.
class ReportHooks : public edition::Extension {
 public:
  // The extension is borrowed, not owned, and must outlive the service that holds these hooks.
  explicit ReportHooks(edition::Extension* ext) : ext_(ext) {}
  std::shared_ptr<const edition::FileTree> Assets() override { return nullptr; }
  void Augment(report::Report& rep, const inventory::Inventory& inv) override { ext_->Augment(rep, inv); }
  void Reset() override {}
  void Routes(http::Router&, edition::Host&) override {}
  std::vector<std::string> Scripts() override { return {}; }
  std::string State() override { return {}; }

 private:
  edition::Extension* ext_;
};

std::string errnoText(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

}  // namespace

base::Status OpenScanFile(const std::string& path, edition::Extension* ext,
                          const std::function<base::Status(const Shown& shown, exports::DeflatePool* deflaters)>& use) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return base::fail(errnoText("open", path, errno));
  server::Service::Config cfg;
  cfg.edition = edition::Edition{"Pro", ext ? std::make_shared<ReportHooks>(ext) : nullptr, ""};
  server::Service svc(std::move(cfg));
  base::FileReader reader(in);
  auto st = svc.importScan(*svc.defaultWorkspace(), reader);
  // Closed before the import's result is looked at, so success and failure both release the file.
  std::fclose(in);
  if (!st) return base::fail(st.error());
  auto got = server::Service::report(*svc.defaultWorkspace());
  if (!got) return base::fail(got.error());
  // The callback runs while the service still exists. It may keep the shared pointers in Shown,
  // but should not use the deflaters after it returns.
  return use(Shown{got->inv, got->rep}, svc.deflaters());
}

base::Status WriteFile(const std::string& path, const std::function<base::Status(base::Writer&)>& write) {
  std::string dir = ".";
  // "out/a.csv" gives "out", "/a.csv" gives "/" and "a.csv" gives ".". The temporary file must be
  // in the target's directory because rename does not work across file systems.
  if (size_t slash = path.rfind('/'); slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);
  std::string tmp = dir + "/.glimmerfold-XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return base::fail(errnoText("write", path, errno));
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    // Saved at once, since close and unlink may overwrite errno.
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return base::fail(errnoText("write", path, e));
  }
  base::FileWriter out(f);
  base::Status st = write(out);
  // Holds the first system error; later steps are skipped once one has failed, except fclose,
  // which must run to release the file. The fsync comes before the rename so that the target's
  // name does not point at data that has yet to reach the disk.
  int e = 0;
  if (st && std::fflush(f) != 0) e = errno;
  if (st && !e && ::fsync(fd) != 0) e = errno;
  if (std::fclose(f) != 0 && st && !e) e = errno;
  if (st && !e && ::rename(tmp.c_str(), path.c_str()) != 0) e = errno;
  if (!st || e) {
    ::unlink(tmp.c_str());
    if (!st) return base::fail(base::Error("write " + path + ": " + st.error().message(), st.error()));
    return base::fail(errnoText("write", path, e));
  }
  return {};
}

std::string CSVName(const inventory::Inventory& shown, const report::View& v) {
  std::string content = v.id;
  if (!v.partial.empty()) content += "-partial";
  return server::fileName(shown, content, "csv");
}

base::Status SaveXLSX(const std::string& path, const report::Report& rep, exports::DeflatePool* deflaters) {
  return WriteFile(path, [&](base::Writer& w) { return exports::XLSX(w, rep, deflaters); });
}

base::Status SaveCSV(const std::string& path, const report::View& v) {
  return WriteFile(path, [&](base::Writer& w) { return exports::CSV(w, v); });
}

base::Status SaveScan(const std::string& path, const inventory::Inventory& inv) {
  return WriteFile(path, [&](base::Writer& w) { return inventory::Encode(w, inv); });
}

}  // namespace pro::combine
