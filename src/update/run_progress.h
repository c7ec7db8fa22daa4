// What the update run shows in the window and asks of it, beside the byte
// sink of its downloads. The shell implements it; the run never learns what
// a window or a progress bar is.
#pragma once

namespace kuvaro {

// Called on the update worker only. Every call returns at once, without
// waiting for the window thread, which may itself be waiting for the
// worker while it destroys the window; once the window is gone the calls
// change nothing.
class RunProgress {
public:
    // The step bar's range: `count` program files.
    virtual void ShowStepCount(int count) = 0;
    // The step bar at program file `step` (1 for the first).
    virtual void ShowStep(int step) = 0;
    // Asks the window to close: the run is over and the process may end.
    virtual void CloseWindow() = 0;

protected:
    ~RunProgress() = default;
};

}  // namespace kuvaro
