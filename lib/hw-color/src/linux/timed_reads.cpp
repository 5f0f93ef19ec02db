// Threading model: see timed_reads.hpp.

#include "timed_reads.hpp"

#include <poll.h>
#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "support/linux/shared_library.hpp"

namespace hw_color::x11_timed {
namespace {

// The calls we make, bound from libxcb (which libX11 itself loads).
struct Xcb {
  // Each pointer takes its type from the libxcb header's own declaration, so a signature cannot
  // drift from the real one; the functions themselves are found at run time by load_xcb().
  decltype(&::xcb_connect) connect = nullptr;
  decltype(&::xcb_disconnect) disconnect = nullptr;
  decltype(&::xcb_connection_has_error) has_error = nullptr;
  decltype(&::xcb_get_file_descriptor) file_descriptor = nullptr;
  decltype(&::xcb_flush) flush = nullptr;
  decltype(&::xcb_query_extension) query_extension = nullptr;
  decltype(&::xcb_query_extension_reply) query_extension_reply = nullptr;
  decltype(&::xcb_send_request64) send_request = nullptr;
  decltype(&::xcb_wait_for_reply64) wait_for_reply = nullptr;
  decltype(&::xcb_poll_for_reply64) poll_for_reply = nullptr;
  decltype(&::xcb_discard_reply64) discard_reply = nullptr;
};

// Binds libxcb on the first call and keeps the outcome, success or failure, for later calls. `why`
// is overwritten each time: the reason on failure, empty on success.
const Xcb* load_xcb(std::string& why) {
  static const std::pair<Xcb, std::string> loaded = [] {
    std::pair<Xcb, std::string> result;
    // Never closed: see shared_library.hpp.
    ambrelle::SharedLibrary library;
    if (!library.open("libxcb.so.1", result.second)) return result;
    Xcb& x = result.first;
    library.bind("xcb_connect", x.connect);
    library.bind("xcb_disconnect", x.disconnect);
    library.bind("xcb_connection_has_error", x.has_error);
    library.bind("xcb_get_file_descriptor", x.file_descriptor);
    library.bind("xcb_flush", x.flush);
    library.bind("xcb_query_extension", x.query_extension);
    library.bind("xcb_query_extension_reply", x.query_extension_reply);
    library.bind("xcb_send_request64", x.send_request);
    library.bind("xcb_wait_for_reply64", x.wait_for_reply);
    library.bind("xcb_poll_for_reply64", x.poll_for_reply);
    library.bind("xcb_discard_reply64", x.discard_reply);
    // One missing name fails the whole load, so callers handed a table need not test its pointers
    // one by one.
    if (!library.missing().empty()) result.second = "libxcb lacks " + library.missing();
    return result;
  }();
  why = loaded.second;
  return why.empty() ? &loaded.first : nullptr;
}

// Request numbers within their extensions.
constexpr std::uint8_t kSyncInitialize = 0;
constexpr std::uint8_t kSyncListSystemCounters = 1;
constexpr std::uint8_t kSyncAwait = 7;
constexpr std::uint8_t kRandrQueryVersion = 0;
constexpr std::uint8_t kRandrGetCrtcGamma = 23;
// SYNC's VALUETYPE Relative and TESTTYPE PositiveComparison.
constexpr std::uint32_t kRelative = 1;
constexpr std::uint32_t kPositiveComparison = 2;
// Every reply starts with 32 bytes; its length counts 4-byte units beyond.
constexpr std::size_t kReplyHeader = 32;

// A reply as xcb hands it over (malloc'ed), freed with it.
struct Reply {
  std::uint8_t* bytes = nullptr;
  Reply() = default;
  explicit Reply(void* reply) : bytes(static_cast<std::uint8_t*>(reply)) {}
  // Leaves the source null, so the bytes are freed once, by the last holder; wait() relies on this
  // when it moves its reply into the optional.
  Reply(Reply&& other) noexcept : bytes(std::exchange(other.bytes, nullptr)) {}
  Reply& operator=(Reply&&) = delete;
  ~Reply() { std::free(bytes); }

  // The bytes the reply says it has.
  std::size_t size() const {
    // `bytes` must not be null here. A length field of 3 gives 32 + 3 * 4 = 44 bytes.
    std::uint32_t length = 0;
    std::memcpy(&length, bytes + 4, sizeof length);
    return kReplyHeader + std::size_t{length} * 4;
  }
  template <typename T>
  T at(std::size_t offset) const {
    // Copied out rather than read through a cast pointer, which would need T's alignment. The
    // offset is not checked here: callers compare it with size() or stay within the 32-byte
    // header.
    T value{};
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
  }
};

}  // namespace

struct TimedReads::Connection {
  // Refers to the table held in load_xcb()'s static, which outlives the connection.
  const Xcb& xcb;
  xcb_connection_t* c;
  // Major opcodes the server assigned to the two extensions, filled in by open(); 0 stands for an
  // absent extension.
  std::uint8_t sync = 0;
  std::uint8_t randr = 0;
  std::uint32_t servertime = 0;

  Connection(const Xcb& api, xcb_connection_t* connection) : xcb(api), c(connection) {}
  // Also runs for a connection in error, which xcb still expects to be disconnected to release its
  // memory.
  ~Connection() { xcb.disconnect(c); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // One request of `major`'s extension, its words after the header in the
  // client's byte order, as xcb sends them; its sequence number.
  std::uint64_t send(std::uint8_t major, std::uint8_t minor,
                     std::initializer_list<std::uint32_t> body, bool with_reply) {
    // Room for the 4-byte header and seven body words, which hold() fills exactly: 4 + 7 * 4 = 32.
    // A longer body needs a larger array.
    std::array<std::uint8_t, 4 * 8> words{};
    // The X protocol counts a request's length in 4-byte units, header included: a body of two
    // words gives 3.
    const auto length = static_cast<std::uint16_t>(1 + body.size());
    words[0] = major;
    words[1] = minor;
    std::memcpy(words.data() + 2, &length, sizeof length);
    std::size_t at = 4;
    for (std::uint32_t word : body) {
      std::memcpy(words.data() + at, &word, sizeof word);
      at += 4;
    }
    // xcb takes the two entries before the request's for its own use.
    std::array<iovec, 3> parts{};
    parts[2] = {words.data(), at};
    xcb_protocol_request_t request{1, nullptr, major,
                                   static_cast<std::uint8_t>(with_reply ? 0 : 1)};
    // RAW makes xcb send the header as written above instead of filling it in. CHECKED routes an X
    // error to whoever asks for this sequence's reply, where otherwise it would join the event
    // queue.
    const int flags = XCB_REQUEST_RAW | (with_reply ? XCB_REQUEST_CHECKED : 0);
    return xcb.send_request(c, flags, parts.data() + 2, &request);
  }

  // The reply to a request just sent; nothing on an error.
  std::optional<Reply> wait(std::uint64_t sequence) {
    // Blocks until the server answers. xcb writes out the queued request itself, so open() needs
    // no flush() between its steps.
    xcb_generic_error_t* error = nullptr;
    Reply reply(xcb.wait_for_reply(c, sequence, &error));
    std::free(error);
    if (reply.bytes == nullptr) return std::nullopt;
    return reply;
  }

  // One round trip per name. 0 is free to mean absent because extension opcodes start at 128.
  std::uint8_t opcode(std::string_view name) {
    xcb_generic_error_t* error = nullptr;
    auto* reply = xcb.query_extension_reply(
        c, xcb.query_extension(c, static_cast<std::uint16_t>(name.size()), name.data()), &error);
    std::free(error);
    const std::uint8_t major = reply != nullptr && reply->present ? reply->major_opcode : 0;
    std::free(reply);
    return major;
  }

  // The id of the SERVERTIME system counter, 0 when the server has none.
  std::uint32_t find_servertime() {
    auto reply = wait(send(sync, kSyncListSystemCounters, {}, true));
    if (!reply) return 0;
    // The loop trusts neither the count nor a name's length beyond this end: the 14 fixed bytes
    // are checked first, then the name.
    const std::size_t end = reply->size();
    const auto count = reply->at<std::uint32_t>(8);
    std::size_t at = kReplyHeader;
    // Each: counter (4 bytes), resolution (8), name length (2), the name,
    // padded to 4 bytes.
    for (std::uint32_t i = 0; i < count && at + 14 <= end; ++i) {
      const auto id = reply->at<std::uint32_t>(at);
      const auto length = reply->at<std::uint16_t>(at + 12);
      if (at + 14 + length > end) break;
      const std::string_view name(reinterpret_cast<const char*>(reply->bytes + at + 14), length);
      if (name == "SERVERTIME") return id;
      // Rounds the entry up to a multiple of 4: an 8-letter name gives 14 + 8 + 3 = 25, masked to
      // 24.
      at += (14 + std::size_t{length} + 3) & ~std::size_t{3};
    }
    return 0;
  }
};

std::unique_ptr<TimedReads> TimedReads::open(std::string& why) {
  const Xcb* xcb = load_xcb(why);
  if (xcb == nullptr) return nullptr;
  // xcb_connect never answers null: a failed connection is one in error.
  auto connection = std::make_unique<Connection>(*xcb, xcb->connect(nullptr, nullptr));
  if (xcb->has_error(connection->c) != 0) {
    why = "no X display to connect to";
    return nullptr;
  }
  connection->sync = connection->opcode("SYNC");
  connection->randr = connection->opcode("RANDR");
  if (connection->sync == 0 || connection->randr == 0) {
    why = connection->sync == 0 ? "the X server has no SYNC extension"
                                : "the X server has no RandR extension";
    return nullptr;
  }
  // SYNC 3.1, RandR 1.2: the versions asked for before their other requests.
  if (!connection->wait(
          connection->send(connection->sync, kSyncInitialize, {3 | (1u << 8)}, true)) ||
      !connection->wait(connection->send(connection->randr, kRandrQueryVersion, {1, 2}, true))) {
    // wait() gives nothing for an X error as well as for a broken connection, so both end here.
    why = "the X server did not answer its SYNC and RandR versions";
    return nullptr;
  }
  // Must follow the SYNC Initialize above, which the extension requires before its other requests.
  connection->servertime = connection->find_servertime();
  if (connection->servertime == 0) {
    why = "the X server's SYNC has no SERVERTIME counter";
    return nullptr;
  }
  // The constructor is private, out of reach of std::make_unique.
  return std::unique_ptr<TimedReads>(new TimedReads(std::move(connection)));
}

TimedReads::TimedReads(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

// Defined where Connection is complete, as unique_ptr needs the full type to delete it.
TimedReads::~TimedReads() = default;

int TimedReads::descriptor() const {
  // The descriptor stays xcb's: callers may poll it but must not read or close it.
  return connection_->xcb.file_descriptor(connection_->c);
}

bool TimedReads::broken() const {
  return connection_->xcb.has_error(connection_->c) != 0;
}

// Call it before the ask_gamma() calls it should delay; requests queued earlier are not held.
void TimedReads::hold(std::chrono::milliseconds after) {
  // A negative delay becomes 0 before the unsigned cast, which would turn -1 into an enormous
  // wait. SYNC takes the 64-bit value as high and low words: 1000 ms is sent as 0 and 1000.
  const auto wait = static_cast<std::uint64_t>(std::max<std::int64_t>(after.count(), 0));
  // The wait condition: SERVERTIME at least `after` past its value when the
  // server takes the await; the event threshold is unused.
  connection_->send(connection_->sync, kSyncAwait,
                    {connection_->servertime, kRelative, static_cast<std::uint32_t>(wait >> 32),
                     static_cast<std::uint32_t>(wait), kPositiveComparison, 0, 0},
                    false);
}

std::uint64_t TimedReads::ask_gamma(std::uint32_t crtc) {
  // Only queued until flush(). An error, such as for an unknown CRTC, comes back under this
  // sequence and take_gamma() turns it into nothing.
  return connection_->send(connection_->randr, kRandrGetCrtcGamma, {crtc}, true);
}

void TimedReads::flush() {
  // A failed write puts the connection in error, which broken() then reports.
  connection_->xcb.flush(connection_->c);
}

std::optional<GammaTable> TimedReads::take_gamma(std::uint64_t sequence, std::size_t size,
                                                 TimePoint deadline) {
  const Xcb& xcb = connection_->xcb;
  for (;;) {
    void* answer = nullptr;
    xcb_generic_error_t* error = nullptr;
    // Tried before the deadline is looked at, so an answer already here is taken even when time is
    // up. Nonzero means the request is finished, with a reply, an error, or neither on a broken
    // connection.
    if (xcb.poll_for_reply(connection_->c, sequence, &answer, &error) != 0) {
      std::free(error);
      if (answer == nullptr) return std::nullopt;
      const Reply reply(answer);
      // The table's size, then red, green and blue, 16 bits an entry.
      const auto entries = reply.at<std::uint16_t>(8);
      // Checked before the copy: with 256 entries the three channels take 6 * 256 = 1536 bytes, so
      // the reply must have at least 1568.
      if (entries != size || reply.size() < kReplyHeader + 6 * size) return std::nullopt;
      GammaTable table{size, std::vector<std::uint16_t>(3 * size)};
      std::memcpy(table.entries.data(), reply.bytes + kReplyHeader, 6 * size);
      return table;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (broken() || left <= TimePoint::duration::zero()) {
      // Lets xcb drop a late answer instead of storing it; the sequence is finished for the
      // caller.
      discard(sequence);
      return std::nullopt;
    }
    // The result of poll is not needed: after data, a timeout or a signal, the loop asks xcb and
    // the clock again.
    pollfd fd{descriptor(), POLLIN, 0};
    // Rounded up, so 0.4 ms left sleeps 1 ms rather than spinning on 0. The cap keeps the value
    // within an int; a longer wait goes round again.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    (void)::poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(milliseconds, 60'000)));
  }
}

void TimedReads::discard(std::uint64_t sequence) {
  connection_->xcb.discard_reply(connection_->c, sequence);
}

bool TimedReads::answered(std::uint64_t sequence) {
  void* answer = nullptr;
  xcb_generic_error_t* error = nullptr;
  // A broken connection also counts as answered, since xcb then reports the request finished with
  // both pointers null; broken() tells the cases apart.
  if (connection_->xcb.poll_for_reply(connection_->c, sequence, &answer, &error) == 0) return false;
  // The answer is consumed, so take_gamma() cannot fetch this sequence afterwards.
  std::free(answer);
  std::free(error);
  return true;
}

}  // namespace hw_color::x11_timed
