/*
 * Gives each result code of the VLAN agent a fixed number, a printable name and an English
 * message, and finds the last two from the first. The enumeration supplies the numbers that travel
 * in ulErrCode or a warning's messageId, and a constant table pairs each with its texts.
 * VynAgentMessage goes through VynAgentFindCode, which scans that table, and falls back to a fixed
 * text. Nothing here changes at run time, so the lookups need no lock and no set-up call. A new
 * code needs both an enumerator and a table row, because the compiler does not notice a missing
 * row.
 */
#pragma once
// The VLAN agent's own codes: the ulErrCode of a failed CResult, and the
// messageId of the warning messages its validations answer with. Every code
// has one message; the agent's trace lines, the README and vyncim show them.
//
// ulSysCode carries the detail: the errno of a failed system call for the
// state file and system codes, the offending VLAN number for the number codes,
// the interface index of the holder of a taken name, the parent's MTU for an
// MTU above it, else 0.
#include <cstddef>
#include <cstdint>

// The fixed 32-bit unsigned type matches CResult::ulErrCode and holds values with the top bit set,
// which would not fit a signed int. Not every nonzero value is a failure: 0x8FFF1050 reports a
// removal that worked, so a caller that only tests for zero would take it for an error.
enum : std::uint32_t
{
    // Success has to be set explicitly, since a default-constructed CResult holds 0xFFFFFFFF. That
    // value has no row in the table, so its message is the unknown-code text.
    VYN_AGENT_OK = 0,

    // Unknown objects.
    VYN_AGENT_E_VLAN_NOT_FOUND = 0x8FFF1001u,
    VYN_AGENT_E_PARENT_NOT_FOUND = 0x8FFF1002u,
    // The parent exists but cannot carry VLANs, unlike the code above, where the id matches
    // nothing.
    VYN_AGENT_E_PARENT_NO_VLANS = 0x8FFF1003u,
    VYN_AGENT_E_SETTING_NOT_FOUND = 0x8FFF1004u,

    // VLAN numbers and names.
    VYN_AGENT_E_NUMBER_RANGE = 0x8FFF1010u,
    VYN_AGENT_E_NUMBER_IN_USE = 0x8FFF1011u,
    // The text itself cannot be parsed. "10,20,30-35" can be, and stands for eight numbers: 10, 20
    // and the six from 30 to 35.
    VYN_AGENT_E_NUMBER_LIST = 0x8FFF1012u,
    // Ranges count too: "10,8-12" names 10 twice.
    VYN_AGENT_E_NUMBER_REPEATED = 0x8FFF1013u,
    // This limit is wider than the interface-name rule below: a name of 20 characters is within 1
    // to 64 but breaks the system's limit of 15.
    VYN_AGENT_E_NAME_LENGTH = 0x8FFF1014u,
    VYN_AGENT_E_NAME_CHARACTERS = 0x8FFF1015u,
    // The clash is with another VLAN on the same adapter or team.
    VYN_AGENT_E_NAME_IN_USE = 0x8FFF1016u,
    // The clash is with an interface anywhere on the machine, which need not be a VLAN; ulSysCode
    // then holds its index, so the holder can be found.
    VYN_AGENT_E_NAME_TAKEN = 0x8FFF1017u,
    VYN_AGENT_E_NAME_SYSTEM_RULE = 0x8FFF1018u,

    // Setting values.
    VYN_AGENT_E_SETTING_NO_VALUE = 0x8FFF1020u,
    // A value was given, but of the wrong kind; the code above means that none was given.
    VYN_AGENT_E_SETTING_VALUE_KIND = 0x8FFF1021u,
    VYN_AGENT_E_SETTING_RANGE = 0x8FFF1022u,
    VYN_AGENT_E_SETTING_STEP = 0x8FFF1023u,
    VYN_AGENT_E_SETTING_CHOICE = 0x8FFF1024u,
    VYN_AGENT_E_SETTING_LENGTH = 0x8FFF1025u,
    VYN_AGENT_E_SETTING_FORMAT = 0x8FFF1026u,
    // One code covers two causes, too many entries and a repeated entry, so the code alone does
    // not tell them apart.
    VYN_AGENT_E_SETTING_ENTRIES = 0x8FFF1027u,
    VYN_AGENT_E_SETTING_READ_ONLY = 0x8FFF1028u,
    // Kept apart from the plain range error because the limit belongs to the parent and can be
    // raised there. With a parent MTU of 1500, asking for 9000 gives this code with 1500 in
    // ulSysCode.
    VYN_AGENT_E_MTU_ABOVE_PARENT = 0x8FFF1029u,

    // The agent itself.
    VYN_AGENT_E_STATE_CORRUPT = 0x8FFF1030u,
    VYN_AGENT_E_STATE_IO = 0x8FFF1031u,
    // Taking the lock failed outright; waiting too long for another process has its own code,
    // VYN_AGENT_E_STATE_BUSY.
    VYN_AGENT_E_STATE_LOCK = 0x8FFF1032u,
    VYN_AGENT_E_BACKEND = 0x8FFF1033u,
    VYN_AGENT_E_INTERNAL = 0x8FFF1034u,
    VYN_AGENT_E_SYSTEM = 0x8FFF1035u,
    VYN_AGENT_E_ACCESS_DENIED = 0x8FFF1036u,
    VYN_AGENT_E_NO_KERNEL_VLANS = 0x8FFF1037u,
    // The store was held past the configured wait, so the same call can succeed later without any
    // repair.
    VYN_AGENT_E_STATE_BUSY = 0x8FFF1038u,
    VYN_AGENT_E_STATE_UNSAFE = 0x8FFF1039u,
    // The 64 MiB limit is written out in this code's message, so a change to the limit must change
    // that text as well.
    VYN_AGENT_E_STATE_TOO_LARGE = 0x8FFF103Au,

    // RemoveVlan succeeded and its parent had no VLAN left: the parent is back
    // to untagged operation. A status, not a failure (same value as
    // VYN_VLAN_STATUS_PARENT_UNTAGGED).
    VYN_AGENT_S_PARENT_UNTAGGED = 0x8FFF1050u,

    // Warnings (type 2) and notes (type 3) of the validations.
    VYN_AGENT_W_DEFAULT_VLAN = 0x8FFF1101u,
    VYN_AGENT_W_JUMBO_FRAMES = 0x8FFF1102u,
    // Notes start at 0x8FFF1110, apart from the warnings at 0x8FFF1101 and 0x8FFF1102.
    VYN_AGENT_N_PARENT_TAGGED = 0x8FFF1110u,
    VYN_AGENT_N_PARENT_NO_LINK = 0x8FFF1111u,
    VYN_AGENT_N_LINK_RESTART = 0x8FFF1112u,
    VYN_AGENT_N_NO_CHANGE = 0x8FFF1113u,
    // With the list "10,20" and a given name, two VLANs result and neither gets that name.
    VYN_AGENT_N_NAMES_FROM_NUMBERS = 0x8FFF1114u,
};

// One table row. Both pointers refer to string literals, so rows can be constant expressions and
// nobody frees the texts.
struct VynAgentCodeText
{
    std::uint32_t code;
    // The enumerator's spelling, typed by hand in each row; renaming an enumerator does not update
    // it.
    const char* name;
    const char* message;
};

// The table of codes, in numeric order.
inline constexpr VynAgentCodeText kVynAgentCodes[] = {
    {VYN_AGENT_OK, "VYN_AGENT_OK", "The operation succeeded."},
    {VYN_AGENT_E_VLAN_NOT_FOUND, "VYN_AGENT_E_VLAN_NOT_FOUND", "No VLAN has this key."},
    {VYN_AGENT_E_PARENT_NOT_FOUND, "VYN_AGENT_E_PARENT_NOT_FOUND", "No adapter or team has this id."},
    {VYN_AGENT_E_PARENT_NO_VLANS, "VYN_AGENT_E_PARENT_NO_VLANS",
     "The adapter or team does not support VLANs."},
    {VYN_AGENT_E_SETTING_NOT_FOUND, "VYN_AGENT_E_SETTING_NOT_FOUND", "The VLAN has no setting of this name."},
    {VYN_AGENT_E_NUMBER_RANGE, "VYN_AGENT_E_NUMBER_RANGE", "VLAN numbers run from 1 to 4094."},
    {VYN_AGENT_E_NUMBER_IN_USE, "VYN_AGENT_E_NUMBER_IN_USE",
     "The adapter or team already has a VLAN with this number."},
    {VYN_AGENT_E_NUMBER_LIST, "VYN_AGENT_E_NUMBER_LIST",
     "The list of VLAN numbers cannot be read; write numbers and ranges separated by commas, as in "
     "10,20,30-35."},
    {VYN_AGENT_E_NUMBER_REPEATED, "VYN_AGENT_E_NUMBER_REPEATED",
     "The list names a VLAN number more than once."},
    {VYN_AGENT_E_NAME_LENGTH, "VYN_AGENT_E_NAME_LENGTH", "A VLAN name has 1 to 64 characters."},
    {VYN_AGENT_E_NAME_CHARACTERS, "VYN_AGENT_E_NAME_CHARACTERS",
     "A VLAN name has no control characters, none of \" \\ / : * ? < > |, and no space at either end."},
    {VYN_AGENT_E_NAME_IN_USE, "VYN_AGENT_E_NAME_IN_USE",
     "Another VLAN on the adapter or team has this name."},
    {VYN_AGENT_E_SETTING_NO_VALUE, "VYN_AGENT_E_SETTING_NO_VALUE", "No new value was given for the setting."},
    {VYN_AGENT_E_SETTING_VALUE_KIND, "VYN_AGENT_E_SETTING_VALUE_KIND",
     "The new value is of the wrong kind for this setting."},
    {VYN_AGENT_E_SETTING_RANGE, "VYN_AGENT_E_SETTING_RANGE",
     "The new value lies outside the setting's limits."},
    {VYN_AGENT_E_NAME_TAKEN, "VYN_AGENT_E_NAME_TAKEN",
     "The name is in use, by another network interface of the machine (a bridge, for example); interface "
     "names are unique on the machine. The detail is that interface's index."},
    {VYN_AGENT_E_NAME_SYSTEM_RULE, "VYN_AGENT_E_NAME_SYSTEM_RULE",
     "A VLAN's name is its interface name: 1 to 15 characters, no blanks, none of / : %, and not . or .. "
     "alone."},
    {VYN_AGENT_E_SETTING_STEP, "VYN_AGENT_E_SETTING_STEP", "The new value is not on the setting's step."},
    {VYN_AGENT_E_SETTING_CHOICE, "VYN_AGENT_E_SETTING_CHOICE",
     "The new value is not one of the setting's choices."},
    {VYN_AGENT_E_SETTING_LENGTH, "VYN_AGENT_E_SETTING_LENGTH",
     "The new text is longer than the setting allows."},
    {VYN_AGENT_E_SETTING_FORMAT, "VYN_AGENT_E_SETTING_FORMAT",
     "The new text is not in the setting's format."},
    {VYN_AGENT_E_SETTING_ENTRIES, "VYN_AGENT_E_SETTING_ENTRIES",
     "The new list has too many entries or repeats an entry."},
    {VYN_AGENT_E_SETTING_READ_ONLY, "VYN_AGENT_E_SETTING_READ_ONLY", "The setting cannot be changed."},
    {VYN_AGENT_E_MTU_ABOVE_PARENT, "VYN_AGENT_E_MTU_ABOVE_PARENT",
     "A VLAN's MTU is at most the MTU of its adapter or team, which the detail gives; raise the parent's "
     "first."},
    {VYN_AGENT_E_STATE_CORRUPT, "VYN_AGENT_E_STATE_CORRUPT",
     "The state file cannot be parsed or breaks the VLAN rules; it was left as it is."},
    {VYN_AGENT_E_STATE_IO, "VYN_AGENT_E_STATE_IO", "The state file cannot be read or written."},
    {VYN_AGENT_E_STATE_LOCK, "VYN_AGENT_E_STATE_LOCK", "The state file's lock cannot be taken."},
    {VYN_AGENT_E_BACKEND, "VYN_AGENT_E_BACKEND", "The configured agent backend is unknown or not available."},
    {VYN_AGENT_E_INTERNAL, "VYN_AGENT_E_INTERNAL",
     "The agent failed unexpectedly (for example, out of memory)."},
    {VYN_AGENT_E_SYSTEM, "VYN_AGENT_E_SYSTEM", "The operating system refused the change."},
    {VYN_AGENT_E_ACCESS_DENIED, "VYN_AGENT_E_ACCESS_DENIED",
     "Changing VLANs needs administrative rights: run it as root (it needs the CAP_NET_ADMIN capability); "
     "reading them does not."},
    {VYN_AGENT_E_NO_KERNEL_VLANS, "VYN_AGENT_E_NO_KERNEL_VLANS",
     "This system's kernel has no 802.1Q VLAN support (the 8021q module is missing); VLANs can be listed, "
     "not "
     "made."},
    {VYN_AGENT_E_STATE_BUSY, "VYN_AGENT_E_STATE_BUSY",
     "The VLANs cannot be changed now (state store busy): another process held the store longer than the "
     "configured wait."},
    {VYN_AGENT_E_STATE_UNSAFE, "VYN_AGENT_E_STATE_UNSAFE",
     "The state store is not used: its path is a symbolic link or not a regular file, or it or its directory "
     "can be changed by others than its owner."},
    {VYN_AGENT_E_STATE_TOO_LARGE, "VYN_AGENT_E_STATE_TOO_LARGE",
     "The state store is larger than the agent reads (64 MiB); it was left as it is."},
    {VYN_AGENT_S_PARENT_UNTAGGED, "VYN_AGENT_S_PARENT_UNTAGGED",
     "The VLAN was removed; it was the last on its adapter or team, which is untagged again."},
    {VYN_AGENT_W_DEFAULT_VLAN, "VYN_AGENT_W_DEFAULT_VLAN",
     "VLAN 1 is the default VLAN of most switches and often carried untagged."},
    {VYN_AGENT_W_JUMBO_FRAMES, "VYN_AGENT_W_JUMBO_FRAMES",
     "Frames above 1500 bytes need jumbo frame support on every switch port of the VLAN."},
    {VYN_AGENT_N_PARENT_TAGGED, "VYN_AGENT_N_PARENT_TAGGED",
     "This is the first VLAN of the adapter or team, which then carries tagged traffic only."},
    {VYN_AGENT_N_PARENT_NO_LINK, "VYN_AGENT_N_PARENT_NO_LINK",
     "The adapter or team has no link; its VLANs are not operational until it has."},
    {VYN_AGENT_N_LINK_RESTART, "VYN_AGENT_N_LINK_RESTART",
     "The change restarts the VLAN's link for a moment."},
    {VYN_AGENT_N_NO_CHANGE, "VYN_AGENT_N_NO_CHANGE", "The new value is the current one; nothing changes."},
    {VYN_AGENT_N_NAMES_FROM_NUMBERS, "VYN_AGENT_N_NAMES_FROM_NUMBERS",
     "Several VLANs are created; each is named after its number and the given name is not used."},
};

// The entry of a code, or null for a code the agent does not have.
inline const VynAgentCodeText* VynAgentFindCode(std::uint32_t code)
{
    // A linear scan compares every row until one matches, so the result does not depend on row
    // order. Codes must stay unique, or the first row would hide the later one.
    for (const auto& entry : kVynAgentCodes)
        if (entry.code == code)
            return &entry;
    // Callers must test for null before reading the entry. A non-null result points into the
    // static table and is not to be deleted.
    return nullptr;
}

// The message of a code; a fixed text for an unknown one.
inline const char* VynAgentMessage(std::uint32_t code)
{
    const VynAgentCodeText* entry = VynAgentFindCode(code);
    // The result is never null, so it can be printed unchecked; 0x8FFF1005, for instance, has no
    // row and gives the fixed text.
    return entry != nullptr ? entry->message : "Unknown VLAN agent code.";
}
