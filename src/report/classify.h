// Classifiers that several views, rules and the overview share: the VMware
// Tools state, ESXi and virtual hardware versions, licence expiry,
// severities, and the sentence that marks the file-scan views incomplete.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/time.h"
#include "inventory/inventory.h"
#include "report/report.h"

namespace report {

// The VMware Tools state of a VM as the views, rules and dashboard show it.
struct ToolsStatus {
  std::string_view text;
  Tone tone = Tone::none;
};

// The VMware Tools state of a VM, first matching case wins.
ToolsStatus toolsState(const inventory::VM& vm);
// The number before the first ".", 0 when it is not one.
int64_t esxiMajor(std::string_view version);
// Whether hosts of that ESXi version are out of general support (the
// "esxi-eos" rule's test).
bool unsupportedESXi(std::string_view version);
// The newest virtual hardware version a host of that ESXi version runs, 0 unknown.
int64_t maxHWVersion(std::string_view version);
// "vmx-19" and "19" give 19; 0 when not a number.
int64_t hwNumber(std::string_view hwVersion);
Tone licenseExpiryTone(const base::Time& now, const base::Time& expires);
// The sentence that marks the file-scan views incomplete; "" when every
// datastore's files were listed.
std::string filesPartial(const inventory::Inventory& inv);

// "crit" 0, "warn" 1, anything else 2.
int severityRank(Tone t);
// "Critical", "Warning", "Info".
std::string_view severityLabel(Tone t);

}  // namespace report
