/*
 * Parses request lines, has InstanceRequests carry them out, and serves each connection on its own
 * thread. A connection's thread reads one request and writes the reply; it then ends, or stays as
 * a follower that writes out what broadcast() queues for it. One mutex guards the client list and
 * the state of each client, and it is released around reads, writes and commands so that a slow
 * peer holds up only its own thread.
 */
#include "app/instance_protocol.hpp"

#include <memory>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/job_channel.hpp"
#include "support/log.hpp"
#include "support/text.hpp"
#include "support/thread_name.hpp"

namespace ambrelle {
namespace {
constexpr log::Target kLog{"ambrelle_lib"};
}

// Returns an empty kind for anything malformed, which answer_request() reports as an unknown
// request. `command` and `args` are filled in only for "invoke".
std::string request_kind(std::string_view line, std::string& command, std::string& args) {
  // The arguments are written out again below, which recurses as deep as they nest.
  if (!json_depth_within(line)) return "";
  auto request = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!request.is_object()) return "";
  auto kind = request.find("kind");
  if (kind == request.end() || !kind->is_string()) return "";
  if (*kind == "invoke") {
    auto name = request.find("command");
    if (name == request.end() || !name->is_string()) return "";
    command = name->get<std::string>();
    auto arguments = request.find("args");
    // Missing arguments become an empty object, so the command always receives JSON text.
    args = arguments == request.end() ? "{}" : arguments->dump();
  }
  return kind->get<std::string>();
}

ChannelReply answer_request(std::string_view line, InstanceRequests& requests) {
  std::string command;
  std::string args;
  const std::string kind = request_kind(line, command, args);
  if (kind == "show") {
    requests.show();
    return {"{\"ok\":true}\n"};
  }
  if (kind == "invoke") {
    // The answer may come from any thread; a command dropped unanswered
    // closes the reply, and the client hears that instead of waiting.
    auto [sender, reply] = open_reply<std::string>();
    // std::function needs a callable that can be copied, so its copies share one sender through
    // the pointer.
    auto answer = std::make_shared<ReplySender<std::string>>(std::move(sender));
    requests.invoke(command, args, [answer](bool ok, std::string text) {
      // The value goes in as it is and must already be JSON without line breaks; the error is
      // plain text and gets quoted.
      answer->send(ok ? "{\"ok\":true,\"value\":" + text + "}\n"
                      : "{\"ok\":false,\"error\":" + json_string(text) + "}\n");
    });
    // Gives up this function's own reference. If it were kept, a callback dropped without an
    // answer would leave the sender alive and the wait below would never end.
    answer.reset();
    auto answered = reply.wait();
    if (!answered) return {"{\"ok\":false,\"error\":\"the command ended without an answer\"}\n"};
    return {std::move(*answered)};
  }
  // The second member marks the connection as a follower, which run() keeps open after the
  // acknowledgement.
  if (kind == "events") return {"{\"ok\":true}\n", true};
  return {"{\"ok\":false,\"error\":\"unknown request\"}\n"};
}

// The payload is inserted unquoted, so it must be JSON on a single line.
std::string event_line(std::string_view event, std::string_view payload) {
  return "{\"event\":" + json_string(event) + ",\"payload\":" + std::string(payload) + "}\n";
}

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct ChannelClients::Client {
  // Its own thread reads and writes it; abort() from any thread. Closed
  // (reset, under the mutex) as soon as the thread is done with it.
  std::unique_ptr<ChannelConnection> connection;
  std::thread thread;
  std::condition_variable wake;  // with ChannelClients::mutex_
  // Guarded by ChannelClients::mutex_:
  bool following = false;  // takes events
  bool dropped = false;    // fell behind, or its reader left
  bool ended = false;      // its thread is done; joining it does not wait
  // broadcast() builds a line once and all outboxes share it.
  std::deque<std::shared_ptr<const std::string>> outbox;
  // The sum of the sizes of the lines in the outbox; it must change together with it.
  std::size_t queued_bytes = 0;
};

ChannelClients::ChannelClients(InstanceRequests& requests, ChannelLimits limits, std::size_t outbox_bytes)
    : requests_(requests), limits_(limits), outbox_bytes_(outbox_bytes) {}

ChannelClients::~ChannelClients() { stop(); }

void ChannelClients::serve(std::unique_ptr<ChannelConnection> connection) {
  std::lock_guard lock(mutex_);
  // Done before the limit is checked, so that finished connections do not take up places.
  join_ended_locked();
  if (stopped_) return;
  if (clients_.size() >= limits_.connections) {
    // Closed unanswered; said once until a connection is served again.
    if (!std::exchange(full_, true)) {
      kLog.warn("the instance channel serves {} connections already; closing new ones until one ends",
                clients_.size());
    }
    return;
  }
  full_ = false;
  auto client = std::make_unique<Client>();
  client->connection = std::move(connection);
  // The client lives on the heap, so this reference stays valid when its pointer moves into the
  // list.
  Client& served = *client;
  try {
    // It starts by waiting for mutex_, so it finds itself in the list.
    served.thread = std::thread([this, &served] {
      set_current_thread_name("lumo-instance");
      run(served);
    });
  } catch (const std::system_error& e) {
    kLog.warn("could not serve a connection of the instance channel: {}", e.what());
    return;
  }
  clients_.push_back(std::move(client));
}

void ChannelClients::run(Client& client) {
  ChannelConnection& connection = *client.connection;
  std::string line;
  if (!connection.read_line(line, limits_.request)) {
    std::lock_guard lock(mutex_);
    end_locked(client);
    return;
  }
  // Runs without the mutex, as a command may take long. stop() has to wait for it, since aborting
  // the connection does not end a command.
  const ChannelReply reply = answer_request(line, requests_);
  if (!reply.follow) {
    if (connection.write(reply.line)) connection.finish();
    std::lock_guard lock(mutex_);
    end_locked(client);
    return;
  }

  std::unique_lock lock(mutex_);
  // stop() may have run during the request. The check and the step to following share one lock, so
  // a follower cannot appear unnoticed after it.
  if (stopped_) {
    end_locked(client);
    return;
  }
  // Following before the acknowledgement goes out, so that no event after it is missed.
  client.following = true;
  lock.unlock();
  bool sent = connection.write(reply.line);
  lock.lock();
  while (sent) {
    client.wake.wait(lock, [&] { return !client.outbox.empty() || client.dropped || stopped_; });
    if (client.dropped || stopped_) break;
    // The line is taken out and its bytes subtracted before unlocking, because broadcast() may
    // clear the outbox during the write.
    auto next = std::move(client.outbox.front());
    client.outbox.pop_front();
    client.queued_bytes -= next->size();
    lock.unlock();
    sent = connection.write(*next);
    lock.lock();
  }
  end_locked(client);
}

// The caller holds mutex_. The connection is reset under it so that stop() and broadcast() cannot
// abort one that is being destroyed.
void ChannelClients::end_locked(Client& client) {
  client.connection.reset();
  client.following = false;
  client.ended = true;
  client.outbox.clear();
  client.queued_bytes = 0;
}

void ChannelClients::join_ended_locked() {
  for (auto it = clients_.begin(); it != clients_.end();) {
    if ((*it)->ended) {
      (*it)->thread.join();
      it = clients_.erase(it);
    } else {
      ++it;
    }
  }
}

bool ChannelClients::has_followers() {
  std::lock_guard lock(mutex_);
  for (const auto& client : clients_) {
    if (client->following && !client->dropped) return true;
  }
  return false;
}

void ChannelClients::broadcast(std::string_view event, std::string_view payload) {
  const auto line = std::make_shared<const std::string>(event_line(event, payload));
  std::lock_guard lock(mutex_);
  for (auto& client : clients_) {
    if (!client->following || client->dropped) continue;
    // An empty outbox takes a line of any size, so one large event does not drop a follower that
    // keeps up. With a limit of 100 bytes, a 150-byte line is queued; a 10-byte line arriving
    // while it still waits drops the follower, as 150 + 10 exceeds 100.
    if (!client->outbox.empty() && client->queued_bytes + line->size() > outbox_bytes_) {
      kLog.debug("dropped a follower of the state events: it fell {} bytes behind", client->queued_bytes);
      client->dropped = true;
      client->outbox.clear();
      client->queued_bytes = 0;
      // The abort is for a thread busy writing, the notification for one asleep on `wake`.
      client->connection->abort();
      client->wake.notify_one();
      continue;
    }
    client->outbox.push_back(line);
    client->queued_bytes += line->size();
    client->wake.notify_one();
  }
}

void ChannelClients::stop() {
  std::list<std::unique_ptr<Client>> all;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (auto& client : clients_) {
      // Null once the client's thread is done with it.
      if (client->connection) client->connection->abort();
      client->wake.notify_all();
    }
    // The list is moved out so that the joins run without the mutex, which the ending threads need
    // for end_locked(). A later call finds the list empty.
    all.swap(clients_);
  }
  for (auto& client : all) client->thread.join();
}

}  // namespace ambrelle
