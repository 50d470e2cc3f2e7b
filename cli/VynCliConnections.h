#pragma once
// Named connections: how to reach a server, kept in
// $XDG_CONFIG_HOME/vyn2/connections (else ~/.config/vyn2/connections),
// readable by its owner alone. No password is kept, only the name of a
// password file.
#include <optional>
#include <string>
#include <vector>

namespace vyncli
{

struct Connection
{
    std::string name;
    std::string url;
    std::string user;
    std::string caCertificate;
    std::optional<bool> insecure; // absent: not said
    std::string nameSpace;
    std::string passwordFile;
};

// The file's path; empty when neither XDG_CONFIG_HOME nor HOME is set.
std::string ConnectionsFile();
// Reads the file (none yet: an empty list). Nullopt with *why when it cannot
// be read, does not parse, or others may read or change it.
std::optional<std::vector<Connection>> ReadConnections(const std::string& file, std::string* why);
// Writes the list, mode 0600, replacing the file whole. False with *why.
bool WriteConnections(const std::string& file, const std::vector<Connection>& list, std::string* why);

} // namespace vyncli
