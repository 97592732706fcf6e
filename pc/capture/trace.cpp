#include "pc/capture/trace.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

namespace pc {

bool Trace::Open(const std::string& path, std::string* error) {
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) {
        *error = "KESPC_TRACE: cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    static char buffer[1 << 16];
    std::setvbuf(file_, buffer, _IOFBF, sizeof buffer);
    return true;
}

Trace::~Trace() {
    Close();
}

void Trace::Close() {
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
}

void Trace::Port(MachineTime time, const char* kind, uint16_t port, uint16_t value) {
    if (file_)
        std::fprintf(file_, "%" PRId64 " %s %X %X\n", time.nanoseconds(), kind, port, value);
}

void Trace::Event(MachineTime time, const char* kind, uint16_t number) {
    if (file_)
        std::fprintf(file_, "%" PRId64 " %s %X\n", time.nanoseconds(), kind, number);
}

} // namespace pc
