// Records carried from one inventory into another, as when the scans of
// several servers are merged into one.
//
// A record of an inventory read from a scan file points into that
// inventory's arena (its texts, and the elements of its lists). There are
// two safe ways to carry one over:
//   - copy it with a RecordCopier: the copy's texts and lists are placed in
//     the target's arena, each repeated text once however many records of
//     however many sources name it; the source may go afterwards, and may
//     be shared and read-only meanwhile;
//   - move records out of a source the caller owns and hand its storage to
//     the target with AdoptStorage: nothing is copied, and the target keeps
//     the source's whole arena.
// A plain copy (VM v = other.vms[0]) is safe too, but gives every text and
// list a heap block of its own. A record moved out of an inventory whose
// storage nobody adopts dangles once that inventory goes.
#pragma once

#include <memory>

#include "inventory/inventory.h"

namespace inventory {

namespace decoding {
class Texts;
}

class RecordCopier {
 public:
  // Copies into target's arena. The copier must not outlive target; one
  // copier at a time per target, on one thread.
  explicit RecordCopier(Inventory& target);
  RecordCopier(const RecordCopier&) = delete;
  RecordCopier& operator=(const RecordCopier&) = delete;
  ~RecordCopier();

  // A copy of r whose texts and lists are in the target's arena. R is any
  // record of an inventory (VM, Host, Cluster, ResourcePool, Datastore,
  // DVSwitch, DVPortGroup, License, DatastoreFile, UnlistedDatastore,
  // Source) or one of their parts (Disk, NIC, HostNIC, ...); the copy is
  // for the target's lists (target.vms.push_back(copier.copy(vm))).
  template <class R>
  R copy(const R& r);
  // A text in the target's arena (kept once).
  Str text(std::string_view s);

 private:
  std::unique_ptr<decoding::Texts> texts_;
};

// Gives target the arenas of source, so that records moved out of source
// before or after (target.vms.push_back(std::move(source.vms[i]))) stay
// valid once source is gone.
void AdoptStorage(Inventory& target, Inventory&& source);

}  // namespace inventory
