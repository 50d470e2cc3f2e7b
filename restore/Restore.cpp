#include "Restore.h"

#include "VlanRecordStore.h"
#include "VynNetlink.h"

#include <sqlite3.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>

#include <netlink/route/link.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vynrestore
{

// Whether the kernel has no link of this index (asked of the kernel itself).
bool IndexFree(vynlinux::Netlink& nl, int index)
{
    const std::vector<int> free = nl.FreeIndexes(index, 1);
    return !free.empty() && free.front() == index;
}

namespace
{
using vlancore::QosText;
using vlancore::VlanRecord;
using vynlinux::Link;
using vynlinux::TableView;

// Link notifications: the restore sleeps on them while a parent is missing.
class LinkEvents
{
public:
    LinkEvents()
    {
        m_fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        sockaddr_nl addr{};
        addr.nl_family = AF_NETLINK;
        addr.nl_groups = RTMGRP_LINK;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~LinkEvents()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    LinkEvents(const LinkEvents&) = delete;
    LinkEvents& operator=(const LinkEvents&) = delete;

    // Waits at most `ms` for a link to change; without the socket, sleeps a
    // short while instead.
    void Wait(int ms)
    {
        if (m_fd < 0)
        {
            ::usleep(static_cast<useconds_t>(std::min(ms, 200)) * 1000);
            return;
        }
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return;
        char buffer[8192];
        while (::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0)
        {
        }
    }

private:
    int m_fd = -1;
};

// Holds recorded indexes while their parents are missing, so that links
// made meanwhile (the parent itself, often) do not take them: a down dummy
// link per index, given back just before the VLAN is made.
class IndexHolds
{
public:
    IndexHolds() : m_sock(nl_socket_alloc())
    {
        if (m_sock != nullptr && nl_connect(m_sock.get(), NETLINK_ROUTE) != 0)
            m_sock.reset();
    }
    ~IndexHolds()
    {
        for (int index : m_held)
            Drop(index);
    }
    IndexHolds(const IndexHolds&) = delete;
    IndexHolds& operator=(const IndexHolds&) = delete;

    void Hold(int index)
    {
        using LinkPtr = std::unique_ptr<rtnl_link, decltype(&rtnl_link_put)>;
        LinkPtr link(rtnl_link_alloc(), &rtnl_link_put);
        if (!m_sock || !link || m_held.count(index) != 0 || rtnl_link_set_type(link.get(), "dummy") != 0)
            return;
        rtnl_link_set_ifindex(link.get(), index);
        rtnl_link_set_name(link.get(), ("vynhold" + std::to_string(index)).c_str());
        if (rtnl_link_add(m_sock.get(), link.get(), NLM_F_CREATE | NLM_F_EXCL) == 0)
            m_held.insert(index);
    }
    // Gives the index back; whether it was held.
    bool Release(int index)
    {
        if (m_held.erase(index) == 0)
            return false;
        Drop(index);
        return true;
    }

private:
    void Drop(int index)
    {
        using LinkPtr = std::unique_ptr<rtnl_link, decltype(&rtnl_link_put)>;
        LinkPtr link(rtnl_link_alloc(), &rtnl_link_put);
        if (!link)
            return;
        rtnl_link_set_ifindex(link.get(), index);
        (void)rtnl_link_delete(m_sock.get(), link.get());
    }
    struct SockFree
    {
        void operator()(nl_sock* s) const { nl_socket_free(s); }
    };
    std::unique_ptr<nl_sock, SockFree> m_sock;
    std::set<int> m_held;
};

// The parent a record names: the link with its permanent MAC; else the link
// of the hinted name when that one has no permanent MAC (a bond or dummy,
// whose name is what lasts).
const Link* FindParent(const TableView& view, const VlanRecord& r)
{
    const Link* hinted = view.Find(r.parentName);
    if (hinted != nullptr && vlancore::ParentIdentity(*hinted) == r.parentId)
        return hinted;
    for (const auto& [index, l] : view.links)
        if (!l.vlan && vlancore::PermanentMac(l.name) == r.parentId)
            return &l;
    if (hinted != nullptr && !hinted->vlan && vlancore::PermanentMac(hinted->name).empty())
        return hinted;
    return nullptr;
}

const Link* VlanOn(const TableView& view, int parent, std::uint16_t id)
{
    for (const auto& [index, l] : view.links)
        if (l.vlan && l.parent == parent && l.vlanId == id)
            return &l;
    return nullptr;
}

enum class Outcome
{
    Done,
    Waiting, // the parent is not there yet
    Failed,  // reported; the record stays
};

vynlinux::VlanSpec SpecOf(const VlanRecord& r, const Link& parent, int index)
{
    vynlinux::VlanSpec s;
    s.name = r.name;
    s.parent = parent.index;
    s.id = r.vlanId;
    s.protocol = r.protocol;
    s.flags = r.flags;
    s.ingress = r.ingress;
    s.egress = r.egress;
    s.index = index;
    s.mtu = r.mtu;
    s.txqlen = r.txqlen;
    s.up = r.up && (parent.flags & IFF_UP) != 0;
    std::string raw;
    for (std::size_t k = 0; k + 1 < r.mac.size(); k += 3)
    {
        unsigned byte = 0;
        if (std::from_chars(r.mac.data() + k, r.mac.data() + k + 2, byte, 16).ec != std::errc())
            break;
        raw.push_back(static_cast<char>(byte));
    }
    if (raw.size() == 6)
        s.mac = raw;
    return s;
}

struct Restorer
{
    const Options& options;
    vynlinux::Netlink& nl;
    vlancore::VlanRecordStore& store;
    // Made down over a parent that was down; brought up when it comes up.
    std::vector<std::pair<int, VlanRecord>> toRaise;
    IndexHolds holds;

    void Raise()
    {
        std::vector<std::pair<int, VlanRecord>> still;
        for (auto& [index, r] : toRaise)
        {
            const bool parentUp = nl.Read(
                [&, index = index](const TableView& view)
                {
                    const Link* v = view.Find(index);
                    const Link* p = v != nullptr ? view.Find(v->parent) : nullptr;
                    return p != nullptr && (p->flags & IFF_UP) != 0;
                });
            vynlinux::LinkChange lc;
            lc.up = true;
            if (!parentUp)
                still.emplace_back(index, std::move(r));
            else if (const vynlinux::Error e = nl.Change(index, lc); !e.ok())
                Report(r, "it cannot be brought up: " + e.message);
        }
        toRaise = std::move(still);
    }

    void Report(const VlanRecord& r, const std::string& what) const
    {
        options.report(r.name + " (vlan " + std::to_string(r.vlanId) + " on " + r.parentName + "): " + what);
    }

    // What stands in the way in the kernel, or empty.
    std::string Obstacle(const TableView& view, const VlanRecord& r, const Link& parent, bool& there) const
    {
        there = false;
        if (const Link* same = VlanOn(view, parent.index, r.vlanId))
        {
            there = same->name == r.name;
            return there ? "" : "its id is taken by " + same->name + "; the record is kept";
        }
        if (view.Find(r.name) != nullptr)
            return "its name is taken by another link; the record is kept";
        return {};
    }

    Outcome Restore(VlanRecord& r)
    {
        std::optional<Link> parent;
        std::string obstacle;
        bool there = false;
        nl.Read(
            [&](const TableView& view)
            {
                if (const Link* p = FindParent(view, r))
                {
                    parent = *p;
                    obstacle = Obstacle(view, r, *p, there);
                }
                return 0;
            });
        if (!parent)
        {
            if (IndexFree(nl, r.ifindex))
                holds.Hold(r.ifindex);
            return Outcome::Waiting;
        }
        if (there)
            return Outcome::Done;
        if (!obstacle.empty())
        {
            Report(r, obstacle);
            return Outcome::Failed;
        }
        return Create(r, *parent);
    }

    Outcome Create(VlanRecord& r, const Link& parent)
    {
        // The key is the index: asked for again, and taken while it is free.
        const bool indexFree = holds.Release(r.ifindex) || IndexFree(nl, r.ifindex);
        std::vector<int> made;
        vynlinux::Error e = nl.CreateVlans({SpecOf(r, parent, indexFree ? r.ifindex : 0)}, made);
        if (e.ok() && !r.alias.empty())
        {
            vynlinux::LinkChange lc;
            lc.alias = r.alias;
            e = nl.Change(made.at(0), lc);
        }
        if (!e.ok())
        {
            Report(r, "the kernel refused it: " + e.message + " (" + std::strerror(e.errnum) +
                          "); the record is kept");
            return Outcome::Failed;
        }
        if (r.up && (parent.flags & IFF_UP) == 0)
            toRaise.push_back({made.at(0), r});
        if (!indexFree)
            Rekey(r, made.at(0));
        return Outcome::Done;
    }

    // The recorded index was taken: the VLAN's key changes with it.
    void Rekey(VlanRecord& r, int index)
    {
        Report(r, "its index " + std::to_string(r.ifindex) + " is taken; its key is now if" +
                      std::to_string(index));
        const int old = r.ifindex;
        r.ifindex = index;
        std::string why;
        if (store.Write({r}, {old}, why) != SQLITE_OK)
            options.report(why);
    }
};

int RestoreAll(const Options& options, vynlinux::Netlink& nl, vlancore::VlanRecordStore& store,
               std::vector<VlanRecord> pending)
{
    LinkEvents events;
    Restorer restorer{options, nl, store, {}, {}};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.waitSeconds);
    bool failed = false;
    for (;;)
    {
        std::vector<VlanRecord> waiting;
        for (VlanRecord& r : pending)
        {
            const Outcome o = restorer.Restore(r);
            failed |= o == Outcome::Failed;
            if (o == Outcome::Waiting)
                waiting.push_back(std::move(r));
        }
        pending = std::move(waiting);
        restorer.Raise();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if ((pending.empty() && restorer.toRaise.empty()) || left.count() <= 0)
            break;
        events.Wait(static_cast<int>(left.count()));
    }
    for (const auto& [index, r] : restorer.toRaise)
        restorer.Report(r, "it is left down: its parent did not come up within " +
                               std::to_string(options.waitSeconds) + " s");
    for (const VlanRecord& r : pending)
        restorer.Report(r, "its parent (" + r.parentId + ") did not appear within " +
                               std::to_string(options.waitSeconds) + " s; the record is kept");
    return failed || !pending.empty() ? 1 : 0;
}

// The differences of one record from the kernel, one line each.
std::vector<std::string> Differences(const TableView& view, const VlanRecord& r)
{
    const Link* parent = FindParent(view, r);
    const Link* now = parent != nullptr ? VlanOn(view, parent->index, r.vlanId) : nullptr;
    if (now == nullptr)
        return {parent == nullptr ? "parent missing" : "missing in the kernel"};
    const VlanRecord k = vlancore::RecordOf(*now, *parent);
    std::vector<std::string> out;
    auto field = [&](const char* name, const std::string& recorded, const std::string& kernel)
    {
        if (recorded != kernel)
            out.push_back(std::string(name) + ": recorded " + recorded + ", kernel " + kernel);
    };
    field("key", "if" + std::to_string(r.ifindex), "if" + std::to_string(k.ifindex));
    field("name", r.name, k.name);
    field("protocol", std::to_string(r.protocol), std::to_string(k.protocol));
    field("mtu", std::to_string(r.mtu), std::to_string(k.mtu));
    field("txqueuelen", std::to_string(r.txqlen), std::to_string(k.txqlen));
    field("flags", std::to_string(r.flags), std::to_string(k.flags));
    field("state", r.up ? "up" : "down", k.up ? "up" : "down");
    field("ingress-qos-map", QosText(r.ingress), QosText(k.ingress));
    field("egress-qos-map", QosText(r.egress), QosText(k.egress));
    field("alias", r.alias, k.alias);
    field("address", r.mac, k.mac);
    return out;
}

int CheckAll(const Options& options, vynlinux::Netlink& nl, const std::vector<VlanRecord>& records)
{
    bool differ = false;
    nl.Read(
        [&](const TableView& view)
        {
            for (const VlanRecord& r : records)
                for (const std::string& line : Differences(view, r))
                {
                    differ = true;
                    options.out(r.name + " (vlan " + std::to_string(r.vlanId) + " on " + r.parentName +
                                "): " + line);
                }
            return 0;
        });
    return differ ? 1 : 0;
}
} // namespace

int Run(const Options& options)
{
    std::string why;
    std::unique_ptr<vlancore::VlanRecordStore> store =
        vlancore::VlanRecordStore::Open(options.file, false, why);
    std::vector<VlanRecord> records;
    if (store && store->Load(records, why) != SQLITE_OK)
        store.reset();
    if (!store)
    {
        options.report("the VLAN records " + options.file + " are refused, nothing is restored: " + why);
        return 2;
    }
    vynlinux::Error e;
    std::unique_ptr<vynlinux::Netlink> nl = vynlinux::Netlink::Open(e);
    if (!nl)
    {
        options.report("rtnetlink cannot be reached: " + e.message);
        return 2;
    }
    return options.check ? CheckAll(options, *nl, records)
                         : RestoreAll(options, *nl, *store, std::move(records));
}

} // namespace vynrestore
