// fit's options as people write them, and what each front end calls them: the one place their rules and words live.
#include "fit_core.h"

#include <cstdlib>

namespace fit {

const option_words &words_of(front_end shown_by)
{
    // As drovane-pack fit's options, and as the web page's maker labels its controls
    static const option_words words[] = {
        {"--fit", "--fit cover", "--fit contain", "--background", "--start"},
        {"Fit", "Cover", "Contain", "Background", "Start in the sound"},
    };
    return words[int(shown_by)];
}

bool parse_scaling(const std::string &text, front_end shown_by, scaling &how, std::string &problem)
{
    if (text != "cover" && text != "contain") {
        problem = std::string(words_of(shown_by).fit) + " takes cover or contain, found " + text;
        return false;
    }
    how = text == "cover" ? scaling::cover : scaling::contain;
    return true;
}

bool parse_background(const std::string &text, front_end shown_by, media::rgb &colour, std::string &problem)
{
    if (text.size() != 7 || text[0] != '#' || !media::parse_rgb(text.substr(1), colour)) {
        problem = std::string(words_of(shown_by).background) + " takes a colour as #RRGGBB, found " + text;
        return false;
    }
    return true;
}

bool parse_start(const std::string &text, front_end shown_by, double &seconds, std::string &problem)
{
    const std::size_t colon = text.find(':');
    const std::string minutes = colon == std::string::npos ? "" : text.substr(0, colon);
    const std::string rest = colon == std::string::npos ? text : text.substr(colon + 1);
    const std::size_t point = rest.find('.');
    const std::string whole = rest.substr(0, point), fraction = point == std::string::npos ? "" : rest.substr(point + 1);
    auto digits = [](const std::string &s) { return s.find_first_not_of("0123456789") == std::string::npos; };
    const double s = std::strtod(rest.c_str(), nullptr);  // digits and a point only: the C locale's number
    if ((colon != std::string::npos && (minutes.empty() || !digits(minutes))) || !digits(whole) ||
        !digits(fraction) || whole.size() + fraction.size() == 0 || (colon != std::string::npos && s >= 60)) {
        problem = std::string(words_of(shown_by).start) +
                  " takes seconds, as 12.5, or minutes and seconds, as 1:02.5, found " + text;
        return false;
    }
    seconds = (minutes.empty() ? 0 : 60 * std::strtod(minutes.c_str(), nullptr)) + s;
    return true;
}

}  // namespace fit
