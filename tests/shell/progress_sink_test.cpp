#include "shell/progress_sink.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <vector>

namespace kuvaro {
namespace {

struct Posted {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// A hidden popup standing for the updater window, with a byte bar (3002)
// as its child, both on the test's thread: whatever the sink posts waits in
// this thread's queue until the test takes it.
class SinkFixture : public ::testing::Test {
protected:
    void SetUp() override {
        INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_PROGRESS_CLASS};
        ASSERT_TRUE(InitCommonControlsEx(&controls));
        // Created without WS_VISIBLE, so the window stays hidden until something shows it; the
        // visibility checks rest on that. The bar's own WS_VISIBLE does not count while its parent
        // is hidden.
        window = CreateWindowExA(WS_EX_TOOLWINDOW, "STATIC", "sink test", WS_POPUP | WS_CAPTION, 0, 0, 320,
                                 40, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(window, nullptr);
        bar = CreateWindowExA(0, PROGRESS_CLASSA, nullptr, WS_CHILD | WS_VISIBLE | PBS_SMOOTH, 0, 12, 320, 12,
                              window, reinterpret_cast<HMENU>(3002), GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(bar, nullptr);
        // Starts the bar at 40 of 100, so a later reading of 300 of 1000 can only come from the
        // sink's messages.
        SendMessageA(bar, PBM_SETRANGE32, 0, 100);
        SendMessageA(bar, PBM_SETPOS, 40, 0);
    }
    // One test destroys the window itself, hence the check. The bar goes with its parent, and
    // draining the queue keeps leftover messages from reaching the next test on this thread.
    void TearDown() override {
        if (IsWindow(window)) DestroyWindow(window);
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

    // Everything posted to the bar so far, in order, without dispatching it.
    std::vector<Posted> TakePosted() {
        std::vector<Posted> posted;
        MSG m;
        while (PeekMessageA(&m, bar, 0, 0, PM_REMOVE)) posted.push_back({m.message, m.wParam, m.lParam});
        return posted;
    }
    // Lets queued messages and asynchronous show requests take effect.
    void Pump() {
        MSG m;
        // A show request may arrive only after the queue was first found empty, so the drain is
        // repeated with short sleeps between.
        for (int round = 0; round < 5; ++round) {
            while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
            Sleep(10);
        }
    }
    int BarPos() { return static_cast<int>(SendMessageA(bar, PBM_GETPOS, 0, 0)); }
    // With FALSE the bar returns its upper limit, with TRUE the lower one.
    int BarHigh() { return static_cast<int>(SendMessageA(bar, PBM_GETRANGE, FALSE, 0)); }

    HWND window = nullptr;
    HWND bar = nullptr;
    std::atomic<bool> running{true};
};

// The order matters because the bar holds a position within its current range: 300 sent while the
// range is still 0 to 100 would end at 100. A wrong count leaves this helper before the indexing,
// but the calling test goes on.
void ExpectRangeThenPos(const std::vector<Posted>& posted, ULONG max, ULONG pos) {
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].message, static_cast<UINT>(PBM_SETRANGE32));
    EXPECT_EQ(posted[0].wParam, 0u);
    EXPECT_EQ(static_cast<ULONG>(posted[0].lParam), max);
    EXPECT_EQ(posted[1].message, static_cast<UINT>(PBM_SETPOS));
    EXPECT_EQ(static_cast<ULONG>(posted[1].wParam), pos);
    EXPECT_EQ(posted[1].lParam, 0);
}

TEST_F(SinkFixture, DownloadMovesTheBarAndShowsTheHiddenWindowAtItsFirstBlock) {
    ProgressSink sink(bar, &running);

    EXPECT_EQ(sink.OnProgress(0, 1000, BINDSTATUS_BEGINDOWNLOADDATA, nullptr), S_OK);
    EXPECT_TRUE(TakePosted().empty()) << "the begin call must leave the bar as it was";
    EXPECT_FALSE(IsWindowVisible(window));

    EXPECT_EQ(sink.OnProgress(300, 1000, BINDSTATUS_DOWNLOADINGDATA, nullptr), S_OK);
    std::vector<Posted> posted = TakePosted();
    ExpectRangeThenPos(posted, 1000, 300);
    // TakePosted has removed these messages from the queue, so they are sent by hand to see their
    // effect on the bar.
    for (const Posted& p : posted) SendMessageA(bar, p.message, p.wParam, p.lParam);
    // Pumping also handles the paint requests of a bar that has become visible, which the next
    // TakePosted would otherwise pick up among the sink's posts.
    Pump();
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(BarHigh(), 1000);
    EXPECT_EQ(BarPos(), 300);

    EXPECT_EQ(sink.OnProgress(1000, 1000, BINDSTATUS_ENDDOWNLOADDATA, nullptr), S_OK);
    ExpectRangeThenPos(TakePosted(), 1000, 1000);
}

TEST_F(SinkFixture, PostsWhatTheDownloadReportsUnclamped) {
    ProgressSink sink(bar, &running);
    // No Content-Length: the maximum 0 is passed on as it is.
    EXPECT_EQ(sink.OnProgress(65536, 0, BINDSTATUS_DOWNLOADINGDATA, nullptr), S_OK);
    ExpectRangeThenPos(TakePosted(), 0, 65536);
    // A last block past the announced length.
    EXPECT_EQ(sink.OnProgress(1500, 1000, BINDSTATUS_DOWNLOADINGDATA, nullptr), S_OK);
    ExpectRangeThenPos(TakePosted(), 1000, 1500);
    // Status codes a download never sends.
    for (ULONG code : {0ul, 1ul, 3ul, 7ul, 13ul}) {
        // Begin, data and end are 4, 5 and 6, so the list takes codes on both sides of them. S_OK
        // lets the transfer go on.
        EXPECT_EQ(sink.OnProgress(5, 10, code, nullptr), S_OK);
        EXPECT_TRUE(TakePosted().empty()) << "code " << code;
    }
}

TEST_F(SinkFixture, WindowDestroyedMidDownloadAbortsAtTheNextBlock) {
    ProgressSink sink(bar, &running);
    EXPECT_EQ(sink.OnProgress(0, 200000, BINDSTATUS_BEGINDOWNLOADDATA, nullptr), S_OK);
    EXPECT_EQ(sink.OnProgress(65536, 200000, BINDSTATUS_DOWNLOADINGDATA, nullptr), S_OK);
    // Empties the queue, so that the check after the flag is cleared sees new posts only.
    TakePosted();

    // What the window does at its destruction: the flag first, then the
    // window goes away while the worker is still inside its download.
    running = false;
    EXPECT_EQ(sink.OnProgress(131072, 200000, BINDSTATUS_DOWNLOADINGDATA, nullptr), E_ABORT);
    EXPECT_TRUE(TakePosted().empty());
    // The same call again shows that the abort is not a one-time answer: it holds as long as the
    // flag is false.
    EXPECT_EQ(sink.OnProgress(131072, 200000, BINDSTATUS_DOWNLOADINGDATA, nullptr), E_ABORT);

    DestroyWindow(window);
    EXPECT_EQ(sink.OnProgress(196608, 200000, BINDSTATUS_DOWNLOADINGDATA, nullptr), E_ABORT);
    // The end call does not look at the flag, and a bar that is gone only
    // makes its posts fail.
    EXPECT_EQ(sink.OnProgress(200000, 200000, BINDSTATUS_ENDDOWNLOADDATA, nullptr), S_OK);
}

TEST_F(SinkFixture, ClearedFlagNeitherShowsTheWindowNorMovesTheBarButTheEndStillDoes) {
    ProgressSink sink(bar, &running);
    running = false;
    EXPECT_EQ(sink.OnProgress(10, 100, BINDSTATUS_DOWNLOADINGDATA, nullptr), E_ABORT);
    EXPECT_EQ(sink.OnProgress(100, 100, BINDSTATUS_ENDDOWNLOADDATA, nullptr), S_OK);
    ExpectRangeThenPos(TakePosted(), 100, 100);
    // Gives a late show request time to take effect, without which the check below could pass too
    // early.
    Pump();
    EXPECT_FALSE(IsWindowVisible(window));
}

// Records its own destruction, to tell a deleted sink from a live one.
class WatchedSink : public ProgressSink {
public:
    // Null bar and flag are enough here because the test never calls OnProgress. `destroyed` must
    // outlive the sink, whose destructor writes through it.
    WatchedSink(bool* destroyed) : ProgressSink(nullptr, nullptr), destroyed_(destroyed) {}
    ~WatchedSink() override { *destroyed_ = true; }

private:
    bool* destroyed_;
};

TEST(ProgressSink, ReferenceCountAndInterfaces) {
    bool destroyed = false;
    // A new sink already holds one reference, so the first AddRef gives 2. It lives on the heap
    // because its last Release deletes it.
    auto* sink = new WatchedSink(&destroyed);
    IBindStatusCallback* callback = sink;

    EXPECT_EQ(callback->AddRef(), 2u);
    EXPECT_EQ(callback->Release(), 1u);
    EXPECT_FALSE(destroyed);

    const GUID bindStatusCallback = {0x79EAC9C1, 0xBAF9, 0x11CE, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};
    const GUID unknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    // Differs from the first identifier only in the last digit of its first field, so a comparison
    // that skips that field would be caught.
    const GUID other = {0x79EAC9C2, 0xBAF9, 0x11CE, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};
    // A value that is neither null nor the sink shows whether QueryInterface wrote the pointer at
    // all, on success and on refusal.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(callback->QueryInterface(bindStatusCallback, &object), S_OK);
    EXPECT_EQ(object, static_cast<void*>(callback));
    // A successful query hands out a reference the caller must release: the count goes from 1 to
    // 2, then 3, and the refused query leaves it at 3.
    EXPECT_EQ(sink->refCount(), 2u);
    EXPECT_EQ(callback->QueryInterface(unknown, &object), S_OK);
    EXPECT_EQ(object, static_cast<void*>(callback));
    EXPECT_EQ(sink->refCount(), 3u);
    object = reinterpret_cast<void*>(1);
    EXPECT_EQ(callback->QueryInterface(other, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(sink->refCount(), 3u);

    // Arbitrary start values, to show that the methods leave their output arguments untouched.
    LONG priority = 77;
    DWORD flags = 5;
    EXPECT_EQ(callback->GetBindInfo(&flags, nullptr), E_NOTIMPL);
    EXPECT_EQ(flags, 5u);
    EXPECT_EQ(callback->OnStartBinding(0, nullptr), S_OK);
    EXPECT_EQ(callback->GetPriority(&priority), S_OK);
    EXPECT_EQ(priority, 77);
    EXPECT_EQ(callback->OnLowResource(0), S_OK);
    EXPECT_EQ(callback->OnStopBinding(E_FAIL, nullptr), S_OK);
    EXPECT_EQ(callback->OnDataAvailable(0, 0, nullptr, nullptr), S_OK);
    EXPECT_EQ(callback->OnObjectAvailable(unknown, nullptr), S_OK);
    EXPECT_EQ(sink->refCount(), 3u);

    // Gives back the two references from the queries and then the first one; only the step from 1
    // to 0 destroys the sink.
    EXPECT_EQ(callback->Release(), 2u);
    EXPECT_EQ(callback->Release(), 1u);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(callback->Release(), 0u);
    EXPECT_TRUE(destroyed);
}

// The run's steps and its close, posted as the window expects them, and
// harmless once the window is gone.
TEST_F(SinkFixture, TheRunsStepsGoToTheStepBarAndItsEndClosesTheWindow) {
    WindowProgress progress(window, bar);
    progress.ShowStepCount(2);
    progress.ShowStep(1);
    progress.ShowStep(2);
    const std::vector<Posted> posted = TakePosted();
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0].message, static_cast<UINT>(PBM_SETRANGE32));
    EXPECT_EQ(posted[0].wParam, 0u);
    EXPECT_EQ(posted[0].lParam, 2);
    for (int step : {1, 2}) {
        EXPECT_EQ(posted[step].message, static_cast<UINT>(PBM_SETPOS));
        EXPECT_EQ(posted[step].wParam, static_cast<WPARAM>(step));
    }
    progress.CloseWindow();
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, window, WM_CLOSE, WM_CLOSE, PM_REMOVE));
    DestroyWindow(window);
    progress.ShowStep(1);
    progress.CloseWindow();
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_CLOSE, WM_CLOSE, PM_REMOVE)) << "a close outlived the window";
    EXPECT_FALSE(PeekMessageA(&m, nullptr, PBM_SETPOS, PBM_SETPOS, PM_REMOVE)) << "a step outlived the bar";
}

}  // namespace
}  // namespace kuvaro
