#pragma once
// SIGTERM while a measurement records: when nothing else in the process
// handles SIGTERM, every recording measurement is asked to stop, and once
// their files are finished (or after a few seconds) the signal ends the
// process as it would have. Outside recordings SIGTERM is left alone.
#include <atomic>

namespace voltaris::python {

// A recording measurement starts; `stop` is set when SIGTERM comes.
void guardRecording(std::atomic<bool>* stop);
// Its recording is finished (or failed).
void releaseRecording(std::atomic<bool>* stop);

}  // namespace voltaris::python
