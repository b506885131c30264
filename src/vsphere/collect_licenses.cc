// Step "licenses": the licences of the licence manager, keys masked.
#include "vsphere/collector.h"

namespace vsphere {

// Reads the licence manager object directly and appends one record to the inventory for each
// licence in its list. A key is masked before it is stored: 25 letters ending in "-EEEEE" become
// five bullets and "-EEEEE", while a key of five characters or fewer becomes bullets alone, since
// its tail would be the whole key.
std::string maskedKey(std::string_view key) {
  static const std::string bullets = "\u2022\u2022\u2022\u2022\u2022";
  if (key.size() > 5) return bullets + "-" + std::string(key.substr(key.size() - 5));
  return bullets;
}

base::Status Collector::collectLicenses(const base::Context& ctx) {
  auto page = retrieveObject(ctx, session->content().licenseManager, {"LicenseManager", {"licenses"}});
  if (!page) return base::fail(page.error());
  for (const auto& o : *page) {
    const Node* list = o.prop("licenses");
    if (!list) continue;
    for (const Node* l : list->all()) {
      inventory::License lic;
      lic.name = str(l, "name");
      lic.editionKey = str(l, "editionKey");
      lic.used = i64(l, "used");
      lic.total = i64(l, "total");
      lic.costUnit = str(l, "costUnit");
      lic.maskedKey = maskedKey(str(l, "licenseKey"));
      for (const Node* p : l->all("properties")) {
        // The expiry date is one entry in the licence's key/value properties, not a field.
        if (str(p, "key") != "expirationDate") continue;
        const Node* v = p->child("value");
        if (!isType(v, "dateTime")) continue;
        // Kept as the server reported it, zone included.
        auto t = base::parseRFC3339(v->text);
        // A date that does not parse leaves the default time.
        lic.expires = t ? *t : base::Time();
      }
      inv.licenses.push_back(std::move(lic));
    }
  }
  return {};
}

}  // namespace vsphere
