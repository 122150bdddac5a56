// python3's HTTP, URL, cookie and date code as a test peer (the script
// testing/http/httpPeer.py). Texts cross as hexadecimal, "-" for an empty
// one, so any byte survives.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/string/hexDigits.h"
#include "testing/execArgs.h"
#include "testing/helperProcess.h"

namespace TrevaloTesting {

inline std::string HttpPeerScript() { return TREVALO_SOURCE_DIR "/testing/http/httpPeer.py"; }

inline std::string ToHex(const std::string& text) {
   std::string out;
   for (unsigned char c : text) {
      out += kHexDigitsLower[c >> 4];
      out += kHexDigitsLower[c & 15];
   }
   return out.empty() ? "-" : out;
}

inline std::string FromHex(const std::string& hex) {
   std::string out;
   if (hex == "-") {
      return out;
   }
   for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
   }
   return out;
}

// The fields of one answer line, decoded.
inline std::vector<std::string> HexFields(const std::string& line) {
   std::vector<std::string> fields;
   std::istringstream in(line);
   std::string word;
   while (in >> word) {
      fields.push_back(FromHex(word));
   }
   return fields;
}

// Asks the script's "ask" mode one question a line ("op" and hex
// arguments); one answer line each.
inline std::vector<std::string> AskPython(const std::vector<std::string>& questions) {
   char inputPath[] = "/tmp/trevaloHttpAskXXXXXX";
   int fd = mkstemp(inputPath);
   if (fd < 0) {
      throw std::runtime_error("mkstemp");
   }
   FILE* input = fdopen(fd, "w");
   for (const std::string& q : questions) {
      fprintf(input, "%s\n", q.c_str());
   }
   fclose(input);
   std::string command = "python3 " + HttpPeerScript() + " ask < " + inputPath;
   FILE* pipe = popen(command.c_str(), "r");
   std::vector<std::string> answers;
   std::string line;
   int c;
   while (pipe != nullptr && (c = fgetc(pipe)) != EOF) {
      if (c == '\n') {
         answers.push_back(line);
         line.clear();
      } else {
         line += static_cast<char>(c);
      }
   }
   int status = pipe != nullptr ? pclose(pipe) : -1;
   unlink(inputPath);
   if (status != 0 || answers.size() != questions.size()) {
      throw std::runtime_error("python3 answered " + std::to_string(answers.size()) + " of " +
                               std::to_string(questions.size()) + " questions");
   }
   return answers;
}

// The script's "serve" mode: an http.server on a loopback port for the
// life of the object. Closing its standard input ends it; so does the end
// of the thread that made the object (make it on the test's thread).
class PythonHttpPeer {
public:
   PythonHttpPeer() {
      const PipedHelper helper =
          StartPiped(ExecArgs({"python3", HttpPeerScript(), "serve"}), HelperOutput::kPipe);
      if (helper.pid < 0) {
         throw std::runtime_error("python3 http.server could not be started");
      }
      _stdin = helper.input;
      _watch.Watch(helper.pid);
      std::string line;
      char c;
      while (_watch.WaitReadable(helper.output, kHelperGiveUp) == ChildWatch::Event::kReadable &&
             read(helper.output, &c, 1) == 1 && c != '\n') {
         line += c;
      }
      close(helper.output);
      _port = std::atoi(line.c_str());
      if (_port <= 0) {
         close(_stdin);
         _watch.Ended();
         const std::string state = _watch.Describe();
         _watch.KillAndWait();
         throw std::runtime_error("python3 http.server did not start (" + state + "): " + line);
      }
   }
   ~PythonHttpPeer() {
      close(_stdin);
      // One that does not end by itself is ended.
      if (_watch.WaitReadable(-1, kHelperGiveUp) != ChildWatch::Event::kEnded) {
         ADD_FAILURE() << "python3 http.server did not end when its input closed";
      }
      _watch.KillAndWait();
   }
   PythonHttpPeer(const PythonHttpPeer&) = delete;
   PythonHttpPeer& operator=(const PythonHttpPeer&) = delete;

   int Port() const { return _port; }

   // Sends bytes on a new loopback connection and returns everything the
   // server sends back until it closes.
   std::string Exchange(const std::string& bytes) const {
      int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(_port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
         if (s >= 0) close(s);
         throw std::runtime_error("cannot connect to the python3 peer");
      }
      size_t sent = 0;
      while (sent < bytes.size()) {
         ssize_t n = send(s, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
         if (n <= 0) break;
         sent += static_cast<size_t>(n);
      }
      std::string answer;
      char buffer[4096];
      ssize_t n;
      while ((n = recv(s, buffer, sizeof buffer, 0)) > 0) {
         answer.append(buffer, static_cast<size_t>(n));
      }
      close(s);
      return answer;
   }

   // The body of a GET of path, or "" when the answer has none.
   std::string Get(const std::string& path) const {
      std::string answer = Exchange("GET " + path + " HTTP/1.0\r\n\r\n");
      size_t end = answer.find("\r\n\r\n");
      return end == std::string::npos ? std::string() : answer.substr(end + 4);
   }

private:
   ChildWatch _watch;
   int _stdin = -1;
   int _port = 0;
};

}  // namespace TrevaloTesting
