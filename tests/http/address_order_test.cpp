#include "http/address_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kuvaro {
namespace {

constexpr AddressFamily k6 = AddressFamily::kIpv6;
constexpr AddressFamily k4 = AddressFamily::kIpv4;

TEST(AttemptOrder, StartsWithIpv6AndTakesTheFamiliesByTurns) {
    const struct {
        std::vector<AddressFamily> answer;
        std::vector<std::size_t> order;
    } cases[] = {
        {{}, {}},
        {{k4}, {0}},
        {{k6}, {0}},
        {{k4, k4, k4}, {0, 1, 2}},
        // The resolver put IPv4 first; IPv6 still goes first.
        {{k4, k6}, {1, 0}},
        {{k6, k4}, {0, 1}},
        {{k6, k6, k4, k4}, {0, 2, 1, 3}},
        {{k4, k4, k6, k6}, {2, 0, 3, 1}},
        // What is left of the longer family keeps its own order at the end.
        {{k6, k4, k4, k4}, {0, 1, 2, 3}},
        {{k4, k4, k4, k6}, {3, 0, 1, 2}},
        {{k6, k6, k6, k4}, {0, 3, 1, 2}},
        {{k4, k6, k4, k6, k4}, {1, 0, 3, 2, 4}},
    };
    for (const auto& c : cases) EXPECT_EQ(AttemptOrder(c.answer), c.order) << ::testing::PrintToString(c.order);
}

TEST(AttemptOrder, AFamilyLearntFirstLeadsTheTurnsInstead) {
    const struct {
        std::vector<AddressFamily> answer;
        std::vector<std::size_t> order;
    } cases[] = {
        {{k6, k4}, {1, 0}},
        {{k4, k6}, {0, 1}},
        {{k6, k6, k4}, {2, 0, 1}},
        {{k6}, {0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AttemptOrder(c.answer, k4), c.order) << ::testing::PrintToString(c.order);
}

TEST(FamilyPreference, AHostWhoseIpv4WonStartsWithIpv4UntilIpv6WinsAgain) {
    FamilyPreference preference;
    EXPECT_EQ(preference.First("kuvaro.example"), k6);
    // Only a race that had both families to choose from teaches anything.
    preference.Won("kuvaro.example", k4, false);
    EXPECT_EQ(preference.First("kuvaro.example"), k6);
    preference.Won("kuvaro.example", k4, true);
    EXPECT_EQ(preference.First("kuvaro.example"), k4);
    EXPECT_EQ(preference.First("cdn.example"), k6);
    preference.Won("kuvaro.example", k4, true);
    preference.Won("kuvaro.example", k6, true);
    EXPECT_EQ(preference.First("kuvaro.example"), k6);
}

TEST(FamilyPreference, RemembersABoundedNumberOfHosts) {
    FamilyPreference preference;
    for (int i = 0; i < 100; ++i) preference.Won("h" + std::to_string(i), k4, true);
    EXPECT_EQ(preference.First("h0"), k4);
    EXPECT_EQ(preference.First("h99"), k6);
}

// One step of a race as a connect sees it: at tick `at`, either the
// schedule is asked (`begins` says whether an attempt is due and `wait` how
// long until one is), or attempt `failed` is reported failed.
struct Step {
    std::uint32_t at;
    int failed;  // -1: only ask
    bool begins;
    std::uint32_t wait;
};

void RunSteps(std::size_t count, std::uint32_t start, const std::vector<Step>& steps, bool allFailed) {
    AttemptSchedule schedule(count);
    std::size_t next = 0;
    for (const Step& step : steps) {
        const std::uint32_t now = start + step.at;
        SCOPED_TRACE("at " + std::to_string(step.at));
        if (step.failed >= 0) schedule.Failed(static_cast<std::size_t>(step.failed));
        EXPECT_EQ(schedule.Due(now), step.begins);
        if (step.begins) {
            EXPECT_EQ(schedule.Begin(now), next++);
        }
        EXPECT_EQ(schedule.WaitMs(now), step.wait);
    }
    EXPECT_EQ(schedule.AllFailed(), allFailed);
}

constexpr std::uint32_t kNever = AttemptSchedule::kNever;

TEST(AttemptSchedule, TheNextAttemptBeginsAfterTheDelayWhileTheFirstStillWaits) {
    RunSteps(3, 1000,
             {{0, -1, true, 250},
              {100, -1, false, 150},
              {249, -1, false, 1},
              {250, -1, true, 250},
              {400, -1, false, 100},
              {500, -1, true, kNever},
              {900, -1, false, kNever}},
             false);
}

TEST(AttemptSchedule, AFailureLetsTheNextBeginAtOnce) {
    RunSteps(3, 0,
             {{0, -1, true, 250},
              // Refused at once, as a host without a route answers.
              {3, 0, true, 250},
              {100, -1, false, 153},
              {120, 1, true, kNever},
              {130, 2, false, kNever}},
             true);
}

TEST(AttemptSchedule, AFailureOfAnEarlierAttemptAlsoHurriesTheNext) {
    RunSteps(3, 0, {{0, -1, true, 250}, {250, -1, true, 250}, {300, 0, true, kNever}}, false);
}

TEST(AttemptSchedule, FailsOnlyWhenEveryAttemptHasFailedOnce) {
    AttemptSchedule schedule(2);
    schedule.Begin(0);
    schedule.Failed(0);
    schedule.Failed(0);  // told twice
    schedule.Failed(1);  // not begun
    EXPECT_FALSE(schedule.AllFailed());
    EXPECT_EQ(schedule.Waiting(), 0u);
    EXPECT_TRUE(schedule.Due(1));
    schedule.Begin(1);
    EXPECT_EQ(schedule.Waiting(), 1u);
    schedule.Failed(1);
    EXPECT_TRUE(schedule.AllFailed());
    EXPECT_FALSE(schedule.Due(2));
}

TEST(AttemptSchedule, TheDelayCountsAcrossATickCountThatWraps) {
    RunSteps(2, 0xFFFFFF00u, {{0, -1, true, 250}, {0x100, -1, true, kNever}}, false);
    RunSteps(2, 0xFFFFFF00u, {{0, -1, true, 250}, {0x90, -1, false, 250 - 0x90}}, false);
}

TEST(AttemptSchedule, NoAddressesMeansFailedAtOnce) {
    AttemptSchedule schedule(0);
    EXPECT_FALSE(schedule.Due(0));
    EXPECT_TRUE(schedule.AllFailed());
    EXPECT_EQ(schedule.WaitMs(0), kNever);
}

TEST(ConnectedOverText, SaysNothingWhereOnlyIpv4WasOffered) {
    EXPECT_EQ(ConnectedOverText(k4, false), "");
    EXPECT_EQ(ConnectedOverText(k6, true), "connected over IPv6");
    EXPECT_EQ(ConnectedOverText(k6, false), "connected over IPv6");
    EXPECT_EQ(ConnectedOverText(k4, true), "connected over IPv4: IPv6 did not connect first");
}

TEST(FamilyPreference, AnOrderAnAnswerSetIsNotUndoneByARace) {
    FamilyPreference preference;
    preference.Answered("kuvaro.example", k4);
    EXPECT_EQ(preference.First("kuvaro.example"), k4);
    // The silent family connects, and may win a race, but never answers.
    preference.Won("kuvaro.example", k6, true);
    EXPECT_EQ(preference.First("kuvaro.example"), k4);
    preference.Answered("kuvaro.example", k6);
    EXPECT_EQ(preference.First("kuvaro.example"), k6);
    preference.Won("kuvaro.example", k4, true);
    EXPECT_EQ(preference.First("kuvaro.example"), k6);
    // Other hosts still learn from their races.
    preference.Won("cdn.example", k4, true);
    EXPECT_EQ(preference.First("cdn.example"), k4);
}

TEST(FamilyChooser, GivesWayOnceToTheOtherFamilyOnTheNextConnectToThatHostAlone) {
    FamilyChooser chooser;
    FamilyPlan plan = chooser.Next("h");
    EXPECT_EQ(plan.first, k6);
    EXPECT_FALSE(plan.only);
    // A host with one family has nowhere to go.
    EXPECT_FALSE(chooser.Silent("h", plan, k6, false));
    EXPECT_FALSE(chooser.Next("h").only);

    plan = chooser.Next("h");
    EXPECT_TRUE(chooser.Silent("h", plan, k6, true));
    // A connect to another host comes between: the give-way is dropped.
    EXPECT_FALSE(chooser.Next("proxy").only);
    EXPECT_FALSE(chooser.Next("h").only);

    plan = chooser.Next("h");
    ASSERT_TRUE(chooser.Silent("h", plan, k6, true));
    const FamilyPlan second = chooser.Next("h");
    EXPECT_EQ(second.first, k4);
    EXPECT_TRUE(second.only);
    chooser.Connected("h", second, k4, true);
    // The second family silent too: the attempt has nothing left to try.
    EXPECT_FALSE(chooser.Silent("h", second, k4, true));
    // Nothing answered, nothing learnt.
    EXPECT_EQ(chooser.Next("h").first, k6);

    // A connection that answered without giving way teaches no more than
    // its race did.
    plan = chooser.Next("h");
    chooser.Connected("h", plan, k6, true);
    chooser.Answered("h", plan, k6);
    EXPECT_EQ(chooser.Next("h").first, k6);
}

TEST(FailedAddressText, NamesTheFamilyWhetherItConnectedAndHowItEnded) {
    EXPECT_EQ(FailedAddressText(k6, "[fd00:db8::2]:8080", true, 10060, &k4),
              "address failed: IPv6 [fd00:db8::2]:8080, connected, no answer, error=10060; going on over IPv4");
    EXPECT_EQ(FailedAddressText(k4, "10.77.0.2:8080", true, 10060),
              "address failed: IPv4 10.77.0.2:8080, connected, no answer, error=10060");
    EXPECT_EQ(FailedAddressText(k4, "10.77.0.2:8080", false, 10061),
              "address failed: IPv4 10.77.0.2:8080, not connected, error=10061");
}

}  // namespace
}  // namespace kuvaro
