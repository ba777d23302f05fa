#include "engine/SessionSettings.h"

#include <libtorrent/alert.hpp>
#include <libtorrent/fingerprint.hpp>

#include <array>

namespace reza {

namespace {

constexpr const char* kUserAgent = "reza/3.6.0.1";

// Values are in the library's units: ratios are percent (2.0 -> 200), the
// peer turnover values are percent (0.01 -> 1, 1.1 -> 110) and the type of
// service byte became a DSCP value (TOS 0 -> DSCP 0).
const std::array kKernelSettings = std::to_array<NamedSetting>({
    // trackers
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
    // requests and peers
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
    {"ignore_limits_on_local_network", true},
    {"send_redundant_have", false},
    {"lazy_bitfields", true},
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
    // web seeds
    {"urlseed_timeout", 20},
    {"urlseed_pipeline_size", 5},
    {"urlseed_wait_retry", 30},
    // choking
    {"unchoke_interval", 15},
    {"optimistic_unchoke_interval", 30},
    {"num_optimistic_unchoke_slots", 0},
    {"choking_algorithm", 0},
    {"seed_choking_algorithm", 0},
    {"seeding_piece_quota", 20},
    {"strict_super_seeding", false},
    // limits
    {"unchoke_slots_limit", 512},
    {"connections_limit", 800},
    {"upload_rate_limit", 0},
    {"download_rate_limit", 0},
    {"local_upload_rate_limit", 0},
    {"local_download_rate_limit", 0},
    {"rate_limit_ip_overhead", false},
    {"rate_limit_utp", true},
    {"listen_queue_size", 100},
    // queueing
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
    // disk
    {"file_pool_size", 500},
    {"max_queued_disk_bytes", 10485760},
    {"send_buffer_watermark", 5242880},
    {"cache_size", 1024},
    {"cache_buffer_chunk_size", 64},
    {"cache_expiry", 3600},
    {"use_read_cache", true},
    {"disk_io_write_mode", 0},
    {"disk_io_read_mode", 0},
    {"coalesce_reads", false},
    {"coalesce_writes", false},
    {"lock_disk_cache", false},
    // Not the system's default: the same value sizes the UDP socket that
    // carries every uTP peer, and the default (208 KiB) overflowed under one
    // fast uTP peer on loopback (1,600 to 5,200 datagrams dropped per 256 MiB,
    // each loss a retransmission or a time-out of the sender's window). 1 MiB
    // dropped none and made uTP 3 to 5 times faster; TCP rates stayed the same.
    {"recv_socket_buffer_size", 1048576},
    {"send_socket_buffer_size", 0},
    {"file_checks_delay_per_block", 3},
    {"read_cache_line_size", 512},
    {"write_cache_line_size", 512},
    {"optimistic_disk_retry", 512},
    {"disable_hash_checks", false},
    {"volatile_read_cache", false},
    {"guided_read_cache", true},
    {"default_cache_min_age", 1},
    {"no_atime_storage", true},
    {"low_prio_disk", false},
    {"ignore_resume_timestamps", false},
    {"report_true_downloaded", false},
    // transports and discovery
    {"enable_outgoing_tcp", true},
    {"enable_incoming_tcp", true},
    {"enable_outgoing_utp", true},
    {"enable_incoming_utp", true},
    {"mixed_mode_algorithm", 0},
    {"utp_target_delay", 75},
    {"utp_gain_factor", 1500},
    // Not the library's default (50): players behind two translating routers
    // reach each other over uTP alone, and with the window halved on every
    // loss a 60 ms path losing 1 packet in 5,000 carried 1.3-1.5 MiB/s where
    // TCP carried 5.5. Keeping 80 % of the window gave 3.4-3.7 MiB/s; queueing
    // delay still slows uTP down first, as before.
    {"utp_loss_multiplier", 80},
    {"utp_syn_resends", 2},
    {"utp_fin_resends", 2},
    {"utp_num_resends", 6},
    {"utp_connect_timeout", 3000},
    {"utp_delayed_ack", 0},
    {"use_dht_as_fallback", false},
    {"upnp_ignore_nonrouters", false},
    {"broadcast_lsd", false},
    {"local_service_announce_interval", 300},
    {"allow_i2p_mixed", false},
    {"tick_interval", 100},
    // set by the kernel after creation; zero or less means no limit
    {"half_open_limit", -1},
});

const std::array kServerProfile = std::to_array<NamedSetting>({
    {"request_timeout", 10},
    {"peer_timeout", 20},
    {"allowed_fast_set_size", 0},
    {"max_rejects", 10},
    {"unchoke_slots_limit", 1000},
    {"connections_limit", 4000},
});

// What the engine would set but this library generation has dropped; the
// library makes each choice itself now, so there is nothing to replace them with.
const std::array kDropped = std::to_array<DroppedSetting>({
    {"drop_skipped_requests", "skipped requests are always kept (false was the old default)"},
    {"default_peer_upload_rate", "per-peer rate defaults are gone; peer classes set limits"},
    {"default_peer_download_rate", "per-peer rate defaults are gone; peer classes set limits"},
    {"explicit_read_cache", "the block cache is gone; the operating system caches files"},
    {"max_sparse_regions", "sparse files are always allowed"},
    {"optimize_hashing_for_speed", "hashing has one implementation"},
    {"disk_cache_algorithm", "the block cache is gone; the operating system caches files"},
    {"allow_reordered_disk_operations", "the disk threads always reorder"},
    {"free_torrent_hashes", "piece hashes are kept for the torrent's life"},
    {"utp_dynamic_sock_buf", "socket buffers are sized by the system"},
#ifdef DOWNLOADER_PATCHED_LIBTORRENT
    // Our build leaves out the library's deprecated interface; these names
    // went with it. Where they still acted, the library's default does what
    // our value asked for.
    {"ignore_limits_on_local_network", "the local peer class is unlimited by default"},
    {"local_upload_rate_limit", "the local peer class is unlimited by default"},
    {"local_download_rate_limit", "the local peer class is unlimited by default"},
    {"rate_limit_utp", "uTP is in the rate-limited global class by default"},
    {"strict_super_seeding", "super seeding is never used"},
    {"lazy_bitfields", "no longer read by the library"},
    {"half_open_limit", "no longer read by the library"},
    {"cache_size", "the block cache is gone; the operating system caches files"},
    {"cache_buffer_chunk_size", "the block cache is gone; the operating system caches files"},
    {"cache_expiry", "the block cache is gone; the operating system caches files"},
    {"use_read_cache", "the block cache is gone; the operating system caches files"},
    {"coalesce_reads", "the block cache is gone; the operating system caches files"},
    {"coalesce_writes", "the block cache is gone; the operating system caches files"},
    {"lock_disk_cache", "the block cache is gone; the operating system caches files"},
    {"guided_read_cache", "the block cache is gone; the operating system caches files"},
    {"default_cache_min_age", "the block cache is gone; the operating system caches files"},
    {"read_cache_line_size", "the block cache is gone; the operating system caches files"},
    {"write_cache_line_size", "the block cache is gone; the operating system caches files"},
    {"volatile_read_cache", "the block cache is gone; the operating system caches files"},
    {"file_checks_delay_per_block", "no longer read by the library"},
    {"low_prio_disk", "no longer read by the library"},
    {"ignore_resume_timestamps", "no longer read by the library"},
    {"utp_delayed_ack", "no longer read by the library"},
    {"broadcast_lsd", "no longer read by the library"},
#endif
});

}  // namespace

std::span<const NamedSetting> KernelSettingTable() {
    return kKernelSettings;
}
std::span<const NamedSetting> ServerProfileTable() {
    return kServerProfile;
}
std::span<const DroppedSetting> DroppedSettingTable() {
    return kDropped;
}

std::vector<std::string> ApplySettingTable(lt::settings_pack& pack,
                                           std::span<const NamedSetting> table) {
    std::vector<std::string> unknown;
    for (const NamedSetting& s : table) {
        const int index = lt::setting_by_name(s.name);
        if (index < 0) {
            unknown.emplace_back(s.name);
            continue;
        }
        const int type = index & lt::settings_pack::type_mask;
        std::visit(
            [&](auto v) {
                using V = decltype(v);
                if constexpr (std::is_same_v<V, const char*>) {
                    if (type == lt::settings_pack::string_type_base)
                        pack.set_str(index, v);
                } else if (type == lt::settings_pack::int_type_base) {
                    pack.set_int(index, static_cast<int>(v));
                } else if (type == lt::settings_pack::bool_type_base) {
                    pack.set_bool(index, v != 0);
                }
            },
            s.value);
    }
    return unknown;
}

lt::settings_pack InitialSettings(bool outsideDiscovery, const lt::settings_pack& saved) {
    lt::settings_pack pack;
    ApplySettingTable(pack, KernelSettingTable());
    saved.for_each([&pack](int name, const auto& value) {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, std::string>) {
            pack.set_str(name, value);
        } else if constexpr (std::is_same_v<V, bool>) {
            pack.set_bool(name, value);
        } else {
            pack.set_int(name, value);
        }
    });
    pack.set_str(lt::settings_pack::user_agent, kUserAgent);
    pack.set_str(lt::settings_pack::peer_fingerprint, lt::generate_fingerprint("DL", 3, 6, 0, 0));
    // No listen socket until REZA_Startup asks for one.
    pack.set_str(lt::settings_pack::listen_interfaces, "");
    // Outside the range means not listening: no fallback to a system-chosen port.
    pack.set_bool(lt::settings_pack::listen_system_port_fallback, false);
    // Error, storage, tracker and status events only.
    pack.set_int(lt::settings_pack::alert_mask,
                 static_cast<int>(static_cast<std::uint32_t>(
                     lt::alert_category::error | lt::alert_category::storage |
                     lt::alert_category::tracker | lt::alert_category::status)));
    // The library would start these at once; the deployment decides.
    pack.set_bool(lt::settings_pack::enable_dht, outsideDiscovery);
    pack.set_bool(lt::settings_pack::enable_lsd, outsideDiscovery);
    pack.set_bool(lt::settings_pack::enable_upnp, outsideDiscovery);
    pack.set_bool(lt::settings_pack::enable_natpmp, outsideDiscovery);
    // The library's built-in bootstrap host is not ours: routers come from
    // the deployment when the DHT starts.
    pack.set_str(lt::settings_pack::dht_bootstrap_nodes, "");
    return pack;
}

}  // namespace reza
