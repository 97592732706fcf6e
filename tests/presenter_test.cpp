// The host's presenter: which of the screens handed over is drawn, and when.
#include "pc/host/presenter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using pc::MachineTime;
using pc::Presenter;

int64_t g_host_ns = 0;
int64_t HostClock() {
    return g_host_ns;
}

// Remembers the first character of every screen drawn, and the time it was drawn as.
class DrawLog final : public pc::Display {
  public:
    explicit DrawLog(std::vector<std::pair<char, int64_t>>* log) : log_(log) {}
    void ConsoleText(std::string_view) override {}
    void Offer(const pc::TextScreen& screen, MachineTime shown_at) override {
        log_->push_back({static_cast<char>(screen.cells[0]), shown_at.nanoseconds()});
    }
    void Finish() override {}

  private:
    std::vector<std::pair<char, int64_t>>* log_;
};

class PresenterTest : public testing::Test {
  protected:
    void SetUp() override { g_host_ns = 1000000000; }
    // Hands over a 40x25 screen whose first character is `c`, made at `ms`.
    void Made(char c, int64_t ms) {
        std::vector<uint8_t> cells(40 * 25 * 2, 0);
        cells[0] = static_cast<uint8_t>(c);
        pc::TextScreen screen;
        screen.columns = 40;
        screen.cells = cells.data();
        presenter.ScreenChanged(MachineTime::FromNanoseconds(ms * 1000000), screen);
        // The presenter must have copied the cells: the machine's change under it.
        cells[0] = '?';
    }
    void PresentAt(int64_t ms) {
        presenter.Present(MachineTime::FromNanoseconds(ms * 1000000));
        g_host_ns += Presenter::kPictureSpacingNs;
    }
    std::vector<std::pair<char, int64_t>> drawn;
    Presenter presenter{std::make_unique<DrawLog>(&drawn), HostClock};
};

TEST_F(PresenterTest, DrawsTheNewestScreenDueAndWaitsForOneNotYetDue) {
    Made('a', 0);
    Made('b', 10);
    Made('c', 20);
    Made('d', 50);
    PresentAt(25); // b is passed over: c is the newest due
    PresentAt(40); // d not yet due: c again
    PresentAt(50);
    std::vector<std::pair<char, int64_t>> expected = {
        {'c', 25000000}, {'c', 40000000}, {'d', 50000000}};
    EXPECT_EQ(drawn, expected);
    EXPECT_EQ(presenter.held_screens(), 1u);
}

TEST_F(PresenterTest, NothingIsDrawnBeforeTheFirstScreenIsDue) {
    PresentAt(5);
    Made('a', 10);
    PresentAt(5);
    EXPECT_TRUE(drawn.empty());
}

TEST_F(PresenterTest, DrawsAtMostOnceInAPictureSpacingOfHostTime) {
    Made('a', 0);
    presenter.Present(MachineTime::FromNanoseconds(1000000));
    Made('b', 1);
    g_host_ns += Presenter::kPictureSpacingNs - 1;
    presenter.Present(MachineTime::FromNanoseconds(2000000));
    EXPECT_EQ(drawn.size(), 1u);
    g_host_ns += 1;
    presenter.Present(MachineTime::FromNanoseconds(2000000));
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[1].first, 'b');
}

// The screen on show is offered again (a blink, a resized terminal), but only a new picture
// holds back the next one: the next comes as soon as it is due once the spacing has passed
// since the last new one.
TEST_F(PresenterTest, OfferingTheSamePictureAgainDoesNotHoldBackTheNext) {
    Made('a', 0);
    presenter.Present(MachineTime::FromNanoseconds(1000000));
    g_host_ns += Presenter::kPictureSpacingNs;
    presenter.Present(MachineTime::FromNanoseconds(2000000));
    Made('b', 3);
    g_host_ns += 1000000;
    presenter.Present(MachineTime::FromNanoseconds(3000000));
    std::vector<std::pair<char, int64_t>> expected = {
        {'a', 1000000}, {'a', 2000000}, {'b', 3000000}};
    EXPECT_EQ(drawn, expected);
}

TEST_F(PresenterTest, AHostThatShowsNothingDoesNotMakeItHoardScreens) {
    for (size_t i = 0; i < Presenter::kMostHeldScreens + 10; ++i)
        Made(static_cast<char>('A' + i % 26), static_cast<int64_t>(i));
    EXPECT_EQ(presenter.held_screens(), Presenter::kMostHeldScreens);
    // The oldest were dropped: the first one drawn is the eleventh made.
    PresentAt(0);
    PresentAt(10);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].first, 'A' + 10);
}

} // namespace
