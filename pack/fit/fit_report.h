// What fitting one medium to its slot found: why it was refused, or what was done to it.
#ifndef DROVANE_PACK_FIT_REPORT_H
#define DROVANE_PACK_FIT_REPORT_H

#include <string>
#include <vector>

namespace fit {

struct report {
    std::string problem;             // why the medium was refused, saying what is wrong with it; empty when it fits
    bool misused = false;            // refused for an option that does not suit it: a usage error, not a bad file
    std::vector<std::string> notes;  // what fitting changed that the user may not expect, each one line
};

}  // namespace fit

#endif
