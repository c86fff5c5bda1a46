// The one dispatcher of the application's own commands. Subsystems register their commands here;
// the shell hands it every page call that is not addressed to a plug-in.
#pragma once

#include "command.h"
#include "runtime.h"

#include <map>
#include <string>

namespace qly {

// A command body reads its arguments in table order first (an unreadable one throws ArgError, which
// the dispatcher answers), then answers through the Reply, or throws CommandError.
using CommandBody = std::function<void(const Args&, Reply&)>;

class Dispatcher {
 public:
  explicit Dispatcher(Runtime& rt) : rt_(rt) {}

  // Runs inside the call, on the calling (window) thread.
  void add_sync(std::string name, CommandBody body);
  // Runs as a task on the runtime's workers; answers when the body completes.
  void add_async(std::string name, CommandBody body);

  // False when no command has this exact name; the responder is then untouched.
  bool invoke(const std::string& name, std::string args_json, ResponderPtr responder);

  bool has(const std::string& name) const { return table_.count(name) != 0; }
  Runtime& runtime() { return rt_; }

  static std::string not_found_message(const std::string& name) { return "Command " + name + " not found"; }

 private:
  struct Entry {
    bool async;
    CommandBody body;
  };
  static void run(const Entry& e, const std::string& name, std::string args_json, ResponderPtr responder);
  Runtime& rt_;
  std::map<std::string, Entry, std::less<>> table_;
};

}  // namespace qly
