// The introducer server through its socket on loopback: whom it answers,
// and that neither a stranger nor a flood from one address can make it send
// to anyone or push out the engines that keep their mappings open.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/HoleDatagram.h"
#include "tests/support/TestSandbox.h"

namespace {

using testing_support::WaitFor;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A UDP socket on 127.0.0.`host`, as one engine's endpoint.
class Endpoint {
public:
    explicit Endpoint(int host) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x7F000000u | static_cast<std::uint32_t>(host));
        socklen_t length = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        address_ = ntohl(a.sin_addr.s_addr);
        port_ = ntohs(a.sin_port);
    }
    ~Endpoint() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    bool ok() const { return fd_ >= 0; }
    std::uint32_t address() const { return address_; }
    std::uint16_t port() const { return port_; }
    std::string Text() const {
        return "127.0.0." + std::to_string(address_ & 0xFF) + ":" + std::to_string(port_);
    }

    void SendTo(std::uint16_t serverPort, const std::string& bytes) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(serverPort);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // Every datagram waiting now.
    std::vector<std::string> Drain() {
        std::vector<std::string> out;
        char buffer[512];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0)
                break;
            out.emplace_back(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }
    // What it has been sent so far, counted.
    std::size_t Received() {
        received_ += Drain().size();
        return received_;
    }

private:
    int fd_ = -1;
    std::uint32_t address_ = 0;
    std::uint16_t port_ = 0;
    std::size_t received_ = 0;
};

std::string Request(const Endpoint& peer) {
    reza::HoleDatagram d;
    d.type = reza::kHoleRequest;
    d.family = reza::kHoleFamilyIPv4;
    d.address = peer.address();
    d.port = peer.port();
    d.infoHash.fill(0x33);
    const reza::HoleDatagramBytes bytes = reza::EncodeHoleDatagram(d);
    return std::string(bytes.begin(), bytes.end());
}
const std::string kKeepAlive(1, '\0');

// The server with a small table and small budgets, its requests logged.
constexpr int kMaxEndpoints = 8;
constexpr int kMaxPerAddress = 4;
constexpr double kIntroductionsPerAddress = 3;

class Server {
public:
    Server() {
        process_.start(testing_support::BuildBinary("reza_introducer"),
                       {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                        QStringLiteral("--max-endpoints"), QString::number(kMaxEndpoints),
                        QStringLiteral("--max-per-address"), QString::number(kMaxPerAddress),
                        QStringLiteral("--introductions-per-address"),
                        QString::number(kIntroductionsPerAddress), QStringLiteral("--log")});
        if (WaitForLine(QStringLiteral("listening 127.0.0.1:"))) {
            const int at = output_.indexOf(QStringLiteral("listening 127.0.0.1:")) + 20;
            port_ = static_cast<std::uint16_t>(
                output_.mid(at).section(QLatin1Char('\n'), 0, 0).toInt());
        }
    }
    ~Server() {
        process_.terminate();
        if (!process_.waitForFinished(10000))
            process_.kill();
        process_.waitForFinished(10000);
    }
    std::uint16_t port() const { return port_; }

    bool WaitForLine(const QString& text) {
        return WaitFor([&] {
            process_.waitForReadyRead(100);
            output_ += QString::fromUtf8(process_.readAllStandardOutput());
            return output_.contains(text);
        });
    }
    // Waits until `count` requests from `from` have been handled; the
    // number of them that were answered.
    int Handled(const Endpoint& from, int count) {
        const QString prefix =
            QStringLiteral("request %1 -> ").arg(QString::fromStdString(from.Text()));
        int introduced = 0;
        WaitFor([&] {
            process_.waitForReadyRead(100);
            output_ += QString::fromUtf8(process_.readAllStandardOutput());
            int handled = 0;
            introduced = 0;
            for (const QString& line : output_.split(QLatin1Char('\n'))) {
                if (!line.startsWith(prefix))
                    continue;
                ++handled;
                if (line.endsWith(QStringLiteral(" introduced")))
                    ++introduced;
            }
            return handled >= count;
        });
        return introduced;
    }

private:
    QProcess process_;
    QString output_;
    std::uint16_t port_ = 0;
};

struct ServerCase {
    const char* name;
    bool requesterKeepsAlive;
    bool namedKeepsAlive;
    int requesterPorts;  // endpoints of the requester's address, one request each
    int floodSenders;    // one-off keep-alives from another address, after the others'
    // Introductions the named engine is sent: at least `least`, and at most
    // `most` plus what the address budget refills while the requests go out.
    int least;
    int most;
};
void PrintTo(const ServerCase& c, std::ostream* os) {
    *os << c.name;
}

class IntroducerServerTest : public testing::TestWithParam<ServerCase> {};

TEST_P(IntroducerServerTest, AnswersOnlyKnownEnginesWithinTheirAddresssBudget) {
    const ServerCase& c = GetParam();
    Server server;
    ASSERT_NE(server.port(), 0);
    Endpoint named(2);
    std::vector<std::unique_ptr<Endpoint>> requesters;
    for (int i = 0; i < c.requesterPorts; ++i)
        requesters.push_back(std::make_unique<Endpoint>(3));
    ASSERT_TRUE(named.ok());
    // Keep-alives first: one socket's datagrams reach the server in the
    // order sent, and on loopback so do those of several sockets.
    if (c.namedKeepsAlive)
        named.SendTo(server.port(), kKeepAlive);
    if (c.requesterKeepsAlive) {
        for (const auto& r : requesters)
            r->SendTo(server.port(), kKeepAlive);
    }
    std::vector<std::unique_ptr<Endpoint>> flood;
    for (int i = 0; i < c.floodSenders; ++i) {
        flood.push_back(std::make_unique<Endpoint>(9));
        ASSERT_TRUE(flood.back()->ok());
        flood.back()->SendTo(server.port(), kKeepAlive);
    }

    const auto start = Clock::now();
    for (const auto& r : requesters)
        r->SendTo(server.port(), Request(named));
    int introduced = 0;
    for (const auto& r : requesters)
        introduced += server.Handled(*r, 1);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    // Each answer is a pair: the named engine and the requester.
    EXPECT_TRUE(WaitFor([&] { return named.Received() >= static_cast<std::size_t>(introduced); }));
    EXPECT_EQ(named.Received(), static_cast<std::size_t>(introduced));
    std::size_t requestersGot = 0;
    for (const auto& r : requesters)
        requestersGot += r->Received();
    EXPECT_EQ(requestersGot, static_cast<std::size_t>(introduced));
    EXPECT_GE(introduced, c.least);
    EXPECT_LE(introduced, c.most + static_cast<int>(kIntroductionsPerAddress * seconds));
    for (const auto& f : flood)
        EXPECT_EQ(f->Received(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Requests, IntroducerServerTest,
                         testing::Values(
                             // A sender that never sent a keep-alive: nothing for anyone.
                             ServerCase{"StrangersRequest", false, true, 1, 0, 0, 0},
                             ServerCase{"RequestNamingAStranger", true, false, 1, 0, 0, 0},
                             // Fifty one-off senders from one address against a table of eight:
                             // they take four places and push out neither engine.
                             ServerCase{"FloodFromOneAddress", true, true, 1, 50, 1, 1},
                             // Twenty endpoints of one address ask for the same engine: four of
                             // them fit in the table, and the address budgets bound what both
                             // addresses are sent.
                             ServerCase{"BudgetPerAddress", true, true, 20, 0, 3, 3}),
                         [](const testing::TestParamInfo<ServerCase>& info) {
                             return info.param.name;
                         });

}  // namespace
