// fit's limits, stated for people from the constants that enforce them.
#include "fit.h"
#include "fit_input.h"

namespace fit {

std::string limits()
{
    return std::to_string(most_pixels / 1'000'000) + " megapixels, " + megabytes(most_decoded_bytes) + " decoded, " +
           std::to_string(most_scans) + " JPEG scans,\n" + megabytes(most_read_bytes) + " read from a file, " +
           std::to_string(lowest_rate) + " to " + std::to_string(highest_rate) + " Hz, 1 to " +
           std::to_string(most_channels) + " channels";
}

}  // namespace fit
