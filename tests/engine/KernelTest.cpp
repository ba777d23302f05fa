// The engine kernel: listen range, services, settings, limits, introducer
// servers, the protocol identifier and the operation guard.
#include <gtest/gtest.h>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <variant>

#include "engine/BTKernel.h"
#include "engine/DhtStateFile.h"
#include "engine/EngineOptions.h"
#include "engine/HoleIntroducer.h"
#include "engine/OperationGuard.h"
#include "engine/REZA.h"
#include "engine/SessionSettings.h"
#include "tests/engine/PortBlocker.h"
#include "tests/support/TestSandbox.h"

namespace {

using engine_testing::FreePortRangeBelow32765;
using engine_testing::PortBlocker;

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox_.ApplyToThisProcess();
        workDir_ = sandbox_.Path("work");
        REZA_DeploymentOptions options;
        options.outsideDiscovery = false;
        options.listenInterface = "127.0.0.1";
        // The options get a pointer into workDir_, a fixture member that lives until the test
        // ends.
        options.workDirectory = workDir_.c_str();
        REZA_SetDeploymentOptions(options);
    }
    // Dereferences BTKernel::Get(false) without a null check, so it needs the kernel to exist.
    static lt::session& Session() { return reza::BTKernel::Get(false)->session(); }
    // Only the listen range is set; every other startup field keeps its default.
    static REZA_StartupParams Range(std::uint16_t first, std::uint16_t last) {
        REZA_StartupParams p;
        p.listenPortFirst = first;
        p.listenPortLast = last;
        return p;
    }

    testing_support::TestSandbox sandbox_;
    std::string workDir_;
};

struct RandomRangeCase {
    const char* name;
    std::uint16_t first;
    std::uint16_t last;
};
// Case tables print their names, not their bytes.
void PrintTo(const RandomRangeCase& c, std::ostream* os) {
    *os << c.name << " [" << c.first << ", " << c.last << "]";
}

class RandomRangeTest : public KernelTest, public ::testing::WithParamInterface<RandomRangeCase> {};

// Each case is a range the engine cannot use: last zero, first above last, or first at 32765. The
// engine then listens on a random port, checked here to lie between 1025 and 32666 + 10.
TEST_P(RandomRangeTest, UnusableRangeListensOnRandomElevenPorts) {
    ASSERT_TRUE(REZA_Startup(Range(GetParam().first, GetParam().last)));
    const int port = Session().listen_port();
    EXPECT_GE(port, 1025);
    EXPECT_LE(port, 32666 + 10);
}

// The third argument names each instance after its case, e.g.
// Ranges/RandomRangeTest.UnusableRangeListensOnRandomElevenPorts/LastZero.
INSTANTIATE_TEST_SUITE_P(Ranges, RandomRangeTest,
                         ::testing::Values(RandomRangeCase{"LastZero", 9005, 0},
                                           RandomRangeCase{"FirstAboveLast", 9015, 9005},
                                           RandomRangeCase{"FirstTooHigh", 32765, 40000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Blocking the first of three free ports forces the listen socket onto a+1 or a+2; with a = 25000
// the port must be 25001 or 25002. A second start on a fresh range must then move the listen port
// into that range.
TEST_F(KernelTest, ListensInsideTheGivenRangeAndAgainOnANewOne) {
    // Returns 0 when 200 random tries find no free run, hence the assertion.
    const std::uint16_t a = FreePortRangeBelow32765(3);
    ASSERT_NE(a, 0);
    PortBlocker firstTaken(a, a);  // the library has to move up inside the range
    ASSERT_TRUE(firstTaken.ok());
    ASSERT_TRUE(REZA_Startup(Range(a, a + 2)));
    EXPECT_GT(Session().listen_port(), a);
    EXPECT_LE(Session().listen_port(), a + 2);

    const std::uint16_t b = FreePortRangeBelow32765(2);
    ASSERT_NE(b, 0);
    ASSERT_TRUE(REZA_Startup(Range(b, b + 1)));
    EXPECT_GE(Session().listen_port(), b);
    EXPECT_LE(Session().listen_port(), b + 1);
}

// Uses fixed ports, so a foreign process holding any of them stops the test at the first assertion
// instead of failing it later.
TEST_F(KernelTest, AllElevenApplicationPortsTakenFailsUntilOneIsFree) {
    PortBlocker blocker(9005, 9015);
    ASSERT_TRUE(blocker.ok()) << "another process holds a port of 9005-9015";
    // With all eleven ports of 9005-9015 held, the start fails rather than falling back to a
    // random port as the unusable ranges do.
    EXPECT_FALSE(REZA_Startup(Range(9005, 9015)));
    ASSERT_NE(reza::BTKernel::Get(false), nullptr) << "the kernel stays after a failed start";

    // Closing the blocker's sockets frees the ports, so the same start must now succeed inside the
    // range.
    blocker.Release();
    EXPECT_TRUE(REZA_Startup(Range(9005, 9015)));
    EXPECT_GE(Session().listen_port(), 9005);
    EXPECT_LE(Session().listen_port(), 9015);
}

TEST_F(KernelTest, OutsideDiscoveryOffKeepsEveryServiceOffWhateverTheFlags) {
    // A last port of 0 makes the range unusable, so the engine picks a random port; this test
    // reads only the service settings.
    REZA_StartupParams p = Range(9005, 0);
    // All three service flags ask for a start; outsideDiscovery = false from SetUp must override
    // every one.
    p.startLsd = p.startPortMapping = p.startDht = 1;
    ASSERT_TRUE(REZA_Startup(p));
    const lt::settings_pack s = Session().get_settings();
    EXPECT_FALSE(s.get_bool(lt::settings_pack::enable_dht));
    EXPECT_FALSE(s.get_bool(lt::settings_pack::enable_lsd));
    EXPECT_FALSE(s.get_bool(lt::settings_pack::enable_upnp));
    EXPECT_FALSE(s.get_bool(lt::settings_pack::enable_natpmp));
    EXPECT_EQ(s.get_str(lt::settings_pack::dht_bootstrap_nodes), "");
    // rfind with position 0 can only match at the start, so this checks that the listen interfaces
    // begin with the loopback address.
    EXPECT_EQ(s.get_str(lt::settings_pack::listen_interfaces).rfind("127.0.0.1:", 0), 0u);
    // The DHT counts as started; a second start does nothing and says so.
    EXPECT_NE(REZA_DHT_Start(0), 0);
}

// The session's values in the library's units (ratios and turnover in
// percent), written out here rather than read from the engine's table.
struct PinnedSetting {
    const char* name;
    // The alternative held picks the getter: int for numbers, bool for switches, const char* for
    // strings such as the empty announce_ip.
    std::variant<int, bool, const char*> value;
};
// Names are resolved at run time, so a name this library lacks fails the lookup assertion below
// instead of the build.
const PinnedSetting kPinnedSettings[] = {
    {"tracker_completion_timeout", 60},
    {"tracker_receive_timeout", 40},
    {"stop_tracker_timeout", 5},
    {"tracker_maximum_response_length", 1048576},
    {"num_want", 200},
    {"announce_to_all_trackers", false},
    {"announce_to_all_tiers", true},
    {"prefer_udp_trackers", true},
    {"auto_scrape_interval", 1800},
    {"auto_scrape_min_interval", 300},
    {"min_announce_interval", 300},
    {"udp_tracker_token_expiry", 60},
    {"announce_ip", ""},
    {"piece_timeout", 20},
    {"request_timeout", 50},
    {"request_queue_time", 3},
    {"max_allowed_in_request_queue", 250},
    {"max_out_request_queue", 250},
    {"whole_pieces_threshold", 20},
    {"peer_timeout", 120},
    {"peer_connect_timeout", 7},
    {"handshake_timeout", 10},
    {"inactivity_timeout", 600},
    {"connection_speed", 120},
    {"allow_multiple_connections_per_ip", true},
    {"max_failcount", 3},
    {"min_reconnect_time", 60},
    {"send_redundant_have", false},
    {"initial_picker_threshold", 4},
    {"allowed_fast_set_size", 10},
    {"suggest_mode", 0},
    {"max_suggest_pieces", 10},
    {"use_parole_mode", true},
    {"prioritize_partial_pieces", false},
    {"strict_end_game_mode", false},
    {"max_rejects", 30},
    {"max_peerlist_size", 4000},
    {"max_paused_peerlist_size", 4000},
    {"max_pex_peers", 200},
    {"close_redundant_connections", true},
    {"peer_turnover", 1},
    {"peer_turnover_cutoff", 110},
    {"anonymous_mode", false},
    {"peer_dscp", 0},
    {"urlseed_timeout", 20},
    {"urlseed_pipeline_size", 5},
    {"urlseed_wait_retry", 30},
    {"unchoke_interval", 15},
    {"optimistic_unchoke_interval", 30},
    {"num_optimistic_unchoke_slots", 0},
    {"choking_algorithm", 0},
    {"seed_choking_algorithm", 0},
    {"seeding_piece_quota", 20},
    {"unchoke_slots_limit", 512},
    {"connections_limit", 800},
    {"upload_rate_limit", 0},
    {"download_rate_limit", 0},
    {"rate_limit_ip_overhead", false},
    {"listen_queue_size", 100},
    {"active_downloads", 10},
    {"active_seeds", 10},
    {"active_dht_limit", 10},
    {"active_tracker_limit", 10},
    {"active_lsd_limit", 10},
    {"active_limit", 10},
    {"auto_manage_interval", 30},
    {"auto_manage_startup", 120},
    {"auto_manage_prefer_seeds", false},
    {"dont_count_slow_torrents", true},
    {"share_ratio_limit", 200},
    {"seed_time_ratio_limit", 700},
    {"seed_time_limit", 86400},
    {"incoming_starts_queued_torrents", false},
    {"file_pool_size", 500},
    {"max_queued_disk_bytes", 10485760},
    {"send_buffer_watermark", 5242880},
    {"disk_io_write_mode", 0},
    {"disk_io_read_mode", 0},
    {"recv_socket_buffer_size", 1048576},
    {"send_socket_buffer_size", 0},
    {"optimistic_disk_retry", 512},
    {"disable_hash_checks", false},
    {"no_atime_storage", true},
    {"report_true_downloaded", false},
    {"enable_outgoing_tcp", true},
    {"enable_incoming_tcp", true},
    {"enable_outgoing_utp", true},
    {"enable_incoming_utp", true},
    {"mixed_mode_algorithm", 0},
    {"utp_target_delay", 75},
    {"utp_gain_factor", 1500},
    {"utp_loss_multiplier", 80},
    {"utp_syn_resends", 2},
    {"utp_fin_resends", 2},
    {"utp_num_resends", 6},
    {"utp_connect_timeout", 3000},
    {"use_dht_as_fallback", false},
    {"upnp_ignore_nonrouters", false},
    {"local_service_announce_interval", 300},
    {"allow_i2p_mixed", false},
    {"tick_interval", 100},
};

TEST_F(KernelTest, SessionCarriesTheSettingTableAndIdentity) {
    ASSERT_TRUE(REZA_Startup(Range(9005, 0)));
    const lt::settings_pack s = Session().get_settings();
    for (const PinnedSetting& pinned : kPinnedSettings) {
        // setting_by_name returns a negative index for an unknown name.
        const int index = lt::setting_by_name(pinned.name);
        ASSERT_GE(index, 0) << pinned.name;
        // if constexpr chooses the getter matching the variant alternative at compile time; the
        // string branch compares std::string with const char*, which compares contents.
        std::visit(
            [&](auto v) {
                using V = decltype(v);
                if constexpr (std::is_same_v<V, const char*>) {
                    EXPECT_EQ(s.get_str(index), v) << pinned.name;
                } else if constexpr (std::is_same_v<V, bool>) {
                    EXPECT_EQ(s.get_bool(index), v) << pinned.name;
                } else {
                    EXPECT_EQ(s.get_int(index), v) << pinned.name;
                }
            },
            pinned.value);
    }
    // Collects every name of the engine's own table that the library does not know.
    std::set<std::string> unknown;
    for (const reza::NamedSetting& n : reza::KernelSettingTable()) {
        if (lt::setting_by_name(n.name) < 0) {
            unknown.insert(n.name);
        }
    }
    // Every name this library does not know is listed among the dropped
    // settings with a reason, and nothing else is.
    std::set<std::string> dropped;
    // Each dropped entry must be unknown to the library and carry a non-empty reason; the loop
    // below then requires every unknown name to be among them.
    for (const reza::DroppedSetting& d : reza::DroppedSettingTable()) {
        dropped.insert(d.name);
        EXPECT_EQ(lt::setting_by_name(d.name), -1) << d.name << " still exists";
        EXPECT_GT(std::strlen(d.why), 0u);
    }
    for (const std::string& u : unknown)
        EXPECT_TRUE(dropped.count(u)) << u;

    // The identity strings and alert mask are checked exactly, not through the table above.
    EXPECT_EQ(s.get_str(lt::settings_pack::user_agent), "reza/3.6.0.1");
    EXPECT_EQ(s.get_str(lt::settings_pack::peer_fingerprint), "-DL3600-");
    EXPECT_EQ(s.get_int(lt::settings_pack::alert_mask), 0x59);
}

// Against the pinned table the server profile changes six values, e.g. request_timeout 50 to 10,
// peer_timeout 120 to 20, unchoke_slots_limit 512 to 1000 and connections_limit 800 to 4000.
TEST_F(KernelTest, ServerProfileRaisesLimitsAndShortensTimeouts) {
    REZA_StartupParams p = Range(9005, 0);
    p.serverProfile = 1;
    ASSERT_TRUE(REZA_Startup(p));
    const lt::settings_pack s = Session().get_settings();
    EXPECT_EQ(s.get_int(lt::settings_pack::request_timeout), 10);
    EXPECT_EQ(s.get_int(lt::settings_pack::peer_timeout), 20);
    EXPECT_EQ(s.get_int(lt::settings_pack::allowed_fast_set_size), 0);
    EXPECT_EQ(s.get_int(lt::settings_pack::max_rejects), 10);
    EXPECT_EQ(s.get_int(lt::settings_pack::unchoke_slots_limit), 1000);
    EXPECT_EQ(s.get_int(lt::settings_pack::connections_limit), 4000);
}

// expected is read as exactly 19 bytes, so a shorter literal spells out its trailing zero bytes.
struct IdentifierCase {
    const char* name;
    const char* id;
    const char* expected;  // 19 bytes
};
void PrintTo(const IdentifierCase& c, std::ostream* os) {
    *os << c.name;
}

class ProtocolIdentifierTest : public KernelTest,
                               public ::testing::WithParamInterface<IdentifierCase> {};

// The identifier is compared as 19 bytes: a 17-character id gains two zero bytes, a 25-character
// id keeps its first 19, and a null id leaves the standard 19-byte string.
TEST_P(ProtocolIdentifierTest, KeepsExactlyNineteenBytes) {
    REZA_StartupParams p = Range(9005, 0);
    p.privateProtocolId = GetParam().id;
    ASSERT_TRUE(REZA_Startup(p));
    const reza::ProtocolIdentifier got = reza::PrivateProtocolIdentifier();
    // std::string equality also compares length, so this fails unless got holds exactly 19 bytes.
    EXPECT_EQ(std::string(got.data(), got.size()), std::string(GetParam().expected, 19));
}

INSTANTIATE_TEST_SUITE_P(
    Identifiers, ProtocolIdentifierTest,
    ::testing::Values(IdentifierCase{"Seventeen", "skyvault@20240618", "skyvault@20240618\0\0"},
                      IdentifierCase{"TwentyFiveIsCut", "abcdefghijklmnopqrstuvwxy",
                                     "abcdefghijklmnopqrs"},
                      IdentifierCase{"NullKeepsStandard", nullptr, "BitTorrent protocol"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every call returns true, even for a duplicate, the unspecified address, port 0, text that is no
// address and null; only the two distinct valid servers are kept, in the order added.
TEST_F(KernelTest, HoleServersAreKeptOnceAndBadOnesIgnored) {
    EXPECT_TRUE(REZA_AddHoleServer("127.0.0.1", 8080));
    EXPECT_TRUE(REZA_AddHoleServer("127.0.0.1", 8080));
    EXPECT_TRUE(REZA_AddHoleServer("127.0.0.1", 8081));
    EXPECT_TRUE(REZA_AddHoleServer("0.0.0.0", 8080));
    EXPECT_TRUE(REZA_AddHoleServer("127.0.0.1", 0));
    EXPECT_TRUE(REZA_AddHoleServer("not-an-address", 8080));
    EXPECT_TRUE(REZA_AddHoleServer(nullptr, 8080));
    // Addresses are compared as host-order numbers, 0x7F000001 being 127.0.0.1.
    const std::vector<reza::HoleServer> expected = {{0x7F000001u, 8080}, {0x7F000001u, 8081}};
    EXPECT_EQ(reza::HoleServers(), expected);
}

// The download check uses argument + 7, so -1 gives 6 and stays a limit, while -7 gives 0 and -50
// gives -43, both no limit.
struct LimitCase {
    std::int32_t argument;
    int expected;          // the library's value: 0 is no limit
    int expectedDownload;  // for the argument plus 7
};
void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.argument << " -> " << c.expected;
}

class SpeedLimitTest : public KernelTest, public ::testing::WithParamInterface<LimitCase> {};

// The limits are set without a prior start; the settings are then read from the kernel's session.
TEST_P(SpeedLimitTest, ZeroOrNegativeMeansNoLimit) {
    REZA_SetUploadSpeedLimit(GetParam().argument);
    REZA_SetDownloadSpeedLimit(GetParam().argument + 7);
    const lt::settings_pack s = Session().get_settings();
    EXPECT_EQ(s.get_int(lt::settings_pack::upload_rate_limit), GetParam().expected);
    EXPECT_EQ(s.get_int(lt::settings_pack::download_rate_limit), GetParam().expectedDownload);
}

INSTANTIATE_TEST_SUITE_P(Limits, SpeedLimitTest,
                         ::testing::Values(LimitCase{-1, 0, 6}, LimitCase{0, 0, 7},
                                           LimitCase{-50, 0, 0}, LimitCase{-7, 0, 0},
                                           LimitCase{102400, 102400, 102407}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so a
                             // minus sign is spelled out: -50 becomes Minus50.
                             const std::int32_t a = info.param.argument;
                             return (a < 0 ? "Minus" : "") + std::to_string(a < 0 ? -a : a);
                         });

// Guarded returns the given fallback when the callable throws, and logs a numbered line in
// dlbtlog.reza only once the work directory exists; the two lines written after it is created read
// stack=1 and stack=2.
TEST_F(KernelTest, GuardTurnsExceptionsIntoZeroAndNumberedLogLines) {
    // The lambda is declared to return int though it only throws, matching the int fallbacks
    // passed with it.
    const auto thrower = []() -> int { throw std::runtime_error("inside the library"); };
    EXPECT_EQ(reza::Guarded("REZA_Downloader_GetState", 1743, 8, thrower), 8);
    EXPECT_EQ(reza::Guarded("REZA_GetDownloaderInfo", 906, 0, thrower), 0);
    EXPECT_EQ(testing_support::ReadFile(workDir_ + "/dlbtlog.reza"), "");  // no directory yet

    // create_directories returns true only when it made a directory, so this also confirms none
    // existed before.
    ASSERT_TRUE(std::filesystem::create_directories(workDir_));
    EXPECT_EQ(reza::Guarded("REZA_Downloader_GetState", 1743, 8, thrower), 8);
    EXPECT_EQ(reza::Guarded("REZA_GetDownloaderInfo", 906, 0, thrower), 0);
    EXPECT_EQ(testing_support::ReadFile(workDir_ + "/dlbtlog.reza"),
              "EXCEPTION_ACCESS_VIOLATION occured!file=REZA,fun=REZA_Downloader_GetState, "
              "line=1743, stack=1\n"
              "EXCEPTION_ACCESS_VIOLATION occured!file=REZA,fun=REZA_GetDownloaderInfo, "
              "line=906, stack=2\n");
}

// Runs without the fixture. Saved settings are written with write_session_params_buf, parsed back
// by ParseDhtState, then merged by InitialSettings with false as first argument. A saved num_want
// survives both steps, while DHT and UPnP stay off, the user agent returns to the engine's and
// listen_interfaces comes out empty.
TEST(DhtStateFileTest, SavedSettingsApplyButNeverReopenDiscoveryOrChangeIdentity) {
    lt::session_params saved;
    saved.settings.set_int(lt::settings_pack::num_want, 77);
    saved.settings.set_bool(lt::settings_pack::enable_dht, true);
    saved.settings.set_bool(lt::settings_pack::enable_upnp, true);
    saved.settings.set_str(lt::settings_pack::user_agent, "someone else");
    saved.settings.set_str(lt::settings_pack::listen_interfaces, "0.0.0.0:6881");
    const std::vector<char> bytes = lt::write_session_params_buf(saved);
    const lt::session_params read = reza::ParseDhtState(std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(read.settings.get_int(lt::settings_pack::num_want), 77);

    const lt::settings_pack merged = reza::InitialSettings(false, read.settings);
    EXPECT_EQ(merged.get_int(lt::settings_pack::num_want), 77);
    EXPECT_FALSE(merged.get_bool(lt::settings_pack::enable_dht));
    EXPECT_FALSE(merged.get_bool(lt::settings_pack::enable_upnp));
    EXPECT_EQ(merged.get_str(lt::settings_pack::user_agent), "reza/3.6.0.1");
    EXPECT_EQ(merged.get_str(lt::settings_pack::listen_interfaces), "");

    // Each of these inputs must parse to params with num_want unset rather than throw or fail the
    // test.
    for (const char* bad : {"", "not bencoded", "li1ei2ee", "d8:settingsi5ee"}) {
        const lt::session_params none = reza::ParseDhtState(bad);
        EXPECT_FALSE(none.settings.has_val(lt::settings_pack::num_want)) << bad;
    }
}

}  // namespace
