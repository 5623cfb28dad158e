// SPDX-License-Identifier: GPL-3.0-or-later
// The transport: connecting, and the receive loop against a peer whose
// chunks the test controls (a socket pair), and against a real server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "cddb/CDDB.h"
#include "cddb/LastError.h"
#include "cddb_test_server.h"

using namespace sonavel;

namespace {

const std::string kHeader = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";

// The client end (as a CCDDBSocket) and the peer end of a stream pair.
class Pair : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    m_client = CCDDBSocket(fds[0]);
    m_peer = fds[1];
  }
  void TearDown() override {
    if (m_feeder.joinable()) m_feeder.join();
    ClosePeer();
  }

  void Send(const std::string& data) { ASSERT_EQ(send(m_peer, data.data(), data.size(), MSG_NOSIGNAL), ssize_t(data.size())); }
  void ClosePeer() {
    if (m_peer >= 0) close(m_peer);
    m_peer = -1;
  }

  // Blocks until the client has taken every byte sent so far, so that the
  // next send arrives as a chunk of its own.
  void AwaitConsumed() {
    for (int waited = 0; waited < 20000; ++waited) {
      int pending = 0;
      if (ioctl(m_client.Handle(), FIONREAD, &pending) == 0 && pending == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Sends first now, then (from another thread, once the client has read it)
  // the rest, or closes when rest is empty.
  void SendInTwoChunks(const std::string& first, const std::string& rest) {
    Send(first);
    m_feeder = std::thread([this, rest] {
      AwaitConsumed();
      if (rest.empty()) {
        ClosePeer();
      } else {
        send(m_peer, rest.data(), rest.size(), MSG_NOSIGNAL);
      }
    });
  }

  bool Receive(int mode) {
    lasterror::Set(0);
    return m_cddb.ReceiveResponse(m_client, CCDDB::kTerminator, m_reply, CCDDB::kChunkSize, mode);
  }

  CCDDB m_cddb;
  CCDDBSocket m_client;
  int m_peer = -1;
  CCDDBReply m_reply;
  std::thread m_feeder;
};

TEST_F(Pair, PlainModeCutsTheTerminator) {
  Send(kHeader + "210 rock 0b012a02 entry\r\nDTITLE=A / B\r\n.\r\n");
  ASSERT_TRUE(Receive(CCDDB::kPlainMode));
  EXPECT_EQ(m_reply.text, kHeader + "210 rock 0b012a02 entry\r\nDTITLE=A / B");
}

TEST_F(Pair, FullFirstChunkGrowsTheBuffer) {
  std::string body = "210 x\r\n" + std::string(4095 - kHeader.size() - 7 - 5, 'x') + "\r\n.\r\n";
  Send(kHeader + body);  // exactly 4095 bytes: all the room of the first chunk
  ASSERT_TRUE(Receive(CCDDB::kPlainMode));
  EXPECT_EQ(m_reply.capacity, 8192u);
  EXPECT_EQ(m_reply.text.size(), 4090u);
}

TEST_F(Pair, TerminatorSplitAcrossChunks) {
  SendInTwoChunks(kHeader + "211 list\r\nrock 12345678 A / B\r\n", ".\r\n");
  ASSERT_TRUE(Receive(CCDDB::kQueryMode));  // a 21x list reads on to the terminator
  EXPECT_EQ(m_reply.text, kHeader + "211 list\r\nrock 12345678 A / B");
}

TEST_F(Pair, QueryModeStopsAtASingleLineReply) {
  Send(kHeader + "200 rock 12345678 A / B\r\n");  // no terminator, peer stays open
  ASSERT_TRUE(Receive(CCDDB::kQueryMode));
  EXPECT_EQ(m_reply.text, kHeader + "200 rock 12345678 A / B\r\n");
}

TEST_F(Pair, QueryModeWaitsForTheStatusLineAfterAHeaderOnlyChunk) {
  SendInTwoChunks(kHeader, "202 No match for disc ID 12345678.\r\n");
  ASSERT_TRUE(Receive(CCDDB::kQueryMode));
  EXPECT_EQ(m_reply.text, kHeader + "202 No match for disc ID 12345678.\r\n");
}

TEST_F(Pair, QueryModeWaitsForTheWholeStatusLine) {
  SendInTwoChunks(kHeader + "200 rock 1234", "5678 Artist / Album\r\n");
  ASSERT_TRUE(Receive(CCDDB::kQueryMode));
  EXPECT_EQ(m_reply.text, kHeader + "200 rock 12345678 Artist / Album\r\n");
}

TEST_F(Pair, ClosingBeforeTheTerminatorFails) {
  struct {
    const char* name;
    std::string data;
    int mode;
  } cases[] = {
      {"header only", kHeader, CCDDB::kQueryMode},
      {"cut terminator", kHeader + "210 x\r\nDTITLE=A / B\r\n.", CCDDB::kPlainMode},
      {"complete entry, no terminator", kHeader + "210 x\r\nDTITLE=A / B\r\n", CCDDB::kPlainMode},
      {"single line without its end", kHeader + "200 rock 12345678 A / B", CCDDB::kQueryMode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    CCDDBSocket client(fds[0]);
    ASSERT_EQ(send(fds[1], c.data.data(), c.data.size(), 0), ssize_t(c.data.size()));
    close(fds[1]);
    CCDDBReply reply;
    EXPECT_FALSE(m_cddb.ReceiveResponse(client, CCDDB::kTerminator, reply, CCDDB::kChunkSize, c.mode));
    EXPECT_EQ(reply.text, c.data);
  }
}

TEST_F(Pair, SilencePastTheTimeOutFails) {
  Send(kHeader);  // then nothing, and the peer stays open
  EXPECT_FALSE(Receive(CCDDB::kPlainMode));
  EXPECT_EQ(lasterror::Get(), lasterror::kTimedOut);
}

TEST_F(Pair, ReplyPastTheLimitFails) {
  m_feeder = std::thread([this] {
    std::string block(65536, 'x');
    for (size_t sent = 0; sent <= CCDDB::kMaxReplyBytes + block.size();) {
      ssize_t n = send(m_peer, block.data(), block.size(), MSG_NOSIGNAL);
      if (n <= 0) return;  // the client gave up and closed
      sent += size_t(n);
    }
  });
  EXPECT_FALSE(Receive(CCDDB::kPlainMode));
  EXPECT_EQ(lasterror::Get(), lasterror::kNoBuffers);
  EXPECT_LE(m_reply.text.size(), CCDDB::kMaxReplyBytes + CCDDB::kChunkSize);
  m_client.Close();
}

TEST(Connect, Failures) {
  struct {
    std::string host;
    int port;
    int error;
  } cases[] = {
      {"127.0.0.1", ClosedPort(), lasterror::kConnRefused},
      {"255.255.255.255", 80, lasterror::kInvalidArgument},  // the all-ones address is no host
      {"", 80, lasterror::kInvalidArgument},
      {"no such host", 80, lasterror::kInvalidArgument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    CCDDBSocket socket;
    ASSERT_TRUE(socket.Create());
    lasterror::Set(0);
    EXPECT_FALSE(socket.Connect(c.host, c.port));
    EXPECT_EQ(lasterror::Get(), c.error);

    // The caller sees the same code.
    CCDDBServer server;
    server.host = c.host;
    server.port = c.port;
    std::vector<CCDDBQueryResult> results;
    CCDDB cddb;
    lasterror::Set(0);
    EXPECT_FALSE(cddb.Query(server, 0x02000301, {{0, 2, 0}, {0, 5, 0}}, results));
    EXPECT_EQ(lasterror::Get(), c.error);
  }
}

TEST(Connect, ByNameAndByAddress) {
  CddbTestServer server;
  for (const char* host : {"localhost", "127.0.0.1"}) {
    CCDDBSocket socket;
    ASSERT_TRUE(socket.Create());
    EXPECT_TRUE(socket.Connect(host, server.Port())) << host;
  }
}

TEST(SilentServer, TimesOutInsideAndFailsTheExchange) {
  CddbTestServer server({"--mode", "silent", "--silent-seconds", "6"});
  CCDDBSocket socket;
  ASSERT_TRUE(socket.Create());
  ASSERT_TRUE(socket.Connect("127.0.0.1", server.Port()));
  ASSERT_TRUE(socket.Send("GET /~cddb/cddb.cgi?cmd=cddb+read+rock+0b012a02&hello=a+b+c+d&proto=5 HTTP/1.0\r\n\r\n"));
  CCDDB cddb;
  CCDDBReply reply;
  EXPECT_FALSE(cddb.ReceiveResponse(socket, CCDDB::kTerminator, reply, CCDDB::kChunkSize, CCDDB::kPlainMode));
  EXPECT_EQ(lasterror::Get(), lasterror::kTimedOut);

  CCDDBDiscRecord record;
  EXPECT_FALSE(cddb.Read(server.Server(), 0x0b012a02, "rock", record));
  EXPECT_EQ(lasterror::Get(), lasterror::kProtoNotSupported);
}

}  // namespace
