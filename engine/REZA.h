#pragma once
// The download engine: a flat set of plain functions over one BitTorrent
// session. GUI-free; no library headers leak through this file.
//
// Every operation may be called from any thread. Operations that need the
// engine create it on first use; the first call must finish before a second
// thread calls in (the main window starts the engine before any worker).
// A C++ exception inside an operation becomes its zero result and one line
// in the exception log ("dlbtlog.reza" in the work directory).
// Wide text is UTF-16 (char16_t), narrow text UTF-8.
#include <atomic>
#include <cstdint>

// Opaque task handle: valid from REZA_Downloader_Initialize until
// REZA_Downloader_Release. Any other value (null, released, forged) is
// answered with state 8, zeros, E_FAIL or 5023, never a crash.
using REZA_TaskHandle = void*;

// Called with 0 the first time a task is seen seeding and with 1 the first
// time a task is seen in error, on the thread that polls the state.
using REZA_ResultCallback = bool (*)(std::int32_t code, REZA_TaskHandle task);

struct REZA_StartupParams {
    std::uint8_t startLsd = 0;          // ask for local peer discovery
    std::uint8_t startPortMapping = 0;  // ask for UPnP, then NAT-PMP
    std::uint8_t startDht = 0;          // run REZA_DHT_Start
    std::uint8_t serverProfile = 0;     // apply the server profile of settings
    std::uint16_t listenPortFirst = 0;
    std::uint16_t listenPortLast = 0;
    const char* privateProtocolId = nullptr;  // at most 19 characters are used
};

// Values of the deployment that the engine needs before it starts. Strings
// are copied. Call before the first operation that creates the engine;
// later calls take effect at the next REZA_Startup / REZA_DHT_Start.
struct REZA_DeploymentOptions {
    // Off: DHT, local peer discovery, UPnP and NAT-PMP never run, whatever
    // the start-up flags ask, and no bootstrap endpoint is contacted.
    bool outsideDiscovery = false;
    const char* listenInterface = "0.0.0.0";  // address the listen range binds to
    const char* dhtRouters = "";              // comma-separated host:port
    const char* dhtNodes = "";                // comma-separated host:port
    const char* workDirectory = "";           // exception log; empty: $TMPDIR or /tmp
    // Disk input and output through memory-mapped files instead of plain
    // reads and writes. Mapped payload pages count as the process's resident
    // memory, so the default keeps a plain downloader small.
    bool memoryMappedDiskIo = false;
};

// Engine result codes of the task operations.
constexpr std::int32_t REZA_OK = 0;
constexpr std::int32_t REZA_E_NO_TORRENT = 5023;
constexpr std::int32_t REZA_ERROR_INSUFFICIENT_BUFFER = 122;
constexpr std::int32_t REZA_E_INVALIDARG = static_cast<std::int32_t>(0x80070057u);
constexpr std::int32_t REZA_E_FAIL = static_cast<std::int32_t>(0x80004005u);

// Task state codes.
enum : std::int32_t {
    REZA_STATE_QUEUED = 0,
    REZA_STATE_CHECKING = 1,
    REZA_STATE_METADATA = 2,
    REZA_STATE_DOWNLOADING = 3,
    REZA_STATE_PAUSED = 4,
    REZA_STATE_FINISHED = 5,
    REZA_STATE_SEEDING = 6,
    REZA_STATE_ALLOCATING = 7,
    REZA_STATE_ERROR = 8,
};

// Process-wide payload counters, read directly by the application. Never
// reset. The three byte counts grow once a second per connection.
struct REZA_TrafficCounters {
    std::atomic<std::uint64_t> p2sp{0};  // HTTP and web seeds
    std::atomic<std::uint64_t> utp{0};   // uTP peer connections
    std::atomic<std::uint64_t> p2p{0};   // every other peer connection
    // totalDone / totalUploaded of the first task ever seen downloading.
    std::atomic<std::uint8_t> baselineRecorded{0};
    std::atomic<std::uint64_t> baselineDownloadedBytes{0};
    std::atomic<std::uint64_t> baselineUploadedBytes{0};
};
extern REZA_TrafficCounters REZA_Traffic;

// --- kernel --------------------------------------------------------------

void REZA_SetDeploymentOptions(const REZA_DeploymentOptions& options);
// Replaces the result callback; null switches it off. Does not create the engine.
void REZA_SetResultCallback(REZA_ResultCallback callback);
// Listens on [first, last] (or a random eleven-port range when the range is
// unusable) and starts the asked-for services. True when a port of the range
// is listening.
bool REZA_Startup(REZA_StartupParams params);
// Starts the DHT once; `port` is not used. Returns nonzero when it already ran.
std::int32_t REZA_DHT_Start(std::int32_t port);
// Adds a hole-punching introducer (dotted IPv4, port); duplicates are kept
// once. Always true.
bool REZA_AddHoleServer(const char* address, std::int32_t port);
// Session-wide limits in bytes per second; zero or negative: no limit.
void REZA_SetUploadSpeedLimit(std::int32_t bytesPerSecond);
void REZA_SetDownloadSpeedLimit(std::int32_t bytesPerSecond);

// --- download tasks ------------------------------------------------------

struct REZA_DownloaderInfo {
    std::int32_t state;
    float donePercent;
    std::int32_t interestedPeers;
    std::int32_t reserved;
    std::int32_t connectedPeers;
    std::int32_t swarmSeeds;
    std::int32_t swarmDownloaders;
    std::int32_t connectedSeeds;
    std::int32_t knownSeeds;
    std::int32_t knownPeers;
    float progressPercent;
    std::int32_t downloadRate;
    std::int32_t uploadRate;
    std::int64_t wastedBytes;
    std::int64_t totalDone;
    std::int64_t totalUploaded;
    std::int64_t totalSize;
    std::int32_t pieceCount;
    std::int32_t pieceSize;
    char infoHash[256];
};

struct REZA_PeerInfoEntry {
    std::int32_t type;  // 0 standard, 1 HTTP or web seed, 2 uTP
    std::int32_t downloadSpeed;
    std::int32_t uploadSpeed;
    std::int64_t downloadedBytes;
    std::int64_t uploadedBytes;
    char ip[64];
    char client[128];
};

// One block: the count, then `count` entries. Free with
// REZA_FreeDownloaderPeerInfoList only.
struct REZA_PeerInfoArray {
    std::int32_t count;
    REZA_PeerInfoEntry entries[1];
};

// Creates a task from a torrent file; null on any failure (missing, empty,
// over 50 MiB or unparsable torrent file, the torrent already a task).
// `statusFilePath`: null for none, empty for the save directory + the
// torrent's name + ".reza". `rootName` (may be null) renames the torrent's
// top-level folder or single file.
REZA_TaskHandle REZA_Downloader_Initialize(const char16_t* torrentPath,
                                           const char16_t* saveDirectory,
                                           const char16_t* statusFilePath, std::int32_t storageMode,
                                           std::int32_t startPaused, std::int32_t seedMode,
                                           std::int32_t loadOption, const char16_t* rootName,
                                           std::int32_t privateProtocol,
                                           std::int32_t compressedTransfer);
// The name the torrent file at `torrentPath` gives its download (its single
// file, or its top folder), without creating a task. `bufferLength` as for
// REZA_Downloader_GetFilePathName. 0, 122, E_INVALIDARG, or E_FAIL when the
// file is missing or not a torrent.
std::int32_t REZA_GetTorrentName(const char16_t* torrentPath, char16_t* buffer,
                                 std::uint32_t* bufferLength);
// Ends the task (saving its status file first unless `removeFiles`, which
// deletes the downloaded files and the status file). Always 0.
std::int32_t REZA_Downloader_Release(REZA_TaskHandle task, std::int32_t removeFiles);
std::int32_t REZA_Downloader_GetState(REZA_TaskHandle task);
std::uint64_t REZA_Downloader_GetTotalFileSize(REZA_TaskHandle task);
std::int64_t REZA_Downloader_GetDownloadedBytes(REZA_TaskHandle task);
float REZA_Downloader_GetProgress(REZA_TaskHandle task);
std::uint32_t REZA_Downloader_GetDownloadSpeed(REZA_TaskHandle task);
// Why the task is in the error state, as UTF-8 text: the library's last file
// error (the operation, the file and the system's reason) or else its torrent
// error; an empty text when it has none. At most `capacity` - 1 bytes and a
// terminator. 0, E_INVALIDARG (no buffer) or E_FAIL (no such task).
std::int32_t REZA_Downloader_GetErrorText(REZA_TaskHandle task, char* buffer,
                                          std::uint32_t capacity);
// `bufferLength`: capacity in wide characters on entry, needed length with
// the terminator on return. 0, 122 (buffer too small), E_INVALIDARG, E_FAIL
// or 5023.
std::int32_t REZA_Downloader_GetFilePathName(REZA_TaskHandle task, std::int32_t fileIndex,
                                             char16_t* buffer, std::uint32_t* bufferLength,
                                             std::int32_t fullPath);
std::int32_t REZA_GetDownloaderInfo(REZA_TaskHandle task, REZA_DownloaderInfo* info);
std::int32_t REZA_GetDownloaderPeerInfoList(REZA_TaskHandle task, REZA_PeerInfoArray** list);
void REZA_FreeDownloaderPeerInfoList(REZA_PeerInfoArray* list);
