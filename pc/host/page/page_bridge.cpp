/*
 * Carries the page host's calls from C++ into the page's script: the functions in pc::page convert
 * arguments where needed and pass them to the EM_JS stubs. Pointers arrive in the script as
 * offsets into the program's memory, so it finds pixels, samples and text there. No state is kept
 * on this side.
 */
#include "pc/host/page/page_bridge.h"

#include <emscripten.h>

// Each call goes to the object the page's script puts at Module.page; Wait suspends the program
// (the build's asyncify list names it) until the page wakes it.

// clang-format off
EM_JS(void, kes_show_picture, (const uint8_t* rgb, int width, int height, const uint8_t* cells,
                               int cell_bytes), {
    Module.page.showPicture(rgb, width, height, cells, cell_bytes);
});
EM_JS(void, kes_console_text, (const char* bytes, int length), {
    Module.page.consoleText(bytes, length);
});
// The script gets `capacity` because it fills the caller's buffer directly.
EM_JS(int, kes_take_key, (char* word, int capacity), {
    return Module.page.takeKey(word, capacity);
});
EM_JS(void, kes_audio_start, (double rate), {
    Module.page.audioStart(rate);
});
EM_JS(void, kes_audio_write, (double first_frame, const int16_t* samples, int frames,
                              double first_time_ns, double period_ns), {
    Module.page.audioWrite(first_frame, samples, frames, first_time_ns, period_ns);
});
EM_JS(double, kes_audio_position, (), {
    return Module.page.audioPosition();
});
EM_JS(double, kes_audio_output_delay, (), {
    return Module.page.audioOutputDelay();
});
// handleSleep unwinds the C++ stack and returns to the browser; calling wakeUp rewinds it and
// resumes just after this call. Until then the program stays suspended, whatever time was asked
// for.
EM_JS(void, kes_page_wait, (double milliseconds), {
    Asyncify.handleSleep(function(wakeUp) { Module.page.wait(milliseconds, wakeUp); });
});
// clang-format on

namespace pc::page {

void ShowPicture(const uint8_t* rgb, int width, int height, const uint8_t* cells,
                 size_t cell_bytes) {
    kes_show_picture(rgb, width, height, cells, static_cast<int>(cell_bytes));
}

void ConsoleText(const char* bytes, size_t length) {
    kes_console_text(bytes, static_cast<int>(length));
}

int TakeKey(char* word, int capacity) {
    return kes_take_key(word, capacity);
}

void AudioStart(double rate) {
    kes_audio_start(rate);
}

void AudioWrite(double first_frame, const int16_t* samples, int frames, double first_time_ns,
                double period_ns) {
    kes_audio_write(first_frame, samples, frames, first_time_ns, period_ns);
}

double AudioPosition() {
    return kes_audio_position();
}

double AudioOutputDelay() {
    return kes_audio_output_delay();
}

void Wait(int64_t nanoseconds) {
    // Dividing as a double keeps fractions of a millisecond: 2000000 becomes 2.0 and 500000
    // becomes 0.5.
    kes_page_wait(static_cast<double>(nanoseconds) / 1e6);
}

} // namespace pc::page
