#pragma once
// The kernel's links as the Linux backend sees them, over rtnetlink (libnl).
//
// One table of links, kept current by the kernel's link notifications through
// a libnl cache manager: a read drains pending notifications (one non-blocking
// receive when nothing changed) and looks the table up, so no call dumps every
// link. Changes go out on a second socket as batches of requests, each
// acknowledged with the kernel's own error text (extended acks).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct nl_sock;
struct nl_cache;
struct nl_cache_mngr;
struct nl_object;
struct nl_msg;
struct rtnl_addr;
struct rtnl_route;
struct rtnl_link;

namespace vynlinux
{
// Owners of libnl's objects, each freeing with the library's own call.
struct NlFree
{
    void operator()(nl_cache* c) const;
    void operator()(rtnl_link* l) const;
    void operator()(nl_msg* m) const;
    void operator()(nl_sock* s) const;
    void operator()(nl_cache_mngr* m) const;
    void operator()(rtnl_addr* a) const;
    void operator()(rtnl_route* r) const;
};
using MsgPtr = std::unique_ptr<nl_msg, NlFree>;
using SockPtr = std::unique_ptr<nl_sock, NlFree>;
using MngrPtr = std::unique_ptr<nl_cache_mngr, NlFree>;
using AddrPtr = std::unique_ptr<rtnl_addr, NlFree>;
using RoutePtr = std::unique_ptr<rtnl_route, NlFree>;

// The kernel's vlan flags (linux/if_vlan.h).
enum : std::uint32_t
{
    kFlagReorderHdr = 0x1,
    kFlagGvrp = 0x2,
    kFlagLooseBinding = 0x4,
    kFlagMvrp = 0x8,
    kFlagBridgeBinding = 0x10,
    kKnownVlanFlags = 0x1F,
};

constexpr std::uint16_t kProto8021Q = 0x8100;
constexpr std::uint16_t kProto8021AD = 0x88A8;

// from -> to pairs. Ingress: 802.1p priority (0-7) -> packet priority;
// egress: packet priority -> 802.1p priority (0-7).
using QosMap = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

struct Link
{
    int index = 0;
    std::uint64_t version = 0; // changes whenever this link does
    std::string name;
    std::string kind; // IFLA_INFO_KIND; empty for a device without one (hardware)
    unsigned arptype = 0;
    unsigned flags = 0; // IFF_*
    unsigned mtu = 0;
    unsigned txqlen = 0;
    std::uint32_t group = 0;
    int parent = 0; // IFLA_LINK
    int master = 0;
    bool carrier = false;
    std::string mac; // raw bytes
    std::string alias;
    // vlan links only
    bool vlan = false;
    std::uint16_t vlanId = 0;
    std::uint16_t protocol = 0; // host order: kProto8021Q or kProto8021AD
    std::uint32_t vlanFlags = 0;
    QosMap ingress; // sorted by from
    QosMap egress;  // sorted by from
};

// A failure: the kernel's errno (positive) or EIO for a failure inside the
// library, with the kernel's message when it gave one.
struct Error
{
    int errnum = 0;
    std::string message;
    bool ok() const { return errnum == 0; }
    static Error Ok() { return {}; }
};

struct VlanCreate
{
    std::string name;
    int parent = 0;
    std::uint16_t id = 0;
    std::uint16_t protocol = kProto8021Q;
    std::uint32_t flags = kFlagReorderHdr;
    QosMap ingress;
    QosMap egress;
    // Used when the backend recreates a link in place.
    int index = 0;
    std::optional<unsigned> mtu;
    std::optional<unsigned> txqlen;
    std::optional<std::string> mac;
    std::optional<std::uint32_t> group;
    bool up = false;
};

// Any subset of a link's settings; unset fields stay as they are.
struct LinkChange
{
    std::optional<std::string> name;
    std::optional<unsigned> mtu;
    std::optional<unsigned> txqlen;
    std::optional<bool> up;
    std::optional<std::string> alias;
    std::optional<std::string> mac;         // raw bytes
    std::optional<std::uint32_t> vlanFlags; // the whole set of kKnownVlanFlags
    std::optional<QosMap> ingress;          // replaces the whole map
    std::optional<QosMap> egress;           // replaces the whole map
    // Set only when the link is made: a change of an existing link refuses it.
    std::optional<std::uint16_t> protocol; // host order
    bool Empty() const
    {
        return !name && !mtu && !txqlen && !up && !alias && !mac && !vlanFlags && !ingress && !egress &&
               !protocol;
    }
};

// The settings of a change that a create carries: all but the name, the
// state and the alias (a create leaves it to a change after it).
void TakeSettings(const LinkChange& settings, VlanCreate& request);

using LinkTable = std::map<int, Link>;
using IndexSet = std::set<int>;

// The key of a parent's vlan id in TableView::vlansById.
inline std::uint64_t VlanIdKey(int parent, std::uint16_t id)
{
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(parent)) << 16) | id;
}
// A name with its ASCII letters in lower case.
std::string FoldName(const std::string& name);

// What the kernel drops with a link that goes down or away and does not make
// again by itself: its addresses (IPv6 ones vanish on down) and the routes
// through it. Kept to be put back.
struct LinkConfig
{
    std::vector<AddrPtr> addrs;
    std::vector<RoutePtr> routes;
};

// The table as one read sees it. generation changes whenever a link does.
struct TableView
{
    const LinkTable& links;
    const std::unordered_map<std::string, int>& byName;
    std::uint64_t generation;
    // Indexes by parent (its vlans), by VlanIdKey and by FoldName; the
    // links that are no vlans (parents to be).
    const std::map<int, IndexSet>& vlansOf;
    const std::unordered_map<std::uint64_t, IndexSet>& vlansById;
    const std::unordered_map<std::string, IndexSet>& byFolded;
    const IndexSet& others;

    const Link* Find(int index) const
    {
        auto it = links.find(index);
        return it == links.end() ? nullptr : &it->second;
    }
    const Link* Find(const std::string& name) const
    {
        auto it = byName.find(name);
        return it == byName.end() ? nullptr : Find(it->second);
    }
};

class Netlink
{
public:
    // Connects and loads the table; null with the error when that fails.
    static std::unique_ptr<Netlink> Open(Error& error);
    ~Netlink() = default;
    Netlink(const Netlink&) = delete;
    Netlink& operator=(const Netlink&) = delete;

    // Runs f(const TableView&) on the current table, under the lock.
    template <class F> auto Read(F&& f)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        SyncLocked();
        return f(TableView{m_links, m_byName, m_generation, m_vlansOf, m_vlansById, m_byFolded, m_others});
    }

    // Creates all of the vlans or none: on any failure those made are removed
    // again. indexes receives the new links' indexes, in order.
    Error CreateVlans(const std::vector<VlanCreate>& creates, std::vector<int>& indexes);
    // For a restore: makes each vlan on its own, all in one batch of
    // requests (one that fails leaves the others made), then sets the
    // aliases given (aliases[k]; empty: none) in a second batch. Per request
    // its outcome, and in indexes its new link's index (0: not made).
    std::vector<Error> CreateEach(const std::vector<VlanCreate>& creates,
                                  const std::vector<std::string>& aliases, std::vector<int>& indexes);
    // Deletes the links in one kernel batch where it allows one (a group
    // delete), else one by one. All or nothing up to the delete itself.
    Error Delete(const std::vector<int>& indexes);
    // Applies a change to one link in one batch of requests (a rename of a
    // link that is up takes it down for the rename and up again).
    Error Change(int index, const LinkChange& change);
    // A vlan's id cannot change in the kernel: deletes the link and makes it
    // again with the same index, name, MAC, MTU, queue length, flags, maps,
    // alias, group, admin state and addresses. Restores the old link when
    // the new one cannot be made.
    Error Renumber(int index, std::uint16_t newId);

    // Whether this process may change links (CAP_NET_ADMIN).
    static bool MayChange();

    // Up to `count` indexes from `from` on that neither the table nor the
    // kernel itself has a link of, asked of the kernel in one batch; the
    // table takes in the links the answers show.
    std::vector<int> FreeIndexes(int from, std::size_t count);
    // The kernel's link of this name, if any (taken into the table too).
    std::optional<Link> KernelLink(const std::string& name);
    // Which of these names the kernel has a link of, in one batch of
    // requests; the answers are only looked at, not read into the table.
    std::vector<bool> NamesTaken(const std::vector<std::string>& names);

private:
    Netlink() = default;
    Error Init();
    void SyncLocked();
    void RebuildLocked();
    void ApplyLocked(nl_object* obj, int action);
    // The table and its indexes take in, or let go of, one link.
    void PutLocked(Link link);
    void EraseLocked(int index);
    // Reads one link from the kernel into the table: for a change whose
    // notification the kernel does not send, and a link the manager missed.
    // ENODEV when the kernel has no such link (it leaves the table).
    Error RefreshLocked(int index, const char* name = nullptr);
    // Per request (an index, or a name with index 0): whether the kernel has it.
    std::vector<bool> ExistLocked(const std::vector<std::pair<int, std::string>>& links);
    Error SaveConfigLocked(int index, LinkConfig& out);
    // Puts back what is missing; the first failure names the address or route.
    Error RestoreConfigLocked(const std::string& link, const LinkConfig& saved);
    Error RenameLocked(int index, const Link& current, const std::string& name, bool upAfter);
    static void OnChange(nl_cache* cache, nl_object* obj, int action, void* self);

    // Sends the messages in as few datagrams as fit and collects each one's
    // acknowledgement.
    std::vector<Error> TransactLocked(std::vector<MsgPtr> msgs);
    // Reads the replies queued on the request socket (waiting for the first)
    // and marks the requests they answer.
    Error ReceiveReplies(int fd, std::uint32_t firstSeq, std::vector<Error>& results, std::vector<bool>& done,
                         const std::vector<std::size_t>& cost, std::size_t& answered, std::size_t& owed);
    Error DeleteLocked(const std::vector<int>& indexes);
    // All of them in one kernel batch; EOPNOTSUPP for a kind without one
    // (nothing deleted then).
    Error GroupDeleteLocked(const std::vector<int>& indexes);
    Error DeleteEachLocked(const std::vector<int>& indexes);
    // Moves each link into group[k]; the first refusal, named.
    Error RegroupLocked(const std::vector<int>& indexes, const std::vector<std::uint32_t>& groups);
    std::uint32_t UnusedGroupLocked() const;
    // The first failure of requests about `indexes`, named after its link.
    Error FirstFailure(const std::vector<Error>& results, const std::vector<int>& indexes) const;
    Error CreateLocked(const std::vector<VlanCreate>& creates, std::vector<int>& indexes);
    Error ChangeLocked(int index, const LinkChange& change);
    // The vlan `old` made again with `id`: same index, name and settings.
    Error RemakeLocked(const Link& old, std::uint16_t id);
    // What the kernel dropped with it: the alias, addresses and routes.
    Error PutBackLocked(const Link& old, const LinkConfig& saved);
    // The renumbered link as it was: its old id and what it had.
    Error UndoRenumberLocked(const Link& old, const LinkConfig& saved);

    std::mutex m_lock;
    SockPtr m_events;            // notifications
    SockPtr m_req;               // requests and their acks
    SockPtr m_dump;              // dumps filtered by the kernel (strict checks)
    MngrPtr m_mngr;              // closes m_events, frees m_cache; goes before the sockets
    nl_cache* m_cache = nullptr; // owned by the manager
    std::uint32_t m_seq = 0;
    std::uint64_t m_generation = 0;
    LinkTable m_links;
    std::unordered_map<std::string, int> m_byName;
    std::map<int, IndexSet> m_vlansOf;
    std::unordered_map<std::uint64_t, IndexSet> m_vlansById;
    std::unordered_map<std::string, IndexSet> m_byFolded;
    IndexSet m_others;
    std::vector<unsigned char> m_replies; // receive slots of ReceiveReplies
};
} // namespace vynlinux
