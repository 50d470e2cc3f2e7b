/*
 * Makes recorded VLAN links again through rtnetlink or, in check mode, lists where the kernel
 * differs from the records. Records are loaded before netlink is opened. A restore then runs in
 * passes: each finds parents, makes the possible VLANs in a batch and writes changed records back,
 * and link notifications wake the next pass until nothing waits or time runs out. Records blocked
 * by another link or refused by the kernel are reported and not tried again in the same run. The
 * result is 2 if the store or netlink cannot be used, and 1 if a VLAN was not restored or differs.
 */
#include "Restore.h"

#include "VlanRecordStore.h"
#include "VynNetlink.h"

#include <platform/vynmac.h>

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <unordered_map>

#include <netlink/route/link.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vynrestore
{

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
        // A failed bind is treated like a failed socket call: -1 tells Wait to fall back to short
        // sleeps.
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
        // Without notifications the caller has to look again by itself, so the sleep is capped:
        // 30000 ms left still means 200 ms here.
        if (m_fd < 0)
        {
            ::usleep(static_cast<useconds_t>(std::min(ms, 200)) * 1000);
            return;
        }
        pollfd p{m_fd, POLLIN, 0};
        // Timeout and error both just return; the caller works out the time left by itself.
        if (::poll(&p, 1, ms) <= 0)
            return;
        // Empties the queue without reading the messages, since only the fact of a change matters.
        // Left there, they would make the next poll return at once.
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
        // Without a connected socket the holds are switched off: Hold returns early and nothing
        // enters m_held.
        if (m_sock != nullptr && nl_connect(m_sock.get(), NETLINK_ROUTE) != 0)
            m_sock.reset();
    }
    ~IndexHolds()
    {
        // Gives back the placeholders still held, so that the dummy links do not outlive this
        // object.
        for (int index : m_held)
            Drop(index);
    }
    IndexHolds(const IndexHolds&) = delete;
    IndexHolds& operator=(const IndexHolds&) = delete;

    void Hold(int index)
    {
        using LinkPtr = std::unique_ptr<rtnl_link, decltype(&rtnl_link_put)>;
        LinkPtr link(rtnl_link_alloc(), &rtnl_link_put);
        // Waiting records are held again on each pass; an index already in the set is skipped
        // here.
        if (!m_sock || !link || m_held.count(index) != 0 || rtnl_link_set_type(link.get(), "dummy") != 0)
            return;
        rtnl_link_set_ifindex(link.get(), index);
        rtnl_link_set_name(link.get(), ("vynhold" + std::to_string(index)).c_str());
        // NLM_F_EXCL makes the request fail when the index or name is in use. Such an index does
        // not enter the set, so the link that owns it is not deleted later as if it were a
        // placeholder.
        if (rtnl_link_add(m_sock.get(), link.get(), NLM_F_CREATE | NLM_F_EXCL) == 0)
            m_held.insert(index);
    }
    // Gives the index back; whether it was held.
    bool Release(int index)
    {
        // Only an index in the set leads to a deletion; for others the link in the kernel is left
        // alone.
        if (m_held.erase(index) == 0)
            return false;
        Drop(index);
        return true;
    }

private:
    // Leaves m_held untouched, because the destructor calls this while iterating over that set.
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

// Finds the parents records name: the link with the recorded permanent MAC;
// else the link of the hinted name when that one has no permanent MAC (a
// bond or dummy, whose name is what lasts). Asks each link's permanent MAC
// at most once, so a pass over n records costs n lookups, not n scans.
class ParentFinder
{
public:
    explicit ParentFinder(const TableView& view) : m_view(view) {}

    // Goes from cheap to costly. If a record names eth0 but its card is now eth1, the hint fails
    // on identity and the search by permanent MAC finds eth1.
    const Link* Find(const VlanRecord& r)
    {
        const Link* hinted = m_view.Find(r.parentName);
        if (hinted != nullptr && Identity(*hinted) == r.parentId)
            return hinted;
        // Built at most once, at the first record its hint does not settle. If two links report
        // the same MAC, emplace keeps the first one met.
        if (!m_byPermanent)
        {
            m_byPermanent.emplace();
            for (int index : m_view.others)
                if (const std::string& perm = Permanent(m_view.links.at(index)); !perm.empty())
                    m_byPermanent->emplace(perm, index);
        }
        if (auto it = m_byPermanent->find(r.parentId); it != m_byPermanent->end())
            return m_view.Find(it->second);
        // The name alone counts only for a link without a permanent MAC. Where there is one, the
        // mismatch above already shows a different device.
        if (hinted != nullptr && !hinted->vlan && Permanent(*hinted).empty())
            return hinted;
        return nullptr;
    }

private:
    // Empty answers are cached too, so a link without a permanent MAC is not asked again. The
    // returned reference stays valid as the map grows, since unordered_map does not move its
    // elements.
    const std::string& Permanent(const Link& l)
    {
        auto it = m_permanent.find(l.index);
        if (it == m_permanent.end())
            it = m_permanent.emplace(l.index, vlancore::PermanentMac(l.name)).first;
        return it->second;
    }
    // Falls back to the link's current MAC, as text with colons, when there is no permanent one;
    // empty if it has neither.
    std::string Identity(const Link& l)
    {
        const std::string& perm = Permanent(l);
        return !perm.empty() || l.mac.empty() ? perm : VynMacText(l.mac, VynMacForm::Colons);
    }

    // Borrowed, not copied: the finder must not outlive the view it was made with.
    const TableView& m_view;
    std::unordered_map<int, std::string> m_permanent;
    std::optional<std::unordered_map<std::string, int>> m_byPermanent;
};

// Candidates under the key are checked again for being a VLAN on this very parent. The protocol is
// not compared, so the same id under another protocol also counts as a match.
const Link* VlanOn(const TableView& view, int parent, std::uint16_t id)
{
    auto it = view.vlansById.find(vynlinux::VlanIdKey(parent, id));
    if (it != view.vlansById.end())
        for (int index : it->second)
            if (const Link* l = view.Find(index); l != nullptr && l->vlan && l->parent == parent)
                return l;
    return nullptr;
}

// The index is not filled in here; Make chooses it just before the batch is sent.
vynlinux::VlanCreate CreateOf(const VlanRecord& r, const Link& parent)
{
    vynlinux::VlanCreate s;
    s.name = r.name;
    s.parent = parent.index;
    s.id = r.vlanId;
    s.protocol = r.protocol;
    s.flags = r.flags;
    s.ingress = r.ingress;
    s.egress = r.egress;
    s.mtu = r.mtu;
    s.txqlen = r.txqlen;
    // Asked to be up only if the parent is up too. Otherwise the VLAN is made down, and Made notes
    // it for Raise.
    s.up = r.up && (parent.flags & IFF_UP) != 0;
    std::string raw;
    // Reads two hex digits at every third character, stepping over the separator:
    // "02:00:00:00:00:0a" is read at 0, 3, 6, 9, 12 and 15.
    for (std::size_t k = 0; k + 1 < r.mac.size(); k += 3)
    {
        unsigned byte = 0;
        if (std::from_chars(r.mac.data() + k, r.mac.data() + k + 2, byte, 16).ec != std::errc())
            break;
        raw.push_back(static_cast<char>(byte));
    }
    // Text that does not yield six bytes leaves the request's address unset.
    if (raw.size() == 6)
        s.mac = raw;
    return s;
}

// A VLAN whose parent is there, to be made in the pass's batch.
struct Job
{
    VlanRecord record;
    vynlinux::VlanCreate request;
    // Taken from the same view that decided the request's up state, so Made can tell whether the
    // VLAN was made down for its parent's sake.
    bool parentUp = false;
};

struct Restorer
{
    const Options& options;
    vynlinux::Netlink& nl;
    vlancore::VlanRecordStore& store;
    // Every record's index: none is handed to another VLAN.
    std::set<int> recorded;
    // Beyond every record's index and key.
    int beyond = 1;
    // Made down over a parent that was down; brought up when it comes up.
    std::vector<std::pair<int, VlanRecord>> toRaise;
    // Lives as long as the restorer, so indexes still held at the deadline are given back when the
    // restore returns.
    IndexHolds holds;

    // An entry stays listed while its parent is down. Once the parent is up it gets one attempt
    // and leaves the list, even if that attempt fails. A VLAN no longer in the view counts as
    // having no parent up and stays listed.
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
    static std::string Obstacle(const TableView& view, const VlanRecord& r, const Link& parent, bool& there)
    {
        // An empty answer has two meanings, told apart by this flag: nothing in the way, or the
        // VLAN already there.
        there = false;
        if (const Link* same = VlanOn(view, parent.index, r.vlanId))
        {
            // Parent, id and name decide; differences in MTU, flags or other settings are left to
            // check mode. For a record "lan.10" with id 10, a link "guest" with that id is an
            // obstacle.
            there = same->name == r.name;
            return there ? "" : "its id is taken by " + same->name + "; the record is kept";
        }
        // Reached only when no VLAN has this id on the parent, so a link of that name is a
        // different one.
        if (view.Find(r.name) != nullptr)
            return "its name is taken by another link; the record is kept";
        return {};
    }

    // One pass: every record whose parent is there is made, all in one batch;
    // the others stay in `pending`, their indexes held. Whether all went well.
    bool Pass(std::vector<VlanRecord>& pending)
    {
        // Each record ends in one of four ways: waiting, reported as blocked, skipped as already
        // there, or turned into a job.
        std::vector<Job> jobs;
        std::vector<VlanRecord> waiting;
        bool ok = true;
        nl.Read(
            [&](const TableView& view)
            {
                // Shared by all records of the pass to reuse its MAC lookups, and made anew each
                // pass because links come and go in between.
                ParentFinder parents(view);
                for (VlanRecord& r : pending)
                {
                    const Link* parent = parents.Find(r);
                    bool there = false;
                    const std::string obstacle = parent != nullptr ? Obstacle(view, r, *parent, there) : "";
                    if (parent == nullptr)
                        waiting.push_back(std::move(r));
                    else if (!obstacle.empty())
                    {
                        Report(r, obstacle);
                        ok = false;
                    }
                    else if (!there)
                    {
                        // Has to be built before the record is moved into the job on the next
                        // step.
                        vynlinux::VlanCreate request = CreateOf(r, *parent);
                        jobs.push_back({std::move(r), std::move(request), (parent->flags & IFF_UP) != 0});
                    }
                }
                return 0;
            });
        for (const VlanRecord& r : waiting)
            holds.Hold(r.KeyIndex());
        // Only records without a parent remain, so blocked ones and those turned into jobs are not
        // seen by a later pass.
        pending = std::move(waiting);
        // Make stands first so that it runs even when ok is already false; the other way round,
        // one blocked record would keep the whole batch from being made.
        return Make(jobs) && ok;
    }

    // The key is the index: each VLAN asks for the one its key names. One
    // whose index is taken anyway is made with an index no link and no record
    // has, and keeps its key through the record's mapping.
    bool Make(std::vector<Job>& jobs)
    {
        if (jobs.empty())
            return true;
        // Both lists hold positions in jobs: `asked` tries the key's index first, `elsewhere`
        // needs a new one.
        std::vector<std::size_t> asked;
        std::vector<std::size_t> elsewhere;
        for (std::size_t k = 0; k < jobs.size(); ++k)
        {
            const VlanRecord& r = jobs[k].record;
            const int wanted = r.KeyIndex();
            // The placeholder has to go before the request, or it would itself occupy the wanted
            // index.
            holds.Release(wanted);
            // Take a record with key 12 whose ifindex is 40. If another record has ifindex 12,
            // this one goes to `elsewhere` at once; if none has, it may ask for 12.
            jobs[k].request.index = wanted;
            // Another record's index stays free for that one.
            (wanted != r.ifindex && recorded.count(wanted) != 0 ? elsewhere : asked).push_back(k);
        }
        // Both run parallel to jobs. A job tried a second time overwrites its first outcome, so
        // Made sees the last one.
        std::vector<vynlinux::Error> results(jobs.size());
        std::vector<int> made(jobs.size(), 0);
        Create(jobs, asked, results, made);
        // A taken index answers EEXIST (the request names that link) or EBUSY.
        nl.Read(
            [&](const TableView& view)
            {
                // EEXIST can also mean a taken name, which a new index would not cure. So a job is
                // retried only if a link really stands at the wanted index; otherwise its error
                // remains.
                for (std::size_t k : asked)
                    if ((results[k].errnum == EEXIST || results[k].errnum == EBUSY) &&
                        view.Find(jobs[k].request.index) != nullptr)
                        elsewhere.push_back(k);
                return 0;
            });
        if (!elsewhere.empty())
        {
            // Indexes beyond every link and every record.
            const int from = std::max(
                beyond, nl.Read([](const TableView& view)
                                { return view.links.empty() ? 1 : view.links.rbegin()->first + 1; }));
            // The start lies past the highest link and past the records: with links up to 9 and
            // `beyond` at 41 the search begins at 41.
            const std::vector<int> free = nl.FreeIndexes(from, elsewhere.size());
            // If fewer indexes come back than asked for, the remaining jobs carry 0 in place of a
            // chosen index.
            for (std::size_t k = 0; k < elsewhere.size(); ++k)
                jobs[elsewhere[k]].request.index = k < free.size() ? free[k] : 0;
            Create(jobs, elsewhere, results, made);
        }
        std::vector<VlanRecord> put;
        std::vector<int> removed;
        bool ok = true;
        // `&=` does not short-circuit, so each job is reported and its record updated even after
        // an earlier failure.
        for (std::size_t k = 0; k < jobs.size(); ++k)
            ok &= Made(jobs[k], results[k], made[k], put, removed);
        std::string why;
        // A failed write is reported but leaves the result alone, as the VLANs themselves have
        // been made by then.
        if ((!put.empty() || !removed.empty()) && store.Write(put, removed, why) != SQLITE_OK)
            options.report(why);
        return ok;
    }

    // Makes the jobs at `which` in one batch; their outcomes go to the same places.
    void Create(const std::vector<Job>& jobs, const std::vector<std::size_t>& which,
                std::vector<vynlinux::Error>& results, std::vector<int>& made)
    {
        if (which.empty())
            return;
        // Requests, aliases and outcomes share one order, mapped back through `which`: for {2, 5},
        // outcome 1 belongs to job 5.
        std::vector<vynlinux::VlanCreate> creates;
        std::vector<std::string> aliases;
        for (std::size_t k : which)
        {
            creates.push_back(jobs[k].request);
            aliases.push_back(jobs[k].record.alias);
        }
        std::vector<int> indexes;
        const std::vector<vynlinux::Error> out = nl.CreateEach(creates, aliases, indexes);
        for (std::size_t j = 0; j < which.size(); ++j)
        {
            results[which[j]] = out[j];
            made[which[j]] = indexes[j];
        }
    }

    // Reports one job's outcome and notes how its record changes.
    bool Made(const Job& j, const vynlinux::Error& e, int index, std::vector<VlanRecord>& put,
              std::vector<int>& removed)
    {
        const VlanRecord& r = j.record;
        // Index 0 counts as a failure even without an error, since there is no link to record.
        if (!e.ok() || index == 0)
        {
            Report(r, "the kernel refused it: " + e.message + " (" + std::strerror(e.errnum) +
                          "); the record is kept");
            return false;
        }
        // Wanted up but made down because of its parent: Raise takes it from here.
        if (r.up && !j.parentUp)
            toRaise.push_back({index, r});
        const int key = r.KeyIndex();
        VlanRecord now = r;
        now.ifindex = index;
        // 0 stands for a key equal to the index. A VLAN with key 12 made at 41 gets ifindex 41 and
        // keyIndex 12; made at 12 again later, it gets 12 and 0.
        now.keyIndex = index == key ? 0 : key;
        if (index != key)
            Report(r, "its index " + std::to_string(key) + " is taken by " + Holder(key) +
                          "; it is made with index " + std::to_string(index) + " and keeps its key if" +
                          std::to_string(key));
        // A record whose index and key mapping are unchanged is not written.
        if (now.ifindex != r.ifindex || now.keyIndex != r.keyIndex)
        {
            put.push_back(now);
            // The old index is listed for removal only if the VLAN moved; a change of mapping
            // alone replaces the record in place.
            if (r.ifindex != index)
                removed.push_back(r.ifindex);
        }
        return true;
    }

    std::string Holder(int index)
    {
        return nl.Read(
            [&](const TableView& view)
            {
                const Link* l = view.Find(index);
                return l != nullptr ? l->name : "another record's VLAN";
            });
    }
};

int RestoreAll(const Options& options, vynlinux::Netlink& nl, vlancore::VlanRecordStore& store,
               std::vector<VlanRecord> pending)
{
    // Subscribed before the first pass, so a parent that appears while a pass is running is queued
    // and ends the next wait at once.
    LinkEvents events;
    Restorer restorer{options, nl, store, {}, 1, {}, {}};
    for (const VlanRecord& r : pending)
    {
        restorer.recorded.insert(r.ifindex);
        // Covers the index and the key alike: ifindex 40 with key 12 raises this to at least 41.
        restorer.beyond = std::max({restorer.beyond, r.ifindex + 1, r.KeyIndex() + 1});
    }
    // The steady clock keeps the waiting time right when the system time is set, as can happen
    // during boot.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.waitSeconds);
    bool failed = false;
    for (;;)
    {
        // Pass runs in each round whatever came before, and one failed round keeps the flag set to
        // the end.
        failed |= !restorer.Pass(pending);
        // Comes after Pass, so a VLAN just made down can be raised in the same round if its parent
        // has come up meanwhile.
        restorer.Raise();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Tested after the work, so a waiting time of 0 still gives one full pass.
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
    // VLANs left down are reported above but do not count here; only failed passes and records
    // still without a parent give 1.
    return failed || !pending.empty() ? 1 : 0;
}

// The differences of one record from the kernel, one line each.
std::vector<std::string> Differences(const TableView& view, ParentFinder& parents, const VlanRecord& r)
{
    const Link* parent = parents.Find(r);
    const Link* now = parent != nullptr ? VlanOn(view, parent->index, r.vlanId) : nullptr;
    // Without a VLAN to compare, one line says which of the two is missing and the field
    // comparison is skipped.
    if (now == nullptr)
        return {parent == nullptr ? "parent missing" : "missing in the kernel"};
    // The live link is turned into a record as well, so both sides are compared in the same form.
    const VlanRecord k = vlancore::RecordOf(*now, *parent);
    std::vector<std::string> out;
    // Adds a line only where the texts differ, such as "mtu: recorded 1500, kernel 1400".
    auto field = [&](const char* name, const std::string& recorded, const std::string& kernel)
    {
        if (recorded != kernel)
            out.push_back(std::string(name) + ": recorded " + recorded + ", kernel " + kernel);
    };
    // Compares the recorded ifindex, not the key, so a VLAN that keeps its key by mapping is not
    // reported for that.
    field("index", std::to_string(r.ifindex), std::to_string(k.ifindex));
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
    // All records are checked inside one Read, against a single view and with one shared finder.
    nl.Read(
        [&](const TableView& view)
        {
            ParentFinder parents(view);
            for (const VlanRecord& r : records)
                for (const std::string& line : Differences(view, parents, r))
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
    // A failed load drops the store, so it ends in the same refusal as a failed open, with `why`
    // giving the reason.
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
    // The store goes only to the restore; a check has no means here of changing the records.
    return options.check ? CheckAll(options, *nl, records)
                         : RestoreAll(options, *nl, *store, std::move(records));
}

} // namespace vynrestore
