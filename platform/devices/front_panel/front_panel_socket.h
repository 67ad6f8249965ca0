// The front panel's socket for viewers (panel.sock): a Unix-domain stream socket that only its
// owner may open, served by a thread of its own. The model says what a new viewer gets first and
// what each viewer line does; the server sends, and never blocks the model on a slow viewer (one
// that lets 1 MB pile up is dropped). Internal to the front-panel model.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace fpsock {

class Server;

struct Handlers {
  // A viewer connected (in the server's thread): the model sends it its state with Server::send
  // to that viewer only, under its own lock, so that no change slips between state and updates.
  std::function<void(int viewer)> accepted;
  // A line from a viewer (without '\n'); the answer line to send back (with '\n').
  std::function<std::string(const std::string& line)> line;
};

class Server {
 public:
  // Removes a stale socket file at path (a socket left by an earlier run; any other file is an
  // error), binds owner-only (mode 0600) and starts the thread. Null with *error on failure.
  static std::shared_ptr<Server> start(const std::string& path, Handlers handlers,
                                       std::string* error);
  ~Server();
  // Queues text for one viewer (viewer >= 0) or for every viewer (-1). Never blocks.
  void send(int viewer, const std::string& text);
  // Ends the thread, closes every connection and removes the socket file. Idempotent.
  void stop();
  // Viewers connected now.
  size_t viewers();

  struct State;
  explicit Server(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> s_;
};

}  // namespace fpsock
