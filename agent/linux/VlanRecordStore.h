#pragma once
// What the Linux backend made, kept so that a restore at boot brings it back
// with the same keys: one SQLite database, root's alone (0600, no links
// followed, a directory only its owner changes), by default
// /var/lib/vyn2/linux-vlans.db ("RecordFile" under the agent's key).
//
// A record is the kernel's view of one VLAN right after the agent's change:
// the parent by its lasting identity (permanent MAC, else its MAC; the name a
// hint), id, protocol, name, key (its interface index) and every setting the
// backend manages. A record goes only when its VLAN is removed through the
// agent; one changed or removed by hand is followed at the next change the
// agent makes (changed) or kept for the restore (removed).
#include "VynNetlink.h"

#include "VlanBackend.h"
#include "VlanModel.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vlancore
{

struct VlanRecord
{
    int ifindex = 0;      // its link's index when last seen
    int keyIndex = 0;     // the index its key "if<N>" names when not ifindex (taken at a restore); 0: none
    std::string parentId; // permanent MAC text, or the MAC of a link without one
    std::string parentName;
    std::uint16_t vlanId = 0;
    std::uint16_t protocol = vynlinux::kProto8021Q;
    std::string name;
    unsigned mtu = 0;
    unsigned txqlen = 0;
    std::uint32_t flags = 0;
    bool up = false;
    vynlinux::QosMap ingress;
    vynlinux::QosMap egress;
    std::string alias;
    std::string mac; // text
    bool operator==(const VlanRecord&) const = default;
    int KeyIndex() const { return keyIndex != 0 ? keyIndex : ifindex; }
};

// The path configured under the agent's key, or the default.
std::string ConfiguredRecordFile();

// A QoS map as the store writes it: "from:to" pairs separated by blanks.
std::string QosText(const vynlinux::QosMap& map);

// A parent's lasting identity: its permanent MAC when the driver has one,
// else its MAC (a bond or dummy, whose name is what lasts).
std::string ParentIdentity(const vynlinux::Link& parent);
// The permanent MAC text of a link; empty when its driver has none.
std::string PermanentMac(const std::string& name);

VlanRecord RecordOf(const vynlinux::Link& vlan, const vynlinux::Link& parent);

// Keys of VLANs whose index is another than the one their key names (it was
// taken at a restore): a one-to-one map of link indexes to key indexes, the
// identity elsewhere. A link at an index another VLAN's key names takes the
// key that VLAN's own index would have had, so no two links share a key.
class KeyMap
{
public:
    KeyMap() = default;
    // (key index, link index) pairs, as the store keeps them.
    explicit KeyMap(const std::vector<std::pair<int, int>>& pairs);
    int KeyIndexOf(int index) const;
    int IndexOfKey(int keyIndex) const;
    bool operator==(const KeyMap&) const = default;

private:
    std::unordered_map<int, int> m_indexOfKey;
    std::unordered_map<int, int> m_keyOfIndex;
};

class VlanRecordStore
{
public:
    // Opens (create: makes when missing) the store; null with `why` when it is
    // refused (unsafe, not our database) or cannot be made. Never writes to a
    // file it refuses.
    static std::unique_ptr<VlanRecordStore> Open(const std::string& path, bool create, std::string& why);
    ~VlanRecordStore();
    VlanRecordStore(const VlanRecordStore&) = delete;
    VlanRecordStore& operator=(const VlanRecordStore&) = delete;

    // SQLite's code; `why` in words.
    int Load(std::vector<VlanRecord>& out, std::string& why);
    // The records of these indexes.
    int LoadIndexes(const std::vector<int>& indexes, std::vector<VlanRecord>& out, std::string& why);
    // The key map's pairs (key index, link index).
    int LoadKeys(std::vector<std::pair<int, int>>& out, std::string& why);
    // Changes whenever another connection changed the store.
    std::int64_t DataVersion();
    // Writes `put` (by ifindex) and removes `removed` in one transaction.
    int Write(const std::vector<VlanRecord>& put, const std::vector<int>& removed, std::string& why);

    const std::string& Path() const { return m_path; }

private:
    // The records `where` (SQL on the columns of "r") picks, with its
    // text arguments.
    int Select(const std::string& where, const std::vector<std::string>& args, std::vector<VlanRecord>& out,
               std::string& why);
    struct Impl;
    VlanRecordStore(std::string path, std::unique_ptr<Impl> impl);
    std::string m_path;
    std::unique_ptr<Impl> m_impl;
};

// The backend's hook after a change the kernel took: records what it
// created or changed, drops what it removed, and follows the recorded VLANs
// changed by hand, reading only the records of its own VLANs and of those
// whose links changed since `followed` (a table generation, moved on when it
// succeeds). An error names the store's problem.
CResult RecordChange(VlanRecordStore& store, vynlinux::Netlink& nl, const KeyMap& keys,
                     const Inventory& before, const Inventory& after, std::uint64_t& followed,
                     std::string& why);

} // namespace vlancore
