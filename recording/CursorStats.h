#pragma once
// The cursor readout's figures (measure/CursorStats.h) for a recording shown
// on a chart whose x is milliseconds from the recording's first sample. Cheap
// at any span, so that the readout can follow each step of a cursor drag: the
// value at a cursor line is the one sample nearest it, read by itself, and
// the minimum, mean and maximum between the lines come from Reader::stats
// (exact over short spans, from the summary levels over long ones, where the
// minimum and maximum stay exact).
#include "measure/CursorStats.h"
#include "recording/Reader.h"

namespace voltaris::recording {

CursorStats cursorStats(const Reader& reader, const CursorTimes& cursorsMs);

}  // namespace voltaris::recording
