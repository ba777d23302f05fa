// A peer of the deployment that lies in its framed and compressed pieces:
// the engine must survive it, write nothing corrupt, and finish the download
// from an honest seeder. And an honest but slow one whose compressed block
// comes after its request was cancelled and its piece reset: the block must
// be written as sent.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>
#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_connection.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/BTKernel.h"
#include "engine/Downloader.h"
#include "engine/REZA.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/PortBlocker.h"
#include "tests/engine/SwarmSupport.h"

namespace {

using testing_support::WaitFor;
using testing_support::WriteFile;

constexpr char kBadPeerProtocolId[] = "skyvault@20240618";
constexpr int kPieceSize = 64 * 1024;
constexpr int kPieces = 8;
constexpr int kUnrequestedPerRequest = 500;

enum class Lie {
    kLengthBeyondABlock,    // framed length announces more than a block
    kBlockLengthBelowData,  // the block length field is shorter than the data
    kOversizeInflation,     // deflated data that inflates beyond a block
    kNotDeflated,           // shorter data that is no zlib stream at all
    kWrongContent,          // a well-formed compressed block of wrong bytes
    // Compressed blocks of a piece it does not have, never asked for: each a
    // few bytes on the wire that would inflate to a whole block.
    kUnrequested,
};

struct BadPeerCase {
    const char* name;
    Lie lie;
};

void PrintTo(const BadPeerCase& c, std::ostream* os) {
    *os << c.name;
}

void Put32(std::string& out, std::uint32_t v) {
    v = htonl(v);
    out.append(reinterpret_cast<const char*>(&v), 4);
}

std::uint32_t Get32(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return ntohl(v);
}

// A listening TCP socket on 127.0.0.1 at a free port, which goes to `port`.
int ListenOnLoopback(std::uint16_t* port) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 4);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return listener;
}

std::string Deflate(const std::string& data) {
    uLongf len = compressBound(static_cast<uLong>(data.size()));
    std::string out(len, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &len,
              reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
              Z_DEFAULT_COMPRESSION);
    out.resize(len);
    return out;
}

// One TCP peer on 127.0.0.1 that speaks just enough of the protocol: the
// private handshake offering framing and compression, a full bitfield, an
// unchoke, and a lying piece for every request.
class LyingPeer {
public:
    LyingPeer(Lie lie, std::string infoHash) : lie_(lie), infoHash_(std::move(infoHash)) {
        listener_ = ListenOnLoopback(&port_);
        thread_ = std::thread([this] { Run(); });
    }
    ~LyingPeer() {
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    int liesSent() const { return lies_.load(); }
    // Connections the engine closed on the liar.
    int closedByEngine() const { return closed_.load(); }

private:
    void Run() {
        while (!stop_) {
            const int s = accept(listener_, nullptr, nullptr);
            if (s < 0)
                return;
            timeval tv{1, 0};
            setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            Serve(s);
            close(s);
        }
    }

    bool ReadExact(int s, char* buf, std::size_t n) {
        std::size_t got = 0;
        while (got < n && !stop_) {
            const ssize_t r = recv(s, buf + got, n - got, 0);
            if (r == 0) {
                ++closed_;
                return false;
            }
            if (r < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    continue;
                if (errno == ECONNRESET)
                    ++closed_;
                return false;
            }
            got += static_cast<std::size_t>(r);
        }
        return got == n;
    }
    void Send(int s, const std::string& data) { send(s, data.data(), data.size(), MSG_NOSIGNAL); }

    void Serve(int s) {
        char hs[68];
        if (!ReadExact(s, hs, sizeof hs))
            return;
        std::string reply(1, '\x13');
        std::string id(kBadPeerProtocolId);
        id.resize(19, '\0');
        reply += id;
        const char reserved[8] = {0, 0, 0, 0, 0x08 | 0x04, 0x08, 0, 0x04};
        reply.append(reserved, 8);
        reply += infoHash_;
        reply += "-XX0000-lyingpeer123";
        Send(s, reply);
        // Bitfield: every piece; then unchoke.
        std::string bitfield;
        Put32(bitfield, 1 + 1);
        bitfield += '\x05';
        // The unrequested blocks belong to the last piece, which the liar
        // then does not claim, so the engine never asks it for one.
        bitfield += static_cast<char>(lie_ == Lie::kUnrequested ? 0xfe : 0xff);
        Send(s, bitfield);
        std::string unchoke;
        Put32(unchoke, 1);
        unchoke += '\x01';
        Send(s, unchoke);

        while (!stop_) {
            char len[4];
            if (!ReadExact(s, len, 4))
                return;
            const std::uint32_t n = Get32(len);
            if (n == 0)
                continue;
            if (n > 1 << 20)
                return;
            std::string msg(n, '\0');
            if (!ReadExact(s, msg.data(), n))
                return;
            if (msg[0] != 6 || n != 13)  // only requests matter
                continue;
            const std::uint32_t index = Get32(msg.data() + 1);
            const std::uint32_t begin = Get32(msg.data() + 5);
            const std::uint32_t length = Get32(msg.data() + 9);
            if (lie_ == Lie::kUnrequested) {
                // Made once, so that the processor time measured is the engine's.
                if (unrequested_.empty())
                    unrequested_ = LyingPiece(kPieces - 1, 0, length);
                for (int i = 0; i < kUnrequestedPerRequest; ++i)
                    Send(s, unrequested_);
                lies_ += kUnrequestedPerRequest;
                continue;
            }
            Send(s, LyingPiece(index, begin, length));
            ++lies_;
        }
    }

    std::string LyingPiece(std::uint32_t index, std::uint32_t begin, std::uint32_t length) {
        std::uint32_t blockLength = length;
        std::string data;
        std::uint32_t announced = 0;
        switch (lie_) {
            case Lie::kLengthBeyondABlock:
                data.assign(100, 'x');
                announced = 14 + 20000;  // the connection must end before reading on
                break;
            case Lie::kBlockLengthBelowData:
                data = Deflate(std::string(length, 'a'));
                blockLength = 10;
                break;
            case Lie::kOversizeInflation:
                data = Deflate(std::string(4 * length, 'b'));
                break;
            case Lie::kNotDeflated:
                data.assign(length / 4, 'z');
                break;
            case Lie::kWrongContent:
            case Lie::kUnrequested:
                data = Deflate(std::string(length, 'c'));
                break;
        }
        if (announced == 0)
            announced = 14 + static_cast<std::uint32_t>(data.size());
        std::string out;
        Put32(out, static_cast<std::uint32_t>(-99));
        Put32(out, announced);
        out += '\x07';
        out += '\0';
        Put32(out, index);
        Put32(out, begin);
        Put32(out, blockLength);
        out += data;
        return out;
    }

    Lie lie_;
    std::string infoHash_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> lies_{0};
    std::atomic<int> closed_{0};
    std::string unrequested_;
    std::thread thread_;
};

// A seeder of the deployment on one connection whose answers the test
// scripts: each request is answered at once (right or wrong bytes, framed
// and compressed) or held until the test lets it go.
class ScriptedSeeder {
public:
    static constexpr std::uint32_t kPieceSize = 32 * 1024;
    enum class Answer { kRight, kWrong, kHold };
    struct Request {
        std::uint32_t index, begin, length;
    };
    // `script` is asked once per request, in order of arrival.
    ScriptedSeeder(std::string infoHash, std::string payload,
                   std::function<Answer(const Request&)> script)
        : infoHash_(std::move(infoHash)), payload_(std::move(payload)), script_(std::move(script)) {
        listener_ = ListenOnLoopback(&port_);
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptedSeeder() {
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        {
            std::lock_guard lock(mutex_);
            if (socket_ >= 0)
                shutdown(socket_, SHUT_RDWR);
        }
        thread_.join();
        if (socket_ >= 0)
            close(socket_);
    }
    std::uint16_t port() const { return port_; }
    bool Holds(std::uint32_t index, std::uint32_t begin) const {
        std::lock_guard lock(mutex_);
        return Find(held_, index, begin) != held_.end();
    }
    bool Cancelled(std::uint32_t index, std::uint32_t begin) const {
        std::lock_guard lock(mutex_);
        return Find(cancelled_, index, begin) != cancelled_.end();
    }
    // Sends the held answer to the request for (`index`, `begin`), right.
    bool SendHeld(std::uint32_t index, std::uint32_t begin) {
        std::lock_guard lock(mutex_);
        const auto it = Find(held_, index, begin);
        if (it == held_.end())
            return false;
        SendLocked(Piece(*it, true));
        held_.erase(it);
        return true;
    }
    // Answers every held request, and every later one, right.
    void ReleaseAll() {
        std::lock_guard lock(mutex_);
        released_ = true;
        for (const Request& r : held_)
            SendLocked(Piece(r, true));
        held_.clear();
    }

private:
    static std::vector<Request>::const_iterator Find(const std::vector<Request>& list,
                                                     std::uint32_t index, std::uint32_t begin) {
        return std::find_if(list.begin(), list.end(),
                            [&](const Request& r) { return r.index == index && r.begin == begin; });
    }

    void Run() {
        const int s = AcceptPlainHandshake();
        if (s < 0)
            return;
        std::string hello = Handshake();
        Put32(hello, 2);
        hello += '\x05';  // bitfield: the one piece
        hello += '\x80';
        Put32(hello, 1);
        hello += '\x01';  // unchoke
        Send(hello);
        while (!stop_) {
            char len[4];
            if (!Read(s, len, 4))
                return;
            const std::uint32_t n = Get32(len);
            if (n == 0)
                continue;
            if (n > 1 << 20)
                return;
            std::string msg(n, '\0');
            if (!Read(s, msg.data(), n))
                return;
            if ((msg[0] != 6 && msg[0] != 8) || n != 13)  // requests and cancels
                continue;
            const Request r{Get32(msg.data() + 1), Get32(msg.data() + 5), Get32(msg.data() + 9)};
            std::lock_guard lock(mutex_);
            if (msg[0] == 8) {
                cancelled_.push_back(r);
                continue;
            }
            const Answer answer = released_ ? Answer::kRight : script_(r);
            if (answer == Answer::kHold)
                held_.push_back(r);
            else
                SendLocked(Piece(r, answer == Answer::kRight));
        }
    }

    // The connection that opens with the private handshake in plain text.
    // The engine tries an encrypted handshake first: that connection gets
    // our handshake and an end of file, so that the engine, answered but
    // not understood, dials again in plain text at once (a peer that closes
    // without a byte would be taken for one that takes no TCP peers, and
    // one that waits costs the engine's 10 s handshake timeout).
    int AcceptPlainHandshake() {
        std::string expected(1, '\x13');
        expected += kBadPeerProtocolId;
        expected.resize(20, '\0');
        while (!stop_) {
            const int s = accept(listener_, nullptr, nullptr);
            if (s < 0)
                return -1;
            {
                std::lock_guard lock(mutex_);
                socket_ = s;
            }
            char hs[68];
            if (Read(s, hs, 20) && std::string(hs, 20) == expected && Read(s, hs + 20, 48))
                return s;
            Send(Handshake());
            shutdown(s, SHUT_WR);
            while (Read(s, hs, 1)) {
            }
            std::lock_guard lock(mutex_);
            close(s);
            socket_ = -1;
        }
        return -1;
    }

    std::string Handshake() const {
        std::string hello(1, '\x13');
        std::string id(kBadPeerProtocolId);
        id.resize(19, '\0');
        hello += id;
        const char reserved[8] = {0, 0, 0, 0, 0x08 | 0x04, 0x08, 0, 0x04};
        hello.append(reserved, 8);
        hello += infoHash_;
        // A peer id of its own, so that two seeders are two peers.
        char peerId[21];
        std::snprintf(peerId, sizeof peerId, "-XX0000-scripted%04d", port_ % 10000);
        hello.append(peerId, 20);
        return hello;
    }

    bool Read(int s, char* buf, std::size_t n) {
        std::size_t got = 0;
        while (got < n && !stop_) {
            const ssize_t r = recv(s, buf + got, n - got, 0);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            got += static_cast<std::size_t>(r);
        }
        return got == n;
    }
    void Send(const std::string& data) {
        std::lock_guard lock(mutex_);
        SendLocked(data);
    }
    void SendLocked(const std::string& data) {
        send(socket_, data.data(), data.size(), MSG_NOSIGNAL);
    }

    // The block framed and compressed; wrong bytes are the right ones reversed.
    std::string Piece(const Request& r, bool right) const {
        std::string block = payload_.substr(r.index * kPieceSize + r.begin, r.length);
        if (!right)
            block.assign(block.rbegin(), block.rend());
        const std::string data = Deflate(block);
        std::string out;
        Put32(out, static_cast<std::uint32_t>(-99));
        Put32(out, 14 + static_cast<std::uint32_t>(data.size()));
        out += '\x07';
        out += '\0';
        Put32(out, r.index);
        Put32(out, r.begin);
        Put32(out, r.length);
        return out + data;
    }

    std::string infoHash_;
    std::string payload_;
    std::function<Answer(const Request&)> script_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    int socket_ = -1;  // under mutex_
    std::vector<Request> held_;
    std::vector<Request> cancelled_;
    bool released_ = false;
    std::thread thread_;
};

// Cancels a request of one peer's connection from the network thread, with
// the library's own cancel (the request stays in the connection's queue,
// marked not wanted, until its answer comes), and counts the pieces that
// failed their hash check. The library calls its end-game cancel only after
// the other copy of the block is marked for writing, when the block no
// longer counts as requested, so that it never sends one; the test sends it
// in its place.
class RequestCanceller : public lt::torrent_plugin,
                         public std::enable_shared_from_this<RequestCanceller> {
public:
    std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle& pc) override {
        return std::make_shared<Peer>(shared_from_this(), pc);
    }
    // Cancels the request for `block` to the peer listening on `port` at
    // its connection's next tick.
    void Cancel(std::uint16_t port, lt::piece_block block) {
        std::lock_guard lock(mutex_);
        port_ = port;
        block_ = block;
    }
    int piecesFailed() const { return piecesFailed_.load(); }
    void on_piece_failed(lt::piece_index_t) override { ++piecesFailed_; }

private:
    struct Peer : lt::peer_plugin {
        Peer(std::shared_ptr<RequestCanceller> owner, lt::peer_connection_handle pc)
            : owner_(std::move(owner)), pc_(std::move(pc)) {}
        void tick() override {
            std::lock_guard lock(owner_->mutex_);
            if (owner_->port_ == 0 || pc_.remote().port() != owner_->port_)
                return;
            pc_.native_handle()->cancel_request(owner_->block_);
            owner_->port_ = 0;
        }
        std::shared_ptr<RequestCanceller> owner_;
        lt::peer_connection_handle pc_;
    };
    std::mutex mutex_;
    std::uint16_t port_ = 0;
    lt::piece_block block_;
    std::atomic<int> piecesFailed_{0};
};

std::string Unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Processor time of this process (engine threads included) so far.
double ProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

class BadPeerTest : public engine_testing::EngineFixture,
                    public ::testing::WithParamInterface<BadPeerCase> {
protected:
    BadPeerTest() { privateProtocolId_ = kBadPeerProtocolId; }
};

TEST_P(BadPeerTest, NothingCorruptReachesTheDiskAndTheHonestSeederFinishes) {
    const std::string seedDir = sandbox_.Path("seed");
    const std::string payload = seedDir + "/payload.bin";
    engine_testing::MakePayload(payload, kPieceSize * kPieces, 11);
    const std::string hash = engine_testing::FileSha1(payload);
    std::string infoHash;
    const std::string torrent = sandbox_.Path("payload.torrent");
    WriteFile(torrent,
              engine_testing::MakeTorrent(
                  {.content = payload, .trackers = {}, .webSeeds = {}, .pieceSize = kPieceSize},
                  &infoHash));

    LyingPeer liar(GetParam().lie, Unhex(infoHash));
    const std::string save = sandbox_.Path("download");
    REZA_TaskHandle task = Start(torrent, save, u"", false, true, true);
    ASSERT_NE(task, nullptr);
    lt::torrent_handle handle = reza::BTKernel::Get(false)->Find(task)->torrent();

    // The liar alone first, until it has lied.
    const double cpuBefore = ProcessorSeconds();
    handle.connect_peer({lt::make_address("127.0.0.1"), liar.port()});
    ASSERT_TRUE(WaitFor([&] { return liar.liesSent() > 0; }, std::chrono::seconds(30)));
    // Every lie ends the liar's connection: a malformed message at once, a
    // block of wrong bytes once its piece fails the hash check and the liar,
    // its only source, is banned. Until then nothing may have passed.
    ASSERT_TRUE(WaitFor([&] { return liar.closedByEngine() > 0; }, std::chrono::seconds(30)))
        << liar.liesSent() << " lies sent";
    EXPECT_EQ(handle.status().num_pieces, 0) << "no piece from the liar passes its hash check";
    if (GetParam().lie == Lie::kUnrequested) {
        // Not one block is worth inflating: the first ends the connection.
        std::cout << "[   info   ] " << liar.liesSent() << " unrequested blocks sent, "
                  << ProcessorSeconds() - cpuBefore << " s of processor time\n";
    }

    // Then an honest seeder of the deployment.
    auto seeder = engine_testing::StartEngineSeeder(
        sandbox_, torrent, seedDir,
        {QStringLiteral("--protocol-id"), QString::fromLatin1(kBadPeerProtocolId),
         QStringLiteral("--private"), QStringLiteral("--compressed")});
    const std::uint16_t port = engine_testing::SeederListeningPort(*seeder);
    ASSERT_NE(port, 0) << seeder->output().toStdString();
    handle.connect_peer({lt::make_address("127.0.0.1"), port});

    ASSERT_TRUE(WaitFor([&] { return REZA_Downloader_GetState(task) == REZA_STATE_SEEDING; },
                        std::chrono::seconds(60)))
        << "state " << REZA_Downloader_GetState(task);
    EXPECT_EQ(engine_testing::FileSha1(save + "/payload.bin"), hash);
    REZA_Downloader_Release(task, 0);
}

// A compressed block that comes late, after its request was cancelled (the
// other peer's copy came first) and its piece was reset (the piece failed
// its hash check), is again the block the piece wants: it must be written
// as sent, not as zeros, so that the piece passes once complete and no
// honest peer takes the blame for a second failure.
class BadPeerLateBlockTest : public engine_testing::EngineFixture {
protected:
    BadPeerLateBlockTest() { privateProtocolId_ = kBadPeerProtocolId; }
};

TEST_F(BadPeerLateBlockTest, ALateCompressedBlockAfterACancelAndAResetIsWrittenAsSent) {
    using Seeder = ScriptedSeeder;
    // One piece of two blocks; compressible bytes that differ from block to block.
    std::string payload;
    for (int line = 0; payload.size() < Seeder::kPieceSize; ++line)
        payload += "line " + std::to_string(line * 7919 % 10007) + " of the late block test\n";
    payload.resize(Seeder::kPieceSize);
    const std::string seedDir = sandbox_.Path("seed");
    std::filesystem::create_directories(seedDir);
    WriteFile(seedDir + "/payload.bin", payload);
    std::string infoHash;
    const std::string torrent = sandbox_.Path("payload.torrent");
    WriteFile(torrent, engine_testing::MakeTorrent({.content = seedDir + "/payload.bin",
                                                    .trackers = {},
                                                    .webSeeds = {},
                                                    .pieceSize = int(Seeder::kPieceSize)},
                                                   &infoHash));

    // The slow peer holds block 0 and sends block 1 wrong, once; the quick
    // one holds everything.
    bool slowLied = false;
    Seeder slow(Unhex(infoHash), payload, [&](const Seeder::Request& r) {
        if (r.begin == 0 || std::exchange(slowLied, true))
            return Seeder::Answer::kHold;
        return Seeder::Answer::kWrong;
    });
    Seeder quick(Unhex(infoHash), payload,
                 [](const Seeder::Request&) { return Seeder::Answer::kHold; });

    const std::string save = sandbox_.Path("download");
    REZA_TaskHandle task = Start(torrent, save, u"", false, true, true);
    ASSERT_NE(task, nullptr);
    lt::torrent_handle handle = reza::BTKernel::Get(false)->Find(task)->torrent();
    const auto canceller = std::make_shared<RequestCanceller>();
    handle.add_extension([canceller](const lt::torrent_handle&, lt::client_data_t) {
        return std::static_pointer_cast<lt::torrent_plugin>(canceller);
    });
    const auto blockState = [&](int block) {
        std::vector<lt::partial_piece_info> queue;
        handle.get_download_queue(queue);
        return queue.empty() ? int(lt::block_info::none) : int(queue[0].blocks[block].state);
    };

    // Block 1 comes wrong from the slow peer, which keeps block 0.
    handle.connect_peer({lt::make_address("127.0.0.1"), slow.port()});
    ASSERT_TRUE(WaitFor([&] { return blockState(1) >= lt::block_info::writing; }));
    ASSERT_TRUE(slow.Holds(0, 0));
    // The quick peer is asked for block 0 as well (end game) and its copy
    // comes first: the slow peer's request is cancelled.
    handle.connect_peer({lt::make_address("127.0.0.1"), quick.port()});
    ASSERT_TRUE(WaitFor([&] { return quick.Holds(0, 0); }));
    canceller->Cancel(slow.port(), lt::piece_block(lt::piece_index_t(0), 0));
    ASSERT_TRUE(WaitFor([&] { return slow.Cancelled(0, 0); }));
    ASSERT_TRUE(quick.SendHeld(0, 0));
    // The piece fails its check and is reset: block 0 is wanted again.
    ASSERT_TRUE(WaitFor(
        [&] { return canceller->piecesFailed() == 1 && blockState(0) < lt::block_info::writing; }));
    // Then the slow peer's late answer comes, and is taken in.
    ASSERT_TRUE(slow.SendHeld(0, 0));
    ASSERT_TRUE(WaitFor([&] { return blockState(0) >= lt::block_info::writing; }));
    slow.ReleaseAll();
    quick.ReleaseAll();

    ASSERT_TRUE(WaitFor([&] { return REZA_Downloader_GetState(task) == REZA_STATE_SEEDING; },
                        std::chrono::seconds(60)))
        << "state " << REZA_Downloader_GetState(task);
    EXPECT_EQ(canceller->piecesFailed(), 1)
        << "the piece failed once, for the wrong block, and not again for the late one";
    EXPECT_EQ(engine_testing::FileSha1(save + "/payload.bin"),
              engine_testing::FileSha1(seedDir + "/payload.bin"));
    REZA_Downloader_Release(task, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Lies, BadPeerTest,
    ::testing::Values(BadPeerCase{"LengthBeyondABlock", Lie::kLengthBeyondABlock},
                      BadPeerCase{"BlockLengthBelowData", Lie::kBlockLengthBelowData},
                      BadPeerCase{"OversizeInflation", Lie::kOversizeInflation},
                      BadPeerCase{"NotDeflated", Lie::kNotDeflated},
                      BadPeerCase{"WrongContent", Lie::kWrongContent},
                      BadPeerCase{"UnrequestedCompressedBlocks", Lie::kUnrequested}),
    [](const ::testing::TestParamInfo<BadPeerCase>& info) { return info.param.name; });

}  // namespace
