/*
 * Provides the helpers the engine tests use to build a swarm on the loopback interface: payload
 * files that repeat for the same seed, v1 torrents made from them, SHA-1 digests of files, and
 * child processes for a tracker and for seeders. Child wraps a QProcess whose merged output builds
 * up in seen_, so output() and WaitForOutput see everything printed since start, and its
 * destructor stops the process. Opentracker writes a whitelist, starts the tracker through Child
 * and waits until each hash is accepted, probing with raw HTTP requests from LoopbackGet.
 * StartEngineSeeder and StartAria2Seeder launch the two kinds of seeder, and SeederListeningPort
 * reads the engine seeder's port from its output once the seeder prints "state 6".
 */
#include "tests/engine/SwarmSupport.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/hex.hpp>
#include <libtorrent/torrent_info.hpp>

#include <QThread>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "tests/engine/PortBlocker.h"

namespace engine_testing {

namespace {

// The whole answer of one HTTP/1.0 GET to 127.0.0.1:port (empty on failure).
std::string LoopbackGet(std::uint16_t port, const std::string& target) {
    // SOCK_CLOEXEC keeps the probe socket out of the child processes this file starts.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return {};
    // Two-second send and receive limits keep a tracker that is not yet answering from blocking
    // the caller. A timed-out recv ends the read loop below, so the answer may be partial.
    timeval limit{2, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // Any failure to connect or to send the whole request leaves the answer empty. MSG_NOSIGNAL
    // turns a closed peer into an error return instead of SIGPIPE.
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string request = "GET " + target + " HTTP/1.0\r\n\r\n";
        if (::send(s, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            // HTTP/1.0 lets the server close after one answer, so reading until recv returns 0
            // collects the whole reply.
            char buffer[4096];
            for (ssize_t n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;)
                answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(s);
    return answer;
}

// Puts '%' before each pair of hex digits, giving the raw hash bytes in URL form: "ab12" becomes
// "%ab%12". A trailing odd digit is dropped.
std::string UrlEncodedHash(const std::string& hexHash) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hexHash.size(); i += 2)
        out += "%" + hexHash.substr(i, 2);
    return out;
}

}  // namespace

// Creates the parent directories, then truncates and rewrites the file, so the same path, size and
// seed always give the same bytes.
void MakePayload(const std::string& path, std::int64_t size, std::uint32_t seed) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937 random(seed);
    // Each round draws 16384 words (64 KiB) and writes only what is still missing. For 1024 * 1024
    // + 77 bytes that is 16 full rounds and a last write of 77 bytes.
    std::vector<std::uint32_t> block(16384);
    for (std::int64_t done = 0; done < size;) {
        for (auto& w : block)
            w = random();
        const auto n = static_cast<std::streamsize>(
            std::min<std::int64_t>(size - done, static_cast<std::int64_t>(block.size() * 4)));
        out.write(reinterpret_cast<const char*>(block.data()), n);
        done += n;
    }
}

// Builds a v1-only torrent over recipe.content with the recipe's piece size.
std::string MakeTorrent(const TorrentRecipe& recipe, std::string* hexHash) {
    lt::file_storage fs;
    lt::add_files(fs, recipe.content);
    lt::create_torrent ct(fs, recipe.pieceSize, lt::create_torrent::v1_only);
    // Each tracker gets its own tier, numbered by its position in the list.
    for (std::size_t i = 0; i < recipe.trackers.size(); ++i)
        ct.add_tracker(recipe.trackers[i], static_cast<int>(i));
    for (const std::string& url : recipe.webSeeds)
        ct.add_url_seed(url);
    // Piece hashes are read from disk relative to the content's parent directory, so the content
    // must already exist there with its final bytes.
    lt::set_piece_hashes(ct, std::filesystem::path(recipe.content).parent_path().string());
    std::string out;
    lt::bencode(std::back_inserter(out), ct.generate());
    // The hex info hash is taken by parsing the generated bytes again, so it is the v1 hash of
    // exactly what is returned.
    if (hexHash != nullptr) {
        lt::torrent_info info(out, lt::from_span);
        *hexHash = lt::aux::to_hex(info.info_hashes().v1);
    }
    return out;
}

// Returns the hex SHA-1 of the file, or an empty string if it cannot be opened.
std::string FileSha1(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    lt::hasher h;
    std::vector<char> buffer(1 << 20);
    // The last read fails once it hits the end of the file, but gcount still holds the bytes it
    // got. Hashing gcount rather than the buffer size counts a partial last chunk correctly, and
    // hashes nothing when the size is a whole number of chunks.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        h.update(buffer.data(), static_cast<int>(in.gcount()));
    }
    return lt::aux::to_hex(h.final());
}

// Merged channels put stderr into the same stream, so WaitForOutput also sees error text. A failed
// start is not reported here: output stays empty and the process is not running.
Child::Child(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(program, args);
    process_.waitForStarted(10000);
}

// SIGTERM comes first so the child can shut down in order. Only if it is still running after 15
// seconds is it killed and given 5 seconds more.
Child::~Child() {
    if (process_.state() == QProcess::NotRunning)
        return;
    const qint64 id = process_.processId();
    if (id > 0)
        ::kill(static_cast<pid_t>(id), SIGTERM);
    if (!process_.waitForFinished(15000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

bool Child::WaitForOutput(const QString& text, int timeoutMs) {
    return WaitForOutput([&](const QString& out) { return out.contains(text); }, timeoutMs);
}

// The predicate is checked before the deadline, so text that has already arrived is found even
// with a timeout of zero. The call returns false once time runs out or the process is no longer
// running.
bool Child::WaitForOutput(const std::function<bool(const QString&)>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done(output())) {
        if (deadline.hasExpired() || process_.state() != QProcess::Running)
            return false;
        // Waiting at most 100 ms for new data keeps the deadline and the process state checked
        // often.
        process_.waitForReadyRead(100);
    }
    return true;
}

// readAll drains the pipe, so each call appends only the new bytes to seen_ and returns everything
// seen so far.
QString Child::output() {
    seen_ += QString::fromUtf8(process_.readAll());
    return seen_;
}

Opentracker::Opentracker(const testing_support::TestSandbox& sandbox,
                         const std::vector<std::string>& hashes, std::uint16_t port) {
    // opentracker reads the whitelist after its chroot into the directory and
    // after dropping to "nobody": both must be world-readable.
    const std::string dir = sandbox.Path("tracker");
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0755);
    std::string list;
    // The whitelist holds one hash per line, in the form the tracker is given.
    for (const std::string& h : hashes)
        list += h + "\n";
    testing_support::WriteFile(dir + "/whitelist", list);
    ::chmod((dir + "/whitelist").c_str(), 0644);
    port_ = port;
    const QString portText = QString::number(port_);
    // The same port is passed to both -p and -P. -d names the directory the whitelist is read
    // from, and -w names the file inside it.
    child_ = std::make_unique<Child>(
        QStringLiteral("opentracker"),
        QStringList{QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                    portText, QStringLiteral("-P"), portText, QStringLiteral("-d"),
                    QString::fromStdString(dir), QStringLiteral("-w"), QStringLiteral("whitelist"),
                    QStringLiteral("-u"), QStringLiteral("nobody")},
        sandbox.Environment());
    // The port accepts before the whitelist is loaded, and until then every
    // announce is refused: ready once the tracker accepts each listed hash.
    // The probe announces a peer on port 1 and withdraws it at once.
    const auto announce = [&](const std::string& hash, const char* event) {
        // numwant=0 asks for no peers, and left=0 announces the probe as complete.
        return LoopbackGet(port_, "/announce?info_hash=" + UrlEncodedHash(hash) +
                                      "&peer_id=-PROBE0-000000000000&port=1&uploaded=0"
                                      "&downloaded=0&left=0&compact=1&numwant=0" +
                                      event);
    };
    // A reply containing the bencoded key "complete" is taken as proof that the hash was accepted.
    // The result of WaitFor is ignored, so after 10 seconds construction moves on to the next hash
    // either way.
    for (const std::string& h : hashes) {
        testing_support::WaitFor(
            [&] {
                const std::string answer = announce(h, "");
                return answer.find("d8:complete") != std::string::npos;
            },
            std::chrono::seconds(10));
        // The stopped event withdraws the probe peer so that it does not show up in the swarm the
        // tests build.
        announce(h, "&event=stopped");
    }
}

std::string Opentracker::AnnounceUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/announce";
}

// --reannounce 1 is always passed first, and any extra arguments follow it.
std::unique_ptr<Child> StartEngineSeeder(const testing_support::TestSandbox& sandbox,
                                         const std::string& torrent, const std::string& dir,
                                         const QStringList& extra) {
    QStringList args{QString::fromStdString(torrent), QString::fromStdString(dir),
                     QStringLiteral("--reannounce"), QStringLiteral("1")};
    args += extra;
    return std::make_unique<Child>(testing_support::BuildBinary("reza_seed"), args,
                                   sandbox.Environment());
}

// Returns 0 if "state 6" does not appear within 30 seconds or if no "listening port" line has been
// printed.
std::uint16_t SeederListeningPort(Child& seeder) {
    if (!seeder.WaitForOutput(QStringLiteral("state 6"), 30000))
        return 0;
    const QString out = seeder.output();
    const int at = out.indexOf(QStringLiteral("listening port "));
    if (at < 0)
        return 0;
    // 15 is the length of "listening port ", and the number ends at the next newline: "listening
    // port 40123\n" gives 40123. Text that does not parse as a number also gives 0.
    return static_cast<std::uint16_t>(out.mid(at + 15).section(QLatin1Char('\n'), 0, 0).toInt());
}

// The options switch off DHT, local peer discovery and peer exchange, so peers come only from the
// torrent's trackers. They also skip the integrity check, seed without verifying, and set
// --seed-ratio=0 so that seeding does not stop on a share ratio.
std::unique_ptr<Child> StartAria2Seeder(const testing_support::TestSandbox& sandbox,
                                        const std::string& torrent, const std::string& dir) {
    // The listen port comes from FreePort. The torrent's own web seeds and trackers still apply.
    const QString port = QString::number(FreePort());
    return std::make_unique<Child>(
        QStringLiteral("aria2c"),
        QStringList{
            QStringLiteral("--interface=127.0.0.1"), QStringLiteral("--disable-ipv6"),
            QStringLiteral("--enable-dht=false"), QStringLiteral("--enable-dht6=false"),
            QStringLiteral("--bt-enable-lpd=false"), QStringLiteral("--enable-peer-exchange=false"),
            QStringLiteral("--bt-seed-unverified"), QStringLiteral("--bt-tracker-interval=1"),
            QStringLiteral("--seed-ratio=0"), QStringLiteral("--listen-port=") + port,
            QStringLiteral("--summary-interval=0"), QStringLiteral("--console-log-level=warn"),
            QStringLiteral("--no-conf"), QStringLiteral("--check-integrity=false"),
            QStringLiteral("--file-allocation=none"), QStringLiteral("-d"),
            QString::fromStdString(dir), QString::fromStdString(torrent)},
        sandbox.Environment());
}

}  // namespace engine_testing
