/*
 * Keeps a table of the kernel's links over rtnetlink and creates, changes, renumbers and deletes
 * links through it. One socket feeds libnl's cache manager, whose notices reach the table through
 * OnChange and ApplyLocked; a second carries requests and acks; a third takes dumps of one link's
 * addresses and routes. The entry points that work on links take the mutex, call SyncLocked to
 * apply queued notices, and leave the work to the Locked methods, which expect the mutex held.
 * Changes are built as messages and sent by TransactLocked, which gives back one Error per message
 * in the same order. Work that takes a link down or remakes it saves its configuration first, puts
 * it back afterwards and tries to undo itself when that fails.
 */
#include "VynNetlink.h"

#include <netlink/addr.h>
#include <netlink/attr.h>
#include <netlink/cache.h>
#include <netlink/errno.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/link/vlan.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>
#include <netlink/socket.h>

#include <linux/capability.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unordered_set>

#ifndef IFF_LOWER_UP
#define IFF_LOWER_UP 0x10000 // linux/if.h, which clashes with net/if.h
#endif
#ifndef SOL_NETLINK
#define SOL_NETLINK 270
#endif
#ifndef NETLINK_GET_STRICT_CHK
// For headers that lack the name. A kernel without the option refuses it, and SetSockInt ignores
// the refusal.
#define NETLINK_GET_STRICT_CHK 12
#endif

namespace vynlinux
{
namespace
{
// The replies not yet read must fit the socket's receive buffer: what one
// takes there, an ack and a link's record (the kernel's accounting, with
// room to spare); half the buffer is used.
constexpr std::size_t kAckCost = 1024;
constexpr std::size_t kRecordCost = 8192;
// One datagram at most this large (the kernel takes up to its send buffer).
constexpr std::size_t kMaxDatagram = 1024 * 1024;
// Replies read per system call, each at most a slot (a longer one is
// cut, which only a record is, and a record is not looked at).
constexpr std::size_t kReplySlots = 64;
// 64 slots of 16 KiB make the reply buffer 1 MiB.
constexpr std::size_t kReplySlot = 16 * 1024;
// Notices wait in this buffer until some call syncs, so it has to hold whatever happens between
// two calls. If it overflows, SyncLocked must read the whole table again.
constexpr int kEventBuffer = 16 * 1024 * 1024;
constexpr int kRequestBuffer = 4 * 1024 * 1024;

using CachePtr = std::unique_ptr<nl_cache, NlFree>;
using LinkPtr = std::unique_ptr<rtnl_link, NlFree>;

// libnl's own error codes are not errnos; the few a request can meet here
// become the nearest errno.
int ErrnoOfLibnl(int nlerr)
{
    // libnl returns its codes negated; either sign is taken here.
    switch (nlerr < 0 ? -nlerr : nlerr)
    {
    case NLE_NOMEM:
        return ENOMEM;
    case NLE_PERM:
        return EPERM;
    case NLE_NOACCESS:
        return EACCES;
    case NLE_EXIST:
        return EEXIST;
    case NLE_INVAL:
        return EINVAL;
    case NLE_RANGE:
        return ERANGE;
    case NLE_OPNOTSUPP:
        return EOPNOTSUPP;
    // This code and NLE_NODEV must both become ENODEV: RefreshLocked drops a link from the table
    // on that errno, and ExistLocked reads it as "free".
    case NLE_OBJ_NOTFOUND:
        return ENODEV;
    case NLE_NODEV:
        return ENODEV;
    case NLE_BUSY:
        return EBUSY;
    case NLE_AGAIN:
        return EAGAIN;
    default:
        return EIO;
    }
}

// Keeps libnl's own text beside the mapped errno, because several codes fall together in EIO and
// only the text still tells them apart.
Error LibnlError(int nlerr, const char* what)
{
    return {ErrnoOfLibnl(nlerr), std::string(what) + ": " + nl_geterror(nlerr)};
}

// For options the code can do without: a refusal is ignored and the socket keeps its default.
void SetSockInt(int fd, int level, int opt, int value)
{
    (void)::setsockopt(fd, level, opt, &value, sizeof value);
}

void SetBuffer(int fd, int bytes)
{
    // Beyond rmem_max needs CAP_NET_ADMIN; without it take what is allowed.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        SetSockInt(fd, SOL_SOCKET, SO_RCVBUF, bytes);
}

// Takes a link out of a key's set and drops the set with its last link, so a key found in the map
// stands for at least one link. An unknown key is no error.
template <class Map, class Key> void Unindex(Map& map, const Key& key, int index)
{
    auto it = map.find(key);
    if (it == map.end())
        return;
    it->second.erase(index);
    if (it->second.empty())
        map.erase(it);
}

// Returns 0 when the size cannot be read; both callers then fall back to a floor of their own.
std::size_t SockBuffer(int fd, int which)
{
    int bytes = 0;
    socklen_t len = sizeof bytes;
    if (::getsockopt(fd, SOL_SOCKET, which, &bytes, &len) != 0 || bytes <= 0)
        return 0;
    return static_cast<std::size_t>(bytes);
}

// The kernel refuses a datagram beyond its send buffer less a little.
std::size_t SendLimit(int fd)
{
    // The test against 64 keeps the unsigned subtraction from wrapping. A buffer of 212992 bytes
    // gives 212928; an unreadable one gives 0, raised to 4096; a very large one is cut to 1 MiB.
    const std::size_t buffer = SockBuffer(fd, SO_SNDBUF);
    return std::clamp<std::size_t>(buffer > 64 ? buffer - 64 : 0, 4096, kMaxDatagram);
}

// How many bytes of unread replies may be outstanding. Linux reports twice the size that was asked
// for, so the 4 MiB of kRequestBuffer, when granted, reads as 8 MiB and leaves a budget of 4 MiB:
// 4096 plain acks, or 455 requests answered with a record. The floor of one record covers an
// unreadable size.
std::size_t ReplyBudget(int fd)
{
    return std::max<std::size_t>(SockBuffer(fd, SO_RCVBUF) / 2, kRecordCost);
}

// A request for a link or its parts is answered with a record besides the ack.
std::size_t ReplyCost(std::uint16_t type)
{
    // A get request counts 1024 + 8192 = 9216 bytes, while making, changing or deleting a link
    // counts 1024. A new get type sent through TransactLocked must be added here, or its records
    // could overflow the receive buffer and acks be lost.
    return type == RTM_GETLINK || type == RTM_GETADDR || type == RTM_GETROUTE ? kAckCost + kRecordCost
                                                                              : kAckCost;
}

// The kernel's text from an extended ack, if it sent one.
std::string ExtackMessage(const nlmsghdr* h)
{
    // Without this flag no attributes follow the error, and the caller uses the errno's text.
    if (!(h->nlmsg_flags & NLM_F_ACK_TLVS))
        return {};
    const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
    std::size_t offset = NLMSG_HDRLEN + sizeof(nlmsgerr);
    // The attributes start after the header and the nlmsgerr, 16 + 20 = 36 bytes in. An ack that
    // is not capped also echoes the request's payload, which has to be stepped over; the request's
    // header is already part of nlmsgerr, so it is taken off the length.
    if (!(h->nlmsg_flags & NLM_F_CAPPED))
        offset += e->msg.nlmsg_len - NLMSG_HDRLEN;
    if (offset >= h->nlmsg_len)
        return {};
    auto* attrs = reinterpret_cast<nlattr*>(const_cast<char*>(reinterpret_cast<const char*>(h)) + offset);
    int len = static_cast<int>(h->nlmsg_len - offset);
    nlattr* tb[NLMSGERR_ATTR_MAX + 1] = {};
    if (nla_parse(tb, NLMSGERR_ATTR_MAX, attrs, len, nullptr) < 0 || tb[NLMSGERR_ATTR_MSG] == nullptr)
        return {};
    const char* text = static_cast<const char*>(nla_data(tb[NLMSGERR_ATTR_MSG]));
    // The attribute's length bounds the read, so the text need not end in a NUL, and one that is
    // there is left out.
    return std::string(text, strnlen(text, static_cast<std::size_t>(nla_len(tb[NLMSGERR_ATTR_MSG]))));
}

// Turns libnl's link object into the table's own Link by copying what it needs, so the result
// outlives the object. Strings the kernel did not send stay empty.
Link Parse(rtnl_link* l)
{
    Link r;
    r.index = rtnl_link_get_ifindex(l);
    if (const char* n = rtnl_link_get_name(l))
        r.name = n;
    if (const char* k = rtnl_link_get_type(l))
        r.kind = k;
    r.arptype = rtnl_link_get_arptype(l);
    r.flags = rtnl_link_get_flags(l);
    r.mtu = rtnl_link_get_mtu(l);
    r.txqlen = rtnl_link_get_txqlen(l);
    r.group = rtnl_link_get_group(l);
    r.parent = rtnl_link_get_link(l);
    r.master = rtnl_link_get_master(l);
    r.carrier = (r.flags & IFF_LOWER_UP) != 0;
    // The address is kept as raw bytes, not as text, which is the form BuildLink sends back in
    // IFLA_ADDRESS.
    if (nl_addr* a = rtnl_link_get_addr(l))
        r.mac.assign(static_cast<const char*>(nl_addr_get_binary_addr(a)), nl_addr_get_len(a));
    if (const char* alias = rtnl_link_get_ifalias(l))
        r.alias = alias;
    if (rtnl_link_is_vlan(l))
    {
        r.vlan = true;
        r.vlanId = static_cast<std::uint16_t>(rtnl_link_vlan_get_id(l));
        int proto = rtnl_link_vlan_get_protocol(l);
        // libnl hands out the protocol in network byte order, while Link holds host order. An
        // error or a missing value (0 or less) counts as 802.1Q.
        r.protocol = proto > 0 ? ntohs(static_cast<std::uint16_t>(proto)) : kProto8021Q;
        r.vlanFlags = static_cast<std::uint32_t>(rtnl_link_vlan_get_flags(l));
        // The ingress map is an array with one slot per priority, 0 to 7. A slot of 0 is the same
        // as no mapping, so only the others are listed: slots 0,0,5,0,0,0,0,0 become the single
        // pair 2:5.
        if (const std::uint32_t* in = rtnl_link_vlan_get_ingress_map(l))
            for (std::uint32_t from = 0; from <= 7; ++from)
                if (in[from] != 0)
                    r.ingress.emplace_back(from, in[from]);
        int n = 0;
        if (const vlan_map* out = rtnl_link_vlan_get_egress_map(l, &n))
            for (int i = 0; i < n; ++i)
                if (out[i].vm_to != 0)
                    r.egress.emplace_back(out[i].vm_from, out[i].vm_to);
        // Sorted so that two maps with the same pairs compare equal whatever order their entries
        // came in.
        std::sort(r.ingress.begin(), r.ingress.end());
        std::sort(r.egress.begin(), r.egress.end());
    }
    return r;
}

// One RTM_NEWLINK request, built attribute by attribute: libnl's own vlan
// serialiser sends only one entry of each QoS map.
struct LinkRequest
{
    // For a new link, 0 lets the kernel choose the index; for a change it names the link.
    int index = 0;
    std::optional<std::string> name;
    // 0 sends no parent attribute at all.
    int parent = 0;
    std::optional<unsigned> mtu;
    std::optional<unsigned> txqlen;
    // Raw bytes; an empty value is treated like an unset one.
    std::optional<std::string> mac;
    std::optional<std::uint32_t> group;
    // Unlike an empty MAC, an empty alias is sent, with length 0, which clears the alias in the
    // kernel.
    std::optional<std::string> alias;
    std::optional<bool> up;
    bool vlan = false; // adds IFLA_LINKINFO with kind "vlan"
    std::optional<std::uint16_t> id;
    std::optional<std::uint16_t> protocol; // host order
    std::optional<std::uint32_t> flags;    // the whole known set
    QosMap ingress;                        // entries to set; to 0 removes
    QosMap egress;
};

// Writes one nested attribute holding one mapping attribute per pair. An empty map writes nothing,
// which leaves the kernel's map as it is; removing an entry takes an explicit pair to 0.
int PutQos(nl_msg* msg, int type, const QosMap& map)
{
    if (map.empty())
        return 0;
    nlattr* nest = nla_nest_start(msg, type);
    if (nest == nullptr)
        return -NLE_NOMEM;
    for (const auto& [from, to] : map)
    {
        ifla_vlan_qos_mapping m{from, to};
        if (int r = nla_put(msg, IFLA_VLAN_QOS_MAPPING, sizeof m, &m); r < 0)
            return r;
    }
    return nla_nest_end(msg, nest);
}

// Serialises a LinkRequest; an unset field adds no attribute, so the kernel leaves that setting
// alone. Each step runs only while `r` is not negative, so the first failure is the one reported.
// On failure `error` is set, null is returned and the half-built message is freed by its owner.
MsgPtr BuildLink(const LinkRequest& q, int nlflags, Error& error)
{
    MsgPtr owned(nlmsg_alloc_simple(RTM_NEWLINK, nlflags));
    nl_msg* msg = owned.get();
    if (msg == nullptr)
    {
        error = {ENOMEM, "no memory for a netlink message"};
        return nullptr;
    }
    ifinfomsg ifi{};
    ifi.ifi_family = AF_UNSPEC;
    ifi.ifi_index = q.index;
    if (q.up)
    {
        ifi.ifi_flags = *q.up ? IFF_UP : 0;
        // The mask limits the change to IFF_UP, so other interface flags keep their value. With
        // `up` unset, flags and mask are both 0 and the state is not touched.
        ifi.ifi_change = IFF_UP;
    }
    int r = nlmsg_append(msg, &ifi, sizeof ifi, NLMSG_ALIGNTO);
    if (r >= 0 && q.name)
        r = nla_put_string(msg, IFLA_IFNAME, q.name->c_str());
    if (r >= 0 && q.parent > 0)
        r = nla_put_u32(msg, IFLA_LINK, static_cast<std::uint32_t>(q.parent));
    if (r >= 0 && q.mtu)
        r = nla_put_u32(msg, IFLA_MTU, *q.mtu);
    if (r >= 0 && q.txqlen)
        r = nla_put_u32(msg, IFLA_TXQLEN, *q.txqlen);
    if (r >= 0 && q.mac && !q.mac->empty())
        r = nla_put(msg, IFLA_ADDRESS, static_cast<int>(q.mac->size()), q.mac->data());
    if (r >= 0 && q.group)
        r = nla_put_u32(msg, IFLA_GROUP, *q.group);
    if (r >= 0 && q.alias)
        r = nla_put(msg, IFLA_IFALIAS, static_cast<int>(q.alias->size()), q.alias->data());
    if (r >= 0 && q.vlan)
    {
        nlattr* info = nla_nest_start(msg, IFLA_LINKINFO);
        r = info ? nla_put_string(msg, IFLA_INFO_KIND, "vlan") : -NLE_NOMEM;
        // The data nest lies inside the info nest, so it must be closed first: closing a nest
        // writes its length from the message's current end.
        nlattr* data = r >= 0 ? nla_nest_start(msg, IFLA_INFO_DATA) : nullptr;
        if (r >= 0 && data == nullptr)
            r = -NLE_NOMEM;
        if (r >= 0 && q.id)
            r = nla_put_u16(msg, IFLA_VLAN_ID, *q.id);
        // The attribute is big-endian, while the rest of the backend keeps the protocol in host
        // order.
        if (r >= 0 && q.protocol)
            r = nla_put_u16(msg, IFLA_VLAN_PROTOCOL, htons(*q.protocol));
        if (r >= 0 && q.flags)
        {
            // The mask names the whole known set, so a known flag missing from `q.flags` is
            // switched off, not left alone. Bits outside the set are neither sent nor changed.
            ifla_vlan_flags f{*q.flags & kKnownVlanFlags, kKnownVlanFlags};
            r = nla_put(msg, IFLA_VLAN_FLAGS, sizeof f, &f);
        }
        if (r >= 0)
            r = PutQos(msg, IFLA_VLAN_INGRESS_QOS, q.ingress);
        if (r >= 0)
            r = PutQos(msg, IFLA_VLAN_EGRESS_QOS, q.egress);
        if (r >= 0)
            r = nla_nest_end(msg, data);
        if (r >= 0)
            r = nla_nest_end(msg, info);
    }
    if (r < 0)
    {
        error = LibnlError(r, "building a link request");
        return nullptr;
    }
    return owned;
}

// With a group and index 0 the kernel deletes the whole group; with an index and no group, that
// one link. Null means no memory.
MsgPtr DelLinkMessage(int index, std::optional<std::uint32_t> group)
{
    MsgPtr msg(nlmsg_alloc_simple(RTM_DELLINK, 0));
    if (!msg)
        return nullptr;
    ifinfomsg ifi{};
    ifi.ifi_family = AF_UNSPEC;
    ifi.ifi_index = index;
    if (nlmsg_append(msg.get(), &ifi, sizeof ifi, NLMSG_ALIGNTO) < 0 ||
        (group && nla_put_u32(msg.get(), IFLA_GROUP, *group) < 0))
        return nullptr;
    return msg;
}

// Puts the link's name in front of a failure's text; a success passes through unchanged.
Error Named(const std::string& name, Error e)
{
    if (!e.ok() && !name.empty())
        e.message = name + ": " + e.message;
    return e;
}
} // namespace

void NlFree::operator()(nl_cache* c) const
{
    nl_cache_free(c);
}
void NlFree::operator()(rtnl_link* l) const
{
    // Links, addresses and routes are reference counted: this gives back one reference and the
    // object goes with its last.
    rtnl_link_put(l);
}
void NlFree::operator()(nl_msg* m) const
{
    nlmsg_free(m);
}
void NlFree::operator()(nl_sock* s) const
{
    nl_socket_free(s);
}
void NlFree::operator()(nl_cache_mngr* m) const
{
    // Frees the caches the manager holds as well, so m_cache must not be used or freed separately
    // after this.
    nl_cache_mngr_free(m);
}
void NlFree::operator()(rtnl_addr* a) const
{
    // Matches the reference SaveConfigLocked takes with nl_object_get.
    rtnl_addr_put(a);
}
void NlFree::operator()(rtnl_route* r) const
{
    rtnl_route_put(r);
}

namespace
{
// A dump the kernel filters by link (strict checking), received into a libnl
// cache of `cacheName`; without strict checks the kernel sends all and the
// caller filters.
Error FilteredDump(nl_sock* sock, const char* cacheName, int type, int family, int index, CachePtr& out)
{
    // Sends a dump request for one family and one link, then lets libnl collect the answer into a
    // new cache. `out` is set only on success. The request differs by type: addresses are picked
    // by the index in their header, routes by an RTA_OIF attribute.
    nl_cache* raw = nullptr;
    int r = nl_cache_alloc_name(cacheName, &raw);
    if (r < 0)
        return LibnlError(r, "preparing a dump");
    // Owned at once, so the early returns below cannot leak the cache.
    CachePtr cache(raw);
    MsgPtr msg(nlmsg_alloc_simple(type, NLM_F_DUMP));
    if (!msg)
        return {ENOMEM, "no memory for a netlink message"};
    if (type == RTM_GETADDR)
    {
        ifaddrmsg ifa{};
        ifa.ifa_family = static_cast<unsigned char>(family);
        ifa.ifa_index = static_cast<unsigned>(index);
        r = nlmsg_append(msg.get(), &ifa, sizeof ifa, NLMSG_ALIGNTO);
    }
    else
    {
        rtmsg rtm{};
        rtm.rtm_family = static_cast<unsigned char>(family);
        r = nlmsg_append(msg.get(), &rtm, sizeof rtm, NLMSG_ALIGNTO);
        if (r >= 0)
            r = nla_put_u32(msg.get(), RTA_OIF, static_cast<std::uint32_t>(index));
    }
    if (r >= 0)
        r = nl_send_auto(sock, msg.get());
    // Blocks until the dump is complete or the socket's receive timeout strikes.
    if (r >= 0)
        r = nl_cache_pickup(sock, cache.get());
    if (r < 0)
        return LibnlError(r, type == RTM_GETADDR ? "reading its addresses" : "reading its routes");
    out = std::move(cache);
    return Error::Ok();
}

// The kernel makes an IPv6 link-local address of its own again; every other
// address is configuration.
bool KernelMadeAddress(rtnl_addr* a)
{
    return rtnl_addr_get_family(a) == AF_INET6 && !(rtnl_addr_get_flags(a) & IFA_F_PERMANENT) &&
           rtnl_addr_get_scope(a) == RT_SCOPE_LINK;
}

// Routes the kernel makes from addresses and router advertisements come back
// by themselves; a route whose every path goes through the link is kept (one
// with a path elsewhere stays in the kernel, that path alive).
bool KeptRoute(rtnl_route* route, int index)
{
    // For link 7, a route with next hops on 7 and 7 is kept, while one with next hops on 7 and 9
    // is not. A route without a next hop, such as a blackhole, belongs to no link and is left out
    // too.
    const std::uint8_t proto = rtnl_route_get_protocol(route);
    const int paths = rtnl_route_get_nnexthops(route);
    if (proto == RTPROT_KERNEL || proto == RTPROT_RA || paths < 1)
        return false;
    for (int k = 0; k < paths; ++k)
    {
        rtnl_nexthop* nh = rtnl_route_nexthop_n(route, k);
        if (nh == nullptr || rtnl_route_nh_get_ifindex(nh) != index)
            return false;
    }
    return true;
}

// For error messages only; an object without the address gives "?".
std::string AddrText(nl_addr* a)
{
    char buf[128] = {};
    return a != nullptr ? nl_addr2str(a, buf, sizeof buf) : std::string("?");
}
} // namespace

// Folds ASCII letters only and ignores the locale, so "Eth0.10" becomes "eth0.10" and other bytes
// stay as they are. It makes the keys of m_byFolded, so a lookup there has to fold its name the
// same way.
std::string FoldName(const std::string& name)
{
    std::string folded = name;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

// Lays the settings that are present over a create request; absent ones leave the request's value.
// The name, alias and up state of the change are not carried over.
void TakeSettings(const LinkChange& settings, VlanCreate& request)
{
    if (settings.protocol)
        request.protocol = *settings.protocol;
    if (settings.vlanFlags)
        request.flags = *settings.vlanFlags;
    if (settings.ingress)
        request.ingress = *settings.ingress;
    if (settings.egress)
        request.egress = *settings.egress;
    if (settings.mtu)
        request.mtu = settings.mtu;
    if (settings.txqlen)
        request.txqlen = settings.txqlen;
    // An empty MAC would say nothing to the kernel, so it does not replace one the request already
    // has.
    if (settings.mac && !settings.mac->empty())
        request.mac = settings.mac;
}

// A failure at any step of Init discards the half-open object, whose owners close what was opened;
// the caller gets null and the reason in `error`.
std::unique_ptr<Netlink> Netlink::Open(Error& error)
{
    std::unique_ptr<Netlink> nl(new Netlink());
    error = nl->Init();
    if (!error.ok())
        return nullptr;
    return nl;
}

Error Netlink::Init()
{
    m_events.reset(nl_socket_alloc());
    m_req.reset(nl_socket_alloc());
    if (!m_events || !m_req)
        return {ENOMEM, "no memory for a netlink socket"};
    // The manager is owned before the result is checked. Allocating it also connects the event
    // socket, which is why the descriptor is asked for only afterwards.
    nl_cache_mngr* mngr = nullptr;
    int r = nl_cache_mngr_alloc(m_events.get(), NETLINK_ROUTE, 0, &mngr);
    m_mngr.reset(mngr);
    if (r < 0)
        return LibnlError(r, "listening to link notifications");
    SetBuffer(nl_socket_get_fd(m_events.get()), kEventBuffer);
    // Fills m_cache with the present links and subscribes to their notices. The table itself is
    // still empty until RebuildLocked at the end of Init.
    r = nl_cache_mngr_add(m_mngr.get(), "route/link", &Netlink::OnChange, this, &m_cache);
    if (r < 0)
        return LibnlError(r, "reading the links");

    r = nl_connect(m_req.get(), NETLINK_ROUTE);
    if (r < 0)
        return LibnlError(r, "connecting to rtnetlink");
    int fd = nl_socket_get_fd(m_req.get());
    SetSockInt(fd, SOL_NETLINK, NETLINK_EXT_ACK, 1);
    // Keeps the failed request out of its ack, so an ack stays small enough for the room kAckCost
    // gives it.
    SetSockInt(fd, SOL_NETLINK, NETLINK_CAP_ACK, 1);
    SetBuffer(fd, kRequestBuffer);
    // An ack that never comes must not hang a caller.
    timeval tv{30, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    // Strict checking is switched on for this socket alone; requests on the other one are parsed
    // as usual.
    m_dump.reset(nl_socket_alloc());
    if (!m_dump)
        return {ENOMEM, "no memory for a netlink socket"};
    r = nl_connect(m_dump.get(), NETLINK_ROUTE);
    if (r < 0)
        return LibnlError(r, "connecting to rtnetlink");
    fd = nl_socket_get_fd(m_dump.get());
    // Dumps of one link's addresses and routes, filtered by the kernel; an
    // older kernel sends everything, which the readers filter.
    SetSockInt(fd, SOL_NETLINK, NETLINK_GET_STRICT_CHK, 1);
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    // RebuildLocked expects the mutex, even though nobody else can hold this object yet.
    std::lock_guard<std::mutex> guard(m_lock);
    RebuildLocked();
    return Error::Ok();
}

// Tells whether the calling thread holds CAP_NET_ADMIN in its effective set. Version 3 of the call
// fills two 32-bit words; capability 12 is bit 12 of the first. A failed call counts as "may not".
bool Netlink::MayChange()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[CAP_NET_ADMIN / 32].effective & (1u << (CAP_NET_ADMIN % 32))) != 0;
}

// libnl's callback, run from inside nl_cache_mngr_data_ready. The mutex is held by then, so
// nothing reached from here may take it again: it is not recursive.
void Netlink::OnChange(nl_cache*, nl_object* obj, int action, void* self)
{
    static_cast<Netlink*>(self)->ApplyLocked(obj, action);
}

void Netlink::ApplyLocked(nl_object* obj, int action)
{
    auto* l = reinterpret_cast<rtnl_link*>(obj);
    // IPv6 and bridge notices about a link are objects of their own in the
    // cache (family AF_INET6, AF_BRIDGE) and carry none of its details. The
    // manager has been seen to pass on only those for a new bridge: a link
    // the table lacks is then read from the kernel.
    if (rtnl_link_get_family(l) != AF_UNSPEC)
    {
        const int index = rtnl_link_get_ifindex(l);
        if (action != NL_ACT_DEL && index > 0 && m_links.find(index) == m_links.end())
            (void)RefreshLocked(index);
        return;
    }
    // Moved on before PutLocked, which stamps the link with this number, so each change gives its
    // link a version newer than those before it.
    ++m_generation;
    if (action == NL_ACT_DEL)
    {
        EraseLocked(rtnl_link_get_ifindex(l));
        return;
    }
    PutLocked(Parse(l));
}

// Takes a link out of the table and every index built on it; an unknown link is no error. The
// index keys come from the stored link, not from the new notice, because the name, parent or id
// may have changed in between.
void Netlink::EraseLocked(int index)
{
    auto old = m_links.find(index);
    if (old == m_links.end())
        return;
    const Link& l = old->second;
    // The name may belong to another link by now. If link 5 gave up "a" and link 6 took it, and
    // the notice of 6 came first, "a" already points to 6 and must stay.
    auto byName = m_byName.find(l.name);
    if (byName != m_byName.end() && byName->second == index)
        m_byName.erase(byName);
    Unindex(m_byFolded, FoldName(l.name), index);
    if (l.vlan)
    {
        Unindex(m_vlansOf, l.parent, index);
        Unindex(m_vlansById, VlanIdKey(l.parent, l.vlanId), index);
    }
    else
        m_others.erase(index);
    // Last, because `l` refers into this entry.
    m_links.erase(old);
}

// Replaces whatever the table held for this index. Erasing first removes the old name, parent and
// id from the indexes, which would otherwise still lead to this link. Callers move m_generation on
// beforehand, since it becomes the link's version.
void Netlink::PutLocked(Link link)
{
    const int index = link.index;
    EraseLocked(index);
    link.version = m_generation;
    m_byName[link.name] = index;
    m_byFolded[FoldName(link.name)].insert(index);
    if (link.vlan)
    {
        m_vlansOf[link.parent].insert(index);
        m_vlansById[VlanIdKey(link.parent, link.vlanId)].insert(index);
    }
    else
        m_others.insert(index);
    // The move empties `link`, so the indexes above must be filled before it.
    m_links[index] = std::move(link);
}

// Reads one link straight from the kernel into the table, by index, or by name with index 0.
// Success moves the generation on even when nothing differs. References and iterators to the
// link's old entry are invalid afterwards.
Error Netlink::RefreshLocked(int index, const char* name)
{
    rtnl_link* raw = nullptr;
    int r = rtnl_link_get_kernel(m_req.get(), index, name, &raw);
    LinkPtr got(raw);
    if (r < 0 || !got)
    {
        Error e = LibnlError(r < 0 ? r : -NLE_OBJ_NOTFOUND, "reading a link");
        // The kernel no longer has the link, so the table drops it too. Any other failure says
        // nothing about the link and leaves the table as it was; so does a failed lookup by name,
        // which has no index to drop.
        if (e.errnum == ENODEV && index > 0 && m_links.count(index) != 0)
        {
            ++m_generation;
            EraseLocked(index);
        }
        return e;
    }
    ++m_generation;
    PutLocked(Parse(got.get()));
    return Error::Ok();
}

// Asks the kernel itself about each pair, in one batch: an index with an empty name, or index 0
// with a name. The answers keep the order of the questions.
std::vector<bool> Netlink::ExistLocked(const std::vector<std::pair<int, std::string>>& links)
{
    std::vector<MsgPtr> msgs;
    for (const auto& [index, name] : links)
    {
        MsgPtr m(nlmsg_alloc_simple(RTM_GETLINK, 0));
        ifinfomsg ifi{};
        ifi.ifi_family = AF_UNSPEC;
        ifi.ifi_index = index;
        if (!m || nlmsg_append(m.get(), &ifi, sizeof ifi, NLMSG_ALIGNTO) < 0 ||
            (!name.empty() && nla_put_string(m.get(), IFLA_IFNAME, name.c_str()) < 0))
            return std::vector<bool>(links.size(), true); // unknown: taken, to be safe
        msgs.push_back(std::move(m));
    }
    std::vector<Error> answers = TransactLocked(std::move(msgs));
    std::vector<bool> exist(answers.size());
    // Only a clear "no such device" means free. A timeout or a refusal counts as taken, so an
    // unsure answer cannot lead to a clash.
    for (std::size_t k = 0; k < answers.size(); ++k)
        exist[k] = answers[k].errnum != ENODEV;
    return exist;
}

// Skips indexes the table knows and has the kernel confirm the rest. The result may be shorter
// than `count`, since a refused candidate is not replaced: from 10 with count 3 and link 11 known,
// it asks for 10, 12 and 13, and if the kernel has a 12 it returns 10 and 13.
std::vector<int> Netlink::FreeIndexes(int from, std::size_t count)
{
    std::lock_guard<std::mutex> guard(m_lock);
    SyncLocked();
    std::vector<std::pair<int, std::string>> asked;
    for (int c = std::max(from, 1); asked.size() < count && c > 0; ++c)
        if (m_links.count(c) == 0)
            asked.emplace_back(c, std::string());
    const std::vector<bool> taken = ExistLocked(asked);
    std::vector<int> free;
    for (std::size_t k = 0; k < asked.size(); ++k)
        if (!taken[k])
            free.push_back(asked[k].first);
        else
            (void)RefreshLocked(asked[k].first); // a link the table lacked
    return free;
}

// Answers in the order of `names`, from the kernel and not from the table, which can lag behind.
std::vector<bool> Netlink::NamesTaken(const std::vector<std::string>& names)
{
    std::lock_guard<std::mutex> guard(m_lock);
    SyncLocked();
    std::vector<std::pair<int, std::string>> links;
    links.reserve(names.size());
    for (const std::string& n : names)
        links.emplace_back(0, n);
    return ExistLocked(links);
}

// Reads the link anew, then finds it in the table by name, because RefreshLocked does not hand
// back its index. The result is a copy, valid after the mutex is released.
std::optional<Link> Netlink::KernelLink(const std::string& name)
{
    std::lock_guard<std::mutex> guard(m_lock);
    SyncLocked();
    if (!RefreshLocked(0, name.c_str()).ok())
        return std::nullopt;
    auto it = m_byName.find(name);
    if (it == m_byName.end())
        return std::nullopt;
    return m_links.at(it->second);
}

// Gathers the link's addresses and routes for both IP families into `out`. Must run before the
// link goes down or is deleted, as the kernel drops them then. After an error `out` may hold a
// part.
Error Netlink::SaveConfigLocked(int index, LinkConfig& out)
{
    for (int family : {AF_INET, AF_INET6})
    {
        CachePtr addrs;
        if (Error e = FilteredDump(m_dump.get(), "route/addr", RTM_GETADDR, family, index, addrs); !e.ok())
            return e;
        for (nl_object* o = nl_cache_get_first(addrs.get()); o != nullptr; o = nl_cache_get_next(o))
        {
            // The index is checked again because a kernel without strict checks sends the
            // addresses of other links as well.
            auto* a = reinterpret_cast<rtnl_addr*>(o);
            if (rtnl_addr_get_ifindex(a) != index || KernelMadeAddress(a))
                continue;
            // The cache is freed at the end of this round and lets go of its objects; this extra
            // reference keeps the address alive for `out`, whose owner gives it back.
            nl_object_get(o);
            out.addrs.emplace_back(a);
        }
        CachePtr routes;
        if (Error e = FilteredDump(m_dump.get(), "route/route", RTM_GETROUTE, family, index, routes); !e.ok())
            return e;
        for (nl_object* o = nl_cache_get_first(routes.get()); o != nullptr; o = nl_cache_get_next(o))
        {
            auto* route = reinterpret_cast<rtnl_route*>(o);
            if (!KeptRoute(route, index))
                continue;
            nl_object_get(o);
            out.routes.emplace_back(route);
        }
    }
    return Error::Ok();
}

Error Netlink::RestoreConfigLocked(const std::string& link, const LinkConfig& saved)
{
    // Addresses first: a route through a gateway needs the address's subnet.
    // Then again what failed while each pass puts back more: a route's gateway
    // may be reached through another route of the link.
    struct Item
    {
        // Exactly one of the two pointers is set. Both are borrowed from `saved`, which outlives
        // the loop.
        rtnl_addr* addr;
        rtnl_route* route;
    };
    std::vector<Item> pending;
    for (const auto& a : saved.addrs)
        pending.push_back({a.get(), nullptr});
    for (const auto& r : saved.routes)
        pending.push_back({nullptr, r.get()});
    while (!pending.empty())
    {
        std::vector<MsgPtr> msgs;
        for (const Item& item : pending)
        {
            nl_msg* m = nullptr;
            // NLM_F_EXCL makes the kernel answer EEXIST for what is still there instead of
            // changing it.
            const int r = item.addr ? rtnl_addr_build_add_request(item.addr, NLM_F_CREATE | NLM_F_EXCL, &m)
                                    : rtnl_route_build_add_request(item.route, NLM_F_CREATE | NLM_F_EXCL, &m);
            MsgPtr owned(m);
            if (r < 0)
                return {ENOMEM, link + ": no memory for putting back its addresses and routes"};
            msgs.push_back(std::move(owned));
        }
        std::vector<Error> results = TransactLocked(std::move(msgs));
        std::vector<Item> failed;
        Error first;
        for (std::size_t k = 0; k < results.size(); ++k)
        {
            if (results[k].ok() || results[k].errnum == EEXIST) // EEXIST: it survived
                continue;
            // Only the first failure of a pass is put into words; it is reported if the pass turns
            // out to be the last.
            if (failed.empty())
            {
                const Item& item = pending[k];
                const std::string what = item.addr
                                             ? "the address " + AddrText(rtnl_addr_get_local(item.addr))
                                             : "the route to " + AddrText(rtnl_route_get_dst(item.route));
                first = {results[k].errnum,
                         link + ": putting back " + what + " failed: " + results[k].message};
            }
            failed.push_back(pending[k]);
        }
        // A pass that puts nothing back would fail the same way again, so it ends the loop. With
        // five items and one failure, the second pass holds one; if that fails too, 1 equals 1 and
        // its error is returned. Otherwise the list shrinks each time, so the loop ends.
        if (failed.size() == pending.size())
            return first;
        pending = std::move(failed);
    }
    return Error::Ok();
}

// Renames a link that is up by taking it down and up again, which costs it routes and IPv6
// addresses; those are saved first and put back after. With `upAfter` false the link stays down
// and nothing is saved or restored. `current` must be a copy, not a reference into the table,
// because syncing replaces the entry.
Error Netlink::RenameLocked(int index, const Link& current, const std::string& name, bool upAfter)
{
    LinkConfig saved;
    if (upAfter)
        if (Error e = SaveConfigLocked(index, saved); !e.ok())
            return Named(current.name, e);
    // Down, rename and up travel in one batch, so the link is down only briefly. When `up` is
    // false the batch ends after the rename. The kernel goes on to the next message after refusing
    // one, so the first error is looked for among all the results.
    auto send = [&](const std::string& to, bool up)
    {
        std::vector<MsgPtr> msgs;
        Error built;
        for (int step = 0; step < 3 && built.ok(); ++step)
        {
            LinkRequest q;
            q.index = index;
            if (step == 0)
                q.up = false;
            else if (step == 1)
                q.name = to;
            else if (up)
                q.up = true;
            else
                break;
            if (MsgPtr m = BuildLink(q, 0, built))
                msgs.push_back(std::move(m));
        }
        if (!built.ok())
            return built;
        std::vector<Error> results = TransactLocked(std::move(msgs));
        for (const Error& e : results)
            if (!e.ok())
                return e;
        return Error::Ok();
    };
    Error e = send(name, upAfter);
    if (!e.ok())
    {
        // Refused (the name, most often): up again as it was, with its config.
        LinkRequest q;
        // If the refusal came before the link was up again, this request raises it; raising a link
        // that is up changes nothing.
        q.index = index;
        q.up = true;
        Error ignored;
        std::vector<MsgPtr> up;
        if (MsgPtr m = BuildLink(q, 0, ignored))
            up.push_back(std::move(m));
        (void)TransactLocked(std::move(up));
        (void)RestoreConfigLocked(current.name, saved);
        // Takes in the notices of the attempt and of its undoing, so the table shows what the link
        // is now.
        SyncLocked();
        return Named(current.name, e);
    }
    Error restored = upAfter ? RestoreConfigLocked(name, saved) : Error::Ok();
    if (!restored.ok())
    {
        // What cannot be put back must not be lost silently: the old name back.
        Error undo = send(current.name, true);
        // Taking the link down for the old name dropped its configuration again, so it has to be
        // put back a second time.
        if (undo.ok())
            undo = RestoreConfigLocked(current.name, saved);
        restored.message +=
            undo.ok() ? "; the rename was undone" : "; undoing the rename failed too: " + undo.message;
    }
    SyncLocked();
    return restored;
}

// Builds the table and its indexes anew from libnl's cache by replaying each cached object as a
// new link. Versions restart above all earlier ones, so whoever compares them sees every link as
// changed.
void Netlink::RebuildLocked()
{
    ++m_generation;
    m_links.clear();
    m_byName.clear();
    m_byFolded.clear();
    m_vlansOf.clear();
    m_vlansById.clear();
    m_others.clear();
    nl_cache_foreach(
        m_cache,
        [](nl_object* obj, void* self) { static_cast<Netlink*>(self)->ApplyLocked(obj, NL_ACT_NEW); }, this);
}

// Applies the queued notices to the table; nothing waits for new ones. Call it before trusting the
// table and again after a change, with the mutex held. It may replace or erase entries, so
// iterators into m_links must be looked up again.
void Netlink::SyncLocked()
{
    int r = nl_cache_mngr_data_ready(m_mngr.get());
    if (r >= 0)
        return;
    // Notifications were lost (the socket overflowed): drain what is still
    // queued, then read the whole table again.
    for (int i = 0; i < 64 && nl_cache_mngr_data_ready(m_mngr.get()) < 0; ++i)
    {
    }
    // When even the full read fails, the table stays as it was and the next sync tries again with
    // what has arrived by then.
    if (nl_cache_refill(m_req.get(), m_cache) >= 0)
        RebuildLocked();
}

// Sends the messages in order and waits until each has its ack, returning one result per message
// at the same position. One refused message does not stop those after it. An empty batch sends
// nothing and returns an empty list.
std::vector<Error> Netlink::TransactLocked(std::vector<MsgPtr> msgs)
{
    std::vector<Error> results(msgs.size());
    std::vector<bool> done(msgs.size(), false);
    const std::uint32_t port = nl_socket_get_local_port(m_req.get());
    // Message k carries number firstSeq + k, which is how a reply finds its result. With m_seq at
    // 40, three messages go out as 41, 42 and 43.
    const std::uint32_t firstSeq = m_seq + 1;
    const int fd = nl_socket_get_fd(m_req.get());
    const std::size_t maxDatagram = SendLimit(fd);
    const std::size_t budget = ReplyBudget(fd);
    std::size_t sent = 0, answered = 0, owed = 0; // owed: room the unread replies take
    std::vector<std::size_t> cost(msgs.size());
    std::vector<unsigned char> datagram;
    // The kernel handles a datagram within the send, so its replies are all
    // queued when the send returns: send while they fit the receive buffer,
    // then read whatever is queued, many replies per system call.
    while (answered < msgs.size())
    {
        // Sends datagram after datagram until the messages run out or their replies would no
        // longer fit the budget.
        while (sent < msgs.size())
        {
            const std::size_t first = sent;
            datagram.clear();
            for (; sent < msgs.size(); ++sent)
            {
                nlmsghdr* h = nlmsg_hdr(msgs[sent].get());
                const std::size_t len = NLMSG_ALIGN(h->nlmsg_len);
                cost[sent] = ReplyCost(h->nlmsg_type);
                // Limits apply from the second message of a datagram on, so one that is too large
                // by itself still goes out alone, and the kernel decides on it.
                if (sent > first && (datagram.size() + len > maxDatagram || owed + cost[sent] > budget))
                    break;
                // With replies still unread, the first message waits too. With none unread it is
                // sent whatever it costs; otherwise a cost above the budget would stall the loop
                // for good.
                if (sent == first && owed > 0 && owed + cost[sent] > budget)
                    break;
                // The number ties the ack to its message, and NLM_F_ACK makes the kernel answer a
                // success as well; without it the loop would wait for a reply that does not come.
                h->nlmsg_pid = port;
                h->nlmsg_seq = firstSeq + static_cast<std::uint32_t>(sent);
                h->nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
                const auto* bytes = reinterpret_cast<const unsigned char*>(h);
                datagram.insert(datagram.end(), bytes, bytes + h->nlmsg_len);
                // Messages in a datagram start on 4-byte boundaries: one of 45 bytes gets three
                // zero bytes, so the next starts at 48.
                datagram.resize(datagram.size() + (len - h->nlmsg_len), 0);
                owed += cost[sent];
            }
            // No message fitted, so room must be made by reading replies first.
            if (sent == first)
                break;
            // A datagram that was not sent gets no replies: its messages are settled here with the
            // send error, and the room reserved for them is given back.
            if (int r = nl_sendto(m_req.get(), datagram.data(), datagram.size()); r < 0)
                for (std::size_t k = first; k < sent; ++k)
                {
                    results[k] = LibnlError(r, "sending to rtnetlink");
                    done[k] = true;
                    owed -= cost[k];
                    ++answered;
                }
            // Keep the manager's socket from overflowing during a long batch.
            (void)nl_cache_mngr_data_ready(m_mngr.get());
        }
        // If the last open messages failed in sending, no reply is due, and waiting would run into
        // the timeout.
        if (answered == msgs.size())
            break;
        Error lost = ReceiveReplies(fd, firstSeq, results, done, cost, answered, owed);
        if (!lost.ok())
        {
            // Only messages without an answer take this error. The kernel may still have carried
            // out those already sent, so here an error does not prove that nothing changed.
            for (std::size_t k = 0; k < msgs.size(); ++k)
                if (!done[k])
                    results[k] = lost;
            break;
        }
    }
    // The whole range counts as used even after a failure, so a late reply to this batch falls
    // outside the next batch's numbers.
    m_seq = firstSeq + static_cast<std::uint32_t>(msgs.size()) - 1;
    return results;
}

// Reads one round of queued replies and settles the messages they belong to in `results`, `done`,
// `answered` and `owed`. An error means the socket failed, not that a request was refused;
// refusals go into `results`.
Error Netlink::ReceiveReplies(int fd, std::uint32_t firstSeq, std::vector<Error>& results,
                              std::vector<bool>& done, const std::vector<std::size_t>& cost,
                              std::size_t& answered, std::size_t& owed)
{
    // Allocated at the first use and kept for later batches.
    if (m_replies.empty())
        m_replies.resize(kReplySlots * kReplySlot);
    std::array<mmsghdr, kReplySlots> headers{};
    std::array<iovec, kReplySlots> iov{};
    std::array<sockaddr_nl, kReplySlots> peers{};
    for (std::size_t k = 0; k < kReplySlots; ++k)
    {
        iov[k] = {m_replies.data() + k * kReplySlot, kReplySlot};
        headers[k].msg_hdr.msg_iov = &iov[k];
        headers[k].msg_hdr.msg_iovlen = 1;
        headers[k].msg_hdr.msg_name = &peers[k];
        headers[k].msg_hdr.msg_namelen = sizeof peers[k];
    }
    // Waits (up to the socket's timeout) for the first, takes what else is queued.
    int got = ::recvmmsg(fd, headers.data(), kReplySlots, MSG_WAITFORONE, nullptr);
    // A signal came before any reply; the caller finds messages still unanswered and calls again.
    if (got < 0 && errno == EINTR)
        return Error::Ok();
    // The receive timeout ends up here too, as EAGAIN.
    if (got < 0)
        return {errno, std::string("waiting for the kernel's answer: ") + std::strerror(errno)};
    if (got == 0)
        return {EIO, "the kernel closed the netlink socket"};
    for (int m = 0; m < got; ++m)
    {
        if (peers[static_cast<std::size_t>(m)].nl_pid != 0)
            continue; // not from the kernel
        int n = static_cast<int>(headers[static_cast<std::size_t>(m)].msg_len);
        for (auto* h = reinterpret_cast<nlmsghdr*>(iov[static_cast<std::size_t>(m)].iov_base); nlmsg_ok(h, n);
             h = nlmsg_next(h, &n))
        {
            // An ack is an NLMSG_ERROR message with error 0. Anything else is a record sent for a
            // get request, and its ack still follows.
            if (h->nlmsg_type != NLMSG_ERROR)
                continue;
            // Unsigned on purpose: with firstSeq 41, number 43 gives 2, while a stale 40 wraps to
            // 4294967295 and fails the range check below. A second ack for the same message is
            // skipped as well, or `owed` and `answered` would be counted twice.
            const std::uint32_t k = h->nlmsg_seq - firstSeq;
            if (k >= done.size() || done[k])
                continue;
            const auto* e = static_cast<const nlmsgerr*>(nlmsg_data(h));
            // The kernel sends the errno negated. Its own text is preferred, as it often names the
            // cause where the errno's text does not.
            if (e->error != 0)
            {
                std::string text = ExtackMessage(h);
                results[k] = {-e->error, text.empty() ? std::strerror(-e->error) : text};
            }
            done[k] = true;
            owed -= cost[k];
            ++answered;
        }
    }
    return Error::Ok();
}

// Makes all the vlans or none: a failure removes those already made. CreateEach keeps what
// succeeded instead.
Error Netlink::CreateVlans(const std::vector<VlanCreate>& creates, std::vector<int>& indexes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    SyncLocked();
    return CreateLocked(creates, indexes);
}

namespace
{
// The request that makes the vlan of `s`.
LinkRequest CreateRequest(const VlanCreate& s)
{
    LinkRequest q;
    q.index = s.index;
    q.name = s.name;
    q.parent = s.parent;
    q.mtu = s.mtu;
    q.txqlen = s.txqlen;
    q.mac = s.mac;
    q.group = s.group;
    // Left unset otherwise, since a new link starts out down.
    if (s.up)
        q.up = true;
    q.vlan = true;
    q.id = s.id;
    q.protocol = s.protocol;
    q.flags = s.flags;
    q.ingress = s.ingress;
    q.egress = s.egress;
    return q;
}

// The ingress entries that differ: the map has a slot per 802.1p priority.
QosMap IngressEntries(const QosMap& want, const QosMap& have)
{
    // Both maps are spread over the eight slots, a missing priority being 0, and only slots that
    // differ are sent. Wanting 1:2 where the link has 1:2 and 3:4 gives the single entry 3:0,
    // which removes the second mapping.
    std::array<std::uint32_t, 8> wanted{};
    for (const auto& [from, to] : want)
        if (from < 8)
            wanted[from] = to;
    std::array<std::uint32_t, 8> had{};
    for (const auto& [from, to] : have)
        if (from < 8)
            had[from] = to;
    QosMap entries;
    for (std::uint32_t from = 0; from < 8; ++from)
        if (wanted[from] != had[from])
            entries.emplace_back(from, wanted[from]);
    return entries;
}

// The egress entries that make `want` of `have`: an egress mapping to 0 is
// the kernel's "no mapping".
QosMap EgressEntries(const QosMap& want, const QosMap& have)
{
    // Egress priorities are not limited to eight, so the lists are compared directly. Wanting 1:5
    // where the link has 1:5 and 2:6 gives 2:0 and then 1:5; repeating an entry that already holds
    // does no harm.
    QosMap entries;
    for (const auto& [from, to] : have)
    {
        bool kept =
            std::any_of(want.begin(), want.end(), [from = from](const auto& p) { return p.first == from; });
        if (!kept)
            entries.emplace_back(from, 0);
    }
    entries.insert(entries.end(), want.begin(), want.end());
    return entries;
}

// The part of a change that one request carries: all but the name and state.
LinkRequest SettingsRequest(int index, const Link& current, const LinkChange& change)
{
    LinkRequest q;
    q.index = index;
    q.mac = change.mac;
    q.mtu = change.mtu;
    q.txqlen = change.txqlen;
    q.alias = change.alias;
    // The vlan part is added only when a vlan setting changes, so a change of MTU or alias alone
    // also works on links of other kinds.
    q.vlan = change.vlanFlags || change.ingress || change.egress;
    q.flags = change.vlanFlags;
    if (change.ingress)
        q.ingress = IngressEntries(*change.ingress, current.ingress);
    if (change.egress)
        q.egress = EgressEntries(*change.egress, current.egress);
    return q;
}

// The vlan `old` is, with another id.
VlanCreate CreateOfLink(const Link& old, std::uint16_t id)
{
    VlanCreate s;
    s.name = old.name;
    s.parent = old.parent;
    s.id = id;
    s.protocol = old.protocol;
    s.flags = old.vlanFlags;
    s.ingress = old.ingress;
    s.egress = old.egress;
    // Asks for the same index, so whatever refers to the link by index still finds it. The alias
    // is not part of a create; PutBackLocked sets it afterwards.
    s.index = old.index;
    s.mtu = old.mtu;
    s.txqlen = old.txqlen;
    s.mac = old.mac;
    s.group = old.group;
    s.up = (old.flags & IFF_UP) != 0;
    return s;
}
} // namespace

Error Netlink::CreateLocked(const std::vector<VlanCreate>& creates, std::vector<int>& indexes)
{
    // Stays empty unless everything succeeds.
    indexes.clear();
    std::vector<MsgPtr> msgs;
    msgs.reserve(creates.size());
    for (const VlanCreate& s : creates)
    {
        Error built;
        // NLM_F_EXCL turns an existing link into an error instead of changing it. All the messages
        // are built before any is sent, so a build failure leaves the kernel untouched.
        MsgPtr msg = BuildLink(CreateRequest(s), NLM_F_CREATE | NLM_F_EXCL, built);
        if (!msg)
            return Named(s.name, built);
        msgs.push_back(std::move(msg));
    }

    std::vector<Error> results = TransactLocked(std::move(msgs));
    SyncLocked();
    Error first;
    std::vector<int> made;
    for (std::size_t k = 0; k < creates.size(); ++k)
    {
        if (!results[k].ok())
        {
            if (first.ok())
                first = Named(creates[k].name, results[k]);
            continue;
        }
        // The ack does not tell which index the kernel chose; the sync above has taken in the
        // notice, so the table knows it by name.
        auto it = m_byName.find(creates[k].name);
        if (it != m_byName.end())
            made.push_back(it->second);
        else if (first.ok())
            first = {EIO, creates[k].name + ": made, but the kernel's notice of it never came"};
    }
    if (!first.ok())
    {
        if (!made.empty())
        {
            Error undo = DeleteLocked(made);
            if (!undo.ok())
                first.message += "; removing the vlans made before it failed too: " + undo.message;
        }
        return first;
    }
    indexes = std::move(made);
    return Error::Ok();
}

// Tries each vlan on its own, and one failure does not undo the others. A nonzero index means the
// vlan was made, even beside an error: then only its alias failed. `aliases` runs parallel to
// `creates` and may be shorter.
std::vector<Error> Netlink::CreateEach(const std::vector<VlanCreate>& creates,
                                       const std::vector<std::string>& aliases, std::vector<int>& indexes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    SyncLocked();
    std::vector<Error> results(creates.size());
    indexes.assign(creates.size(), 0);
    std::vector<MsgPtr> msgs;
    // Maps a place in the batch back to a place in `creates`. If the second of three cannot be
    // built, `sent` holds 0 and 2, and the batch's second result belongs to the third vlan.
    std::vector<std::size_t> sent;
    for (std::size_t k = 0; k < creates.size(); ++k)
        if (MsgPtr m = BuildLink(CreateRequest(creates[k]), NLM_F_CREATE | NLM_F_EXCL, results[k]))
        {
            msgs.push_back(std::move(m));
            sent.push_back(k);
        }
        else
            results[k] = Named(creates[k].name, results[k]);
    const std::vector<Error> created = TransactLocked(std::move(msgs));
    SyncLocked();
    // The kernel takes no alias with a new link: a second batch sets them.
    std::vector<MsgPtr> named;
    std::vector<std::size_t> aliased;
    for (std::size_t j = 0; j < sent.size(); ++j)
    {
        const std::size_t k = sent[j];
        auto it = created[j].ok() ? m_byName.find(creates[k].name) : m_byName.end();
        if (!created[j].ok())
            results[k] = Named(creates[k].name, created[j]);
        else if (it == m_byName.end())
            results[k] = {EIO, creates[k].name + ": made, but the kernel's notice of it never came"};
        else
            indexes[k] = it->second;
        // Nothing to name: the vlan was not made, or no alias is wanted for it.
        if (indexes[k] == 0 || k >= aliases.size() || aliases[k].empty())
            continue;
        LinkRequest q;
        q.index = indexes[k];
        q.alias = aliases[k];
        if (MsgPtr m = BuildLink(q, 0, results[k]))
        {
            named.push_back(std::move(m));
            aliased.push_back(k);
        }
    }
    const std::vector<Error> set = TransactLocked(std::move(named));
    for (std::size_t j = 0; j < aliased.size(); ++j)
    {
        if (!set[j].ok())
            results[aliased[j]] = Named(creates[aliased[j]].name, set[j]);
        else if (!creates[aliased[j]].up)
            (void)RefreshLocked(indexes[aliased[j]]); // a change of a down link is not announced
    }
    SyncLocked();
    return results;
}

Error Netlink::Delete(const std::vector<int>& indexes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    SyncLocked();
    return DeleteLocked(indexes);
}

// Several links go as one group. Only when the kernel answers that it does not support this are
// they deleted one by one; any other failure is returned, with the links put back in their groups.
Error Netlink::DeleteLocked(const std::vector<int>& indexes)
{
    if (indexes.empty())
        return Error::Ok();
    if (indexes.size() > 1)
    {
        Error e = GroupDeleteLocked(indexes);
        if (e.errnum != EOPNOTSUPP)
            return e;
        // A kind without batch delete: one request each, still one datagram.
    }
    return DeleteEachLocked(indexes);
}

// One group delete unregisters them all in one kernel batch: move the links
// into a group no other link uses, then delete the group.
Error Netlink::GroupDeleteLocked(const std::vector<int>& indexes)
{
    // Remembered for the way back; a link the table lacks counts as being in group 0, the default.
    std::vector<std::uint32_t> oldGroups;
    for (int index : indexes)
    {
        auto it = m_links.find(index);
        oldGroups.push_back(it != m_links.end() ? it->second.group : 0);
    }
    const std::uint32_t group = UnusedGroupLocked();
    Error failed = RegroupLocked(indexes, std::vector<std::uint32_t>(indexes.size(), group));
    if (failed.ok())
    {
        std::vector<MsgPtr> del;
        // Index 0 with the group attribute addresses the whole group, and therefore nothing else
        // may be in it.
        if (MsgPtr m = DelLinkMessage(0, group))
            del.push_back(std::move(m));
        failed = del.empty() ? Error{ENOMEM, "no memory for a netlink message"}
                             : TransactLocked(std::move(del)).front();
        if (failed.ok())
        {
            SyncLocked();
            return failed;
        }
    }
    // Put every link back in its own group; delete nothing.
    (void)RegroupLocked(indexes, oldGroups);
    SyncLocked();
    return failed;
}

// Each link stands alone here: when one is refused, the others may be gone already, and the first
// refusal is returned.
Error Netlink::DeleteEachLocked(const std::vector<int>& indexes)
{
    std::vector<MsgPtr> del;
    for (int index : indexes)
    {
        MsgPtr m = DelLinkMessage(index, std::nullopt);
        if (!m)
            return {ENOMEM, "no memory for a netlink message"};
        del.push_back(std::move(m));
    }
    std::vector<Error> results = TransactLocked(std::move(del));
    SyncLocked();
    return FirstFailure(results, indexes);
}

// Moves link k into group k with a request that carries nothing else. After a failure some links
// may have moved and others not, which is why GroupDeleteLocked moves them back.
Error Netlink::RegroupLocked(const std::vector<int>& indexes, const std::vector<std::uint32_t>& groups)
{
    std::vector<MsgPtr> moves;
    for (std::size_t k = 0; k < indexes.size(); ++k)
    {
        LinkRequest q;
        q.index = indexes[k];
        q.group = groups[k];
        Error built;
        MsgPtr msg = BuildLink(q, 0, built);
        if (!msg)
            return built;
        moves.push_back(std::move(msg));
    }
    return FirstFailure(TransactLocked(std::move(moves)), indexes);
}

// The check uses the table, so callers must have synced. The pick is random among 2^30 values, so
// a clash is rare and the loop soon ends.
std::uint32_t Netlink::UnusedGroupLocked() const
{
    std::unordered_set<std::uint32_t> used;
    for (const auto& [index, link] : m_links)
        used.insert(link.group);
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<std::uint32_t> pick(0x40000000u, 0x7FFFFFFFu);
    std::uint32_t group = pick(rng);
    while (used.count(group))
        group = pick(rng);
    return group;
}

// `results` and `indexes` run in parallel. A link the table no longer has is named by its index.
Error Netlink::FirstFailure(const std::vector<Error>& results, const std::vector<int>& indexes) const
{
    for (std::size_t k = 0; k < results.size(); ++k)
        if (!results[k].ok())
        {
            auto it = m_links.find(indexes[k]);
            return Named(it != m_links.end() ? it->second.name : std::to_string(indexes[k]), results[k]);
        }
    return Error::Ok();
}

Error Netlink::Change(int index, const LinkChange& change)
{
    std::lock_guard<std::mutex> guard(m_lock);
    SyncLocked();
    return ChangeLocked(index, change);
}

// Applies the settings first, then the name, then the state, in one batch except for a rename of
// an up link. This is not all or nothing: what the kernel took before or after a refused part
// stays.
Error Netlink::ChangeLocked(int index, const LinkChange& change)
{
    auto it = m_links.find(index);
    if (it == m_links.end())
        return {ENODEV, "no link with index " + std::to_string(index)};
    // A copy, because the syncs and refreshes below replace the entry that `it` points to.
    const Link current = it->second;
    if ((change.vlanFlags || change.ingress || change.egress) && !current.vlan)
        return {EINVAL, current.name + " is not a vlan"};
    // Asking for the protocol the link already has is accepted and changes nothing.
    if (change.protocol && *change.protocol != current.protocol)
        return {EINVAL, current.name + ": the tag protocol is set only when the link is made"};

    std::vector<MsgPtr> msgs;
    Error built;
    // After the first build error nothing more is added, so `built` keeps that error and the batch
    // is not sent.
    auto add = [&](const LinkRequest& q)
    {
        if (!built.ok())
            return;
        if (MsgPtr m = BuildLink(q, 0, built))
            msgs.push_back(std::move(m));
    };
    if (change.mtu || change.txqlen || change.alias || change.mac || change.vlanFlags || change.ingress ||
        change.egress)
        add(SettingsRequest(index, current, change));
    // The kernel renames only a link that is down; an up one goes down for
    // it (RenameLocked), after the other changes.
    const bool rename = change.name && *change.name != current.name;
    const bool liveRename = rename && (current.flags & IFF_UP) != 0;
    if (rename && !liveRename)
    {
        LinkRequest q;
        q.index = index;
        q.name = *change.name;
        add(q);
    }
    if (change.up && !liveRename)
    {
        LinkRequest q;
        q.index = index;
        q.up = *change.up;
        add(q);
    }
    if (!built.ok())
        return Named(current.name, built);
    // May be an empty batch, when only a live rename was asked for or nothing differs.
    std::vector<Error> results = TransactLocked(std::move(msgs));
    SyncLocked();
    for (const Error& e : results)
        if (!e.ok())
        {
            (void)RefreshLocked(index);
            return Named(current.name, e);
        }
    // The link ends up running unless the change asks for down: `up` unset or true passes true,
    // `up` false passes false. The state request was left out of the batch above for this reason.
    if (liveRename)
        if (Error e = RenameLocked(index, current, *change.name, !(change.up && !*change.up)); !e.ok())
        {
            (void)RefreshLocked(index);
            return e;
        }
    // Not every change is announced (a vlan's flags or maps on a link that is
    // down): the table reads the link back itself.
    (void)RefreshLocked(index);
    return Error::Ok();
}

// Gives a vlan another id by deleting it and making it again with the same index, name and
// settings, then putting back its alias, addresses and routes. The order matters: what is saved
// can no longer be read once the link is gone.
Error Netlink::Renumber(int index, std::uint16_t newId)
{
    std::lock_guard<std::mutex> guard(m_lock);
    SyncLocked();
    auto it = m_links.find(index);
    if (it == m_links.end())
        return {ENODEV, "no link with index " + std::to_string(index)};
    // A copy: it is the only description of the link left after the delete, and each remake works
    // from it.
    const Link old = it->second;
    if (!old.vlan)
        return {EINVAL, old.name + " is not a vlan"};
    if (old.vlanId == newId)
        return Error::Ok();

    // The addresses and routes go with the link; keep the configured ones
    // (the kernel makes its own link-local address again from the same MAC).
    LinkConfig saved;
    if (Error e = SaveConfigLocked(index, saved); !e.ok())
        return Named(old.name, e);
    if (Error e = DeleteLocked({index}); !e.ok())
        return e;
    Error e = RemakeLocked(old, newId);
    if (!e.ok())
    {
        // The new id was refused, often because another vlan holds it, so the link is made again
        // as it was.
        Error back = RemakeLocked(old, old.vlanId);
        if (!back.ok())
        {
            e.message += "; making it again with its old id failed too: " + back.message;
            return e;
        }
        e.message += " (it keeps its old id)";
    }
    // Whichever id it carries now, the link gets back what it had.
    Error restore = PutBackLocked(old, saved);
    if (e.ok() && !restore.ok())
    {
        // What cannot be put back must not be lost silently: the old id back.
        Error undo = UndoRenumberLocked(old, saved);
        restore.message +=
            undo.ok() ? "; the renumber was undone" : "; undoing the renumber failed too: " + undo.message;
    }
    SyncLocked();
    // A refused id is reported even when the old link came back whole; otherwise the outcome of
    // putting things back decides.
    return e.ok() ? restore : e;
}

// Deletes the link under its new id, makes it with the old one and restores its configuration.
// Each step needs the one before it, so the first failure ends the undo and is returned.
Error Netlink::UndoRenumberLocked(const Link& old, const LinkConfig& saved)
{
    Error undo = DeleteLocked({old.index});
    if (undo.ok())
        undo = RemakeLocked(old, old.vlanId);
    if (undo.ok())
        undo = PutBackLocked(old, saved);
    return undo;
}

Error Netlink::RemakeLocked(const Link& old, std::uint16_t id)
{
    std::vector<int> made;
    return CreateLocked({CreateOfLink(old, id)}, made);
}

// Finds the link by its old index and name, which works because CreateOfLink asks for both again.
// A failure to set the alias returns before any address or route is put back.
Error Netlink::PutBackLocked(const Link& old, const LinkConfig& saved)
{
    if (!old.alias.empty())
    {
        LinkChange c;
        c.alias = old.alias;
        if (Error e = ChangeLocked(old.index, c); !e.ok())
            return e;
    }
    return RestoreConfigLocked(old.name, saved);
}
} // namespace vynlinux
