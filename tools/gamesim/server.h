#pragma once
// The simulator's RCON server: one thread, one poll loop over the listening socket, the open
// connections and the control lines on standard input.

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kinds.h"
#include "world.h"

namespace gamesim {

// How the server treats its clients; every item can also be changed while it runs.
struct Behaviour {
  bool refuseLogin = false;            // answer every login as a wrong password
  bool silent = false;                 // accept connections, read them, never answer
  bool split = false;                  // write each answer in several pieces, a moment apart
  int dropAfter = 0;                   // close a connection after this many commands (0: never)
  std::chrono::milliseconds delay{0};  // before each command's answer
  Kind kind = Kind::Paper;             // whose words the answers are in
};

struct Options {
  std::string host = "127.0.0.1";
  uint16_t port = 25575;  // 0: any free port
  std::string password = "corvane-demo";
  uint64_t seed = 1;
  int maxPlayers = 20;
  double speed = 1;  // simulated seconds per real second
  std::optional<std::string> tps;
  std::optional<std::vector<std::string>> players;  // online from the start, in place of two
  Behaviour behaviour;
};

class Server {
 public:
  explicit Server(Options options);

  // Serves until a fatal error; gives the exit status.
  int run();

 private:
  struct Client {
    int fd = -1;
    std::string received;
    bool loggedIn = false;
    int commands = 0;  // received
    int answered = 0;
  };

  bool openListener();
  void closeListener();
  void acceptClient();
  // What run() polls: the listener, standard input and each client, with who each one is.
  void watched(std::vector<pollfd>& fds, std::vector<int>& ids) const;
  // Reads the control lines that came on standard input and carries each out.
  void readControl();
  // Reads what a client sent and answers it; false once the connection is to be closed.
  bool serve(int id, Client& client);
  bool handlePacket(int id, Client& client, int32_t packetId, int32_t type,
                    const std::string& body);
  std::string answer(const std::string& command);
  // Writes a command's answer and drops the connection after its last allowed command; false
  // once the connection is to be closed.
  bool respond(int id, Client& client, int32_t packetId, const std::string& body);
  // Writes an answer in the packets the server's kind splits it into.
  bool writeAnswer(const Client& client, int32_t id, const std::string& body);
  // Writes the delayed answers that are due; gives how long until the next one (-1: none).
  int flushDelayed();
  bool writePacket(const Client& client, int32_t id, int32_t type, const std::string& body);
  void closeClient(int id);
  void closeAllClients();
  void control(const std::string& line);

  Options options_;
  World world_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  int listener_ = -1;
  bool stdinOpen_ = true;
  std::string stdinBuffer_;
  int nextClientId_ = 1;
  std::map<int, Client> clients_;
  struct Delayed {
    std::chrono::steady_clock::time_point due;
    int client;
    int32_t packetId;
    std::string body;
  };
  std::deque<Delayed> delayed_;  // in the order they fall due
};

}  // namespace gamesim
