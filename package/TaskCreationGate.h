#pragma once
// Between the package worker and the exit sequence. The worker creates a
// file's task only while the gate is open, and the task it created waits here
// until the window takes it as its current task. The exit closes the gate,
// waits for a creation under way and takes the task the window has not taken
// yet, so that it releases that task too (and its status file is written)
// instead of leaving it behind in the engine.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine/REZA.h"

namespace package {

class TaskCreationGate {
public:
    // Worker, right before it creates a task: false once closed (create none).
    bool Enter();
    // Who has the task the worker just created (null when creation failed).
    enum class Owner {
        kWindow,  // the worker hands it to the window as usual
        kExit,    // closed meanwhile: the exit releases it
        kWorker,  // closed, and the exit stopped waiting: the worker releases it
    };
    Owner Leave(REZA_TaskHandle task);
    // The window's thread, taking the worker's task as its current task:
    // false once closed (the exit took it already).
    bool Adopt(REZA_TaskHandle task);
    // The exit: closes the gate, waits at most `limit` for a creation under
    // way to end, and returns the created task nobody took (null for none).
    REZA_TaskHandle Close(std::chrono::milliseconds limit);
    bool closed() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    bool open_ = true;
    bool creating_ = false;
    bool abandoned_ = false;             // the exit stopped waiting for a creation
    REZA_TaskHandle created_ = nullptr;  // created, not yet taken
};

}  // namespace package
