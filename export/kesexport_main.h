// kesexport: a movie as a standard video file, as kesplay shows and plays it.
//
//   kesexport MOVIE OUTPUT [--fps N] [--scale N] [--quiet]
//
// Plays MOVIE with the player in this process, in the sim clock, taking its screens and sound as
// the machine hands them over, and writes OUTPUT with FFmpeg's libraries in the kind of file its
// extension names (video_writer.h). The video starts at the first screen that shows the movie's
// first frame and ends when the player leaves the movie's screen mode, so the question, the
// calibration screen and the statistics are left out. Pictures are sampled at a fixed rate
// (--fps, default the movie's own frame rate, or 60 when that is faster; 50 for a GIF), drawn
// with the ROM font, --scale times as wide as the adapter's raster (default 2) and 4:3. --quiet
// plays with /q, paced by the timer without the sound card, and the video has no sound.
//
// Settings of the virtual PC other than the clock, the display, the audio device, the keys and
// the recording (KESPC_CARD, KESPC_VIDEO, KESPC_MEMORY, KESPC_DISK, ...) reach the player, so a
// movie can be exported as any card plays it.
//
// Exit code 0 on success; 1 on any failure, with what went wrong on standard error as one line
// (the player's last words follow it when the player failed); 130 when interrupted. OUTPUT is
// replaced only by a complete file.
#pragma once

namespace kesexport {

int KesexportMain(int argc, char** argv);

} // namespace kesexport
