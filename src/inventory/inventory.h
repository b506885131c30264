// The records of one scan: everything a collection, the demo generator or a
// scan file tells us about a vSphere estate. Plain data, no pointers between
// records; relations are by name or managed-object id within one origin.
// Once handed out an Inventory is read-only; later steps work on a copy.
//
// Field names are the JSON keys' words in lowerCamelCase (moRef, uuid,
// cpuReservationMHz). Two names differ because the word is a C++ keyword:
//   VM::isTemplate  ("template")
//   switchName      ("switch", in HostNIC, PortGroup and DVPortGroup)
//
// Texts are Str (inventory/str.h) and lists List<T> (below): both read as
// std::string and std::vector do, in a fraction of the memory, and an
// inventory read from a scan file keeps all of them in one arena of its
// own (Storage, below).
//
// List<T>: every JSON array of the scan file, in sixteen bytes. It works
// as a std::vector<T> does for reading and filling (iterate, size(),
// empty(), [], front(), back(), push_back(), emplace_back(), reserve(),
// insert(), erase(), std::sort over begin()/end()), and it also remembers
// whether the list was ever created, because the scan file writes a list
// that was never filled as null and a created but empty list as []. Readers
// treat both alike. Any non-empty list is "created"; for an empty one call
// markCreated() (or assign {} / a vector) to have it written as []. Equality
// compares the elements only. Its elements are in a heap block of its own
// or, in an inventory read from a scan file, in the inventory's arena;
// copies always get a block of their own, and a list filled further leaves
// the arena for one.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/arena.h"
#include "base/time.h"
#include "inventory/str.h"

namespace inventory {

// List<T>: every JSON array of the scan file, in sixteen bytes. It works
// as a std::vector<T> does for reading and filling (iterate, size(),
// empty(), [], front(), back(), push_back(), emplace_back(), reserve(),
// insert(), erase(), std::sort over begin()/end()), and it also remembers
// whether the list was ever created, because the scan file writes a list
// that was never filled as null and a created but empty list as []. Readers
// treat both alike. Any non-empty list is "created"; for an empty one call
// markCreated() (or assign {} / a vector) to have it written as []. Equality
// compares the elements only.
//
// Its elements are in a heap block of its own, or, in an inventory read
// from a scan file, in the inventory's arena (the records of one scan's
// lists one after the other). Copies always get a block of their own; a
// list that is filled further leaves the arena for one.
template <class T>
class List {
 public:
  using value_type = T;
  using size_type = size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;

  List() noexcept = default;
  List(std::initializer_list<T> init) : bits_(kCreated) { append(init.begin(), init.end()); }
  template <class U>
  requires std::convertible_to<const U&, T> List(const std::vector<U>& v)
      : bits_(kCreated) {  // NOLINT: implicit on purpose
    append(v.begin(), v.end());
  }
  List(std::vector<T>&& v) : bits_(kCreated) {  // NOLINT: implicit on purpose
    reserve(v.size());
    for (T& x : v) new (p_ + n_++) T(std::move(x));
  }
  List(const List& o) : bits_(o.bits_ & kCreated) { append(o.begin(), o.end()); }
  List(List&& o) noexcept
      : p_(std::exchange(o.p_, nullptr)), n_(std::exchange(o.n_, 0)), bits_(std::exchange(o.bits_, 0)) {}
  List& operator=(const List& o) {
    if (this != &o) {
      List copy(o);
      swap(copy);
    }
    return *this;
  }
  List& operator=(List&& o) noexcept {
    if (this != &o) {
      List gone(std::move(*this));
      swap(o);
    }
    return *this;
  }
  template <class U>
  requires std::convertible_to<const U&, T> List& operator=(const std::vector<U>& v) {
    List next(v);
    swap(next);
    return *this;
  }
  List& operator=(std::vector<T>&& v) {
    List next(std::move(v));
    swap(next);
    return *this;
  }
  List& operator=(std::initializer_list<T> init) {
    List next(init);
    swap(next);
    return *this;
  }
  ~List() { release(); }

  // Null: never created and empty (written as null, read back from null).
  bool isNull() const { return !(bits_ & kCreated) && n_ == 0; }
  void markCreated() { bits_ |= kCreated; }
  // Back to the never-created state.
  void reset() {
    clear();
    bits_ &= ~kCreated;
  }

  size_t size() const noexcept { return n_; }
  bool empty() const noexcept { return n_ == 0; }
  size_t capacity() const noexcept { return bits_ >> kFlagBits; }
  T* data() noexcept { return p_; }
  const T* data() const noexcept { return p_; }
  T* begin() noexcept { return p_; }
  T* end() noexcept { return p_ + n_; }
  const T* begin() const noexcept { return p_; }
  const T* end() const noexcept { return p_ + n_; }
  const T* cbegin() const noexcept { return p_; }
  const T* cend() const noexcept { return p_ + n_; }
  T& operator[](size_t i) noexcept { return p_[i]; }
  const T& operator[](size_t i) const noexcept { return p_[i]; }
  T& at(size_t i) {
    if (i >= n_) throw std::out_of_range("inventory::List::at");
    return p_[i];
  }
  const T& at(size_t i) const {
    if (i >= n_) throw std::out_of_range("inventory::List::at");
    return p_[i];
  }
  T& front() noexcept { return p_[0]; }
  const T& front() const noexcept { return p_[0]; }
  T& back() noexcept { return p_[n_ - 1]; }
  const T& back() const noexcept { return p_[n_ - 1]; }
  operator std::span<const T>() const noexcept { return {p_, n_}; }  // NOLINT: implicit on purpose
  std::vector<T> vec() const { return std::vector<T>(begin(), end()); }

  void reserve(size_t n) {
    if (n > capacity()) moveTo(n);
  }
  template <class... A>
  T& emplace_back(A&&... args) {
    if (n_ == capacity()) [[unlikely]]
      return growAndEmplace(std::forward<A>(args)...);
    T* at = new (p_ + n_) T(std::forward<A>(args)...);
    ++n_;
    bits_ |= kCreated;
    return *at;
  }
  void push_back(const T& v) { emplace_back(v); }
  void push_back(T&& v) { emplace_back(std::move(v)); }
  void pop_back() noexcept { p_[--n_].~T(); }
  void clear() noexcept {
    std::destroy_n(p_, n_);
    n_ = 0;
  }
  void resize(size_t n) {
    while (n_ > n) pop_back();
    reserve(n);
    while (n_ < n) emplace_back();
  }
  T* insert(const T* pos, T v) {
    auto i = static_cast<size_t>(pos - p_);
    emplace_back(std::move(v));
    std::rotate(p_ + i, p_ + n_ - 1, p_ + n_);
    return p_ + i;
  }
  T* erase(const T* pos) { return erase(pos, pos + 1); }
  T* erase(const T* first, const T* last) {
    auto i = static_cast<size_t>(first - p_), k = static_cast<size_t>(last - first);
    std::move(p_ + i + k, p_ + n_, p_ + i);
    for (size_t j = 0; j < k; ++j) pop_back();
    return p_ + i;
  }
  void swap(List& o) noexcept {
    std::swap(p_, o.p_);
    std::swap(n_, o.n_);
    std::swap(bits_, o.bits_);
  }

  // For the scan-file reader's top-level lists, which it fills one record
  // at a time up to a known maximum: room for max records as address space
  // that takes memory only as records are added, so that the list never
  // moves (and never holds two copies of its records while it grows).
  // Call on an empty list; trim() once it is filled. Without such room on
  // this system the list grows as usual.
  void reserveAddressSpace(size_t max) {
    static_assert(sizeof(T) <= 4096);
    if (p_ || max == 0) return;
    void* room = base::pages::reserve(max * sizeof(T));
    if (!room) return;
    p_ = static_cast<T*>(room);
    bits_ = (bits_ & kCreated) | kMapped | static_cast<uint32_t>(max) << kFlagBits;
  }
  // Gives back the room beyond the records of reserveAddressSpace().
  void trim() {
    if (!(bits_ & kMapped)) return;
    size_t keep = (n_ * sizeof(T) + base::pages::size() - 1) / base::pages::size() * base::pages::size();
    base::pages::release(p_, capacity() * sizeof(T), keep);
    bits_ = (bits_ & (kCreated | kMapped)) | static_cast<uint32_t>(keep / sizeof(T)) << kFlagBits;
    if (keep == 0) {
      p_ = nullptr;
      bits_ &= kCreated;
    }
  }

  // Moves the elements to room for exactly their number in arena, which
  // must outlive the list (the scan-file reader, for the lists of the
  // inventory it fills).
  void settle(base::Arena& arena) {
    if (bits_ & kBorrowed) return;
    List old(std::move(*this));
    bits_ = (old.bits_ & kCreated) | kBorrowed;
    if (old.n_ == 0) return;
    p_ = arena.allocate<T>(old.n_);
    for (T& x : old) new (p_ + n_++) T(std::move(x));
    bits_ |= static_cast<uint32_t>(n_) << kFlagBits;
  }

  friend bool operator==(const List& a, const List& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

 private:
  static constexpr uint32_t kCreated = 1;
  static constexpr uint32_t kBorrowed = 2;  // the elements' room is an arena's, not this list's
  static constexpr uint32_t kMapped = 4;    // the room is address space of reserveAddressSpace()
  static constexpr int kFlagBits = 3;       // the capacity is above them

  template <class It>
  void append(It first, It last) {
    reserve(static_cast<size_t>(std::distance(first, last)));
    for (; first != last; ++first) new (p_ + n_++) T(*first);
  }
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  static T* room(size_t cap) { return static_cast<T*>(::operator new(cap * sizeof(T))); }
  static void unroom(T* p) { ::operator delete(p); }
  // The elements moved to a block of their own of cap places.
  void moveTo(size_t cap) { adopt(room(cap), cap); }
  void adopt(T* next, size_t cap) {
    for (size_t i = 0; i < n_; ++i) {
      new (next + i) T(std::move(p_[i]));
      p_[i].~T();
    }
    freeRoom();
    p_ = next;
    bits_ = (bits_ & kCreated) | static_cast<uint32_t>(cap) << kFlagBits;
  }
  // The new element is made before the old ones move: args may refer to one.
  template <class... A>
  T& growAndEmplace(A&&... args) {
    size_t cap = std::max<size_t>(capacity() * 2, 2);
    T* next = room(cap);
    T* at = new (next + n_) T(std::forward<A>(args)...);
    adopt(next, cap);
    ++n_;
    bits_ |= kCreated;
    return *at;
  }
  void freeRoom() noexcept {
    if (!p_ || (bits_ & kBorrowed)) return;
    if (bits_ & kMapped)
      base::pages::release(p_, capacity() * sizeof(T));
    else
      unroom(p_);
  }
  void release() noexcept {
    std::destroy_n(p_, n_);
    freeRoom();
  }

  T* p_ = nullptr;
  uint32_t n_ = 0;
  uint32_t bits_ = 0;  // capacity << kFlagBits | kCreated | kBorrowed | kMapped
};

// Removes the elements for which pred holds (std::erase_if, which takes
// only the standard containers); the number removed.
template <class T, class Pred>
size_t erase_if(List<T>& list, Pred pred) {
  T* kept = std::remove_if(list.begin(), list.end(), pred);
  auto n = static_cast<size_t>(list.end() - kept);
  list.erase(kept, list.end());
  return n;
}

using StringMap = std::map<std::string, std::string>;

// Source kinds.
namespace SourceKind {
inline constexpr std::string_view Live = "live";
inline constexpr std::string_view Imported = "imported";
inline constexpr std::string_view Demo = "demo";
}  // namespace SourceKind

inline constexpr int64_t kSchemaVersion = 1;

struct Source {
  Str kind;  // SourceKind
  Str server;
  Str username;  // omitted when empty
  Str fullName;
  Str version;
  Str build;
  Str apiVersion;
  Str apiType;
  Str instanceID;
  base::Time collectedAt;
  base::Duration duration{0};

  // The key records of a merged scan name in their origin: the instance id,
  // or the server where the instance id is empty.
  const Str& Key() const { return instanceID.empty() ? server : instanceID; }

  bool operator==(const Source&) const = default;
};

struct Tools {
  Str status;
  Str versionStatus;
  Str runningStatus;
  Str version;
  Str upgradePolicy;
  bool operator==(const Tools&) const = default;
};

struct Disk {
  Str label;
  int64_t capacityBytes = 0;
  bool thin = false;
  Str rdm;  // omitted when empty
  Str datastore;
  Str fileName;
  Str controller;
  Str controllerType;
  Str mode;
  Str sharing;
  bool operator==(const Disk&) const = default;
};

struct NIC {
  Str label;
  Str type;
  Str network;
  Str mac;
  bool connected = false;
  bool startConnected = false;
  List<Str> ips;
  bool operator==(const NIC&) const = default;
};

struct Partition {
  Str path;
  int64_t capacityBytes = 0;
  int64_t freeBytes = 0;
  bool operator==(const Partition&) const = default;
};

struct Snapshot {
  Str name;
  Str description;
  base::Time created;
  int64_t sizeBytes = 0;
  bool quiesced = false;
  Str powerState;
  bool current = false;
  Str parent;
  std::optional<bool> memory;  // unset when the file layout was unknown
  bool operator==(const Snapshot&) const = default;
};

struct MediaDevice {
  Str label;
  Str kind;  // "CD/DVD" or "USB"
  Str type;
  Str backing;
  bool connected = false;
  bool operator==(const MediaDevice&) const = default;
};

struct VM {
  Str origin;  // omitted when empty
  Str name;
  Str moRef;
  Str uuid;
  Str instanceUUID;
  bool isTemplate = false;  // "template"
  Str powerState;
  Str connection;
  Str cluster;
  Str host;
  Str folder;
  Str resourcePool;
  Str datastore;
  Str vmxPath;
  Str annotation;
  Str guestID;
  Str configuredOS;
  Str guestOS;
  Str guestHostname;
  Str primaryIP;
  Str firmware;
  Str hwVersion;
  bool cbtEnabled = false;
  base::Time bootTime;
  base::Time configChanged;
  int64_t vcpu = 0;
  int64_t coresPerSocket = 0;
  int64_t cpuReservationMHz = 0;
  int64_t cpuLimitMHz = 0;  // -1 unlimited or unknown
  Str cpuShares;
  bool cpuHotAdd = false;
  int64_t cpuUsageMHz = 0;
  int64_t memoryMB = 0;
  int64_t memReservationMB = 0;
  int64_t memLimitMB = 0;  // -1 unlimited or unknown
  Str memShares;
  bool memHotAdd = false;
  int64_t activeMemMB = 0;
  int64_t balloonedMB = 0;
  int64_t swappedMB = 0;
  int64_t provisionedBytes = 0;
  int64_t usedBytes = 0;
  Tools tools;
  List<Disk> disks;
  List<NIC> nics;
  List<Partition> partitions;
  List<Snapshot> snapshots;
  List<MediaDevice> media;

  bool PoweredOn() const { return powerState == "poweredOn"; }
  bool operator==(const VM&) const = default;
};

struct HostNIC {
  Str device;
  Str driver;
  Str mac;
  int64_t speedMbps = 0;
  bool duplex = false;
  Str switchName;  // "switch"
  bool operator==(const HostNIC&) const = default;
};

struct HBA {
  Str device;
  Str type;
  Str model;
  Str driver;
  Str status;
  Str wwn;
  bool operator==(const HBA&) const = default;
};

struct VMKernel {
  Str device;
  Str portGroup;
  Str ip;
  Str netmask;
  Str mac;
  int64_t mtu = 0;
  List<Str> services;
  bool operator==(const VMKernel&) const = default;
};

struct VSwitch {
  Str name;
  int64_t ports = 0;
  int64_t mtu = 0;
  List<Str> uplinks;
  bool promiscuous = false;
  bool macChanges = false;
  bool forgedTransmits = false;
  bool operator==(const VSwitch&) const = default;
};

struct PortGroup {
  Str name;
  Str switchName;  // "switch"
  int64_t vlan = 0;
  List<Str> activeUplinks;
  bool operator==(const PortGroup&) const = default;
};

struct Multipath {
  Str datastore;
  Str lun;
  Str policy;
  int64_t paths = 0;
  int64_t active = 0;
  int64_t dead = 0;
  bool operator==(const Multipath&) const = default;
};

struct Host {
  Str origin;  // omitted when empty
  Str name;
  Str moRef;
  Str cluster;
  Str clusterMoRef;  // omitted when empty
  Str vendor;
  Str model;
  Str serial;
  Str biosVersion;
  base::Time biosDate;
  Str cpuModel;
  int64_t cpuSockets = 0;
  int64_t cpuCores = 0;
  int64_t cpuThreads = 0;
  int64_t cpuMHz = 0;
  int64_t memoryBytes = 0;
  int64_t cpuUsageMHz = 0;
  int64_t memUsageMB = 0;
  Str version;
  Str build;
  Str fullName;
  Str connectionState;
  Str powerState;
  bool inMaintenance = false;
  base::Time bootTime;
  int64_t vmCount = 0;
  List<Str> ntpServers;
  List<Str> dnsServers;
  List<HostNIC> nics;
  List<HBA> hbas;
  List<VMKernel> vmKernels;
  List<VSwitch> vSwitches;
  List<PortGroup> portGroups;
  List<Multipath> multipaths;

  // cpuCores x cpuMHz (saturating, so hostile files cannot overflow it).
  int64_t TotalCPUMHz() const;
  bool operator==(const Host&) const = default;
};

struct Cluster {
  Str origin;  // omitted when empty
  Str name;
  Str moRef;
  bool haEnabled = false;
  bool admissionCtrl = false;  // "admissionControl"
  bool drsEnabled = false;
  Str drsBehavior;
  Str evcMode;
  int64_t hosts = 0;
  int64_t effectiveHosts = 0;
  int64_t totalCPUMHz = 0;
  int64_t totalMemBytes = 0;
  int64_t cpuCores = 0;
  bool operator==(const Cluster&) const = default;
};

struct ResourcePool {
  Str origin;  // omitted when empty
  Str name;
  Str path;
  Str cluster;
  Str cpuShares;
  Str memShares;
  int64_t cpuReservationMHz = 0;
  int64_t cpuLimitMHz = 0;  // -1 unlimited
  bool cpuExpandable = false;
  int64_t memReservationMB = 0;
  int64_t memLimitMB = 0;  // -1 unlimited
  bool memExpandable = false;
  int64_t vms = 0;
  bool operator==(const ResourcePool&) const = default;
};

struct Datastore {
  Str origin;  // omitted when empty
  Str name;
  Str moRef;
  Str type;
  Str url;
  int64_t capacityBytes = 0;
  int64_t freeBytes = 0;
  int64_t uncommittedBytes = 0;
  bool accessible = false;
  Str maintenanceMode;
  List<Str> hosts;
  int64_t vmCount = 0;
  List<Str> extents;

  // Used space plus space promised to thin disks:
  // capacityBytes + uncommittedBytes - freeBytes (saturating).
  int64_t ProvisionedBytes() const;
  bool operator==(const Datastore&) const = default;
};

struct DVSwitch {
  Str origin;  // omitted when empty
  Str name;
  Str version;
  Str vendor;
  int64_t hosts = 0;
  int64_t mtu = 0;
  int64_t uplinks = 0;
  bool nioc = false;
  int64_t portGroups = 0;
  int64_t ports = 0;
  bool operator==(const DVSwitch&) const = default;
};

struct DVPortGroup {
  Str origin;  // omitted when empty
  Str name;
  Str switchName;  // "switch"
  Str vlan;
  int64_t ports = 0;
  Str binding;
  Str teaming;
  bool operator==(const DVPortGroup&) const = default;
};

struct License {
  Str origin;  // omitted when empty
  Str name;
  Str maskedKey;
  Str editionKey;
  int64_t used = 0;
  int64_t total = 0;
  Str costUnit;
  base::Time expires;  // zero: never expires or unknown
  bool operator==(const License&) const = default;
};

struct DatastoreFile {
  Str origin;  // omitted when empty
  Str datastore;
  Str path;
  Str type;
  int64_t sizeBytes = 0;
  base::Time modified;
  Str orphan;  // omitted when empty
  bool operator==(const DatastoreFile&) const = default;
};

struct UnlistedDatastore {
  Str origin;  // omitted when empty
  Str datastore;
  Str reason;
  bool operator==(const UnlistedDatastore&) const = default;
};

// Where the texts and lists of an inventory read from a scan file are: an
// arena that the inventory frees as a whole. It is not part of the data: a
// copy of an inventory owns its texts and lists (and gets no arena), and
// two inventories compare equal whatever holds their texts. It is the first
// member, so that it goes after the records that point into it.
class Storage {
 public:
  Storage() = default;
  Storage(const Storage&) noexcept {}
  Storage& operator=(const Storage&) noexcept { return *this; }
  Storage(Storage&&) noexcept = default;
  // The arenas of both stay: the records of this one, which point into its
  // own, are replaced only after it.
  Storage& operator=(Storage&& o) noexcept {
    for (auto& a : o.arenas_) arenas_.push_back(std::move(a));
    o.arenas_.clear();
    return *this;
  }
  bool operator==(const Storage&) const { return true; }

  // Takes over o's arenas, so that records moved out of o's inventory
  // (whose texts and lists may point into them) stay valid after it goes.
  void adopt(Storage&& o) { *this = std::move(o); }

  // The arena that records are placed in (made on first use).
  base::Arena& arena() {
    if (arenas_.empty()) arenas_.push_back(std::make_unique<base::Arena>());
    return *arenas_.back();
  }
  // Bytes held by the arenas.
  size_t bytes() const {
    size_t n = 0;
    for (const auto& a : arenas_) n += a->capacity();
    return n;
  }

 private:
  std::vector<std::unique_ptr<base::Arena>> arenas_;
};

struct Inventory {
  Storage storage;
  int64_t schemaVersion = 0;
  Source source;
  List<VM> vms;
  List<Host> hosts;
  List<Cluster> clusters;
  List<ResourcePool> resourcePools;
  List<Datastore> datastores;
  List<DVSwitch> dvSwitches;
  List<DVPortGroup> dvPortGroups;
  List<License> licenses;
  List<DatastoreFile> files;
  List<UnlistedDatastore> filesUnlisted;  // omitted when empty
  List<Source> sources;                   // merged scans only; omitted when empty
  List<Str> notCollected;                 // omitted when empty
  StringMap notCollectedReasons;          // omitted when empty

  bool operator==(const Inventory&) const = default;
};

}  // namespace inventory
