/*
 * Finds a command by its exact name and runs its body on the calling thread or as a runtime task,
 * with both paths meeting in run, which turns standard exceptions into rejections.
 */
#include "dispatcher.h"

namespace qly {

void Dispatcher::add_sync(std::string name, CommandBody body) { table_[std::move(name)] = Entry{false, std::move(body)}; }
void Dispatcher::add_async(std::string name, CommandBody body) { table_[std::move(name)] = Entry{true, std::move(body)}; }

void Dispatcher::run(const Entry& e, const std::string& name, std::string args_json, ResponderPtr responder) {
  // Declared outside the try block so that the handlers can still answer through it.
  Reply reply(std::move(responder), name);
  try {
    Args args(name, std::move(args_json));
    e.body(args, reply);
  } catch (const ArgError& err) {
    reply.fail(err.what());
  } catch (const CommandError& err) {
    reply.fail(err.what());
  } catch (const std::exception& err) {
    reply.fail(std::string("The command ") + name + " failed: " + err.what());
  }
}

bool Dispatcher::invoke(const std::string& name, std::string args_json, ResponderPtr responder) {
  auto it = table_.find(name);
  if (it == table_.end()) return false;
  const Entry& entry = it->second;
  if (!entry.async) {
    run(entry, name, std::move(args_json), std::move(responder));
  } else {
    // The entry is captured by reference: adding other commands does not move a map node, but the
    // Dispatcher must outlive the task.
    rt_.spawn([&entry, name, args = std::move(args_json), responder = std::move(responder)]() mutable {
      run(entry, name, std::move(args), std::move(responder));
    });
  }
  return true;
}

}  // namespace qly
