// UDP hole punching on loopback: the engine of this process against the
// tests' introducer server, raw-socket peers and a seeding engine process.
#include <gtest/gtest.h>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "engine/BTKernel.h"
#include "engine/Downloader.h"
#include "engine/HoleIntroducer.h"
#include "engine/REZA.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/HolePunchSupport.h"
#include "tests/engine/IntroducerServer.h"
#include "tests/engine/SwarmSupport.h"

namespace {

using engine_testing::HoleDatagramBytes;
using engine_testing::IntroducerServer;
using testing_support::WaitFor;
using namespace std::chrono_literals;

constexpr std::uint32_t kRequest = 20;
constexpr std::uint32_t kIntroduction = 21;
constexpr std::uint8_t kPexUtp = 0x04;
constexpr std::uint8_t kPexHolepunch = 0x08;

// A uTP connection request: type 4 (SYN) in the high nibble, version 1.
bool HasUtpSyn(const std::vector<IntroducerServer::Datagram>& received) {
    for (const auto& d : received) {
        if (d.bytes.size() >= 20 && static_cast<unsigned char>(d.bytes[0]) == 0x41)
            return true;
    }
    return false;
}

class HolePunchTest : public engine_testing::EngineFixture {
protected:
    struct Task {
        std::string torrent;
        std::string seedDir;
        std::string infoHash;  // raw 20 bytes
        std::string sha1;
    };

    Task MakeTask(std::int64_t size, const std::string& name = "payload") {
        Task t;
        t.seedDir = sandbox_.Path("seed");
        const std::string payload = t.seedDir + "/" + name + ".bin";
        engine_testing::MakePayload(payload, size, 7);
        t.sha1 = engine_testing::FileSha1(payload);
        std::string hex;
        t.torrent = sandbox_.Path(name + ".torrent");
        engine_testing::TorrentRecipe recipe;
        recipe.content = payload;
        testing_support::WriteFile(t.torrent, engine_testing::MakeTorrent(recipe, &hex));
        t.infoHash = engine_testing::Unhex(hex);
        return t;
    }

    // The standard-protocol task, once it is looking for peers.
    REZA_TaskHandle StartDownloading(const Task& t) {
        REZA_TaskHandle task =
            Start(t.torrent, sandbox_.Path("download"), u"", false, false, false);
        EXPECT_NE(task, nullptr);
        EXPECT_TRUE(WaitForState(task, REZA_STATE_DOWNLOADING));
        return task;
    }

    static lt::torrent_handle Handle(REZA_TaskHandle task) {
        return reza::BTKernel::Get(false)->Find(task)->torrent();
    }
    static std::uint16_t EnginePort() {
        return reza::BTKernel::Get(false)->session().listen_port();
    }

    // Lists `server` with the engine and waits for its first keep-alive.
    static bool List(const IntroducerServer& server) {
        REZA_AddHoleServer("127.0.0.1", server.port());
        return WaitFor([&] { return !server.ReceivedFrom(EnginePort()).empty(); }, 10s);
    }

    // Waits for a keep-alive to `server` after what it has had so far: what
    // the engine sent it before on its one socket has arrived by then.
    static bool NextKeepAlive(const IntroducerServer& server) {
        const std::size_t seen = server.ReceivedFrom(EnginePort()).size();
        return WaitFor([&] {
            const auto all = server.ReceivedFrom(EnginePort());
            for (std::size_t i = seen; i < all.size(); ++i) {
                if (all[i].bytes.size() == 1)
                    return true;
            }
            return false;
        });
    }

    // The 39-byte datagrams the engine sent to `server`.
    static std::vector<std::string> Requests(const IntroducerServer& server) {
        std::vector<std::string> out;
        for (const auto& d : server.ReceivedFrom(EnginePort())) {
            if (d.bytes.size() != 1)
                out.push_back(d.bytes);
        }
        return out;
    }
};

TEST_F(HolePunchTest, OneKeepAliveEachSecondToEachServerAddedOnceOrTwice) {
    IntroducerServer twice;
    IntroducerServer once;
    ASSERT_TRUE(twice.ok() && once.ok());
    // Counted over the whole window on this thread's clock: the servers'
    // threads may read several datagrams at once when the machine is busy.
    const auto start = std::chrono::steady_clock::now();
    REZA_AddHoleServer("127.0.0.1", twice.port());
    REZA_AddHoleServer("127.0.0.1", twice.port());
    REZA_AddHoleServer("127.0.0.1", once.port());
    ASSERT_TRUE(WaitFor([&] { return twice.ReceivedFrom(EnginePort()).size() >= 5; }, 20s));

    const auto a = twice.ReceivedFrom(EnginePort());
    const auto b = once.ReceivedFrom(EnginePort());
    const auto window = std::chrono::steady_clock::now() - start;
    for (const auto& d : a)
        EXPECT_EQ(d.bytes, std::string(1, '\0'));
    EXPECT_LE(a.size(), static_cast<std::size_t>(window / 1s) + 1)
        << "more than one keep-alive a second over " << (window / 1ms) << " ms";
    EXPECT_NEAR(static_cast<double>(a.size()), static_cast<double>(b.size()), 1.0);
    const std::vector<reza::HoleServer> listed = {{0x7F000001u, twice.port()},
                                                  {0x7F000001u, once.port()}};
    EXPECT_EQ(reza::HoleServers(), listed);
}

TEST_F(HolePunchTest, UnusableServersAloneNeverStartTheKeepAlive) {
    IntroducerServer server;
    ASSERT_TRUE(server.ok());
    REZA_AddHoleServer("127.0.0.1", 0);
    REZA_AddHoleServer("0.0.0.0", server.port());  // would reach it on loopback
    EXPECT_TRUE(reza::HoleServers().empty());
    // A usable server listed after them gets two keep-alives, a whole
    // period: had 0.0.0.0 been listed, the server would have had one too.
    IntroducerServer witness;
    ASSERT_TRUE(witness.ok());
    ASSERT_TRUE(List(witness)) << "a usable server starts it";
    ASSERT_TRUE(WaitFor([&] { return witness.ReceivedFrom(EnginePort()).size() >= 2; }));
    EXPECT_TRUE(server.Received().empty());
}

TEST_F(HolePunchTest, FailedUtpConnectionAsksEveryServerOncePerPeerUntilReportedAgain) {
    const Task t = MakeTask(4 * 64 * 1024);
    IntroducerServer server;
    IntroducerServer second;
    IntroducerServer unreachable;  // never answers uTP
    engine_testing::TcpAcceptCounter tcp(unreachable.port());
    ASSERT_TRUE(server.ok() && second.ok() && unreachable.ok() && tcp.ok());
    ASSERT_TRUE(List(server));
    ASSERT_TRUE(List(second));
    REZA_TaskHandle task = StartDownloading(t);

    engine_testing::RawPeer pexPeer(EnginePort(), t.infoHash);
    ASSERT_TRUE(WaitFor([&] { return pexPeer.connected(); }));
    pexPeer.AdvertiseByPex(unreachable.port(), kPexUtp | kPexHolepunch);

    // The uTP attempt goes unanswered; TCP, racing it, is accepted (the SYN
    // datagram may be read after the accept, as they arrive on two threads).
    ASSERT_TRUE(WaitFor([&] { return tcp.accepted() >= 1; }, 60s));
    EXPECT_TRUE(WaitFor([&] { return HasUtpSyn(unreachable.Received()); }, 5s));
    const std::string expected = HoleDatagramBytes(kRequest, 0, unreachable.port(), t.infoHash);
    ASSERT_TRUE(WaitFor([&] { return !Requests(second).empty(); }, 5s));
    EXPECT_EQ(Requests(server), std::vector<std::string>{expected});
    EXPECT_EQ(Requests(second), std::vector<std::string>{expected});
    EXPECT_TRUE(WaitFor([&] { return pexPeer.AskedToIntroduce(unreachable.port()); }, 5s))
        << "the peer that advertised it is asked to introduce us too";

    // uTP again for the same peer, which no tracker, DHT, local discovery
    // or peer exchange reported anew: no second request.
    reza::BTKernel::Get(false)->ChangeSettings(
        [](lt::settings_pack& pack) { pack.set_int(lt::settings_pack::min_reconnect_time, 1); });
    const std::size_t seen = unreachable.Received().size();
    Handle(task).connect_peer({lt::make_address("127.0.0.1"), unreachable.port()}, {},
                              lt::pex_utp | lt::pex_holepunch);
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto all = unreachable.Received();
            return HasUtpSyn(
                std::vector<IntroducerServer::Datagram>(all.begin() + seen, all.end()));
        },
        30s));
    const int accepted = tcp.accepted();
    ASSERT_TRUE(WaitFor([&] { return tcp.accepted() > accepted; }, 60s)) << "second uTP failure";
    // A request would have gone out at the failure, before the next keep-alive.
    ASSERT_TRUE(NextKeepAlive(server));
    EXPECT_EQ(Requests(server).size(), 1u);

    // Reported again by peer exchange: the next failure asks again.
    engine_testing::RawPeer anotherPexPeer(EnginePort(), t.infoHash);
    ASSERT_TRUE(WaitFor([&] { return anotherPexPeer.connected(); }));
    anotherPexPeer.AdvertiseByPex(unreachable.port(), kPexUtp | kPexHolepunch);
    ASSERT_TRUE(WaitFor([&] { return Requests(server).size() >= 2; }, 60s));
    EXPECT_EQ(Requests(server), (std::vector<std::string>{expected, expected}));
    REZA_Downloader_Release(task, 0);
}

// A peer first reported without a word on hole punching (as a tracker
// reports it) and failed, then reported by peer exchange as hole-punch
// capable, is asked for at once: a retry would wait for the reconnect
// back-off and go over TCP only, since its uTP attempt failed.
TEST_F(HolePunchTest, FailedPeerReportedHolePunchCapableLaterIsAskedForAtOnce) {
    const Task t = MakeTask(4 * 64 * 1024);
    IntroducerServer server;
    IntroducerServer unreachable;  // never answers uTP; TCP to its port is refused
    ASSERT_TRUE(server.ok() && unreachable.ok());
    ASSERT_TRUE(List(server));
    REZA_TaskHandle task = StartDownloading(t);
    const lt::tcp::endpoint peer(lt::make_address("127.0.0.1"), unreachable.port());
    Handle(task).connect_peer(peer, lt::peer_info::tracker, lt::pex_flags_t{});
    ASSERT_TRUE(WaitFor([&] { return HasUtpSyn(unreachable.Received()); }, 30s));
    // Every attempt over: the uTP one times out (its connection goes), and
    // TCP, tried right after it, is refused at once on loopback; two
    // keep-alives later both are long over.
    ASSERT_TRUE(WaitFor(
        [&] {
            std::vector<lt::peer_info> peers;
            Handle(task).get_peer_info(peers);
            for (const lt::peer_info& p : peers) {
                if (p.ip == peer)
                    return false;
            }
            return true;
        },
        30s));
    ASSERT_TRUE(NextKeepAlive(server));
    ASSERT_TRUE(NextKeepAlive(server));
    EXPECT_TRUE(Requests(server).empty()) << "nothing told it could be hole-punched";

    engine_testing::RawPeer pexPeer(EnginePort(), t.infoHash);
    ASSERT_TRUE(WaitFor([&] { return pexPeer.connected(); }));
    // Without the uTP flag, as from a peer whose own connection to it is TCP.
    pexPeer.AdvertiseByPex(unreachable.port(), kPexHolepunch);
    const std::string expected = HoleDatagramBytes(kRequest, 0, unreachable.port(), t.infoHash);
    EXPECT_TRUE(WaitFor([&] { return !Requests(server).empty(); }, 10s));
    EXPECT_EQ(Requests(server), std::vector<std::string>{expected});
    REZA_Downloader_Release(task, 0);
}

TEST_F(HolePunchTest, IntroductionConnectsOverUtpAndDownloadsCountedAsUtp) {
    constexpr std::int64_t kSize = 4 << 20;
    const Task t = MakeTask(kSize);
    auto seeder = engine_testing::StartEngineSeeder(sandbox_, t.torrent, t.seedDir);
    const std::uint16_t seederPort = engine_testing::SeederListeningPort(*seeder);
    ASSERT_NE(seederPort, 0) << seeder->output().toStdString();

    IntroducerServer server;
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(List(server));
    REZA_TaskHandle task = StartDownloading(t);
    const std::uint64_t utpBefore = REZA_Traffic.utp.load();
    const std::uint64_t p2pBefore = REZA_Traffic.p2p.load();

    server.SendTo(EnginePort(), HoleDatagramBytes(kIntroduction, 0, seederPort, t.infoHash));
    ASSERT_TRUE(WaitForState(task, REZA_STATE_SEEDING, 120));
    EXPECT_EQ(engine_testing::FileSha1(sandbox_.Path("download/payload.bin")), t.sha1);
    EXPECT_TRUE(
        WaitFor([&] { return REZA_Traffic.utp.load() - utpBefore >= std::uint64_t(kSize); }));
    EXPECT_EQ(REZA_Traffic.p2p.load(), p2pBefore) << "all of it came over uTP";
    REZA_Downloader_Release(task, 0);
}

struct NotIntroductionCase {
    const char* name;
    std::uint32_t type;
    std::uint8_t family;
    bool fromListedServer;
    bool knownTorrent;
};
void PrintTo(const NotIntroductionCase& c, std::ostream* os) {
    *os << c.name;
}

class NotAnIntroductionTest : public HolePunchTest,
                              public ::testing::WithParamInterface<NotIntroductionCase> {};

// The datagram leads to no connection; a proper introduction right after it
// does, so the engine did read the first one and went on working.
TEST_P(NotAnIntroductionTest, LeadsToNoConnection) {
    const NotIntroductionCase& c = GetParam();
    const Task t = MakeTask(4 * 64 * 1024);
    IntroducerServer server;
    IntroducerServer stranger;  // never listed
    IntroducerServer peer;      // records the engine's uTP attempts
    ASSERT_TRUE(server.ok() && stranger.ok() && peer.ok());
    ASSERT_TRUE(List(server));
    REZA_TaskHandle task = StartDownloading(t);

    IntroducerServer witness;  // introduced properly right after
    ASSERT_TRUE(witness.ok());
    const std::string hash = c.knownTorrent ? t.infoHash : std::string(20, '\x5a');
    (c.fromListedServer ? server : stranger)
        .SendTo(EnginePort(), HoleDatagramBytes(c.type, c.family, peer.port(), hash));
    // Datagrams are handled in order on one thread, and a connection's
    // first uTP packet goes out at once: once the witness has its, the peer
    // would have had one.
    server.SendTo(EnginePort(), HoleDatagramBytes(kIntroduction, 0, witness.port(), t.infoHash));
    ASSERT_TRUE(WaitFor([&] { return HasUtpSyn(witness.Received()); }, 10s));
    EXPECT_TRUE(peer.Received().empty());

    server.SendTo(EnginePort(), HoleDatagramBytes(kIntroduction, 0, peer.port(), t.infoHash));
    EXPECT_TRUE(WaitFor([&] { return HasUtpSyn(peer.Received()); }, 10s));
    REZA_Downloader_Release(task, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Datagrams, NotAnIntroductionTest,
    ::testing::Values(NotIntroductionCase{"RequestType", kRequest, 0, true, true},
                      NotIntroductionCase{"OtherFamily", kIntroduction, 1, true, true},
                      NotIntroductionCase{"SenderNotListed", kIntroduction, 0, false, true},
                      NotIntroductionCase{"UnknownTorrent", kIntroduction, 0, true, false}),
    [](const ::testing::TestParamInfo<NotIntroductionCase>& info) { return info.param.name; });

// A flood of introductions from a listed server (or a sender forging its
// address) opens only a few connections a second, per server and per task;
// the rest are counted as dropped, and introductions work again afterwards.
TEST_F(HolePunchTest, IntroductionFloodIsBoundedPerServerAndPerTask) {
    const Task a = MakeTask(4 * 64 * 1024, "a");
    const Task b = MakeTask(4 * 64 * 1024, "b");
    IntroducerServer server;
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(List(server));
    REZA_TaskHandle taskA = StartDownloading(a);
    REZA_TaskHandle taskB = StartDownloading(b);
    constexpr int kEach = 15;
    // One never-answering peer per introduction: its record shows whether
    // the engine tried it.
    std::vector<std::unique_ptr<IntroducerServer>> peers;
    for (int i = 0; i < 2 * kEach; ++i) {
        peers.push_back(std::make_unique<IntroducerServer>());
        ASSERT_TRUE(peers.back()->ok());
    }
    const std::uint64_t droppedBefore = reza::HoleIntroductionsDropped();
    int triedA = 0;
    int triedB = 0;
    const auto count = [&] {
        triedA = triedB = 0;
        for (int i = 0; i < 2 * kEach; ++i) {
            if (HasUtpSyn(peers[i]->Received()))
                ++(i % 2 == 0 ? triedA : triedB);
        }
        return triedA + triedB + int(reza::HoleIntroductionsDropped() - droppedBefore);
    };
    // The budgets refill while the burst is handled, however slowly the
    // machine hands it over: the bounds grow with the time it took.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kEach; ++i) {
        server.SendTo(EnginePort(),
                      HoleDatagramBytes(kIntroduction, 0, peers[2 * i]->port(), a.infoHash));
        server.SendTo(EnginePort(),
                      HoleDatagramBytes(kIntroduction, 0, peers[2 * i + 1]->port(), b.infoHash));
    }
    // Every introduction either tried or dropped.
    ASSERT_TRUE(WaitFor([&] { return count() >= 2 * kEach; }, 20s)) << count();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // At most the saved-up budget of each task (4) and of the server (6),
    // and what they refill meanwhile.
    EXPECT_LE(triedA, 4 + int(4 * seconds));
    EXPECT_LE(triedB, 4 + int(4 * seconds));
    EXPECT_LE(triedA + triedB, 6 + int(6 * seconds));
    EXPECT_GE(triedA + triedB, 1);

    // Two keep-alives later a whole second has passed on the engine's clock:
    // the budgets have refilled.
    ASSERT_TRUE(NextKeepAlive(server));
    ASSERT_TRUE(NextKeepAlive(server));
    IntroducerServer later;
    ASSERT_TRUE(later.ok());
    server.SendTo(EnginePort(), HoleDatagramBytes(kIntroduction, 0, later.port(), a.infoHash));
    EXPECT_TRUE(WaitFor([&] { return HasUtpSyn(later.Received()); }, 10s));
    REZA_Downloader_Release(taskA, 0);
    REZA_Downloader_Release(taskB, 0);
}

// Introductions as anyone who knows the server's address can forge them.
// One that answers a request of ours may connect beyond the task's
// connection limit; any other is a peer like the rest and waits for room.
struct ForgedCase {
    const char* name;
    bool atTheLimit;  // the task already has as many peers as it may
    bool askedFor;    // we asked the server for this peer
    bool connects;
};
void PrintTo(const ForgedCase& c, std::ostream* os) {
    *os << c.name;
}

class ForgedIntroductionTest : public HolePunchTest,
                               public ::testing::WithParamInterface<ForgedCase> {};

TEST_P(ForgedIntroductionTest, OnlyAnAnswerToOurRequestGoesBeyondTheLimit) {
    const ForgedCase& c = GetParam();
    const Task t = MakeTask(4 * 64 * 1024);
    IntroducerServer server;
    IntroducerServer peer;     // records the engine's uTP attempts
    IntroducerServer witness;  // asked for and introduced after the peer
    ASSERT_TRUE(server.ok() && peer.ok() && witness.ok());
    ASSERT_TRUE(List(server));
    REZA_TaskHandle task = StartDownloading(t);
    std::unique_ptr<engine_testing::RawPeer> connected;
    if (c.atTheLimit) {
        // One connection, and no room for another.
        connected = std::make_unique<engine_testing::RawPeer>(EnginePort(), t.infoHash);
        ASSERT_TRUE(WaitFor([&] {
            std::vector<lt::peer_info> peers;
            Handle(task).get_peer_info(peers);
            return connected->connected() && peers.size() == 1;
        })) << "connected "
            << connected->connected();
        Handle(task).set_max_connections(1);
    }
    const lt::sha1_hash hash(t.infoHash.data());
    const auto endpoint = [](const IntroducerServer& s) {
        return lt::tcp::endpoint(lt::make_address("127.0.0.1"), s.port());
    };
    reza::udp_hole_introducer& introducer = reza::BTKernel::Get(false)->holeIntroducer();
    if (c.askedFor)
        introducer.RequestIntroduction(hash, endpoint(peer));
    introducer.RequestIntroduction(hash, endpoint(witness));

    server.SendTo(EnginePort(), HoleDatagramBytes(kIntroduction, 0, peer.port(), t.infoHash));
    server.SendTo(EnginePort(), HoleDatagramBytes(kIntroduction, 0, witness.port(), t.infoHash));
    // Handled in order: once the witness has its first uTP packet, the peer
    // would have had its own.
    ASSERT_TRUE(WaitFor([&] { return HasUtpSyn(witness.Received()); }, 10s));
    EXPECT_EQ(HasUtpSyn(peer.Received()), c.connects);
    REZA_Downloader_Release(task, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Introductions, ForgedIntroductionTest,
    ::testing::Values(ForgedCase{"NoRequestOfOursAtTheLimit", true, false, false},
                      ForgedCase{"AnswerToOurRequestAtTheLimit", true, true, true},
                      ForgedCase{"NoRequestOfOursWithRoom", false, false, true}),
    [](const ::testing::TestParamInfo<ForgedCase>& info) { return info.param.name; });

TEST_F(HolePunchTest, IntroductionOfAConnectedPeerChangesNothing) {
    const Task t = MakeTask(4 * 64 * 1024);
    IntroducerServer server;
    IntroducerServer connected;  // its port number is also the raw peer's TCP port
    IntroducerServer other;
    ASSERT_TRUE(server.ok() && connected.ok() && other.ok());
    ASSERT_TRUE(List(server));
    REZA_TaskHandle task = StartDownloading(t);
    engine_testing::RawPeer raw(EnginePort(), t.infoHash, connected.port());
    ASSERT_TRUE(WaitFor([&] { return raw.connected(); }));
    std::vector<lt::peer_info> peers;
    ASSERT_TRUE(WaitFor([&] {
        Handle(task).get_peer_info(peers);
        return peers.size() == 1;
    }));

    server.SendTo(EnginePort(), HoleDatagramBytes(kIntroduction, 0, connected.port(), t.infoHash));
    // A later introduction shows when the first has been handled.
    server.SendTo(EnginePort(), HoleDatagramBytes(kIntroduction, 0, other.port(), t.infoHash));
    ASSERT_TRUE(WaitFor([&] { return HasUtpSyn(other.Received()); }, 10s));

    EXPECT_TRUE(connected.Received().empty()) << "no uTP attempt to the connected peer";
    Handle(task).get_peer_info(peers);
    int rawConnections = 0;
    for (const lt::peer_info& p : peers) {
        if (p.ip.port() == connected.port()) {
            ++rawConnections;
            EXPECT_FALSE(p.flags & lt::peer_info::holepunched);
            EXPECT_FALSE(p.flags & lt::peer_info::utp_socket);
        }
    }
    EXPECT_EQ(rawConnections, 1);
    REZA_Downloader_Release(task, 0);
}

}  // namespace
