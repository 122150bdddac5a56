// The simulated hosts (testing/hostsim) for C++ tests: starts a hostsim
// for a JSON set-up in a scratch folder, reads its table of hosts, asks its
// control socket and stops it at the end.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testing/forkedChild.h"
#include "testing/helperProcess.h"
#include "testing/tempDir.h"

namespace TrevaloTesting {

struct SimHost {
   std::string name;
   std::string address;
   int authdPort = 0;
   int tunnelPort = 0;
   std::string thumbprint;      // of authd's certificate
   std::string kopiThumbprint;  // of the Kopi server's certificate
   std::string wrongThumbprint;
   std::string user;
   std::string password;
   std::string root;          // the host's file system
   std::string authdProgram;  // the local authd on stdio for this host
   int soapPort = 0;          // HTTPS, the SOAP side
   std::string folder;        // the host's folder (request records)
};

class HostSim {
public:
   explicit HostSim(const std::string& setupJson) {
      _dir = _scratch / "sim";
      std::string setup = _scratch / "setup.json";
      std::ofstream(setup) << setupJson;
      std::string script = TREVALO_SOURCE_DIR "/testing/hostsim/start";
      ChildResult result = RunInChild([&] {
         // The server ends by itself when this test process is gone.
         setenv("HOSTSIM_OWNER_PID", std::to_string(getppid()).c_str(), 1);
         execl(script.c_str(), script.c_str(), _dir.c_str(), setup.c_str(),
               static_cast<char*>(nullptr));
         _exit(127);
      });
      _startOutput = result.out + result.err;
      if (!result.Exited(0)) {
         return;
      }
      ReadTable();
      ReadEnv();
      _started = !_hosts.empty() || setupJson.find("\"hosts\"") == std::string::npos;
   }
   ~HostSim() {
      if (_control >= 0) close(_control);
      std::string script = TREVALO_SOURCE_DIR "/testing/hostsim/stop";
      RunInChild([&] {
         execl(script.c_str(), script.c_str(), _dir.c_str(), static_cast<char*>(nullptr));
         _exit(127);
      });
   }
   HostSim(const HostSim&) = delete;
   HostSim& operator=(const HostSim&) = delete;

   bool Started() const { return _started; }
   // What start said when it failed.
   const std::string& StartOutput() const { return _startOutput; }
   const std::string& Dir() const { return _dir; }
   const SimHost& Host(const std::string& name) const { return _hosts.at(name); }
   int ProxyPort() const { return atoi(Env("HOSTSIM_PROXY_PORT").c_str()); }
   std::string Env(const std::string& name) const {
      auto found = _env.find(name);
      return found != _env.end() ? found->second : std::string();
   }

   // One JSON request line, its JSON answer line. A server that is gone,
   // or gives no answer within a minute, fails the test at once with what
   // its log says last; the answer is then empty.
   std::string Ask(const std::string& request) {
      if (_control < 0) {
         _control = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         struct sockaddr_un address = {};
         address.sun_family = AF_UNIX;
         std::string path = Env("HOSTSIM_CONTROL");
         path.copy(address.sun_path, sizeof address.sun_path - 1);
         if (connect(_control, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(_control);
            _control = -1;
            ADD_FAILURE() << "cannot reach the simulated hosts' control socket: " << Gone();
            return std::string();
         }
      }
      std::string line = request + "\n";
      if (send(_control, line.data(), line.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(line.size())) {
         ADD_FAILURE() << "the simulated hosts' server took no request: " << Gone();
         return std::string();
      }
      std::string answer;
      char byte;
      for (;;) {
         struct pollfd ready = {_control, POLLIN, 0};
         if (poll(&ready, 1, static_cast<int>(kHelperGiveUp.count() * 1000)) <= 0) {
            ADD_FAILURE() << "the simulated hosts' server gave no answer within a minute to "
                          << request;
            return std::string();
         }
         if (read(_control, &byte, 1) != 1) {
            ADD_FAILURE() << "the simulated hosts' server ended before it answered " << request
                          << ": " << Gone();
            return std::string();
         }
         if (byte == '\n') {
            return answer;
         }
         answer += byte;
      }
   }
   int Count(const std::string& host, const std::string& event) {
      return NumberIn(
          Ask("{\"op\": \"count\", \"host\": \"" + host + "\", \"event\": \"" + event + "\"}"),
          "count");
   }
   // Waits (up to 30 s) until the event was counted atLeast times; the count.
   int WaitCount(const std::string& host, const std::string& event, int atLeast) {
      return NumberIn(
          Ask("{\"op\": \"waitCount\", \"host\": \"" + host + "\", \"event\": \"" + event +
              "\", \"atLeast\": " + std::to_string(atLeast) + ", \"timeoutMs\": 30000}"),
          "count");
   }
   // The most check agents that ran at once on all these hosts together.
   int AgentsAtOnce() { return NumberIn(Ask("{\"op\": \"agents\"}"), "peak"); }
   void SetFaults(const std::string& host, const std::string& faultsJson) {
      Ask("{\"op\": \"setFaults\", \"host\": \"" + host + "\", \"faults\": " + faultsJson + "}");
   }
   void AddSession(const std::string& host, const std::string& id) {
      Ask("{\"op\": \"addSession\", \"host\": \"" + host + "\", \"id\": \"" + id + "\"}");
   }

private:
   // Whether the server still runs, and the end of its log, for a failure.
   std::string Gone() const {
      const std::string pid = Env("HOSTSIM_PID");
      std::ifstream log(_dir + "/hostsim.log");
      std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      if (text.size() > 4000) text = "..." + text.substr(text.size() - 4000);
      return "server pid " + pid + " " +
             (ProcessRuns(static_cast<pid_t>(std::atoi(pid.c_str()))) ? "runs" : "has ended") +
             "; the end of hostsim.log:\n" + text;
   }

   // The number the answer gives for the field name; -1 without one.
   static int NumberIn(const std::string& answer, const std::string& name) {
      const std::string key = "\"" + name + "\": ";
      size_t at = answer.find(key);
      return at == std::string::npos ? -1 : atoi(answer.c_str() + at + key.size());
   }

   void ReadTable() {
      std::ifstream table(_dir + "/hosts.tsv");
      std::string line;
      std::getline(table, line);  // the header
      while (std::getline(table, line)) {
         std::vector<std::string> fields;
         std::stringstream stream(line);
         std::string field;
         while (std::getline(stream, field, '\t')) {
            fields.push_back(field);
         }
         if (fields.size() < 11) {
            continue;
         }
         SimHost host;
         host.name = fields[0];
         host.address = fields[1];
         host.authdPort = atoi(fields[2].c_str());
         host.tunnelPort = atoi(fields[3].c_str());
         host.thumbprint = fields[4];
         host.kopiThumbprint = fields[5];
         host.wrongThumbprint = fields[6];
         host.user = fields[7];
         host.password = fields[8];
         host.root = fields[9];
         host.authdProgram = fields[10];
         if (fields.size() > 11) host.soapPort = atoi(fields[11].c_str());
         host.folder = _dir + "/hosts/" + host.name;
         _hosts[host.name] = host;
      }
   }

   void ReadEnv() {
      std::ifstream env(_dir + "/env");
      std::string line;
      while (std::getline(env, line)) {
         if (line.rfind("export ", 0) != 0) continue;
         size_t equals = line.find('=');
         std::string value = line.substr(equals + 1);
         if (value.size() >= 2 && value.front() == '\'') value = value.substr(1, value.size() - 2);
         _env[line.substr(7, equals - 7)] = value;
      }
   }

   TempDir _scratch;
   std::string _dir;
   std::string _startOutput;
   std::map<std::string, SimHost> _hosts;
   std::map<std::string, std::string> _env;
   int _control = -1;
   bool _started = false;
};

}  // namespace TrevaloTesting
