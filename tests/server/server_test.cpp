// vyncimd end to end: a server started on a free loopback port with its own
// registry, password and state files; wbemcli's verbs compared with the
// in-process answers, and what wbemcli cannot send through a client over
// the codec.
#include "TempDir.h"

#include <wbem/VynCimXml.h>

#include <host/VynDispatcher.h>
#include <platform/vyntext.h>

#include <crypt.h>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace
{

namespace fs = std::filesystem;
using namespace vynwbem;

const char* const kVlanClass = "Ruva_VLAN";
const std::wstring kServicePath =
    L"Ruva_802dot1QVLANService.CreationClassName=\"Ruva_802dot1QVLANService\","
    L"Name=\"eth0\",SystemCreationClassName=\"Win32_ComputerSystem\",SystemName=\"vm\"";

std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Hash(const std::string& password, const char* prefix)
{
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    EXPECT_TRUE(crypt_gensalt_rn(prefix, 0, nullptr, 0, salt, sizeof salt));
    crypt_data data{};
    return crypt_r(password.c_str(), salt, &data);
}

struct Outcome
{
    int status = -1;
    std::string out;
    std::string err;
};

Outcome RunProgram(const std::vector<std::string>& args, const fs::path& dir)
{
    fs::path out = dir / "run.out", err = dir / "run.err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    Outcome o;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0)
    {
        int st = 0;
        waitpid(pid, &st, 0);
        o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    posix_spawn_file_actions_destroy(&fa);
    o.out = ReadAll(out);
    o.err = ReadAll(err);
    return o;
}

// The lines of wbemcli -nl output ("-Name=value") as a map, quotes removed.
std::map<std::string, std::string> Properties(const std::string& text)
{
    std::map<std::string, std::string> m;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        if (line.size() < 2 || line[0] != '-')
            continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string v = line.substr(eq + 1);
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
            v = v.substr(1, v.size() - 2);
        m[line.substr(1, eq - 1)] = v;
    }
    return m;
}

// What follows "host:port/root/vyn2:" on each line, up to the first space.
std::set<std::string> Paths(const std::string& text)
{
    std::set<std::string> s;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        size_t ns = line.find("/root/vyn2:");
        if (ns == std::string::npos)
            continue;
        std::string rest = line.substr(ns + 11);
        s.insert(rest.substr(0, rest.find(' ')));
    }
    return s;
}

struct HttpAnswer
{
    long status = 0;
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;
};

size_t OnBody(char* p, size_t size, size_t n, void* data)
{
    static_cast<std::string*>(data)->append(p, size * n);
    return size * n;
}

size_t OnHeader(char* p, size_t size, size_t n, void* data)
{
    std::string line(p, size * n);
    size_t colon = line.find(':');
    if (colon != std::string::npos)
    {
        std::string name = line.substr(0, colon);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        value.erase(value.find_last_not_of("\r\n") + 1);
        (*static_cast<std::map<std::string, std::string>*>(data))[name] = value;
    }
    return size * n;
}

class ServerTest : public ::testing::Test
{
protected:
    static inline std::unique_ptr<vyntest::TempDir> tempDir_;
    static inline fs::path dir_;
    static inline pid_t pid_ = 0;
    static inline unsigned port_ = 0;
    static inline unsigned httpsPort_ = 0;
    static inline std::unique_ptr<CVynDispatcher> local_;
    static inline std::string provider_; // the module the server loads
    bool brokenStreamExpected_ = false;
    CURL* curl_ = nullptr;

    static void WriteRegistry(const std::string& extra = {})
    {
        std::ofstream reg(dir_ / "registry.reg");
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
               "\"InstalledDir\"=\""
            << provider_
            << "\"\n"
               "\"Schema\"=\"" VYN_SCHEMA_PATH "\"\n\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZUBARO\\Network_Services\\VYN2\\Server]\n"
               "\"Addresses\"=\"127.0.0.1\"\n"
               "\"HttpPort\"=dword:00000000\n"
               "\"Threads\"=dword:00000002\n"
               "\"MaxRequestBytes\"=dword:00100000\n"
               "\"TimeoutSeconds\"=dword:00000002\n"
               "\"Authentication\"=\"file\"\n"
               "\"PasswordFile\"=\""
            << (dir_ / "passwords").string()
            << "\"\n"
               "\"AuthFailureDelayMs\"=dword:00000000\n"
               "\"HttpsPort\"=dword:00000000\n"
               "\"CertificateFile\"=\""
            << (dir_ / "server.crt").string() << "\"\n\"KeyFile\"=\"" << (dir_ / "server.key").string()
            << "\"\n"
            << extra;
    }

    static void WritePasswords(const std::string& extra = {})
    {
        fs::path p = dir_ / "passwords";
        {
            std::ofstream pw(p);
            pw << "# user:hash:groups\n"
               << "admin:" << Hash("adminpw", "$y$") << ":staff,vyn2admin\n"
               << "reader:" << Hash("readerpw", "$6$") << ":staff\n"
               << extra;
        }
        fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
    }

    // A certificate for 127.0.0.1, made with the openssl command line.
    static void MakeCertificate()
    {
        Outcome o = RunProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                                "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                (dir_ / "server.key").string(), "-out", (dir_ / "server.crt").string()},
                               dir_);
        ASSERT_EQ(o.status, 0) << o.err;
        fs::permissions(dir_ / "server.key", fs::perms::owner_read | fs::perms::owner_write);
    }

    static unsigned WaitForPort()
    {
        for (int i = 0; i < 200; ++i)
        {
            std::string text = ReadAll(dir_ / "port");
            if (!text.empty())
            {
                std::istringstream in(text);
                in >> port_ >> httpsPort_;
                return port_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return 0;
    }

    // The server's files, its state among them, on a memory file system
    // where there is one: the load test makes thousands of changes, each
    // synced to disk, and a sync costs nothing there.
    static fs::path ScratchRoot()
    {
        const fs::path shm = "/dev/shm";
        std::error_code ec;
        if (fs::is_directory(shm, ec) && access(shm.c_str(), W_OK | X_OK) == 0)
            return shm;
        return {};
    }

    static void SetUpTestSuite() { StartServer(VYN_PROVIDER_PATH); }

    static void StartServer(const char* provider)
    {
        provider_ = provider;
        tempDir_ = std::make_unique<vyntest::TempDir>("vyncimd-test", ScratchRoot().string());
        dir_ = tempDir_->path();
        WriteRegistry();
        WritePasswords();
        MakeCertificate();
        ::setenv("VYN_REGISTRY", (dir_ / "registry.reg").c_str(), 1);
        local_ = std::make_unique<CVynDispatcher>();
        ASSERT_EQ(local_->LoadSchema(VYN_SCHEMA_PATH), S_OK);
        ASSERT_EQ(local_->LoadProvider(L"" VYN_PROVIDER_PATH), S_OK);
        std::string reg = (dir_ / "registry.reg").string(), port = (dir_ / "port").string(),
                    log = (dir_ / "server.log").string();
#if defined(__SANITIZE_ADDRESS__)
        // Freed memory held back to catch late uses would read as growth.
        std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        ::setenv("ASAN_OPTIONS", (asan + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0").c_str(),
                 1);
#endif
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const char* argv[] = {VYNCIMD_PATH, "--registry", reg.c_str(), "--port-file", port.c_str(), nullptr};
        ASSERT_EQ(posix_spawn(&pid_, VYNCIMD_PATH, &fa, nullptr, const_cast<char**>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        WaitForPort();
        ASSERT_NE(port_, 0u) << ReadAll(dir_ / "server.log");
    }

    static void TearDownTestSuite()
    {
        if (pid_ > 0)
        {
            kill(pid_, SIGTERM);
            int st = 0;
            waitpid(pid_, &st, 0);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "server did not stop cleanly";
        }
        local_.reset();
        tempDir_.reset();
    }

    void SetUp() override
    {
        curl_ = curl_easy_init();
    }
    void TearDown() override
    {
        curl_easy_cleanup(curl_);
    }

    static std::string Url(const std::string& user = "admin", const std::string& pw = "adminpw")
    {
        return "http://" + user + ":" + pw + "@127.0.0.1:" + std::to_string(port_) + "/root/vyn2";
    }

    static Outcome Wbemcli(std::vector<std::string> args)
    {
        args.insert(args.begin(), VYN_WBEMCLI_PATH);
        return RunProgram(args, dir_);
    }

    // One POST on the kept connection.
    HttpAnswer Post(const std::string& body, std::vector<std::string> headers,
                    const std::string& auth = "admin:adminpw", const char* method = "POST", bool tls = false)
    {
        HttpAnswer a;
        std::string url = tls ? "https://127.0.0.1:" + std::to_string(httpsPort_) + "/cimom"
                              : "http://127.0.0.1:" + std::to_string(port_) + "/cimom";
        curl_easy_reset(curl_);
        if (tls)
            curl_easy_setopt(curl_, CURLOPT_CAINFO,
                             (dir_ / "server.crt").c_str()); // verified, not trusted blindly
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method);
        if (std::string(method) == "POST")
        {
            curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        }
        if (!auth.empty())
        {
            curl_easy_setopt(curl_, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
            curl_easy_setopt(curl_, CURLOPT_USERPWD, auth.c_str());
        }
        curl_slist* list = nullptr;
        headers.push_back("Content-Type: application/xml; charset=\"utf-8\"");
        // No 100-continue round trip unless a row asks for one.
        if (std::none_of(headers.begin(), headers.end(),
                         [](const std::string& h) { return h.rfind("Expect:", 0) == 0; }))
            headers.push_back("Expect:");
        for (const std::string& h : headers)
            list = curl_slist_append(list, h.c_str());
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &OnBody);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &a.body);
        curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &OnHeader);
        curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &a.headers);
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 20L);
        CURLcode result = curl_easy_perform(curl_);
        if (brokenStreamExpected_)
            EXPECT_NE(result, CURLE_OK);
        else
            EXPECT_EQ(result, CURLE_OK);
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &a.status);
        curl_slist_free_all(list);
        return a;
    }

    // An intrinsic call built with the codec.
    HttpAnswer Call(const std::string& method, const std::function<void(XmlWriter&)>& params,
                    const std::string& auth = "admin:adminpw", const std::string& extraHeader = {})
    {
        StringOutput out;
        XmlWriter w(out);
        BeginIMethodCall(w, "1001", method, L"root/vyn2");
        params(w);
        EndIMethodCall(w);
        w.Flush();
        std::vector<std::string> headers{"CIMOperation: MethodCall", "CIMMethod: " + method,
                                         "CIMObject: root/vyn2"};
        if (!extraHeader.empty())
            headers.push_back(extraHeader);
        return Post(out.text, headers, auth);
    }

    // An extrinsic call on path; answers the VLANpath out-parameter (empty on failure).
    std::wstring Method(const std::string& path, const std::string& method,
                        const std::vector<std::pair<std::string, std::string>>& params)
    {
        StringOutput out;
        XmlWriter w(out);
        BeginMessage(w, "7", "2.4");
        w.Open("SIMPLEREQ");
        w.Start("METHODCALL");
        w.Attr("NAME", method);
        w.Close();
        w.Open("LOCALINSTANCEPATH");
        WriteLocalNamespace(w, L"root/vyn2");
        WritePath(w, VynFromUtf8(path), local_->GetSchema().get());
        w.End("LOCALINSTANCEPATH");
        for (const auto& [name, value] : params)
        {
            w.Start("PARAMVALUE");
            w.Attr("NAME", name);
            w.Close();
            w.Open("VALUE");
            w.Text(std::string_view(value));
            w.End("VALUE");
            w.End("PARAMVALUE");
        }
        w.End("METHODCALL");
        w.End("SIMPLEREQ");
        EndMessage(w);
        w.Flush();
        HttpAnswer a = Post(out.text, {"CIMOperation: MethodCall", "CIMMethod: " + method});
        auto root = ParseDocument(a.body, Limits{}, nullptr);
        const Element* m = root ? root->Child("MESSAGE") : nullptr;
        const Element* s = m ? m->Child("SIMPLERSP") : nullptr;
        const Element* r = s ? s->Child("METHODRESPONSE") : nullptr;
        if (r == nullptr)
            return {};
        for (const auto& p : r->children)
            if (p->name == "PARAMVALUE" && *p->Attr("NAME") == "VLANpath" && p->Child("VALUE"))
                return VynFromUtf8(p->Child("VALUE")->text);
        return {};
    }

    static void ClassNameParam(XmlWriter& w, const char* cls)
    {
        w.Start("IPARAMVALUE");
        w.Attr("NAME", "ClassName");
        w.Close();
        w.Start("CLASSNAME");
        w.Attr("NAME", cls);
        w.Empty();
        w.End("IPARAMVALUE");
    }

    static void InstanceNameParam(XmlWriter& w, const std::wstring& path)
    {
        w.Start("IPARAMVALUE");
        w.Attr("NAME", "InstanceName");
        w.Close();
        EXPECT_TRUE(WritePath(w, path, local_->GetSchema().get())) << VynToUtf8(path);
        w.End("IPARAMVALUE");
    }

    static void StringParam(XmlWriter& w, const char* name, const std::wstring& value)
    {
        w.Start("IPARAMVALUE");
        w.Attr("NAME", name);
        w.Close();
        w.Open("VALUE");
        w.Text(std::wstring_view(value));
        w.End("VALUE");
        w.End("IPARAMVALUE");
    }

    // The IMETHODRESPONSE of an answer (null with a failure when it is none).
    static const Element* Response(const std::unique_ptr<Element>& root)
    {
        const Element* m = root ? root->Child("MESSAGE") : nullptr;
        const Element* s = m ? m->Child("SIMPLERSP") : nullptr;
        const Element* r = s ? s->Child("IMETHODRESPONSE") : nullptr;
        EXPECT_TRUE(r);
        return r;
    }

    static std::wstring CreateVlan(unsigned number, const std::wstring& name)
    {
        CWomClassObject in(nullptr);
        EXPECT_EQ(local_->SpawnMethodParameters(L"Ruva_802dot1QVLANService", L"CreateVLAN", true, in), S_OK);
        EXPECT_EQ(VynSetPropertyFromText(in, L"VLANNumber", std::to_wstring(number)), S_OK);
        EXPECT_EQ(VynSetPropertyFromText(in, L"Name", name), S_OK);
        VynRequestResult r = local_->ExecMethod(kServicePath.c_str(), L"CreateVLAN", &in);
        EXPECT_TRUE(r.Succeeded()) << VynToUtf8(r.errorText);
        return r.outParameters ? r.outParameters->GetValue(L"VLANpath")->AsString() : std::wstring();
    }

    // Creates the VLANs numbered in range ("600-699") in process; answers the
    // paths of every setting there is then.
    static std::set<std::string> CreateVlansAndListSettings(const wchar_t* range)
    {
        CWomClassObject in(nullptr);
        EXPECT_EQ(
            local_->SpawnMethodParameters(L"Ruva_802dot1QVLANService", L"CreateMultipleVLANs", true, in),
            S_OK);
        EXPECT_EQ(VynSetPropertyFromText(in, L"VLANNumbers", range), S_OK);
        EXPECT_TRUE(local_->ExecMethod(kServicePath.c_str(), L"CreateMultipleVLANs", &in).Succeeded());
        std::set<std::string> settings;
        for (const CWomClassObject& i : local_->EnumerateInstances(L"Ruva_VlanSetting").instances)
            settings.insert(VynToUtf8(VynGetRelPath(i)));
        return settings;
    }

    static std::wstring PathOfNumber(unsigned number)
    {
        for (const CWomClassObject& v : local_->EnumerateInstances(L"Ruva_VLAN").instances)
            if (v.GetValue(L"VLANNumber")->AsUInt() == number)
                return VynGetRelPath(v);
        return {};
    }
};

TEST_F(ServerTest, WbemcliReadsWhatTheProviderAnswersInProcess)
{
    std::wstring vlan = CreateVlan(101, L"read-me");
    ASSERT_FALSE(vlan.empty());
    const std::string v = VynToUtf8(vlan);

    // Enumerations: the same paths as in process.
    for (const char* cls : {"Ruva_802dot1QVLANService", kVlanClass})
    {
        SCOPED_TRACE(cls);
        std::set<std::string> expected;
        for (const CWomClassObject& i : local_->EnumerateInstances(VynFromUtf8(cls).c_str()).instances)
            expected.insert(VynToUtf8(VynGetRelPath(i)));
        for (const char* verb : {"ei", "ein"})
        {
            SCOPED_TRACE(verb);
            Outcome o = Wbemcli({verb, Url() + ":" + cls});
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_EQ(Paths(o.out), expected) << o.out;
        }
    }

    // gi and gp: every property as in process.
    Outcome gi = Wbemcli({"gi", "-nl", Url() + ":" + v});
    ASSERT_EQ(gi.status, 0) << gi.err;
    std::map<std::string, std::string> remote = Properties(gi.out);
    VynRequestResult here = local_->GetObject(vlan.c_str());
    ASSERT_EQ(here.instances.size(), 1u);
    for (const VynPropertyView& p : VynGetProperties(here.instances[0]))
    {
        SCOPED_TRACE(VynToUtf8(p.Name()));
        if (p.IsNull())
            continue;
        EXPECT_EQ(remote[VynToUtf8(p.Name())], VynToUtf8(VynValueToText(*p.def, *p.value)));
    }
    Outcome gp = Wbemcli({"gp", Url() + ":" + v, "VLANName"});
    EXPECT_EQ(gp.status, 0) << gp.err;
    EXPECT_EQ(gp.out, "read-me\n");

    // Classes: names from the schema, definitions with their properties.
    Outcome ecn = Wbemcli({"ecn", Url()});
    EXPECT_EQ(ecn.status, 0) << ecn.err;
    std::set<std::string> names;
    for (const std::wstring& n : local_->GetClassNames())
        names.insert(VynToUtf8(n));
    std::set<std::string> got;
    std::istringstream lines(ecn.out);
    for (std::string line; std::getline(lines, line);)
        got.insert(line.substr(line.find("/root/vyn2:") + 11));
    EXPECT_EQ(got, names);
    Outcome gc = Wbemcli({"gc", Url() + ":" + kVlanClass});
    EXPECT_EQ(gc.status, 0) << gc.err;
    for (const CVynWmiPropertyDef& p : local_->FindClass(L"Ruva_VLAN")->GetProperties())
        EXPECT_NE(gc.out.find(VynToUtf8(p.name) + "="), std::string::npos) << VynToUtf8(p.name) << gc.out;
    Outcome ec = Wbemcli({"ec", Url()});
    EXPECT_EQ(ec.status, 0) << ec.err;
    EXPECT_NE(ec.out.find("Ruva_802dot1QVLANService"), std::string::npos);
}

// Every qualifier of every class, as EnumerateClasses writes it, carries the
// type and the flavors that the schema's declaration gives it.
TEST_F(ServerTest, ClassQualifiersCarryTheFlavorsTheSchemaDeclares)
{
    HttpAnswer a = Call("EnumerateClasses",
                        [](XmlWriter& w)
                        {
                            StringParam(w, "DeepInheritance", L"true");
                            StringParam(w, "LocalOnly", L"false");
                        });
    auto root = ParseDocument(a.body, Limits{}, nullptr);
    const Element* r = Response(root);
    ASSERT_TRUE(r && r->Child("IRETURNVALUE")) << a.body;
    const CVynWmiSchema& schema = *local_->GetSchema();
    std::set<std::string> seen;
    std::function<void(const Element&)> check = [&](const Element& e)
    {
        for (const auto& c : e.children)
        {
            if (c->name != "QUALIFIER")
            {
                check(*c);
                continue;
            }
            const std::string name = *c->Attr("NAME");
            SCOPED_TRACE(name);
            const CVynWmiQualifierDecl* decl = schema.FindQualifierDecl(VynFromUtf8(name));
            ASSERT_TRUE(decl);
            auto flag = [&](const char* attr)
            { return c->Attr(attr) ? *c->Attr(attr) : std::string("absent"); };
            EXPECT_EQ(flag("TYPE"), VynToUtf8(VynCimTypeName(decl->type)));
            EXPECT_EQ(flag("OVERRIDABLE"), decl->overridable ? "true" : "false");
            EXPECT_EQ(flag("TOSUBCLASS"), decl->toSubclass ? "true" : "false");
            EXPECT_EQ(flag("TRANSLATABLE"), decl->translatable ? "true" : "false");
            if (flag("PROPAGATED") == "true")
            {
                EXPECT_TRUE(decl->toSubclass);
            }
            seen.insert(name);
        }
    };
    check(*r->Child("IRETURNVALUE"));
    // The declarations that differ from the defaults are among them.
    for (const char* q : {"Key", "Description", "In", "Out", "Association", "Abstract"})
        EXPECT_EQ(seen.count(q), 1u) << q;
}

TEST_F(ServerTest, WbemcliFollowsAssociationsAsTheyAreInProcess)
{
    std::wstring vlan = CreateVlan(111, L"linked");
    const std::string v = VynToUtf8(vlan);
    // In process: every association instance naming the VLAN, and its other ends.
    std::set<std::string> refs, others, viaFor;
    for (const auto& cls : local_->GetSchema()->GetClasses())
    {
        if (!cls->IsAssociation() || cls->IsAbstract())
            continue;
        for (const CWomClassObject& a : local_->EnumerateInstances(cls->GetName().c_str()).instances)
        {
            bool names = false;
            std::vector<std::string> ends;
            for (const VynPropertyView& p : VynGetProperties(a))
            {
                if (p.def->type != VynCimType::Reference || p.IsNull())
                    continue;
                if (p.value->AsString() == vlan)
                    names = true;
                else
                    ends.push_back(VynToUtf8(p.value->AsString()));
            }
            if (!names)
                continue;
            // As wbemcli prints it: keys in order, references unquoted.
            std::string path = VynToUtf8(cls->GetName());
            char sep = '.';
            for (size_t k : cls->GetKeysSorted())
            {
                const CVynWmiPropertyDef& def = cls->GetProperties()[k];
                path += sep + VynToUtf8(def.name) + "=" + VynToUtf8(a.GetValue(def.name.c_str())->AsString());
                sep = ',';
            }
            refs.insert(path);
            others.insert(ends.begin(), ends.end());
            if (cls->GetName() == L"Ruva_VLANFor")
                viaFor.insert(ends.begin(), ends.end());
        }
    }
    ASSERT_FALSE(viaFor.empty());
    struct Row
    {
        std::vector<std::string> args;
        const std::set<std::string>& expected;
    };
    const Row rows[] = {
        {{"ain", Url() + ":" + v}, others},
        {{"ai", Url() + ":" + v}, others},
        {{"rin", Url() + ":" + v}, refs},
        {{"ri", Url() + ":" + v}, refs},
        {{"ain", "-ac", "Ruva_VLANFor", Url() + ":" + v}, viaFor},
        {{"ain", "-arc", "Ruva_802dot1QVLANService", Url() + ":" + v}, viaFor},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.args[0] + " " + row.args[1]);
        Outcome o = Wbemcli(row.args);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(Paths(o.out), row.expected) << o.out;
    }
}

TEST_F(ServerTest, LargeEnumerationsAreStreamedInChunks)
{
    const std::set<std::string> expected = CreateVlansAndListSettings(L"600-699");
    ASSERT_GE(expected.size(), 900u);

    HttpAnswer a =
        Call("EnumerateInstanceNames", [](XmlWriter& w) { ClassNameParam(w, "Ruva_VlanSetting"); });
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.headers["transfer-encoding"], "chunked");
    EXPECT_EQ(a.headers.count("content-length"), 0u);
    auto root = ParseDocument(a.body, Limits{}, nullptr);
    const Element* r = Response(root);
    ASSERT_TRUE(r && r->Child("IRETURNVALUE"));
    std::set<std::string> remote;
    for (const auto& n : r->Child("IRETURNVALUE")->children)
        remote.insert(VynToUtf8(PathFromXml(*n, local_->GetSchema().get(), nullptr)));
    EXPECT_EQ(remote, expected);
    EXPECT_EQ(a.headers.count("cimstatuscode"), 0u); // trailers only when asked for
    // Asked for: the outcome in the trailer.
    HttpAnswer t = Call(
        "EnumerateInstanceNames", [](XmlWriter& w) { ClassNameParam(w, "Ruva_VlanSetting"); },
        "admin:adminpw", "TE: trailers");
    EXPECT_EQ(t.headers["trailer"], "CIMStatusCode, CIMStatusCodeDescription");
    EXPECT_EQ(t.headers["cimstatuscode"], "0");
    EXPECT_EQ(t.body, a.body);
    // The stock client reads the chunked answer too.
    Outcome ei = Wbemcli({"ei", Url() + ":Ruva_VlanSetting"});
    EXPECT_EQ(ei.status, 0) << ei.err;
    EXPECT_EQ(Paths(ei.out).size(), expected.size());
    // A small answer keeps its length.
    HttpAnswer small = Call("EnumerateClassNames", [](XmlWriter&) {});
    EXPECT_EQ(small.headers.count("content-length"), 1u);
}

TEST_F(ServerTest, TheInteropNamespaceNamesTheServerAndItsNamespaces)
{
    const std::string base = "http://admin:adminpw@127.0.0.1:" + std::to_string(port_) + "/";
    for (const char* ns : {"interop", "root/interop"})
    {
        SCOPED_TRACE(ns);
        Outcome names = Wbemcli({"ei", "-nl", base + ns + ":CIM_Namespace"});
        EXPECT_EQ(names.status, 0) << names.err;
        EXPECT_NE(names.out.find("-Name=\"root/vyn2\""), std::string::npos) << names.out;
        EXPECT_NE(names.out.find("-Name=\"interop\""), std::string::npos) << names.out;
        EXPECT_EQ(Paths(names.out).size(), 0u); // listed under their own namespace, not root/vyn2
        Outcome om = Wbemcli({"ein", base + ns + ":CIM_ObjectManager"});
        EXPECT_EQ(om.status, 0) << om.err;
        EXPECT_NE(om.out.find("CIM_ObjectManager.CreationClassName=\"CIM_ObjectManager\",Name=\"vyncimd\""),
                  std::string::npos)
            << om.out;
        // No profile is claimed that is not implemented in full.
        Outcome profiles = Wbemcli({"ei", base + ns + ":CIM_RegisteredProfile"});
        EXPECT_EQ(profiles.status, 0) << profiles.err;
        EXPECT_EQ(profiles.out, "");
    }
    Outcome change = Wbemcli(
        {"di", base + "interop:CIM_ObjectManager.CreationClassName=\"CIM_ObjectManager\","
                      "Name=\"vyncimd\",SystemCreationClassName=\"Win32_ComputerSystem\",SystemName=\"x\""});
    EXPECT_EQ(change.status, 16);
    EXPECT_NE(change.err.find("(7) CIM_ERR_NOT_SUPPORTED"), std::string::npos) << change.err;
    Outcome none = Wbemcli({"ecn", base + "root/nowhere"});
    EXPECT_NE(none.err.find("(3) CIM_ERR_INVALID_NAMESPACE"), std::string::npos) << none.err;
}

TEST_F(ServerTest, WbemcliChangesReachTheProvider)
{
    const std::string service = VynToUtf8(kServicePath);
    Outcome cm = Wbemcli({"cm", Url() + ":" + service, "CreateVLAN.VLANNumber=202,Name=\"made-remote\""});
    ASSERT_EQ(cm.status, 0) << cm.err;
    std::wstring vlan = PathOfNumber(202);
    ASSERT_FALSE(vlan.empty()) << cm.out;
    EXPECT_NE(cm.out.find("CreateVLAN: 0"), std::string::npos) << cm.out;
    const std::string v = VynToUtf8(vlan);
    auto localName = [&]
    {
        VynRequestResult r = local_->GetObject(vlan.c_str());
        return r.instances.empty() ? std::string("<none>")
                                   : VynToUtf8(r.instances[0].GetValue(L"VLANName")->AsString());
    };

    Outcome sp = Wbemcli({"sp", Url() + ":" + v, "VLANName=renamed-sp"});
    EXPECT_EQ(sp.status, 0) << sp.err;
    EXPECT_EQ(localName(), "renamed-sp");
    Outcome mi = Wbemcli({"mi", Url() + ":" + v, "VLANName=renamed-mi"});
    EXPECT_EQ(mi.status, 0) << mi.err;
    EXPECT_EQ(localName(), "renamed-mi");
    EXPECT_EQ(local_->GetObject(vlan.c_str()).instances[0].GetValue(L"VLANNumber")->AsUInt(), 202u); // kept

    // A method with out-parameters: embedded warning messages.
    Outcome check =
        Wbemcli({"cm", Url() + ":" + service, "ValidateCreateVLAN.VLANNumbers=\"5000\",Name=\"x\""});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("Ruva_VlanWarningMessage"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("5000"), std::string::npos);

    Outcome di = Wbemcli({"di", Url() + ":" + v});
    EXPECT_EQ(di.status, 0) << di.err;
    EXPECT_EQ(local_->GetObject(vlan.c_str()).hr, WBEM_E_NOT_FOUND);
}

TEST_F(ServerTest, WbemcliSeesEachFailureAsItsCimStatus)
{
    std::wstring vlan = CreateVlan(303, L"guarded");
    const std::string v = VynToUtf8(vlan);
    const std::string gone =
        "Ruva_VLAN.CreationClassName=\"Ruva_VLAN\",Name=\"{00000000-0000-0000-0000-000000000000}\","
        "SystemCreationClassName=\"Win32_ComputerSystem\",SystemName=\"vm\"";
    struct Row
    {
        const char* name;
        std::vector<std::string> args;
        const char* err; // in wbemcli's message
    };
    const Row rows[] = {
        {"unknown instance", {"gi", Url() + ":" + gone}, "(6) CIM_ERR_NOT_FOUND"},
        {"unknown class", {"ei", Url() + ":Ruva_Nothing"}, "(5) CIM_ERR_INVALID_CLASS"},
        {"wrong password", {"ei", Url("admin", "wrong") + ":Ruva_VLAN"}, "Invalid username/password"},
        {"unknown user", {"ei", Url("nobody", "adminpw") + ":Ruva_VLAN"}, "Invalid username/password"},
        {"reader changes",
         {"sp", Url("reader", "readerpw") + ":" + v, "VLANName=x"},
         "(2) CIM_ERR_ACCESS_DENIED"},
        {"reader deletes", {"di", Url("reader", "readerpw") + ":" + v}, "(2) CIM_ERR_ACCESS_DENIED"},
        {"reader invokes",
         {"cm", Url("reader", "readerpw") + ":" + VynToUtf8(kServicePath),
          "CreateVLAN.VLANNumber=304,Name=\"no\""},
         "(2) CIM_ERR_ACCESS_DENIED"},
        {"create unsupported",
         {"ci",
          Url() + ":Ruva_VLAN.CreationClassName=\"Ruva_VLAN\",Name=\"x\",SystemCreationClassName=\"a\","
                  "SystemName=\"b\"",
          "VLANName=\"ab\""},
         "(7) CIM_ERR_NOT_SUPPORTED"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Outcome o = Wbemcli(row.args);
        EXPECT_EQ(o.status, 16); // wbemcli's exit status for any failure
        EXPECT_NE((o.out + o.err).find(row.err), std::string::npos) << o.out << o.err;
    }
    // The reader may read, and nothing changed.
    Outcome gp = Wbemcli({"gp", Url("reader", "readerpw") + ":" + v, "VLANName"});
    EXPECT_EQ(gp.status, 0) << gp.err;
    EXPECT_EQ(gp.out, "guarded\n");
    EXPECT_EQ(PathOfNumber(304), L"");
    // No password in what the server wrote.
    std::string log = ReadAll(dir_ / "server.log");
    for (const char* secret : {"adminpw", "readerpw", "wrong", "Authorization"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(ServerTest, QueriesThroughTheCodecClient)
{
    CreateVlan(404, L"queried");
    std::wstring wql = L"SELECT VLANName, VLANNumber FROM Ruva_VLAN WHERE VLANNumber = 404";
    HttpAnswer a = Call("ExecQuery",
                        [&](XmlWriter& w)
                        {
                            StringParam(w, "QueryLanguage", L"WQL");
                            StringParam(w, "Query", wql);
                        });
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.headers["cimoperation"], "MethodResponse");
    auto root = ParseDocument(a.body, Limits{}, nullptr);
    const Element* r = Response(root);
    ASSERT_TRUE(r && r->Child("IRETURNVALUE")) << a.body;
    std::vector<std::wstring> remote;
    for (const auto& o : r->Child("IRETURNVALUE")->children)
    {
        ASSERT_EQ(o->name, "VALUE.OBJECTWITHPATH");
        CWomClassObject inst(nullptr);
        ASSERT_EQ(InstanceFromXml(*o->Child("INSTANCE"), local_->GetSchema(), inst, nullptr), S_OK);
        remote.push_back(VynObjectToMof(inst));
        EXPECT_EQ(PathFromXml(*o->Child("INSTANCEPATH"), local_->GetSchema().get(), nullptr),
                  VynGetRelPath(inst));
    }
    std::vector<std::wstring> here;
    for (const CWomClassObject& i : local_->ExecQuery(wql.c_str()).instances)
        here.push_back(VynObjectToMof(i));
    EXPECT_EQ(remote, here);
    EXPECT_EQ(here.size(), 1u);

    struct Row
    {
        const char* name;
        std::wstring language, query;
        const char* code;
    };
    const Row rows[] = {
        {"other language", L"CQL", L"SELECT * FROM Ruva_VLAN", "14"},
        {"bad query", L"WQL", L"SELECT FROM WHERE", "15"},
        {"unknown class", L"WQL", L"SELECT * FROM Ruva_Nothing", "5"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        HttpAnswer e = Call("ExecQuery",
                            [&](XmlWriter& w)
                            {
                                StringParam(w, "QueryLanguage", row.language);
                                StringParam(w, "Query", row.query);
                            });
        EXPECT_EQ(e.status, 200);
        auto doc = ParseDocument(e.body, Limits{}, nullptr);
        const Element* resp = Response(doc);
        const Element* err = resp ? resp->Child("ERROR") : nullptr;
        ASSERT_TRUE(err) << e.body;
        EXPECT_EQ(*err->Attr("CODE"), row.code);
    }
}

struct PullAnswer
{
    std::string error;              // the ERROR's CODE, empty when none
    std::vector<std::string> items; // paths, or class names for bare instances
    std::string context;
    bool end = false;
};

TEST_F(ServerTest, PullOperationsHandOutBatchesUntilTheEnd)
{
    const std::set<std::string> expected = CreateVlansAndListSettings(L"700-719");

    auto schema = local_->GetSchema();
    auto call = [&](const std::string& method, const std::function<void(XmlWriter&)>& params,
                    const std::string& auth = "admin:adminpw")
    {
        PullAnswer p;
        HttpAnswer a = Call(method, params, auth);
        auto root = ParseDocument(a.body, Limits{}, nullptr);
        const Element* r = Response(root);
        if (r == nullptr)
            return p;
        if (const Element* e = r->Child("ERROR"))
        {
            p.error = *e->Attr("CODE");
            return p;
        }
        if (const Element* rv = r->Child("IRETURNVALUE"))
            for (const auto& item : rv->children)
            {
                const Element* path = item->name == "INSTANCEPATH" ? item.get() : item->Child("INSTANCEPATH");
                p.items.push_back(path ? VynToUtf8(PathFromXml(*path, schema.get(), nullptr))
                                       : *item->Attr("CLASSNAME"));
            }
        for (const auto& c : r->children)
            if (c->name == "PARAMVALUE" && *c->Attr("NAME") == "EnumerationContext" && c->Child("VALUE"))
                p.context = c->Child("VALUE")->text;
            else if (c->name == "PARAMVALUE" && *c->Attr("NAME") == "EndOfSequence")
                p.end = c->Child("VALUE")->text == "TRUE";
        return p;
    };
    auto open = [&](const char* method, std::uint32_t max, std::uint32_t timeout = 60)
    {
        return call(method,
                    [&](XmlWriter& w)
                    {
                        ClassNameParam(w, "Ruva_VlanSetting");
                        StringParam(w, "MaxObjectCount", std::to_wstring(max));
                        StringParam(w, "OperationTimeout", std::to_wstring(timeout));
                    });
    };
    auto pull = [&](const char* method, const std::string& context, std::uint32_t max,
                    const std::string& auth = "admin:adminpw")
    {
        return call(
            method,
            [&](XmlWriter& w)
            {
                StringParam(w, "EnumerationContext", VynFromUtf8(context));
                StringParam(w, "MaxObjectCount", std::to_wstring(max));
            },
            auth);
    };

    // In batches of 50: every setting once, then the end.
    PullAnswer first = open("OpenEnumerateInstances", 50);
    ASSERT_EQ(first.error, "");
    EXPECT_FALSE(first.end);
    EXPECT_EQ(first.items.size(), 50u);
    std::multiset<std::string> got(first.items.begin(), first.items.end());
    std::string context = first.context;
    for (int i = 0; i < 100 && !context.empty(); ++i)
    {
        // Another user cannot pull from it.
        EXPECT_EQ(pull("PullInstancesWithPath", context, 50, "reader:readerpw").error, "21");
        PullAnswer next = pull("PullInstancesWithPath", context, 50);
        ASSERT_EQ(next.error, "");
        EXPECT_LE(next.items.size(), 50u);
        got.insert(next.items.begin(), next.items.end());
        context = next.end ? std::string() : next.context;
        if (next.end)
        {
            EXPECT_EQ(next.context, "");
        }
    }
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_EQ(pull("PullInstancesWithPath", first.context, 50).error, "21"); // ended: closed

    // All at once: the end at the open, no context.
    PullAnswer all = open("OpenEnumerateInstancePaths", 100000);
    EXPECT_TRUE(all.end);
    EXPECT_EQ(all.context, "");
    EXPECT_EQ(std::set<std::string>(all.items.begin(), all.items.end()), expected);

    // Queries hand out bare instances.
    PullAnswer q =
        call("OpenQueryInstances",
             [](XmlWriter& w)
             {
                 StringParam(w, "FilterQueryLanguage", L"WQL");
                 StringParam(w, "FilterQuery",
                             L"SELECT * FROM Ruva_VLAN WHERE VLANNumber >= 700 AND VLANNumber < 720");
                 StringParam(w, "MaxObjectCount", L"5");
             });
    ASSERT_EQ(q.error, "");
    EXPECT_EQ(q.items, std::vector<std::string>(5, "Ruva_VLAN"));
    PullAnswer rest = pull("PullInstances", q.context, 100);
    EXPECT_TRUE(rest.end);
    EXPECT_EQ(rest.items.size(), 15u);

    // Closed, wrong kind, expired, too many, bad arguments.
    PullAnswer closing = open("OpenEnumerateInstances", 1);
    EXPECT_EQ(pull("PullInstancePaths", closing.context, 1).error, "4");
    EXPECT_EQ(call("CloseEnumeration",
                   [&](XmlWriter& w) { StringParam(w, "EnumerationContext", VynFromUtf8(closing.context)); })
                  .error,
              "");
    EXPECT_EQ(pull("PullInstancesWithPath", closing.context, 1).error, "21");
    PullAnswer brief = open("OpenEnumerateInstances", 1, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(pull("PullInstancesWithPath", brief.context, 1).error, "21");
    std::vector<std::string> held;
    for (int i = 0; i < 16; ++i)
        held.push_back(open("OpenEnumerateInstancePaths", 1).context);
    EXPECT_EQ(open("OpenEnumerateInstancePaths", 1).error, "27");
    for (const std::string& h : held)
        call("CloseEnumeration", [&](XmlWriter& w) { StringParam(w, "EnumerationContext", VynFromUtf8(h)); });
    EXPECT_EQ(open("OpenEnumerateInstancePaths", 1).error, "");
    EXPECT_EQ(open("OpenEnumerateInstances", 1, 0).error, "22");
    EXPECT_EQ(pull("PullInstancesWithPath", "nonsense", 1).error, "21");
}

TEST_F(ServerTest, ErrorsCarryTheProvidersAccountForNewerClients)
{
    std::wstring gone =
        L"Ruva_VLAN.CreationClassName=\"Ruva_VLAN\",Name=\"{00000000-0000-0000-0000-00000000dead}\","
        L"SystemCreationClassName=\"Win32_ComputerSystem\",SystemName=\"vm\"";
    HttpAnswer a = Call("GetInstance", [&](XmlWriter& w) { InstanceNameParam(w, gone); });
    auto doc = ParseDocument(a.body, Limits{}, nullptr);
    const Element* r = Response(doc);
    const Element* err = r ? r->Child("ERROR") : nullptr;
    ASSERT_TRUE(err) << a.body;
    EXPECT_EQ(*err->Attr("CODE"), "6");
    VynRequestResult here = local_->GetObject(gone.c_str());
    EXPECT_EQ(*err->Attr("DESCRIPTION"), VynToUtf8(here.error.description));
    const Element* inst = err->Child("INSTANCE");
    ASSERT_TRUE(inst) << a.body;
    std::map<std::string, std::string> props;
    for (const auto& p : inst->children)
        if (const Element* v = p->Child("VALUE"))
            props[*p->Attr("NAME")] = v->text;
    EXPECT_EQ(props["MessageID"], "0x8FFF1001");
    EXPECT_EQ(props["ErrorSource"], here.error.file + ":" + std::to_string(here.error.line));
    EXPECT_EQ(props["ProbableCauseDescription"].rfind("VYN_AGENT_E_VLAN_NOT_FOUND", 0), 0u);
}

TEST_F(ServerTest, ProtocolErrorsAnswerWithTheCimErrorHeader)
{
    const std::string good =
        "<?xml version=\"1.0\"?><CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\">"
        "<MESSAGE ID=\"1\" PROTOCOLVERSION=\"1.0\"><SIMPLEREQ><IMETHODCALL NAME=\"EnumerateClassNames\">"
        "<LOCALNAMESPACEPATH><NAMESPACE NAME=\"root\"/><NAMESPACE NAME=\"vyn2\"/></LOCALNAMESPACEPATH>"
        "</IMETHODCALL></SIMPLEREQ></MESSAGE></CIM>";
    const std::vector<std::string> cim = {"CIMOperation: MethodCall", "CIMMethod: EnumerateClassNames",
                                          "CIMObject: root/vyn2"};
    struct Row
    {
        const char* name;
        std::string body;
        std::vector<std::string> headers;
        long status;
        const char* cimError; // "" for none
    };
    std::string multi = good;
    multi.replace(multi.find("<SIMPLEREQ>"), 11, "<MULTIREQ><SIMPLEREQ>");
    multi.replace(multi.find("</SIMPLEREQ>"), 12, "</SIMPLEREQ></MULTIREQ>");
    std::string version = good;
    version.replace(version.find("PROTOCOLVERSION=\"1.0\""), 21, "PROTOCOLVERSION=\"9.0\"");
    std::string bomb =
        "<?xml version=\"1.0\"?><!DOCTYPE CIM [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
        "<CIM>&b;</CIM>";
    const Row rows[] = {
        {"good", good, cim, 200, ""},
        {"no CIMOperation", good, {}, 400, "unsupported-operation"},
        {"not well formed", "<CIM><MESSAGE>", cim, 400, "request-not-well-formed"},
        {"entity expansion", bomb, cim, 400, "request-not-well-formed"},
        {"not valid", "<CIM><NOTHING/></CIM>", cim, 400, "request-not-valid"},
        {"protocol version", version, cim, 501, "unsupported-protocol-version"},
        {"version header",
         good,
         {"CIMOperation: MethodCall", "CIMProtocolVersion: 2.0"},
         501,
         "unsupported-protocol-version"},
        {"multiple requests", multi, cim, 501, "multiple-requests-unsupported"},
        {"header mismatch",
         good,
         {"CIMOperation: MethodCall", "CIMMethod: GetClass"},
         400,
         "header-mismatch"},
        // Announced with 100-continue, as clients send large bodies: the
        // refusal comes before the body, whatever the timing (a body sent
        // blind can meet the closed connection).
        {"too large",
         std::string(2u << 20, ' ') + good,
         {"CIMOperation: MethodCall", "CIMMethod: EnumerateClassNames", "CIMObject: root/vyn2",
          "Expect: 100-continue"},
         413,
         ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        HttpAnswer a = Post(row.body, row.headers);
        EXPECT_EQ(a.status, row.status);
        EXPECT_EQ(a.headers["cimerror"], row.cimError);
    }
    EXPECT_EQ(Post("", {}, "admin:adminpw", "GET").status, 405);
}

TEST_F(ServerTest, HttpsServesTheSameWithTheCertificateMadeAtTestTime)
{
    ASSERT_NE(httpsPort_, 0u) << ReadAll(dir_ / "server.log");
    const std::string body =
        "<?xml version=\"1.0\"?><CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\">"
        "<MESSAGE ID=\"1\" PROTOCOLVERSION=\"1.0\"><SIMPLEREQ><IMETHODCALL NAME=\"EnumerateClassNames\">"
        "<LOCALNAMESPACEPATH><NAMESPACE NAME=\"root\"/><NAMESPACE NAME=\"vyn2\"/></LOCALNAMESPACEPATH>"
        "</IMETHODCALL></SIMPLEREQ></MESSAGE></CIM>";
    HttpAnswer plain = Post(body, {"CIMOperation: MethodCall"});
    HttpAnswer tls = Post(body, {"CIMOperation: MethodCall"}, "admin:adminpw", "POST", true);
    EXPECT_EQ(tls.status, 200);
    EXPECT_EQ(tls.body, plain.body);
    EXPECT_EQ(Post(body, {"CIMOperation: MethodCall"}, "admin:wrong", "POST", true).status, 401);
    Outcome ein = Wbemcli({"-noverify", "ein",
                           "https://admin:adminpw@127.0.0.1:" + std::to_string(httpsPort_) +
                               "/root/vyn2:Ruva_802dot1QVLANService"});
    EXPECT_EQ(ein.status, 0) << ein.err;
    EXPECT_EQ(Paths(ein.out).size(),
              local_->EnumerateInstances(L"Ruva_802dot1QVLANService").instances.size());
}

TEST_F(ServerTest, EveryAuthenticationFailureLooksTheSame)
{
    const std::string body = "<CIM/>";
    struct Row
    {
        const char* name;
        std::string auth;
    };
    const Row rows[] = {{"wrong password", "admin:nope"},
                        {"unknown user", "ghost:adminpw"},
                        {"no header", ""},
                        {"empty password", "admin:"}};
    std::optional<HttpAnswer> first;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        HttpAnswer a = Post(body, {"CIMOperation: MethodCall"}, row.auth);
        EXPECT_EQ(a.status, 401);
        EXPECT_EQ(a.headers["www-authenticate"], "Basic realm=\"vyncimd\"");
        if (!first)
            first = a;
        EXPECT_EQ(a.body, first->body);
    }
    // A malformed header is refused the same way.
    HttpAnswer bad = Post(body, {"CIMOperation: MethodCall", "Authorization: Basic !!!"}, "");
    EXPECT_EQ(bad.status, 401);
}

// The fixture's client half on a connection of its own, for a thread.
struct Connection : ServerTest
{
    Connection() { SetUp(); }
    ~Connection() override { TearDown(); }
    void TestBody() override {}
    using ServerTest::Call;
    using ServerTest::Method;
};

// A raw connection to the server on loopback, for requests the client
// helpers cannot send; closed when it goes.
struct LoopbackSocket
{
    int fd = -1;
    explicit LoopbackSocket(int port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
            Close();
    }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
    ~LoopbackSocket() { Close(); }
    bool Connected() const { return fd >= 0; }
    void Close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

long ServerRssKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// 32 clients on kept connections, each 2,000 requests: enumerate, get,
// create and delete in turn, every client on its own VLAN number. No request
// fails, every change is there for the next request, none is left over, and
// the server's memory after the run is what it was after the warm-up.
TEST_F(ServerTest, ManyClientsAtOnceLoseNothing)
{
    constexpr int kClients = 32;
    constexpr int kRounds = 500; // x 4 requests
    std::wstring fixed = CreateVlan(999, L"fixed");
    auto run = [&](int rounds, std::atomic<int>& failures)
    {
        std::vector<std::thread> threads;
        for (int c = 0; c < kClients; ++c)
            threads.emplace_back(
                [&, c]
                {
                    Connection self;
                    const unsigned number = 2000 + static_cast<unsigned>(c);
                    const std::string service = VynToUtf8(kServicePath);
                    for (int r = 0; r < rounds; ++r)
                    {
                        HttpAnswer e = self.Call("EnumerateInstanceNames", [](XmlWriter& w)
                                                 { ClassNameParam(w, "Ruva_802dot1QVLANService"); });
                        HttpAnswer g =
                            self.Call("GetInstance", [&](XmlWriter& w) { InstanceNameParam(w, fixed); });
                        std::wstring made = self.Method(
                            service, "CreateVLAN",
                            {{"VLANNumber", std::to_string(number)}, {"Name", "load-" + std::to_string(c)}});
                        HttpAnswer d =
                            self.Call("DeleteInstance", [&](XmlWriter& w) { InstanceNameParam(w, made); });
                        bool ok = e.status == 200 && e.body.find("<ERROR") == std::string::npos &&
                                  g.status == 200 && g.body.find("<ERROR") == std::string::npos &&
                                  !made.empty() && d.status == 200 &&
                                  d.body.find("<ERROR") == std::string::npos;
                        if (!ok && failures++ == 0)
                            ADD_FAILURE() << "first failure: " << e.status << " " << g.status << " "
                                          << VynToUtf8(made) << " " << d.status << "\n"
                                          << e.body.substr(0, 300) << "\n"
                                          << g.body.substr(0, 300) << "\n"
                                          << d.body.substr(0, 600);
                    }
                });
        for (std::thread& t : threads)
            t.join();
    };
    std::atomic<int> failures{0};
    // The warm-up is long enough for the server's heap to reach its working
    // size: after 2 rounds it still grew by over 5 % on a busy machine, and
    // over 1,500 rounds more it stays within about 2 %.
    run(50, failures);
    long before = ServerRssKb(pid_);
    run(kRounds, failures);
    long after = ServerRssKb(pid_);
    EXPECT_EQ(failures.load(), 0);
    for (int c = 0; c < kClients; ++c)
        EXPECT_EQ(PathOfNumber(2000 + static_cast<unsigned>(c)), L"") << c; // none left over
    EXPECT_EQ(PathOfNumber(999), fixed);
    ASSERT_GT(before, 0);
    EXPECT_LE(static_cast<double>(after), before * 1.05)
        << before << " kB after warm-up, " << after << " kB after";
}

// A client that sends its request slowly is cut off at the timeout while
// the others are served.
TEST_F(ServerTest, ASlowClientIsCutOffWithoutHarmingTheOthers)
{
    LoopbackSocket socket(port_);
    ASSERT_TRUE(socket.Connected());
    const int fd = socket.fd;
    const char partial[] = "POST /cimom HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Le";
    ASSERT_GT(send(fd, partial, sizeof partial - 1, MSG_NOSIGNAL), 0);
    auto start = std::chrono::steady_clock::now();
    // Meanwhile another client is answered.
    Outcome ein = Wbemcli({"ein", Url() + ":Ruva_802dot1QVLANService"});
    EXPECT_EQ(ein.status, 0) << ein.err;
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[256];
    ssize_t n = 0;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
    {
    }
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(n, 0); // closed by the server, not by our own receive timeout
    EXPECT_LT(waited, 8.0);
}

// SIGHUP reads the registry and the password file again.
TEST_F(ServerTest, HangUpReadsTheConfigurationAgain)
{
    const std::string body = "<CIM/>";
    EXPECT_EQ(Post(body, {"CIMOperation: MethodCall"}, "newcomer:newpw").status, 401);
    WritePasswords("newcomer:" + Hash("newpw", "$6$") + ":vyn2admin\n");
    fs::remove(dir_ / "port");
    ASSERT_EQ(kill(pid_, SIGHUP), 0);
    ASSERT_NE(WaitForPort(), 0u) << ReadAll(dir_ / "server.log");
    EXPECT_EQ(Post(body, {"CIMOperation: MethodCall"}, "newcomer:newpw").status, 400); // past authentication
    EXPECT_EQ(Post(body, {"CIMOperation: MethodCall"}, "admin:adminpw").status, 400);
}

// The server on a provider whose enumeration fails after part of the answer
// has gone out.
class LateFailureTest : public ServerTest
{
protected:
    static void SetUpTestSuite() { StartServer(VYN_FAILING_PROVIDER_PATH); }
};

TEST_F(LateFailureTest, TheTrailersCarryAFailureAfterPartOfTheAnswerLeft)
{
    auto enumerate = [&](const std::string& te)
    {
        return Call(
            "EnumerateInstances", [](XmlWriter& w) { ClassNameParam(w, "Ruva_VLAN"); }, "admin:adminpw", te);
    };
    HttpAnswer t = enumerate("TE: trailers");
    EXPECT_EQ(t.status, 200);
    EXPECT_EQ(t.headers["transfer-encoding"], "chunked");
    EXPECT_EQ(t.headers["trailer"], "CIMStatusCode, CIMStatusCodeDescription");
    EXPECT_EQ(t.headers["cimstatuscode"], "1"); // CIM_ERR_FAILED, from WBEM_E_FAILED
    EXPECT_EQ(t.headers["cimstatuscodedescription"], "the VLAN store failed while it was being read");
    // What left is the start of an answer, not one that looks complete.
    EXPECT_NE(t.body.find("<VALUE.NAMEDINSTANCE>"), std::string::npos);
    EXPECT_EQ(t.body.find("</CIM>"), std::string::npos);
    EXPECT_EQ(ParseDocument(t.body, Limits{}, nullptr), nullptr);

    // Without trailers the stream breaks off.
    brokenStreamExpected_ = true;
    HttpAnswer b = enumerate("");
    EXPECT_EQ(b.headers.count("cimstatuscode"), 0u);
    EXPECT_EQ(b.body.find("</CIM>"), std::string::npos);
}

// A client that hangs up stops what it asked for: the provider's adapters
// would not end before a million, and it notes how many it sent. Whether the
// client leaves while the answer streams or while a pull open still gathers.
TEST_F(LateFailureTest, AClientThatHangsUpStopsItsEnumeration)
{
    struct Row
    {
        const char* method;
        size_t readFirst; // bytes of the answer read before hanging up
    };
    for (const Row& row : {Row{"EnumerateInstances", 256u << 10}, Row{"EnumerateInstanceNames", 1},
                           Row{"OpenEnumerateInstances", 0}})
    {
        SCOPED_TRACE(row.method);
        const fs::path sent = dir_ / "adapters-sent";
        fs::remove(sent);
        StringOutput body;
        XmlWriter w(body);
        BeginIMethodCall(w, "5", row.method, L"root/vyn2");
        ClassNameParam(w, "Ruva_EthernetAdapter");
        EndIMethodCall(w);
        w.Flush();
        const std::string request = "POST /cimom HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "Authorization: Basic YWRtaW46YWRtaW5wdw==\r\n"
                                    "Content-Type: application/xml; charset=\"utf-8\"\r\n"
                                    "CIMOperation: MethodCall\r\nContent-Length: " +
                                    std::to_string(body.text.size()) + "\r\n\r\n" + body.text;
        LoopbackSocket socket(port_);
        ASSERT_TRUE(socket.Connected());
        const int fd = socket.fd;
        ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        timeval tv{20, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[16384];
        size_t got = 0;
        for (ssize_t n = 0; got < row.readFirst && (n = recv(fd, buf, sizeof buf, 0)) > 0;)
            got += static_cast<size_t>(n);
        EXPECT_GE(got, row.readFirst);
        socket.Close();
        std::string count;
        for (int i = 0; i < 600 && count.empty(); ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            count = ReadAll(sent);
        }
        ASSERT_FALSE(count.empty()) << "the enumeration has not ended";
        EXPECT_LT(std::stol(count), 1000000);
    }
    // The server still answers.
    HttpAnswer a = Call("EnumerateClassNames", [](XmlWriter&) {});
    EXPECT_EQ(a.status, 200);
}

TEST(ServerConfig, RefusesAnUnsafePasswordFileAndRemotePlainHttp)
{
    const vyntest::TempDir temp("vyncimd-cfg");
    const fs::path dir = temp.path();
    {
        std::ofstream(dir / "passwords") << "admin:" << Hash("x", "$6$") << "\n";
    }
    fs::permissions(dir / "passwords",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    struct Row
    {
        const char* name;
        std::string server;
        const char* err;
    };
    const Row rows[] = {
        {"group-readable password file",
         "\"Addresses\"=\"127.0.0.1\"\n\"Authentication\"=\"file\"\n\"PasswordFile\"=\"" +
             (dir / "passwords").string() + "\"\n",
         "readable by it alone"},
        {"remote plain HTTP", "\"Addresses\"=\"0.0.0.0\"\n", "AllowPlainHttpRemote"},
        {"bad number", "\"HttpPort\"=\"http\"\n", "not a number"},
        {"group-readable key",
         "\"CertificateFile\"=\"" + (dir / "passwords").string() + "\"\n\"KeyFile\"=\"" +
             (dir / "passwords").string() + "\"\n",
         "readable by it alone"},
        {"missing certificate",
         "\"CertificateFile\"=\"/nonexistent.crt\"\n\"KeyFile\"=\"/nonexistent.key\"\n",
         "certificate file not found"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        std::ofstream(dir / "registry.reg")
            << "Windows Registry Editor Version 5.00\n\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZUBARO\\Network_Services\\VYN2\\Providers\\VYN2VLAN]\n"
               "\"InstalledDir\"=\"" VYN_PROVIDER_PATH "\"\n\"Schema\"=\"" VYN_SCHEMA_PATH "\"\n\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZUBARO\\Network_Services\\VYN2\\Server]\n"
            << row.server;
        Outcome o = RunProgram({VYNCIMD_PATH, "--registry", (dir / "registry.reg").string()}, dir);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find(row.err), std::string::npos) << o.err;
    }
}

} // namespace
