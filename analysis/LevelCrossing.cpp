#include "analysis/LevelCrossing.h"

namespace voltaris::analysis {

LevelCrossing::LevelCrossing(double level, double hysteresis)
    : level_(level), hysteresis_(hysteresis > 0 ? hysteresis : 0) {
    if (hysteresis_ > 0) {
        up_ = level_ + hysteresis_ / 2;
        down_ = level_ - hysteresis_ / 2;
    } else {
        // Without hysteresis a sample at the level counts as above: below
        // means strictly below, i.e. at most the next double down.
        up_ = level_;
        down_ = std::nextafter(level_, -std::numeric_limits<double>::infinity());
    }
}

std::vector<Crossing> crossings(std::span<const double> timeS, std::span<const double> volts, double level,
                                double hysteresis) {
    std::vector<Crossing> out;
    LevelCrossing(level, hysteresis).feed(timeS, volts, out);
    return out;
}

}  // namespace voltaris::analysis
