// The blocking socket record of worker threads, against a loopback echo server and a loopback datagram
// socket of its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

#include "support/TcpTestServer.h"
#include "sys/Socket.h"

namespace tvx {
namespace {

TEST(SocketTest, StreamsConnectSendAndReceive) {
    test::TcpTestServer server;
    for (const char* host : {"127.0.0.1", "localhost", ""}) {
        SCOPED_TRACE(host);
        Socket socket(Socket::kStream);
        ASSERT_TRUE(socket.Connect(host, server.Port(), false));
        EXPECT_EQ(socket.Port(), server.Port());
        const char message[] = "hello";
        EXPECT_EQ(socket.Send(message, 6), 6);
        std::string echoed;
        char buffer[16];
        while (echoed.size() < 6) {
            int32_t n = socket.Receive(buffer, sizeof buffer);
            ASSERT_GT(n, 0);
            echoed.append(buffer, static_cast<size_t>(n));
        }
        EXPECT_EQ(echoed, std::string("hello", 6));
        EXPECT_TRUE(socket.Close());
        EXPECT_EQ(socket.Send(message, 6), -1) << "closed";
        // A closed stream record connects again with a new system socket.
        EXPECT_TRUE(socket.Connect(host, server.Port(), true));
    }
}

TEST(SocketTest, AGonePeerIsAnErrorNotASignal) {
    test::TcpTestServer server([](const std::string&) { return test::TcpReply{"", true}; });
    Socket socket(Socket::kStream);
    ASSERT_TRUE(socket.Connect("127.0.0.1", server.Port(), false));
    ASSERT_EQ(socket.Send("bye", 4), 4);
    char buffer[8];
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer), -1) << "the peer closed";
    // Writing to the closed connection fails; without the no-signal flag the process would end here.
    int32_t result = 0;
    for (int i = 0; i < 100 && result >= 0; ++i) result = socket.Send("more", 4);
    EXPECT_EQ(result, -1);
}

TEST(SocketTest, RefusedAndBadConnections) {
    // A port nothing listens on: bound by a datagram socket, so no stream server can be there.
    Socket holder(Socket::kDatagram);
    int32_t port = holder.BindLoopback(0);
    ASSERT_GT(port, 0);
    Socket socket(Socket::kStream);
    EXPECT_FALSE(socket.Connect("127.0.0.1", port, false));
    EXPECT_FALSE(socket.Connect("127.0.0.1", 70000, false));
    EXPECT_FALSE(socket.Connect("127.0.0.1", -1, false));
    EXPECT_FALSE(socket.ConnectToAddress(htonl(INADDR_LOOPBACK))) << "the refused port again";
    char buffer[4];
    EXPECT_EQ(socket.ReceiveFrom(buffer, 4, nullptr, nullptr), -1) << "not a datagram record";
    EXPECT_EQ(socket.SendDatagramTo("x", 1, "127.0.0.1", port, false), 0);
}

TEST(SocketTest, DatagramsTravelWithTheirSender) {
    Socket receiver(Socket::kDatagram);
    int32_t port = receiver.BindLoopback(0);
    ASSERT_GT(port, 0);
    Socket sender(Socket::kDatagram);
    ASSERT_EQ(sender.SendDatagramTo("kpadreq", 7, "127.0.0.1", port, false), 7);
    char buffer[32];
    uint32_t address = 0;
    uint16_t from = 0;
    ASSERT_EQ(receiver.ReceiveFrom(buffer, sizeof buffer, &address, &from), 7);
    EXPECT_EQ(std::string(buffer, 7), "kpadreq");
    EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
    // The answer goes back to the sender's address and port.
    ASSERT_EQ(receiver.SendDatagram("kpadresp", 8, address, from, false), 8);
    ASSERT_EQ(sender.ReceiveFrom(buffer, sizeof buffer, nullptr, nullptr), 8);
    EXPECT_EQ(std::string(buffer, 8), "kpadresp");
    EXPECT_EQ(sender.SendDatagramTo("x", 1, "not an address", port, false), 0);
}

}  // namespace
}  // namespace tvx
