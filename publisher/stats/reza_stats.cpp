// The publisher's statistics dashboard:
//   reza_stats ingest DB LOGFILE...   the endpoint's log lines into the store ("-": stdin)
//   reza_stats summary DB             the field's totals as "name value" lines
//   reza_stats page DB PAGE.html      one self-contained page of charts
// Exit 0 on success, 1 when a file cannot be read or written, 2 on a usage
// error. Malformed lines are counted and skipped, never an error.
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "publisher/stats/StatDb.h"
#include "publisher/stats/StatIngest.h"
#include "publisher/stats/StatPage.h"
#include "publisher/stats/StatQuery.h"

namespace {

int Usage() {
    std::cerr << "usage: reza_stats ingest DB LOGFILE...\n"
                 "       reza_stats summary DB\n"
                 "       reza_stats page DB PAGE.html\n";
    return 2;
}

int Ingest(const std::string& dbPath, const std::vector<std::string>& logs) {
    stats::Database db(dbPath, true);
    stats::Ingester ingester(db);
    for (const std::string& path : logs) {
        if (path == "-") {
            ingester.Read(std::cin);
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::cerr << "reza_stats: cannot read " << path << "\n";
            ingester.Finish();  // what was read so far stays
            return 1;
        }
        ingester.Read(in);
        if (in.bad()) {
            std::cerr << "reza_stats: read error in " << path << "\n";
            ingester.Finish();
            return 1;
        }
    }
    ingester.Finish();
    const stats::IngestCounts& c = ingester.counts();
    std::cout << "lines " << c.lines << "\nreports " << c.reports << "\nduplicates " << c.duplicates
              << "\nskipped " << c.skipped << "\n";
    for (const auto& [reason, n] : c.skippedBy) {
        std::cout << "skipped: " << reason << ": " << n << "\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2) {
        return Usage();
    }
    const std::string& command = args[0];
    try {
        if (command == "ingest" && args.size() >= 3) {
            return Ingest(args[1], {args.begin() + 2, args.end()});
        }
        if (command == "summary" && args.size() == 2) {
            stats::Database db(args[1], false);
            std::cout << stats::SummaryText(stats::ReadField(db));
            return 0;
        }
        if (command == "page" && args.size() == 3) {
            stats::Database db(args[1], false);
            const std::string page = stats::PageHtml(stats::ReadField(db));
            const std::string temporary = args[2] + ".tmp";
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out << page;
            out.close();
            if (!out || std::rename(temporary.c_str(), args[2].c_str()) != 0) {
                std::remove(temporary.c_str());
                std::cerr << "reza_stats: cannot write " << args[2] << "\n";
                return 1;
            }
            return 0;
        }
    } catch (const stats::DbError& e) {
        std::cerr << "reza_stats: " << e.what() << "\n";
        return 1;
    }
    return Usage();
}
