// A bench for the sound library: a fresh headless machine, the library's state as at program
// load, and a spy in front of the library's timer handler that counts its ticks and notes
// what the speaker sounds after each one.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/pc.h"
#include "sound/vumo.h"
#include "sound/vumo_internal.h"
#include "tests/support/machine_fixture.h"

namespace pc::test {

class SoundTest : public MachineTest {
  protected:
    SoundTest() {
        vumo::resetState();
        instance_ = this;
        // A hook on the BIOS timer handler, as a resident program would chain it: it counts
        // the calls that reach the previous handler.
        biosTimer_ = getVector(VEC_TIMER);
        setVector(VEC_TIMER, isrAddress(&SoundTest::biosSpy));
    }
    ~SoundTest() override {
        SndClose();
        vumo::resetState();
        instance_ = nullptr;
    }

    // SndOpen, then the spy in front of the library's handler.
    uint16_t open(uint16_t size = 1023, uint8_t tb = 3) {
        const uint16_t status = SndOpen(size, tb);
        if (status == SND_OK) {
            library_ = getVector(VEC_TIMER);
            setVector(VEC_TIMER, isrAddress(&SoundTest::tickSpy));
        }
        return status;
    }
    // SndClose with the spy taken out first, so that the library finds its own vector.
    void close() {
        if (library_.segment) setVector(VEC_TIMER, library_);
        library_ = {};
        SndClose();
    }

    // The channel 2 divisor sounding now, 0 when the speaker is silent.
    uint32_t sounding() const {
        const SpeakerChange& s = machine().systemPort().speaker();
        return s.oscillating ? s.period : 0;
    }
    // Lets `n` library ticks pass; returns what sounded after each.
    std::vector<uint32_t> play(int n) {
        std::vector<uint32_t> heard;
        const uint64_t target = tickCount + n;
        std::size_t from = heardLog.size();
        while (tickCount < target) machine().idleFor(50 * USEC);
        heard.assign(heardLog.begin() + from, heardLog.end());
        return heard;
    }
    // Lets ticks pass until the speaker is silent and the handler idle (at most `limit`).
    int playToEnd(int limit = 100000) {
        int n = 0;
        while (vumo::ticksLeft >= 0 && n < limit) {
            play(1);
            ++n;
        }
        return n;
    }
    std::vector<vumo::Entry> queued() const {
        std::vector<vumo::Entry> e;
        for (vumo::Entry* p = vumo::readPtr; p != vumo::writePtr; p = vumo::advance(p))
            e.push_back(*p);
        return e;
    }
    static uint32_t divisorOf(uint16_t hz) { return vumo::toneDivisor(hz); }

    Machine& machine() const { return *machine_; }

    uint64_t tickCount = 0;  // library handler calls since open
    uint64_t biosCalls = 0;  // calls that reached the previous handler
    std::vector<uint32_t> heardLog;
    FarPtr biosTimer_{};
    FarPtr library_{};

  private:
    static void tickSpy() {
        SoundTest& t = *instance_;
        callIsr(t.library_);
        ++t.tickCount;
        t.heardLog.push_back(t.sounding());
    }
    static void biosSpy() {
        ++instance_->biosCalls;
        callIsr(instance_->biosTimer_);
    }
    static inline SoundTest* instance_ = nullptr;
};

}  // namespace pc::test
