// The machine's settings of a benchmark's child come from what the benchmark sets alone.
#pragma once

#include <cstdlib>
#include <string>
#include <unistd.h> // environ
#include <vector>

// Removes every KESPC_ setting and BLASTER from this process's environment.
inline void ClearMachineSettings() {
    std::vector<std::string> names;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        if (name.rfind("KESPC_", 0) == 0 || name == "BLASTER")
            names.push_back(name);
    }
    for (const std::string& name : names)
        unsetenv(name.c_str());
}
