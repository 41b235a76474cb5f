// The hand-over record and requests, byte for byte, and the instance socket's roles inside
// one process: first, running, a socket left behind, removal at the end.
#include "ui/handover.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/common/test_util.h"

namespace kelvane {
namespace {

// Passes the signed value to test::Le32 as its unsigned bit pattern, so a record can carry a count
// such as -1 or 33 that the encoder would never write.
std::string Le32(int32_t value) {
  return test::Le32(static_cast<uint32_t>(value));
}

// A record as another program might send it: count, then the slots' bytes as given.
std::string RawRecord(int32_t count, const std::vector<std::string>& slots) {
  // The count is written as given, whatever the number of slots; resize then pads with NULs to the
  // full record size, or cuts off slot bytes that would run past it.
  std::string record = Le32(count);
  for (const std::string& slot : slots) record += slot;
  record.resize(kHandOverRecordBytes, '\0');
  return record;
}

// Padding with NULs ends the text inside its slot whenever the text is shorter than the slot; a
// 4096-byte text passed without Slot is how the tests build an unterminated slot.
std::string Slot(const std::string& text) {
  std::string slot = text;
  slot.resize(kHandOverSlotBytes, '\0');
  return slot;
}

// Element 0 stands for the program's own path and the rest are track paths, so Arguments(1) holds
// only the program path and Arguments(40) holds 40 strings.
std::vector<std::string> Arguments(int count) {
  std::vector<std::string> arguments = {"/usr/bin/kelvane"};
  for (int i = 1; i < count; ++i) arguments.push_back("/music/track" + std::to_string(i) + ".wav");
  return arguments;
}

TEST(HandOverRecord, CarriesTheFirst32ArgumentsWhole) {
  const struct Case {
    int count;
    int sent;
  } cases[] = {{1, 1}, {2, 2}, {32, 32}, {40, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const std::vector<std::string> arguments = Arguments(c.count);
    std::string record;
    ASSERT_TRUE(EncodeHandOverRecord(arguments, record));
    ASSERT_EQ(record.size(), 4u + 32u * 4096u);
    EXPECT_EQ(test::ReadLe32(record, 0), static_cast<uint32_t>(c.sent));
    // Offset 4 + 4096 is the start of the second slot. With one argument that slot is never
    // written and stays all NULs; otherwise it begins with the second argument's "/music".
    EXPECT_EQ(record.substr(4 + 4096, 5), c.sent > 1 ? "/musi" : std::string(5, '\0'));
    std::vector<std::string> decoded;
    ASSERT_EQ(DecodeHandOverRecord(record, decoded), LHandOverError::kNone);
    EXPECT_EQ(decoded, std::vector<std::string>(arguments.begin(), arguments.begin() + c.sent));
  }
}

TEST(HandOverRecord, RefusesWhatASlotCannotHold) {
  std::string record = "untouched";
  // An empty list is refused, since a record holds at least the program path.
  EXPECT_FALSE(EncodeHandOverRecord({}, record));
  const std::string longest(kMaxPathChars, 'a');
  EXPECT_TRUE(EncodeHandOverRecord({"/p", longest}, record));
  std::vector<std::string> decoded;
  ASSERT_EQ(DecodeHandOverRecord(record, decoded), LHandOverError::kNone);
  EXPECT_EQ(decoded[1], longest);
  record = "untouched";
  EXPECT_FALSE(EncodeHandOverRecord({"/p", longest + "a"}, record));
  // A refused encode leaves the output string as it was, so a caller can tell a refusal from a
  // partial record.
  EXPECT_EQ(record, "untouched");
  // Arguments past the 32nd are not sent, so their length does not matter.
  std::vector<std::string> many = Arguments(32);
  // The 33rd argument is one character too long, but the encoder drops it before checking lengths,
  // so the call still succeeds.
  many.push_back(longest + "a");
  EXPECT_TRUE(EncodeHandOverRecord(many, record));
}

TEST(HandOverRecord, RejectsABadRecordWhole) {
  const std::string good = RawRecord(2, {Slot("/p"), Slot("x.wav")});
  const struct Case {
    const char* what;
    std::string record;
    LHandOverError error;
  } cases[] = {
      {"one byte short", good.substr(0, good.size() - 1), LHandOverError::kSize},
      {"one byte long", good + '\0', LHandOverError::kSize},
      {"empty", "", LHandOverError::kSize},
      {"count 0", RawRecord(0, {Slot("/p")}), LHandOverError::kCount},
      {"count -1", RawRecord(-1, {Slot("/p")}), LHandOverError::kCount},
      {"count 33", RawRecord(33, {Slot("/p")}), LHandOverError::kCount},
      {"second slot unterminated", RawRecord(2, {Slot("/p"), std::string(4096, 'x')}),
       LHandOverError::kUnterminated},
      {"last slot unterminated",
       RawRecord(32, {std::string(31 * 4096, '\0') + std::string(4096, 'x')}),
       LHandOverError::kUnterminated},
  };
  for (const Case& c : cases) {
    std::vector<std::string> decoded = {"kept"};
    // On every error the decoder leaves the output vector exactly as it was.
    EXPECT_EQ(DecodeHandOverRecord(c.record, decoded), c.error) << c.what;
    EXPECT_EQ(decoded, std::vector<std::string>{"kept"}) << c.what;
  }
  // Slots from count on are not looked at.
  std::vector<std::string> decoded;
  // With count 1 only the first slot is checked, so the unterminated second slot is accepted.
  EXPECT_EQ(DecodeHandOverRecord(RawRecord(1, {Slot("/p"), std::string(4096, 'x')}), decoded),
            LHandOverError::kNone);
  EXPECT_EQ(decoded, std::vector<std::string>{"/p"});
}

TEST(HandOverRecord, RequestsByTheirKind) {
  const std::string record = RawRecord(2, {Slot("/p"), Slot("x.wav")});
  using State = LHandOverRequest::State;
  const struct Case {
    const char* what;
    std::string bytes;
    State state;
  } cases[] = {
      {"run arguments", Le32(1) + record, State::kRunArguments},
      {"close", Le32(2), State::kClose},
      {"nothing", "", State::kEmpty},
      {"part of a kind", "\x01", State::kRefused},
      {"a close with data", Le32(2) + "x", State::kRefused},
      {"an unknown kind", Le32(3) + record, State::kRefused},
      {"run arguments with a short record", Le32(1) + record.substr(1), State::kRefused},
      {"run arguments with a byte more", Le32(1) + record + "x", State::kRefused},
  };
  for (const Case& c : cases) {
    const LHandOverRequest request = DecodeHandOverRequest(c.bytes);
    EXPECT_EQ(request.state, c.state) << c.what;
    // A refusal reason is filled in for refused requests and left empty for all other states.
    EXPECT_EQ(request.refusal.empty(), c.state != State::kRefused) << c.what;
  }
  EXPECT_EQ(DecodeHandOverRequest(Le32(1) + record).arguments,
            (std::vector<std::string>{"/p", "x.wav"}));
}

// The reader never waits: it takes what is there and decides at the end of the stream, or as
// soon as more arrives than a request can hold.
TEST(HandOverRecord, ReaderCollectsWithoutBlocking) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
  const std::string request = Le32(1) + RawRecord(1, {Slot("/p")});
  LHandOverReader reader;
  // With nothing sent yet, this returns false at once instead of blocking on the non-blocking
  // socket.
  EXPECT_FALSE(reader.ReadFrom(pair[0]));
  ASSERT_EQ(write(pair[1], request.data(), 1000), 1000);
  EXPECT_FALSE(reader.ReadFrom(pair[0]));
  std::size_t sent = 1000;
  // Non-blocking writes may stop part-way once the socket buffer is full. Reading after each write
  // drains the buffer so the next write can go on, and until end of stream the reader never
  // decides.
  while (sent < request.size()) {
    const ssize_t n = write(pair[1], request.data() + sent, request.size() - sent);
    if (n > 0) sent += static_cast<std::size_t>(n);
    EXPECT_FALSE(reader.ReadFrom(pair[0]));
  }
  // Closing the writing side is the end of stream that lets the reader decide on the complete
  // request.
  shutdown(pair[1], SHUT_WR);
  EXPECT_TRUE(reader.ReadFrom(pair[0]));
  EXPECT_EQ(reader.Request().state, LHandOverRequest::State::kRunArguments);
  close(pair[0]);
  close(pair[1]);

  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
  const std::string too_much = request + request;
  LHandOverReader overfull;
  bool done = false;
  // The loop stops as soon as the reader decides, while bytes are still unsent, because two
  // requests are more than any one request can hold.
  for (std::size_t at = 0; at < too_much.size() && !done;) {
    const ssize_t n = write(pair[1], too_much.data() + at, too_much.size() - at);
    if (n > 0) at += static_cast<std::size_t>(n);
    done = overfull.ReadFrom(pair[0]);
  }
  EXPECT_TRUE(done) << "decided before the end of the stream";
  EXPECT_EQ(overfull.Request().state, LHandOverRequest::State::kRefused);
  close(pair[0]);
  close(pair[1]);
}

class InstanceSocketTest : public ::testing::Test {
 protected:
  // folder_ is declared before runtime_, so it is built first and its path exists when
  // XDG_RUNTIME_DIR is pointed at it.
  InstanceSocketTest() : runtime_("XDG_RUNTIME_DIR", folder_.path()) {}
  test::TempFolder folder_;
  test::ScopedEnv runtime_;
};

TEST_F(InstanceSocketTest, FirstListensPrivatelyAndLaterStartsConnect) {
  LInstanceSocket first;
  ASSERT_EQ(first.Claim(), LInstanceSocket::Role::kFirst) << first.Error();
  const std::string path = InstanceSocketPath();
  EXPECT_EQ(path, folder_ / "kelvane/instance.socket");
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(stat((folder_ / "kelvane").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_TRUE(InstanceIsRunning());

  LInstanceSocket later;
  // The second Claim connects to the first one's listener, which is why that connection can be
  // accepted just below.
  ASSERT_EQ(later.Claim(), LInstanceSocket::Role::kRunning) << later.Error();
  std::string refusal;
  const int accepted = AcceptHandOverConnection(first.Listener(), refusal);
  EXPECT_GE(accepted, 0) << refusal;
  close(accepted);

  first.Close();
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "the socket file goes with the listener";
  EXPECT_FALSE(InstanceIsRunning());
}

// A socket file whose listener has gone (a killed instance) is taken over by the next start;
// a first instance that ends leaves another start's socket alone.
TEST_F(InstanceSocketTest, ASocketLeftBehindDoesNotBlockTheNextStart) {
  const std::string path = InstanceSocketPath();
  // Binding, listening and then closing leaves a socket file behind with no listener on it, as a
  // killed instance would.
  const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(stale, 1), 0);
  close(stale);
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
  EXPECT_FALSE(InstanceIsRunning());

  LInstanceSocket next;
  ASSERT_EQ(next.Claim(), LInstanceSocket::Role::kFirst) << next.Error();
  EXPECT_TRUE(InstanceIsRunning());
  // Another start put its socket in place of this one's: it is not removed.
  unlink(path.c_str());
  LInstanceSocket other;
  ASSERT_EQ(other.Claim(), LInstanceSocket::Role::kFirst);
  next.Close();
  EXPECT_TRUE(InstanceIsRunning());
}

TEST_F(InstanceSocketTest, NothingRunningNothingToClose) {
  EXPECT_FALSE(InstanceIsRunning());
  // With no instance listening, the close request fails within the 100 ms limit instead of
  // waiting.
  EXPECT_FALSE(RequestRunningInstanceClose(std::chrono::milliseconds(100)));
}

}  // namespace
}  // namespace kelvane
