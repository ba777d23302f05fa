// A task's status file (resume state) read against the task's torrent, whose
// files lie in the save directory with their full sizes. The 20 bytes
// "INFOHASH-PLACEHOLDER" anywhere in the input stand for the torrent's
// info-hash, so that inputs get past the hash check.
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/torrent_info.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "FuzzCheck.h"
#include "ScratchDirectory.h"
#include "engine/StatusFile.h"

namespace {

// Each piece holds 32 KiB, so with 16 KiB blocks an unfinished piece can list at most 32768 /
// 16384 = 2 blocks, which is the bound checked below.
constexpr int kPieceLength = 32 * 1024;
// The placeholder is 20 bytes, as long as the raw v1 info-hash it is replaced by, so replacing it
// never changes the input's length.
const std::string kPlaceholder = "INFOHASH-PLACEHOLDER";

struct Task {
    std::shared_ptr<const lt::torrent_info> info;
    std::string savePath;
    std::string infoHash;
};

void WriteFile(const std::string& path, std::size_t size) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// The two files total 60000 bytes, which gives ceil(60000 / 32768) = 2 pieces. Both files are
// written at their full sizes under the save path so the decoder finds them there.
Task MakeTask() {
    Task task;
    task.savePath = ScratchDirectory() + "/";
    lt::file_storage files;
    files.add_file("pkg/a.bin", 40000);
    files.add_file("pkg/dir/b.bin", 20000);
    for (lt::file_index_t f : files.file_range())
        WriteFile(task.savePath + files.file_path(f), std::size_t(files.file_size(f)));
    lt::create_torrent maker(files, kPieceLength, lt::create_torrent::v1_only);
    // Every piece gets the same fixed 20-character hash; only a well-formed torrent is needed
    // here.
    for (lt::piece_index_t p(0); p < lt::piece_index_t(maker.num_pieces()); ++p)
        maker.set_hash(p, lt::sha1_hash("0123456789abcdefghij"));
    std::string bytes;
    lt::bencode(std::back_inserter(bytes), maker.generate());
    task.info = std::make_shared<lt::torrent_info>(bytes, lt::from_span);
    task.infoHash = task.info->info_hashes().v1.to_string();
    return task;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built once per process, so the files and the torrent are made only on the first input.
    static const Task task = MakeTask();
    std::string bytes(reinterpret_cast<const char*>(data), size);
    // The search resumes just past the inserted hash, so a hash that happens to contain the
    // placeholder is never rescanned.
    for (std::size_t at = bytes.find(kPlaceholder); at != std::string::npos;
         at = bytes.find(kPlaceholder, at + task.infoHash.size()))
        bytes.replace(at, kPlaceholder.size(), task.infoHash);

    lt::add_torrent_params resume;
    const reza::StatusCheck check =
        reza::DecodeStatusFile(bytes, *task.info, task.savePath, resume);
    // A refused status file must leave no piece state behind.
    if (check != reza::StatusCheck::kAccepted) {
        FUZZ_CHECK(resume.have_pieces.empty() && resume.unfinished_pieces.empty());
        return 0;
    }
    const int pieces = task.info->num_pieces();
    // Either no bitfield at all or exactly one entry per piece (2 here).
    FUZZ_CHECK(resume.have_pieces.empty() || resume.have_pieces.size() == pieces);
    FUZZ_CHECK(resume.verified_pieces.empty() || resume.verified_pieces.size() == pieces);
    for (const auto& [piece, blocks] : resume.unfinished_pieces) {
        FUZZ_CHECK(piece >= lt::piece_index_t(0) && piece < lt::piece_index_t(pieces));
        FUZZ_CHECK(blocks.size() >= 1 && blocks.size() <= kPieceLength / (16 * 1024));
    }
    // A completion time of 0 means the task is not complete; otherwise it cannot come before the
    // time the task was added.
    FUZZ_CHECK(resume.completed_time == 0 || resume.completed_time >= resume.added_time);
    return 0;
}
