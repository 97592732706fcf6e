/*
 * Writes a text trace, one line per call: the time in decimal nanoseconds, the kind, then the
 * numbers in hexadecimal.
 */
#include "pc/capture/trace.h"

#include <cinttypes>
#include <cstdio>

namespace pc {

bool Trace::Open(const std::string& path, HostOutputFile::FailureHandler on_failure,
                 std::string* error) {
    if (!file_.Open(path)) {
        *error = "KESPC_TRACE: " + file_.failure();
        return false;
    }
    file_.set_on_failure(
        [on_failure](const std::string& failure) { on_failure("KESPC_TRACE: " + failure); });
    return true;
}

bool Trace::Close() {
    return file_.Close();
}

void Trace::Port(MachineTime time, const char* kind, uint16_t port, uint16_t value) {
    char line[64];
    // Kind "out" at 1500 ns with port 3D8h and value 29h gives "1500 out 3D8 29". `length` is what
    // the full line needs, so `kind` must be short enough for it to fit.
    int length = std::snprintf(line, sizeof line, "%" PRId64 " %s %X %X\n", time.nanoseconds(),
                               kind, port, value);
    file_.Write(line, static_cast<size_t>(length));
}

void Trace::Event(MachineTime time, const char* kind, uint16_t number) {
    char line[48];
    int length =
        std::snprintf(line, sizeof line, "%" PRId64 " %s %X\n", time.nanoseconds(), kind, number);
    file_.Write(line, static_cast<size_t>(length));
}

} // namespace pc
