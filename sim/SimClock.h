#pragma once
// Time base of the simulated kit. Real time (optionally sped up) for people;
// speed 0 gives a clock that only moves on advance(), so tests are exact.
#include <chrono>

namespace voltaris::sim {

class SimClock {
public:
    using Micros = std::chrono::microseconds;

    explicit SimClock(double speed = 1.0) : speed_(speed), start_(std::chrono::steady_clock::now()) {}
    static SimClock manual() { return SimClock(0.0); }

    Micros now() const {
        if (speed_ == 0.0) return offset_;
        const std::chrono::duration<double, std::micro> real = std::chrono::steady_clock::now() - start_;
        return offset_ + Micros(static_cast<Micros::rep>(real.count() * speed_));
    }
    // Jumps ahead; works on real-time clocks too.
    void advance(Micros d) { offset_ += d; }
    double speed() const { return speed_; }

private:
    double speed_;
    std::chrono::steady_clock::time_point start_;
    Micros offset_{0};
};

}  // namespace voltaris::sim
