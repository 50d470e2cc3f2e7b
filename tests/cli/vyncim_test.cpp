// vyncim end to end: the real binary on the real provider and agent modules,
// each test with its own registry file and state file.
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Starts the vyncim binary as a child process for each command and checks its exit status,
// standard output and standard error. The fixture writes a registry file into a temporary
// directory, and Exec builds the child's environment, spawns it with its output going to files,
// waits and reads the files back. Vyncim adds the registry option to that, and Json also asks for
// JSON, demands a clean success and parses the result. Nothing is kept in memory between two
// commands, so a VLAN made by one is seen by the next only through the state kept on disk. Most
// tests therefore first ask for a service path, create VLANs on it and then look at them with
// further commands.
extern char** environ;

namespace
{

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// What one child run left behind. A child that ran gives 0 to 255 for a normal exit or 128 plus
// the signal number, so -1 can only mean that it was not started.
struct Outcome
{
    int status = -1;
    std::string out;
    std::string err;
};

// Copies the whole file through the stream buffer, bytes unchanged. An empty file and one that
// cannot be opened both give an empty string, since inserting nothing only sets the fail bit of
// the string stream.
std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// GoogleTest builds a new fixture object for each test, so each has its own directory, registry
// file and state, and no test depends on VLANs that another one made.
class VyncimTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir_ = temp_.path();
        registry_ = (dir_ / "registry.reg").string();
        // The stream is flushed and closed when SetUp returns, which is before a test can start a
        // child that reads the file. The VYN_ macros are joined to the text at compile time and so
        // must be string literals.
        std::ofstream reg(registry_);
        reg << "Windows Registry Editor Version 5.00\n\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZUBARO\\Network_Services\\VYN2]\n"
               "\"InstalledDir\"=\""
            << dir_.string()
            << "\"\n"
               "\"TRACE\"=dword:00000000\n\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZUBARO\\Network_Services\\VYN2\\Agents\\VlanCore]\n"
               "\"InstalledDir\"=\"" VYN_AGENT_PATH "\"\n"
               "\"StateFile\"=\""
            << (dir_ / "vlans.json").string()
            << "\"\n\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZUBARO\\Network_Services\\VYN2\\Providers\\VYN2VLAN]\n"
               "\"InstalledDir\"=\"" VYN_PROVIDER_PATH "\"\n"
               "\"Schema\"=\"" VYN_SCHEMA_PATH "\"\n";
    }

    // Runs vyncim with --registry naming this test's file.
    Outcome Vyncim(std::vector<std::string> args) { return Exec(WithRegistry(std::move(args)), {}); }

    // Puts the option in front of the verb, so that whatever a test appends to its arguments, such
    // as the -o json of Json, still stands at the end.
    std::vector<std::string> WithRegistry(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--registry", registry_});
        return args;
    }

    // env: NAME=value entries to add; NAME= alone removes NAME.
    Outcome Exec(const std::vector<std::string>& args, const std::vector<std::string>& env)
    {
        // Owns the strings that envp points into. It must be complete before the first pointer is
        // taken, because a later push_back could move the strings.
        std::vector<std::string> envs;
        for (char** e = environ; *e; ++e)
        {
            std::string entry = *e;
            std::string name = entry.substr(0, entry.find('='));
            // VYN_REGISTRY is dropped even when the test does not name it, so a value set in the
            // developer's shell cannot change which registry file the child finds.
            bool replaced = name == "VYN_REGISTRY";
            // An inherited variable that the test sets itself is left out too; otherwise the child
            // would get two entries of the same name.
            for (const std::string& x : env)
                replaced = replaced || x.substr(0, x.find('=')) == name;
            if (!replaced)
                envs.push_back(entry);
        }
        // An entry that ends in = adds nothing: for VYN_REGISTRY= the loop above has already
        // removed the variable. Entries must not be empty, as back() needs a character.
        for (const std::string& x : env)
            if (x.back() != '=')
                envs.push_back(x);
        // By convention argv[0] is the program itself. The casts only satisfy the signature of
        // posix_spawn, which does not write to the strings, and args outlives the call.
        std::vector<char*> argv{const_cast<char*>(VYNCIM_PATH)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        // posix_spawn finds the end of both arrays by their null pointer, not by a count.
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : envs)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        // Files, unlike pipes, let the child write any amount without the parent having to read at
        // the same time. Each run reuses the same two names, and O_TRUNC clears what the previous
        // run wrote.
        fs::path out = dir_ / "stdout", err = dir_ / "stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // With /dev/null as standard input, a child that reads gets end of file at once and does
        // not wait on the terminal of the test run.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        Outcome r;
        int rc = posix_spawn(&pid, VYNCIM_PATH, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns the error number itself and does not set errno. There is no child to
        // wait for here, so the function returns with the status still -1 and both texts empty.
        if (rc != 0)
        {
            ADD_FAILURE() << "cannot start " << VYNCIM_PATH << ": " << std::strerror(rc);
            return r;
        }
        int status = 0;
        // Must come before the files are read, since only after the child has ended is its output
        // complete.
        waitpid(pid, &status, 0);
        // A child killed by a signal has no exit status; it is reported as shells do it, for
        // example 128 + 9 = 137 for SIGKILL, so a crash cannot pass for success.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = ReadAll(out);
        r.err = ReadAll(err);
        return r;
    }

    // Runs vyncim, expects success with nothing on standard error, and parses
    // the JSON it prints.
    json Json(std::vector<std::string> args)
    {
        args.push_back("-o");
        args.push_back("json");
        Outcome r = Vyncim(args);
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and so compile
        // only in functions returning void.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // Output that does not parse, empty output included, is recorded as a failure and becomes
        // a null value, so callers check the type or size of what they get before going into it.
        try
        {
            return json::parse(r.out);
        }
        catch (const std::exception& e)
        {
            ADD_FAILURE() << "not JSON: " << e.what() << "\n" << r.out;
            return json();
        }
    }

    // The path of the first VLAN service (the first adapter or team).
    std::string ServicePath()
    {
        json services = Json({"enum", "Ruva_802dot1QVLANService"});
        // The failure is recorded here and an empty path returned. Callers stop on an empty path,
        // as the commands that follow would only fail for the same reason.
        if (!services.is_array() || services.empty())
        {
            ADD_FAILURE() << "no VLAN service in the demonstration inventory";
            return {};
        }
        return services[0]["__PATH"].get<std::string>();
    }

    // Creates the VLAN by invoking CreateVLAN on the service and returns the object path from the
    // VLANpath out-parameter, or an empty string after recording a failure.
    std::string CreateVlan(const std::string& service, unsigned number, const std::string& name)
    {
        json out =
            Json({"invoke", service, "CreateVLAN", "VLANNumber=" + std::to_string(number), "Name=" + name});
        // contains() is false for a null value as well, so a command that already failed in Json
        // ends here too and is not indexed.
        if (!out.contains("VLANpath") || !out["VLANpath"].is_string())
        {
            ADD_FAILURE() << "CreateVLAN gave no VLANpath: " << out.dump();
            return {};
        }
        return out["VLANpath"].get<std::string>();
    }

    // Constructed with the fixture, before SetUp runs, which takes dir_ from it and derives the
    // other paths.
    const vyntest::TempDir temp_{"vyncim-test"};
    fs::path dir_;
    std::string registry_;
};

TEST_F(VyncimTest, ServicesPrintInEveryFormat)
{
    Outcome table = Vyncim({"enum", "Ruva_802dot1QVLANService"});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.err, "");
    std::istringstream lines(table.out);
    std::string header, rule;
    std::getline(lines, header);
    std::getline(lines, rule);
    EXPECT_NE(header.find("SystemCreationClassName"), std::string::npos) << table.out;
    // The second line of the table may hold only dashes and spaces, the rule under the column
    // headings.
    EXPECT_EQ(rule.find_first_not_of("- "), std::string::npos) << rule;

    Outcome list = Vyncim({"ei", "Ruva_802dot1QVLANService", "-o", "list"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("__PATH"), std::string::npos);
    // Names are padded to the longest one: SystemCreationClassName has 23 characters, so
    // CreationClassName with its 17 gets 6 spaces, plus the one before the colon.
    EXPECT_NE(list.out.find("CreationClassName       : Ruva_802dot1QVLANService"), std::string::npos)
        << list.out;

    Outcome mof = Vyncim({"enum", "Ruva_802dot1QVLANService", "-o", "mof"});
    ASSERT_EQ(mof.status, 0) << mof.err;
    // rfind with position 0 can match only at the start, so a result of 0 means that the output
    // begins with this text.
    EXPECT_EQ(mof.out.rfind("instance of Ruva_802dot1QVLANService\n{\n", 0), 0u) << mof.out;
    EXPECT_NE(mof.out.find("    CreationClassName = \"Ruva_802dot1QVLANService\";\n"), std::string::npos);

    json j = Json({"enum", "Ruva_802dot1QVLANService"});
    ASSERT_TRUE(j.is_array());
    ASSERT_FALSE(j.empty());
    for (const json& s : j)
    {
        EXPECT_EQ(s["__CLASS"], "Ruva_802dot1QVLANService");
        EXPECT_TRUE(s["Name"].is_string());
    }
}

TEST_F(VyncimTest, CreateListShowChangeAndDeleteAVlan)
{
    std::string service = ServicePath();
    ASSERT_FALSE(service.empty());

    // The default output of a method: its out-parameters as a list.
    Outcome created = Vyncim({"cm", service, "CreateVLAN", "VLANNumber=10", "Name=\"Office\""});
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(created.err, "");
    // The names are padded to the longest of this output, ReturnValue with 11 characters, so
    // VLANpath with 8 gets three more spaces before the separator.
    const std::string head = "ReturnValue : 0\nVLANpath    : ";
    ASSERT_EQ(created.out.rfind(head + "Ruva_VLAN.", 0), 0u) << created.out;
    std::string path = created.out.substr(head.size());
    // VLANpath is the last line, so what follows the head is the path and one newline, which has
    // to go before the path is used as an argument.
    path.pop_back();

    json vlans = Json({"enum", "Ruva_VLAN"});
    ASSERT_EQ(vlans.size(), 1u) << vlans.dump(2);
    EXPECT_EQ(vlans[0]["__PATH"], path);
    EXPECT_TRUE(vlans[0]["VLANNumber"].is_number_unsigned());
    EXPECT_EQ(vlans[0]["VLANNumber"], 10);
    EXPECT_EQ(vlans[0]["VLANID"], "10");
    EXPECT_EQ(vlans[0]["VLANName"], "Office");
    EXPECT_TRUE(vlans[0]["ParentType"].is_number());
    EXPECT_TRUE(vlans[0]["StatusInfo"].is_number());

    json one = Json({"get", path});
    ASSERT_TRUE(one.is_object()) << one.dump();
    // An instance read by its path must equal the enumerated one, the order of its properties
    // included, as ordered_json keeps an object as a sequence.
    EXPECT_EQ(one, vlans[0]);

    Outcome list = Vyncim({"gi", path});
    ASSERT_EQ(list.status, 0) << list.err;
    // 8 characters of VLANName and 15 spaces make 23, the length of SystemCreationClassName, the
    // longest name. The newline in front pins the match to the start of a line.
    EXPECT_NE(list.out.find("\nVLANName" + std::string(15, ' ') + " : Office\n"), std::string::npos)
        << list.out;
    Outcome mof = Vyncim({"get", path, "-o", "mof"});
    ASSERT_EQ(mof.status, 0) << mof.err;
    EXPECT_NE(mof.out.find("    VLANNumber = 10;\n"), std::string::npos) << mof.out;
    EXPECT_NE(mof.out.find("    VLANName = \"Office\";\n"), std::string::npos) << mof.out;
    EXPECT_EQ(mof.out.substr(mof.out.size() - 3), "};\n");

    // set: read, change, put back; prints the instance as it is now.
    json changed = Json({"mi", path, "VLANName=Lab", "VLANNumber=11"});
    EXPECT_EQ(changed["VLANName"], "Lab");
    EXPECT_EQ(changed["VLANNumber"], 11);
    // A separate process reads the VLAN again, which shows that the change was stored and not
    // merely echoed by the command that made it.
    EXPECT_EQ(Json({"get", path})["VLANName"], "Lab");

    // The parent's last VLAN: the provider completes with the agent's status,
    // which is a note, not a failure.
    Outcome del = Vyncim({"di", path});
    EXPECT_EQ(del.status, 0) << del.err;
    EXPECT_EQ(del.out, "");
    EXPECT_NE(
        del.err.find("note: the provider completed with status 0x8FFF1050: VYN_AGENT_S_PARENT_UNTAGGED"),
        std::string::npos)
        << del.err;
    EXPECT_TRUE(Json({"enum", "Ruva_VLAN"}).empty());
    // A second delete of the same path must fail, which also proves that the first one removed the
    // VLAN although it printed a note.
    Outcome again = Vyncim({"delete", path});
    EXPECT_EQ(again.status, 6); // CIM_ERR_NOT_FOUND
    EXPECT_NE(again.err.find("agent: VYN_AGENT_E_VLAN_NOT_FOUND"), std::string::npos) << again.err;
}

TEST_F(VyncimTest, KeysOnlyShowsTheKeys)
{
    std::string service = ServicePath();
    ASSERT_FALSE(service.empty());
    CreateVlan(service, 30, "Voice");
    json keys = Json({"enum", "Ruva_VLAN", "--keys-only"});
    ASSERT_EQ(keys.size(), 1u);
    std::vector<std::string> names;
    for (auto it = keys[0].begin(); it != keys[0].end(); ++it)
        names.push_back(it.key());
    // ordered_json iterates in the order of the printed text, so this checks the order of the keys
    // as well as their names.
    EXPECT_EQ(names, (std::vector<std::string>{"__CLASS", "__PATH", "SystemCreationClassName", "SystemName",
                                               "CreationClassName", "Name"}));
}

TEST_F(VyncimTest, HostFiltersTheProvidersSuperset)
{
    std::string service = ServicePath();
    ASSERT_FALSE(service.empty());
    // Three VLANs, so that each filter below has something to leave out; with only one match in
    // the store an unfiltered answer would pass too.
    for (unsigned n : {20u, 21u, 22u})
        CreateVlan(service, n, "V" + std::to_string(n));

    // Ruva_VLAN answers any query but one on ParentID with its whole enumeration.
    json q = Json({"wql", "SELECT VLANName, VLANNumber FROM Ruva_VLAN WHERE VLANNumber = 21"});
    ASSERT_EQ(q.size(), 1u) << q.dump(2);
    EXPECT_EQ(q[0]["VLANName"], "V21");
    EXPECT_FALSE(q[0].contains("Caption")) << "only the selected properties and the keys";
    // Name was not selected, but it is a key, and keys come with the result in any case.
    EXPECT_TRUE(q[0].contains("Name"));

    // The first condition keeps 21 and 22 and the second drops 22, so one VLAN is left only if
    // both are applied.
    json both = Json({"query", "SELECT * FROM Ruva_VLAN WHERE VLANNumber > 20 AND VLANName <> 'V22'"});
    ASSERT_EQ(both.size(), 1u) << both.dump(2);
    EXPECT_EQ(both[0]["VLANNumber"], 21);

    json where = Json({"enum", "Ruva_VLAN", "--where", "VLANNumber >= 21"});
    ASSERT_EQ(where.size(), 2u) << where.dump(2);
    // The numbers must be 21 and 22; their sum, 43, is checked so that the order of the
    // enumeration does not matter.
    EXPECT_EQ(where[0]["VLANNumber"].get<unsigned>() + where[1]["VLANNumber"].get<unsigned>(), 43u);
}

TEST_F(VyncimTest, SettingsOfAVlanKeepTheirTypes)
{
    std::string service = ServicePath();
    ASSERT_FALSE(service.empty());
    std::string path = CreateVlan(service, 40, "Storage");
    // A VLAN's Name is its key, and its settings carry the same value in ParentId.
    std::string key = Json({"get", path})["Name"].get<std::string>();

    // The abstract base enumerates every kind; --where picks this VLAN's.
    json settings = Json({"enum", "Ruva_VlanSetting", "--where", "ParentId = '" + key + "'"});
    ASSERT_FALSE(settings.empty());
    std::set<std::string> classes;
    for (const json& s : settings)
    {
        // The elements are const, and operator[] on a const JSON value must name a member that
        // exists. A property without a value therefore has to be printed as null and not left out.
        classes.insert(s["__CLASS"].get<std::string>());
        EXPECT_EQ(s["ParentId"], key);
        EXPECT_TRUE(s["Writable"].is_boolean() || s["Writable"].is_null());
        if (s["__CLASS"] == "Ruva_VlanSettingEnum")
        {
            EXPECT_TRUE(s["PossibleValues"].is_array());
            EXPECT_TRUE(s["CurrentValue"].is_number_integer());
        }
        if (s["__CLASS"] == "Ruva_VlanSettingMultiString")
        {
            EXPECT_TRUE(s["CurrentValues"].is_array() || s["CurrentValues"].is_null());
        }
    }
    // Counts the distinct classes, not the settings: a VLAN has to show settings of six kinds. A
    // new kind of setting on a VLAN changes this number.
    EXPECT_EQ(classes.size(), 6u) << settings.dump(2);
}

TEST_F(VyncimTest, ValidationPrintsEmbeddedWarnings)
{
    std::string service = ServicePath();
    ASSERT_FALSE(service.empty());
    // Gives the validation something to clash with: below, number 50 and the name Taken are both
    // in use already, while 5000 is beyond the 12-bit VLAN ID of 802.1Q.
    CreateVlan(service, 50, "Taken");
    // Json demands exit status 0, so problems found by a validation must come back as messages in
    // the out-parameters and not as a failed command.
    json out = Json({"invoke", service, "ValidateCreateVLAN", "VLANNumbers=50,5000", "Name=Taken"});
    ASSERT_TRUE(out["WarningMessages"].is_array()) << out.dump(2);
    ASSERT_FALSE(out["WarningMessages"].empty());
    for (const json& w : out["WarningMessages"])
    {
        EXPECT_EQ(w["__CLASS"], "Ruva_VlanWarningMessage");
        EXPECT_TRUE(w["MessageType"].is_number_unsigned());
        EXPECT_TRUE(w["Message"].is_string());
        EXPECT_TRUE(w["AffectedSettings"].is_array() || w["AffectedSettings"].is_null());
    }
    // The same embedded objects in the other two formats: numbered from 0 and indented in a list,
    // and as nested instances in MOF.
    Outcome list = Vyncim({"invoke", service, "ValidateCreateVLAN", "VLANNumbers=5000", "Name=X"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("  [0] Ruva_VlanWarningMessage\n"), std::string::npos) << list.out;
    Outcome mof =
        Vyncim({"invoke", service, "ValidateCreateVLAN", "VLANNumbers=5000", "Name=X", "-o", "mof"});
    EXPECT_NE(mof.out.find("instance of Ruva_VlanWarningMessage"), std::string::npos) << mof.out;
}

// ValidateAndSetSetting answers 0 whatever it did; vyncim's exit status says
// whether the value was taken.
TEST_F(VyncimTest, SettingValueNotTakenExitsNonZero)
{
    std::string service = ServicePath();
    ASSERT_FALSE(service.empty());
    std::string key = Json({"get", CreateVlan(service, 70, "Seventy")})["Name"].get<std::string>();
    // The path of a setting needs all three keys: which setting, which VLAN and what kind of
    // parent.
    const std::string setting =
        "Ruva_VlanSettingInt.Caption=\"MTU\",ParentId=\"" + key + "\",ParentType=\"Vlan\"";
    struct Row
    {
        const char* what;
        std::vector<std::string> parameters;
        int status;
        const char* err;
        // The value that a separate get must find after the call, whether or not the call was
        // meant to change it.
        int mtu; // afterwards
    };
    // The rows run in order on one VLAN whose MTU starts at 1500. Only the last row changes it, so
    // it has to stay last. The value 1400 is valid but draws messages: SetValuesOnNoError=1 then
    // leaves it unapplied with status 1, 2 applies it, and without the parameter it is only
    // validated.
    const Row rows[] = {
        {"refused value", {"SetValuesOnNoError=2", "CurrentValue=99999"}, 4, "the value was refused: ", 1500},
        {"refused, validation only", {"CurrentValue=99999"}, 4, "the value was refused: ", 1500},
        {"messages keep it from being applied",
         {"SetValuesOnNoError=1", "CurrentValue=1400"},
         1,
         "the value was not applied: SetValuesOnNoError=1",
         1500},
        {"validation only", {"CurrentValue=1400"}, 0, "", 1500},
        {"applied despite warnings", {"SetValuesOnNoError=2", "CurrentValue=1400"}, 0, "", 1400},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        std::vector<std::string> args = {"invoke", setting, "ValidateAndSetSetting"};
        args.insert(args.end(), row.parameters.begin(), row.parameters.end());
        Outcome r = Vyncim(args);
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_NE(r.out.find("WarningMessages"), std::string::npos) << "the out-parameters are shown";
        // An empty text means that standard error must be empty; searching for it would succeed on
        // whatever was printed.
        if (*row.err != '\0')
            EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err, "");
        EXPECT_EQ(Json({"get", setting})["CurrentValue"], row.mtu);
    }
}

// A method takes every form of path that get takes, short keys included.
TEST_F(VyncimTest, MethodsTakeTheShortPath)
{
    std::string service = ServicePath();
    ASSERT_FALSE(service.empty());
    std::string key = Json({"get", CreateVlan(service, 80, "Eighty")})["Name"].get<std::string>();
    // Gives one of the four key properties; SystemCreationClassName, SystemName and
    // CreationClassName are left out.
    const std::string shortPath = "Ruva_VLAN.Name=\"" + key + "\"";
    // The first word of each entry is the method and the rest are its parameters, so a whole entry
    // can be appended after the path.
    const std::vector<std::string> calls[] = {
        {"ValidateUpdate", "VLANName=Renamed", "VLANNumber=81"},
        {"ValidateSetting", "SettingName=MTU", "Value=1400"},
        {"ValidateSettingEx", "SettingName=MTU", "CurrentValue=1400"},
    };
    for (const std::vector<std::string>& call : calls)
    {
        SCOPED_TRACE(call[0]);
        std::vector<std::string> args = {"invoke", shortPath};
        args.insert(args.end(), call.begin(), call.end());
        json out = Json(args);
        EXPECT_TRUE(out["WarningMessages"].is_array()) << out.dump(2);
    }
}

// Each failure's exit status, and the WBEM name on standard error.
TEST_F(VyncimTest, ExitStatusIsTheCimStatusOfTheFailure)
{
    std::string service = ServicePath();
    ASSERT_FALSE(service.empty());
    std::string vlan = CreateVlan(service, 60, "Sixty");
    struct Row
    {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    // Status 64 is the usual code for wrong usage; the others are CIM status codes. VLAN 60 must
    // exist for the row that creates it again. 4294967296 is 2 to the power of 32, one more than
    // uint32 holds. Byte positions count from 1: VLANName= takes 9 bytes and Caf three more, so
    // the bad byte is number 13. Bad bytes are echoed as U+FFFD, one for the whole truncated
    // sequence.
    const Row rows[] = {
        {"unknown class", {"enum", "Ruva_NoSuchClass"}, 5, "WBEM_E_INVALID_CLASS (0x80041010)"},
        {"unknown class in get", {"get", "Ruva_NoSuchClass.Name=\"x\""}, 5, "WBEM_E_INVALID_CLASS"},
        {"service that does not exist",
         {"get", "Ruva_802dot1QVLANService.Name=\"no-such-parent\""},
         6,
         "WBEM_E_NOT_FOUND (0x80041002)"},
        {"unknown method",
         {"invoke", service, "NoSuchMethod"},
         16,
         "WBEM_E_METHOD_NOT_IMPLEMENTED (0x80041055)"},
        {"parameters for an unknown method", {"invoke", service, "NoSuchMethod", "A=1"}, 17, "has no method"},
        {"unknown parameter",
         {"invoke", service, "CreateVLAN", "Colour=red"},
         4,
         "has no in-parameter Colour"},
        {"bad value",
         {"invoke", service, "CreateVLAN", "VLANNumber=ten", "Name=x"},
         4,
         "WBEM_E_INVALID_PARAMETER (0x80041008)"},
        {"number out of range",
         {"invoke", service, "CreateVLAN", "VLANNumber=4294967296", "Name=x"},
         4,
         "out of range for uint32"},
        {"agent refuses",
         {"invoke", service, "CreateVLAN", "VLANNumber=60", "Name=Again"},
         1,
         "provider code: 0x"},
        {"VLAN -1", {"invoke", service, "CreateVLAN", "VLANNumber=-1", "Name=x"}, 4, "negative number"},
        {"VLAN 0",
         {"invoke", service, "CreateVLAN", "VLANNumber=0", "Name=x"},
         4,
         "VYN_AGENT_E_NUMBER_RANGE"},
        {"VLAN 4095",
         {"invoke", service, "CreateVLAN", "VLANNumber=4095", "Name=x"},
         4,
         "VYN_AGENT_E_NUMBER_RANGE"},
        {"name the agent refuses", {"set", vlan, "VLANName=a/b"}, 4, "VYN_AGENT_E_NAME_CHARACTERS"},
        {"missing parameter",
         {"invoke", service, "CreateVLAN", "VLANNumber=61"},
         1,
         "the in-parameter Name of CreateVLAN is missing"},
        {"read-only property",
         {"set", vlan, "ParentID=eth1"},
         4,
         "ParentID is read-only; Ruva_VLAN can change VLANName, VLANNumber"},
        {"invalid UTF-8 in a value",
         {"set", vlan, "VLANName=Caf\xE9"},
         4,
         "the argument 'VLANName=Caf\xEF\xBF\xBD' is not valid UTF-8 (at byte 13)"},
        {"a truncated sequence in a value",
         {"set", vlan, "VLANName=\xE2\x82x"},
         4,
         "the argument 'VLANName=\xEF\xBF\xBDx' is not valid UTF-8 (at byte 10)"},
        {"invalid UTF-8 in a path",
         {"get", "Ruva_VLAN.Name=\"\xC0\xAF\""},
         4,
         "the object path is not valid UTF-8 (at byte 17)"},
        {"provider cannot delete", {"delete", service}, 7, "WBEM_E_PROVIDER_NOT_CAPABLE"},
        {"key cannot be set", {"set", vlan, "Name=other"}, 4, "names the instance"},
        {"bad query", {"query", "SELECT FROM Ruva_VLAN"}, 15, "WBEM_E_INVALID_QUERY (0x80041017)"},
        {"bad path", {"get", "Ruva_VLAN.Name=\"x"}, 4, "WBEM_E_INVALID_OBJECT_PATH (0x8004103A)"},
        {"other namespace", {"-n", "root/cimv2", "enum", "Ruva_VLAN"}, 3, "WBEM_E_INVALID_NAMESPACE"},
        {"no verb", {}, 64, "vyncim:"},
        {"unknown verb", {"list", "Ruva_VLAN"}, 64, "vyncim:"},
        {"unknown option", {"enum", "Ruva_VLAN", "--colour"}, 64, "vyncim:"},
        {"bad output format", {"enum", "Ruva_VLAN", "-o", "xml"}, 64, "vyncim:"},
        {"missing argument", {"get"}, 64, "vyncim:"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        Outcome r = Vyncim(row.args);
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
        // A script that reads standard output must never take part of a failed command for a
        // result.
        EXPECT_EQ(r.out, "") << "failures print nothing on standard output";
    }
}

// A path, query or value that does not parse: the message names the position
// (counted from 1) and points at it under the echoed text.
TEST_F(VyncimTest, ParseErrorsShowThePosition)
{
    std::string service = ServicePath();
    ASSERT_FALSE(service.empty());
    struct Row
    {
        const char* what;
        std::vector<std::string> args;
        std::string text;
        // Counted in text, which is the whole argument with its Name= part, the query or the
        // condition. 0 means that a position must be given but the row does not say which.
        size_t position;
    };
    // In SELECT * Ruva_VLAN the parser wants FROM and finds the R, character 10. VLANNumber= takes
    // 11 characters, so the x of 12x is number 14 and the minus of -4 number 12.
    const Row rows[] = {
        {"unterminated path value", {"get", "Ruva_VLAN.Name=\"abc"}, "Ruva_VLAN.Name=\"abc", 0},
        {"query without FROM", {"query", "SELECT * Ruva_VLAN"}, "SELECT * Ruva_VLAN", 10},
        {"where condition", {"enum", "Ruva_VLAN", "--where", "VLANNumber = = 3"}, "VLANNumber = = 3", 14},
        {"integer value",
         {"invoke", service, "CreateVLAN", "VLANNumber=12x", "Name=a"},
         "VLANNumber=12x",
         14},
        {"unsigned value", {"invoke", service, "CreateVLAN", "VLANNumber=-4", "Name=a"}, "VLANNumber=-4", 12},
        {"string value", {"invoke", service, "CreateVLAN", "VLANNumber=4", "Name=\"a\"b"}, "Name=\"a\"b", 9},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        Outcome r = Vyncim(row.args);
        EXPECT_NE(r.status, 0);
        // 64 would mean that the command line was rejected before the text was parsed at all.
        EXPECT_NE(r.status, 64);
        EXPECT_NE(r.err.find("\n    " + row.text + "\n"), std::string::npos) << r.err;
        if (row.position)
        {
            EXPECT_NE(r.err.find(" at position " + std::to_string(row.position)), std::string::npos) << r.err;
            // The text is echoed with an indent of four, so the caret needs position - 1 more
            // spaces: nine for position 10.
            EXPECT_NE(r.err.find("\n    " + std::string(row.position - 1, ' ') + "^\n"), std::string::npos)
                << r.err;
        }
        else
        {
            EXPECT_NE(r.err.find(" at position "), std::string::npos) << r.err;
        }
    }
}

TEST_F(VyncimTest, ArraysAreCommaSeparatedLists)
{
    std::string service = ServicePath();
    ASSERT_FALSE(service.empty());
    std::string key = Json({"get", CreateVlan(service, 69, "Groups")})["Name"].get<std::string>();
    std::string setting = "Ruva_VlanSettingMultiString.Caption=\"MulticastAddresses\",ParentId=\"" + key +
                          "\",ParentType=\"Vlan\"";
    // One element is plain and the other quoted after a space, and both must be taken as elements
    // of the same array.
    json groups = Json({"set", setting, "CurrentValues=01-00-5E-00-00-FB, \"01-00-5E-00-00-01\""});
    ASSERT_TRUE(groups["CurrentValues"].is_array()) << groups.dump(2);
    EXPECT_EQ(groups["CurrentValues"].size(), 2u);
    EXPECT_TRUE(Json({"set", setting, "CurrentValues="})["CurrentValues"].empty()) << "an empty list";
    // VLAN 69 has to go so that the enumeration at the end finds only the new VLANs. Json would
    // not do here, because deleting a parent's last VLAN prints a note on standard error.
    EXPECT_EQ(Vyncim({"delete", "Ruva_VLAN.Name=\"" + key + "\""}).status, 0);

    // A list in a string parameter goes to the provider as it is.
    json out = Json({"invoke", service, "CreateMultipleVLANs", "VLANNumbers=70,72-73"});
    // 70,72-73 stands for three VLANs, 70, 72 and 73; the range is expanded on the provider's
    // side, and one path comes back for each.
    ASSERT_TRUE(out["VLANpath"].is_array()) << out.dump(2);
    EXPECT_EQ(out["VLANpath"].size(), 3u);
    json vlans = Json({"enum", "Ruva_VLAN"});
    std::set<unsigned> numbers;
    for (const json& v : vlans)
        numbers.insert(v["VLANNumber"].get<unsigned>());
    EXPECT_EQ(numbers, (std::set<unsigned>{70, 72, 73}));
}

TEST_F(VyncimTest, ClassesAndOneClass)
{
    json classes = Json({"ecn"});
    ASSERT_TRUE(classes.is_array());
    std::set<std::string> names;
    for (const json& c : classes)
        names.insert(c["Name"].get<std::string>());
    // Only a sample of the classes is checked, so adding classes does not break the test.
    for (const char* n : {"Ruva_VLAN", "Ruva_802dot1QVLANService", "Ruva_VlanSettingEnum", "Ruva_VLANFor"})
        EXPECT_TRUE(names.count(n)) << n;

    json vlan = Json({"gc", "Ruva_VLAN"});
    bool keyName = false, number = false;
    for (const json& p : vlan["Properties"])
    {
        // Both halves must hold for the same property. The name is tested first, so Key is read
        // only from the property called Name.
        keyName = keyName || (p["Name"] == "Name" && p["Key"] == true);
        number = number || (p["Name"] == "VLANNumber" && p["Type"] == "uint32");
    }
    EXPECT_TRUE(keyName && number) << vlan.dump(2);
    bool validate = false;
    for (const json& m : vlan["Methods"])
        validate = validate || m["Name"] == "ValidateUpdate";
    EXPECT_TRUE(validate);

    Outcome mof = Vyncim({"class", "Ruva_VLAN", "-o", "mof"});
    ASSERT_EQ(mof.status, 0) << mof.err;
    EXPECT_NE(mof.out.find("class Ruva_VLAN\n{\n"), std::string::npos) << mof.out;
    EXPECT_NE(mof.out.find("    [Key, Description(\"The VLAN key.\")] string Name;\n"), std::string::npos)
        << mof.out;
    EXPECT_NE(mof.out.find("uint32 ValidateUpdate("), std::string::npos) << mof.out;
    EXPECT_NE(mof.out.find(
                  "[In(FALSE), Out, EmbeddedInstance(\"Ruva_VlanWarningMessage\")] string WarningMessages[]"),
              std::string::npos);
}

TEST_F(VyncimTest, HelpGoesToStandardOutput)
{
    Outcome help = Vyncim({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char* verb : {"enum", "get", "query", "invoke", "set", "delete", "classes", "class"})
        EXPECT_NE(help.out.find(verb), std::string::npos) << verb;
    // Help after a verb is the verb's own, with an example, and the short form cm gets it too.
    Outcome verb = Vyncim({"cm", "--help"});
    EXPECT_EQ(verb.status, 0);
    EXPECT_NE(verb.out.find("Example:"), std::string::npos) << verb.out;
}

// The program's options go before or after the verb, in each of the parser's
// spellings; a word that could be taken for a second verb is still an extra
// argument or the verb's own, never run as a verb.
TEST_F(VyncimTest, OptionsGoBeforeOrAfterTheVerb)
{
    const std::string service = ServicePath();
    ASSERT_FALSE(service.empty());
    // The reference for the rows below: the same request with its output option after the verb.
    const json expected = Json({"get", service});
    struct Row
    {
        const char* what;
        std::vector<std::string> args;
    };
    const Row same[] = {
        {"before", {"-o", "json", "get", service}},
        {"attached", {"-ojson", "get", service}},
        {"with =", {"--output=json", "gi", service}},
        {"flags and values before",
         {"--client-set", "0", "--short-keys", "-n", "root/vyn2", "-ojson", "get", service}},
        {"values either side", {"--namespace=root/vyn2", "get", service, "--output", "json"}},
    };
    for (const Row& row : same)
    {
        SCOPED_TRACE(row.what);
        Outcome r = Vyncim(row.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // This is the one row with --short-keys, which changes the printed path, so the whole
        // object would differ and only the key is compared.
        if (row.args[0] == "--client-set") // short keys print a shorter path
            EXPECT_EQ(json::parse(r.out)["Name"], expected["Name"]) << r.out;
        else
            EXPECT_EQ(json::parse(r.out), expected) << r.out;
    }
    // In the second row get is taken as the value of -o, where it is not a format, so nothing is
    // run. The status is the one for wrong usage in all four.
    const Row refused[] = {
        {"a verb after the verb's argument", {"get", service, "enum"}},
        {"a verb as an option's value", {"-o", "get", "enum", "Ruva_VLAN"}},
        {"an unknown option before the verb", {"--colour", "enum", "Ruva_VLAN"}},
        {"a word before the verb", {"Ruva_VLAN", "enum"}},
    };
    for (const Row& row : refused)
    {
        SCOPED_TRACE(row.what);
        Outcome r = Vyncim(row.args);
        EXPECT_EQ(r.status, 64) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Run 'vyncim --help'"), std::string::npos) << r.err;
    }
    // A verb's word as the verb's argument is the argument.
    Outcome word = Vyncim({"enum", "classes"});
    // Status 5 and the class name in the message show that classes was looked up as a class and
    // did not list the classes.
    EXPECT_EQ(word.status, 5) << word.err;
    EXPECT_NE(word.err.find("no class 'classes'"), std::string::npos) << word.err;
    // get without a path is a usage error, but --help is answered first.
    Outcome help = Vyncim({"-o", "json", "get", "--help"});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find("Object path, Class.Key"), std::string::npos) << help.out;
}

// Where the registry file comes from: --registry, else VYN_REGISTRY, else
// /etc/vyn2/registry.reg, else the build tree's own file.
TEST_F(VyncimTest, FindsItsRegistryFile)
{
    // Calls Exec directly, because Vyncim would add --registry and hide the variable under test.
    Outcome env = Exec({"enum", "Ruva_802dot1QVLANService", "-o", "json"}, {"VYN_REGISTRY=" + registry_});
    EXPECT_EQ(env.status, 0) << env.err;
    EXPECT_TRUE(fs::exists(dir_ / "vlans.db"))
        << "the state database beside the file this test's registry names";

    // A missing file named by the variable is a failure at run time, status 1, while the same file
    // named by the option below is a wrong argument, status 64.
    Outcome missing = Exec({"enum", "Ruva_VLAN"}, {"VYN_REGISTRY=" + (dir_ / "none.reg").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("none.reg"), std::string::npos) << missing.err;

    Outcome option = Exec({"--registry", (dir_ / "none.reg").string(), "enum", "Ruva_VLAN"}, {});
    EXPECT_EQ(option.status, 64) << option.err;

    // A file that is there but cannot be read says so, at once (a FIFO
    // without a writer would otherwise block the read).
    const fs::path fifo = dir_ / "fifo.reg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A directory and a FIFO both exist, so a mere test for existence would let them through.
    // Nothing ever opens the FIFO for writing, so a child that tried to read it would hang, and
    // waitpid with it.
    for (const fs::path& unreadable : {dir_, fifo})
    {
        SCOPED_TRACE(unreadable.string());
        Outcome r = Exec({"enum", "Ruva_VLAN"}, {"VYN_REGISTRY=" + unreadable.string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("the registry file " + unreadable.string() +
                             " cannot be read: it is not a regular file"),
                  std::string::npos)
            << r.err;
        // The command must stop at the registry error and not go on to report the modules it could
        // not look up as a result.
        EXPECT_EQ(r.err.find("no provider module"), std::string::npos) << r.err;
    }

    // The skip comes last because it ends the test: the checks above do not depend on the machine,
    // while those below hold only where no installed file is found first.
    if (fs::exists("/etc/vyn2/registry.reg"))
        GTEST_SKIP() << "an installed registry file takes precedence over the build tree's";
    Outcome build = Exec({"classes"}, {"VYN_REGISTRY="});
    EXPECT_EQ(build.status, 0) << build.err;
    // Listing classes alone would not show that the provider named in the build tree's registry
    // loads and answers, so its instances are enumerated too.
    Outcome provider =
        Exec({"enum", "Ruva_802dot1QVLANService", "--keys-only", "-o", "json"}, {"VYN_REGISTRY="});
    EXPECT_EQ(provider.status, 0) << provider.err;
}

} // namespace
