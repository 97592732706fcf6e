// The page's side of the host edge: the calls the page host makes into the web page's script
// (web/kesplay.js), and the one wait that hands control back to the page's event loop.
//
// Numbers that may pass 2^31 (frame counts) travel as doubles, which hold them exactly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc::page {

// Draws `width` x `height` RGB pixels on the canvas. `cells` (columns x rows cells of character
// and attribute) identifies the screen for the page's measurement of picture lateness.
void ShowPicture(const uint8_t* rgb, int width, int height, const uint8_t* cells,
                 size_t cell_bytes);
void ConsoleText(const char* bytes, size_t length);
// Copies the next key the page's user typed, as a KESPC_KEYS word, into `word`; returns its
// length, or 0 when no key waits.
int TakeKey(char* word, int capacity);

// Plays from now on at `rate` frames a second (a new audio context when the rate changes);
// device frames keep counting across the change.
void AudioStart(double rate);
// Stereo frames of 16-bit samples, interleaved, from device frame `first_frame`; `first_time_ns`
// and `period_ns` map the frames to machine time for the page's measurements.
void AudioWrite(double first_frame, const int16_t* samples, int frames, double first_time_ns,
                double period_ns);
// The device frame being handed to the output now; never goes back.
double AudioPosition();
// Frames between the one handed to the output and the one heard.
double AudioOutputDelay();

// Gives the page's event loop control for up to `nanoseconds` (less when sound is taken, a key
// is typed or a picture is due; longer while the page is paused).
void Wait(int64_t nanoseconds);

} // namespace pc::page
