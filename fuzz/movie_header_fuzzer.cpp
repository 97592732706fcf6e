// The movie header: any 12 bytes decode and encode back unchanged, and kesplay, given a movie
// whose chunks follow what the header says, plays it or refuses it without a fault. The byte
// after the header picks quiet or sound and the number of chunks.
#include "fuzz_harness.h"
#include "movie/movie_format.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::SilenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    movie::HeaderBytes bytes{};
    std::memcpy(bytes.data(), data, std::min<size_t>(size, bytes.size()));
    const movie::MovieHeader header = movie::DecodeHeader(bytes);
    if (movie::EncodeHeader(header) != bytes)
        std::abort();

    const uint8_t choice = size > bytes.size() ? data[bytes.size()] : 0;
    const bool quiet = choice & 0x01;
    const int chunks = 1 + ((choice >> 1) & 0x03);
    std::string file(bytes.begin(), bytes.end());
    file += fuzzing::MovieChunks(chunks, header.ChunkSize, header.Flags);
    fuzzing::WriteScratchFile("movie.dat", file);
    fuzzing::SetMachineEnvironment({{"KESPC_KEYS", "n Enter"}});
    std::vector<std::string> arguments = {"movie.dat"};
    if (quiet)
        arguments.push_back("/q");
    fuzzing::RunKesplay(arguments);
    return 0;
}
