#pragma once
// The store's runs and players kept up to date report by report: a machine's
// player and latest run are held in memory between its reports, read from
// the store the first time the machine shows up and written back once per
// batch (a run also when the machine's next one starts).
#include <cstdint>
#include <memory>

#include "publisher/stats/StatDb.h"
#include "publisher/stats/StatLine.h"

namespace stats {

class RunKeeper {
public:
    explicit RunKeeper(Database& db);
    ~RunKeeper();
    RunKeeper(const RunKeeper&) = delete;
    RunKeeper& operator=(const RunKeeper&) = delete;

    // Folds `report` into its machine's player and run; returns the run's id.
    // A start opens a new run; any other report joins the machine's latest
    // run (or opens one when none was seen).
    std::int64_t Fold(const Report& report);
    // Writes every player and run changed since the last write, within the
    // caller's transaction.
    void Write();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace stats
