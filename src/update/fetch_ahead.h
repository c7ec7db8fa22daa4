// A release staged ahead of its switch, on the player's disk before it goes
// live, for a launcher built to fetch ahead (KUVARO_PREDOWNLOAD). After a
// run that started the client, with the window gone, the launcher reads the
// staged pointer and brings the staged program files beside the targets,
// checked as an install checks them, without replacing anything; at the
// switch the refresh takes those copies instead of fetching the archives.
// Launchers built without it never read the pointer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "update/ahead_record.h"
#include "update/archive_arrival.h"

namespace kuvaro {

// Whether this launcher was built to fetch staged releases ahead, and the
// pace of that fetch in bytes per second; defined by the build's setting
// object (fetch_ahead_setting.cpp).
bool PredownloadBuilt();
std::uint64_t PredownloadRate();

// What the background fetch needs of the run that started the client.
struct AheadRun {
    std::wstring appFolder;
    std::wstring clientPath;
    std::wstring graphicsLibraryPath;
    std::string liveAddress;                     // the base address the client was started with
    const std::atomic<bool>* running = nullptr;  // cleared when a start takes over, or at the run's limit
};

// The folders the copies fetched ahead lie in: the application folder for
// the program files (and the record), the launcher's own folder for its
// own file, empty where it does not keep itself current.
struct AheadFolders {
    std::wstring app;
    std::wstring launcher;
};

// The folder of this launcher's own file where it keeps itself current
// (SelfUpdateBuilt), else empty.
std::wstring AheadLauncherFolder();

// The background fetch, on the calling thread, at background priority, its
// downloads paced to PredownloadRate. Reads the staged pointer (and, with
// release keys, checks its statement as the resource information's); what
// is kept for a release the pointer no longer names goes; the staged
// program files not yet kept, current or refused are fetched (the patch
// from the installed file where the staged folder has one, else the
// archive) into copies beside the targets, checked against the staged
// digest texts and (with keys) statements and floors. A launcher that
// keeps itself current fetches its own staged file last, checked as its own
// update checks it, into a copy beside itself. A cleared `running`
// ends it at once, keeping a cut download for the next start. Never shows
// a box; what it did goes to the trace.
void FetchAhead(const AheadRun& run);

// What a start finds kept, judged against the live release (JudgeKeptAtStart)
// once the resource information has been read: left for the switch, taken
// at it, or dropped.
class KeptAhead {
public:
    // Reads the record in `folders.app`. `built` is the way archives
    // arrive otherwise; it outlives this.
    KeptAhead(const AheadFolders& folders, const std::string& liveAddress, const ArrivalWay& built);
    ~KeptAhead();
    KeptAhead(const KeptAhead&) = delete;
    KeptAhead& operator=(const KeptAhead&) = delete;

    // The staging names the sweep must keep: the record and its copies,
    // unless they are of no use any more.
    const std::set<std::wstring>& Keeps() const { return keeps_; }
    // The same for the sweep of the launcher's folder: its own copy.
    const std::set<std::wstring>& LauncherKeeps() const { return launcherKeeps_; }
    // How the run's archives arrive: at the switch `built` with the kept
    // copies first (ArrivalWay::KeptCopy), else `built` itself.
    const ArrivalWay& Way() const;

private:
    class SwitchWay;
    std::set<std::wstring> keeps_;
    std::set<std::wstring> launcherKeeps_;
    std::unique_ptr<SwitchWay> switchWay_;
    const ArrivalWay& built_;
};

}  // namespace kuvaro
