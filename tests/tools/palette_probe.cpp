// Asks the terminal it runs in for its sixteen palette entries and writes the answers, as the
// terminal wrote them, to the file it is given. A test tool, kept apart from the player's own
// code so the two cannot share a mistake: a question for each of the sixteen entries, then one
// device-attribute request whose answer ends the wait.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: palette_probe FILE\n");
        return 2;
    }
    int tty = open("/dev/tty", O_RDWR);
    termios before{};
    if (tty < 0 || tcgetattr(tty, &before) != 0) {
        std::fprintf(stderr, "palette_probe: no terminal\n");
        return 1;
    }
    termios raw = before;
    cfmakeraw(&raw);
    tcsetattr(tty, TCSANOW, &raw);
    std::string question;
    for (int entry = 0; entry < 16; ++entry)
        question += "\x1b]4;" + std::to_string(entry) + ";?\x1b\\";
    question += "\x1b[c";
    bool asked =
        write(tty, question.data(), question.size()) == static_cast<ssize_t>(question.size());
    std::string answers;
    // Until the device attributes come (ESC [ ? ... c), or five seconds without a byte.
    while (asked) {
        size_t attributes = answers.rfind("\x1b[?");
        if (attributes != std::string::npos && answers.find('c', attributes) != std::string::npos)
            break;
        pollfd ready{tty, POLLIN, 0};
        char bytes[1024];
        if (poll(&ready, 1, 5000) <= 0)
            break;
        ssize_t count = read(tty, bytes, sizeof bytes);
        if (count <= 0)
            break;
        answers.append(bytes, static_cast<size_t>(count));
    }
    tcsetattr(tty, TCSANOW, &before);
    FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(answers.data(), 1, answers.size(), out) != answers.size() ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "palette_probe: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
